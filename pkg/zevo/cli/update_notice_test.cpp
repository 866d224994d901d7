#include "pkg/zevo/cli/update_notice.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

namespace zevo::cli {
namespace {

TEST(NoticeQueueTest, TakesOnlyAWaitingNotice) {
  NoticeQueue queue;
  EXPECT_FALSE(queue.TryTake());  // nobody waits: returns at once

  std::thread sender([&] { queue.Send("zevo 2.0 is out"); });
  std::optional<std::string> notice;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!notice && std::chrono::steady_clock::now() < deadline) {
    notice = queue.TryTake();
    if (!notice) std::this_thread::yield();
  }
  sender.join();  // the sender is released once the notice is taken
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, "zevo 2.0 is out");
  EXPECT_FALSE(queue.TryTake());
}

TEST(NoticeQueueTest, CloseReleasesASender) {
  NoticeQueue queue;
  std::thread sender([&] { queue.Send("late"); });
  queue.Close();
  sender.join();
  queue.Send("after close returns at once");
  SUCCEED();
}

TEST(NoticeQueueTest, NoCheckInstalledMakesNoNotice) {
  auto queue = StartUpdateCheck();
  EXPECT_FALSE(queue->TryTake());
}

// While alive, no new thread can start: each asks for a stack larger than
// the address space, as when a process is at its limit of memory or threads.
class NoNewThreads {
 public:
  NoNewThreads() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 50);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~NoNewThreads() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;

 private:
  pthread_attr_t saved_;
};

// Every command starts the check; one that cannot have a thread for it still
// runs, without a notice.
TEST(NoticeQueueTest, NoThreadForTheCheckSkipsIt) {
  std::atomic<bool> ran = false;
  SetUpdateCheck([&ran](std::shared_ptr<NoticeQueue>) { ran = true; });
  std::shared_ptr<NoticeQueue> queue;
  {
    NoNewThreads no_threads;
    ASSERT_THROW(std::thread([] {}).join(), std::system_error) << "threads still start";
    EXPECT_NO_THROW(queue = StartUpdateCheck());
  }
  SetUpdateCheck(nullptr);
  ASSERT_TRUE(queue);
  EXPECT_FALSE(queue->TryTake());
  EXPECT_FALSE(ran.load());
}

}  // namespace
}  // namespace zevo::cli
