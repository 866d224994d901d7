#include "lib/interrupt/interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zevo::interrupt {
namespace {

// The write end of the live scope's pipe; the handler may only do
// async-signal-safe work, so it hands the signal number to the watcher.
std::atomic<int> g_write_fd{-1};
// Signals the live scope has seen. A second one ends the process from the
// handler itself: it may come before the watcher has restored the previous
// handlers (two signals sent back to back), and must not be swallowed.
std::atomic<int> g_signalled{0};

extern "C" void OnSignal(int signo) {
  if (g_signalled.fetch_add(1) > 0) {
    signal(signo, SIG_DFL);
    raise(signo);
    return;
  }
  const int saved = errno;
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signo);
    (void)!write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

InterruptScope::InterruptScope() : InterruptScope({SIGINT, SIGTERM}) {}

InterruptScope::InterruptScope(std::initializer_list<int> signals) {
  if (signals.size() > kMaxSignals) std::abort();
  for (int signo : signals) signals_[count_++] = signo;
  if (pipe2(pipe_, O_CLOEXEC) != 0) std::abort();
  g_signalled.store(0);
  g_write_fd.store(pipe_[1]);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < count_; ++i) sigaction(signals_[i], &action, &old_[i]);
  watcher_ = std::thread([this] { Watch(); });
}

InterruptScope::~InterruptScope() {
  RestoreHandlers();
  // A zero byte tells the watcher to leave.
  const unsigned char stop = 0;
  while (write(pipe_[1], &stop, 1) < 0 && errno == EINTR) {
  }
  watcher_.join();
  g_write_fd.store(-1);
  close(pipe_[0]);
  close(pipe_[1]);
}

void InterruptScope::RestoreHandlers() {
  if (restored_.exchange(true)) return;
  for (std::size_t i = 0; i < count_; ++i) sigaction(signals_[i], &old_[i], nullptr);
}

void InterruptScope::Watch() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = read(pipe_[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == 0) return;
    if (signal_.load() == 0) {
      signal_.store(byte);
      // A second Ctrl-C ends the process the usual way.
      RestoreHandlers();
      source_.request_stop();
    }
  }
}

}  // namespace zevo::interrupt
