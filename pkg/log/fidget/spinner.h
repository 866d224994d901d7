// An animated progress line: a spinner frame redrawn every 200 ms by its own
// thread, between a prefix and a suffix.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zevo::log::fidget {

class Spinner {
 public:
  // A spinner drawing on `writer`; its clock and ticker start now.
  explicit Spinner(std::FILE* writer);
  // Stops the drawing thread (if any) and waits for it.
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  void SetPrefix(std::string prefix);
  // Stores the suffix; when it is shorter than the current one, the line is
  // first blanked on the writer. Then a carriage return goes to standard output.
  void SetSuffix(std::string suffix);
  // Starts the drawing thread. A stop signal left from an earlier run is dropped.
  void Start();
  // Posts one stop signal (at most one is held); returns at once. No frame is
  // drawn once the signal is posted.
  void Stop();
  // The time since creation: "2m", "3s", "250ms", "800ns".
  std::string TimeSpent() const;

 private:
  struct State {
    std::mutex mu;
    std::condition_variable_any cv;
    bool stop_pending = false;
    std::string prefix;
    std::string suffix;
    std::FILE* writer;
    std::chrono::steady_clock::time_point start;
  };
  std::shared_ptr<State> state_;
  std::jthread task_;
};

// Formats an elapsed time as TimeSpent does: above a minute "%.0fm", above a
// second "%.0fs" (halves to even), above a millisecond whole "ms", else "ns".
std::string FormatElapsed(std::chrono::nanoseconds elapsed);

// The frames drawn in turn.
const std::vector<std::string>& Frames();

// Where SetSuffix writes its carriage return; standard output unless a test
// redirects it.
void SetStdoutForTesting(std::FILE* out);

}  // namespace zevo::log::fidget
