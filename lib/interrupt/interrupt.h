// Turning Ctrl-C into a stop request.
//
//   interrupt::InterruptScope interrupt;           // SIGINT/SIGTERM now stop, not kill
//   Status s = client.StreamLogs(path, query, out, interrupt.Token());
//   if (!s && interrupt.Interrupted()) ...      // the user ended it
//
// While a scope lives, the first SIGINT or SIGTERM requests a stop on its
// token instead of ending the process, so that a long-running call can wind
// down (close its connection, reset the terminal's colours) and return. The
// default disposition comes back at once after that first signal, so a second
// Ctrl-C ends the process even when nothing honours the token. The previous
// handlers are restored when the scope ends. One scope at a time.
//
// The handlers are the process's, so a signal is answered whichever thread
// it reaches (an update check or a transfer may run on threads of their own).
// Commands that run until stopped also take SIGHUP and SIGQUIT:
//   interrupt::InterruptScope interrupt({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
#pragma once

#include <array>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <initializer_list>
#include <stop_token>
#include <thread>

namespace zevo::interrupt {

class InterruptScope {
 public:
  // Takes over SIGINT and SIGTERM, or the signals given (at most four).
  InterruptScope();
  explicit InterruptScope(std::initializer_list<int> signals);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  std::stop_token Token() const { return source_.get_token(); }
  // Whether a signal has requested the stop.
  bool Interrupted() const { return signal_.load() != 0; }
  // The signal that did (0 for none).
  int Signal() const { return signal_.load(); }

 private:
  void Watch();
  void RestoreHandlers();

  std::stop_source source_;
  std::atomic<int> signal_{0};
  int pipe_[2] = {-1, -1};
  static constexpr std::size_t kMaxSignals = 4;
  std::array<int, kMaxSignals> signals_{};
  std::size_t count_ = 0;
  std::array<struct sigaction, kMaxSignals> old_{};
  std::atomic<bool> restored_{false};
  std::thread watcher_;
};

}  // namespace zevo::interrupt
