#include "pkg/zevo/cli/update_notice.h"

#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
}  // namespace zevo::cli
