#include "lib/interrupt/interrupt.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>

#include <gtest/gtest.h>

namespace zevo::interrupt {
namespace {

// Waits, at most `limit`, for the token's stop.
bool StopArrives(std::stop_token token, std::chrono::seconds limit) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return cv.wait_for(lock, token, limit, [] { return false; }) || token.stop_requested();
}

TEST(InterruptScopeTest, SignalsBecomeStopRequests) {
  for (int signo : {SIGINT, SIGTERM}) {
    InterruptScope scope;
    EXPECT_FALSE(scope.Interrupted());
    ASSERT_EQ(kill(getpid(), signo), 0);
    EXPECT_TRUE(StopArrives(scope.Token(), std::chrono::seconds(10))) << signo;
    EXPECT_TRUE(scope.Interrupted());
    EXPECT_EQ(scope.Signal(), signo);
  }
  // A scope given its own signals takes those, and leaves the others alone.
  for (int signo : {SIGHUP, SIGQUIT}) {
    struct sigaction int_before {};
    sigaction(SIGINT, nullptr, &int_before);
    InterruptScope scope({SIGHUP, SIGQUIT});
    struct sigaction int_during {};
    sigaction(SIGINT, nullptr, &int_during);
    EXPECT_EQ(int_before.sa_handler, int_during.sa_handler);
    ASSERT_EQ(kill(getpid(), signo), 0);
    EXPECT_TRUE(StopArrives(scope.Token(), std::chrono::seconds(10))) << signo;
    EXPECT_EQ(scope.Signal(), signo);
  }
}

TEST(InterruptScopeTest, SecondSignalAndEndOfScopeRestoreTheDefault) {
  // In a child: after the first SIGINT the default disposition is back, so a
  // second one ends the process.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    InterruptScope scope;
    kill(getpid(), SIGINT);
    if (!StopArrives(scope.Token(), std::chrono::seconds(10))) _exit(3);
    kill(getpid(), SIGINT);
    _exit(4);  // not reached when the default came back
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);

  // After a scope without signals the previous handler is in place again.
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  { InterruptScope scope; }
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(before.sa_handler, after.sa_handler);
}

}  // namespace
}  // namespace zevo::interrupt
