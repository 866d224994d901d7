// The hand-over between the update check and the main thread. The check runs
// on its own thread and offers its notice; the offer waits until the main
// thread takes it. After the command, the main thread looks once, without
// waiting: it gets the notice only if the check is already waiting with it.
// A check still running is abandoned and ends with the process.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zevo::cli {

class NoticeQueue {
 public:
  // Offers `notice` and waits until it is taken or the queue is closed.
  void Send(std::string notice);
  // The notice of a sender waiting in Send; nullopt (at once) when none waits.
  std::optional<std::string> TryTake();
  // Releases a waiting sender; later sends return at once.
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> offered_;
  bool taken_ = false;
  bool closed_ = false;
};

// The update check: given the queue, sends a notice when a newer release
// exists. Runs on its own thread; must not end the process.
using UpdateCheck = std::function<void(std::shared_ptr<NoticeQueue>)>;

// Installs the check (none by default: no request is made).
void SetUpdateCheck(UpdateCheck check);

// Starts the installed check on a thread of its own that nobody waits for.
// Returns the queue its notice will come through.
std::shared_ptr<NoticeQueue> StartUpdateCheck();

// Prints the waiting notice in italics, or writes the level-4 line saying that
// none came in time.
void ShowUpdateNotice(NoticeQueue& queue);

}  // namespace zevo::cli
