/*
 * Feeds prepared input through a pipe to the yes/no question and checks both the answer and the
 * exact text shown. Ctrl-C is tested twice: as a byte in the input and as a real signal sent to a
 * thread that is blocked in the question.
 */
#include "lib/term/confirm.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

namespace zevo::term {
namespace {

struct Answered {
  Result<bool> answer;
  std::string shown;
};

// Writes the whole input before asking, which works on one thread because these short texts fit
// into the pipe's buffer.
Answered Ask(const std::string& input, bool default_answer = false) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // With the writing end closed, the question sees the end of input after the last byte instead of
  // waiting.
  close(fds[1]);
  std::FILE* in = fdopen(fds[0], "r");
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  Answered a{Confirm("Are you sure you want to delete web?", default_answer, in, out), ""};
  // Closing the stream brings buf and len up to date, so it must come before the text is copied
  // and the buffer freed.
  std::fclose(out);
  a.shown.assign(buf, len);
  free(buf);
  std::fclose(in);
  return a;
}

TEST(ConfirmTest, Answers) {
  const std::string q = "? Are you sure you want to delete web? (y/N) ";
  const std::tuple<std::string, bool, std::string> cases[] = {
      {"y\n", true, q},
      {"YES\n", true, q},
      {"No\n", false, q},
      {"\n", false, q},
      {"  yes  \n", true, q},
      {"maybe\ny\n", true, q + "\"maybe\" is not a valid answer, please try again.\n" + q},
      {"n", false, q},
  };
  for (const auto& [input, want, shown] : cases) {
    auto a = Ask(input);
    ASSERT_TRUE(a.answer) << input;
    EXPECT_EQ(*a.answer, want) << input;
    EXPECT_EQ(a.shown, shown) << input;
  }
  auto d = Ask("\n", true);
  ASSERT_TRUE(d.answer);
  EXPECT_TRUE(*d.answer);
  EXPECT_EQ(d.shown, "? Are you sure you want to delete web? (Y/n) ");
  auto eof = Ask("");
  ASSERT_FALSE(eof.answer);
  EXPECT_TRUE(eof.answer.error().Is(ErrorKind::kEndOfInput));
}

TEST(ConfirmTest, CtrlCIsAnInterrupt) {
  auto a = Ask(std::string("\x03"));
  ASSERT_FALSE(a.answer);
  EXPECT_TRUE(a.answer.error().Is(ErrorKind::kInterrupted));

  // SIGINT while the question waits on an input that never comes. A no-op
  // handler of the test's own catches signals sent before the question's.
  struct sigaction quiet {};
  quiet.sa_handler = [](int) {};
  sigemptyset(&quiet.sa_mask);
  struct sigaction saved {};
  sigaction(SIGINT, &quiet, &saved);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* in = fdopen(fds[0], "r");
  std::FILE* out = std::fopen("/dev/null", "w");
  Result<bool> answer = false;
  std::atomic<bool> done{false};
  pthread_t asker_id{};
  std::atomic<bool> started{false};
  std::thread asker([&] {
    // Stored before started is set, so the main thread reads the id only once it is valid.
    asker_id = pthread_self();
    started = true;
    answer = Confirm("Go?", false, in, out);
    done = true;
  });
  while (!started) std::this_thread::yield();
  // Signal the asking thread until it has given up (bounded).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // One signal is not enough: it may arrive before the question has installed its handler and then
  // go to the no-op one.
  while (!done && std::chrono::steady_clock::now() < deadline) {
    pthread_kill(asker_id, SIGINT);
    std::this_thread::yield();
  }
  // Joined after the loop, since the thread id must stay valid while signals are sent to it.
  asker.join();
  sigaction(SIGINT, &saved, nullptr);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().Is(ErrorKind::kInterrupted));
  std::fclose(out);
  std::fclose(in);
  // The writing end stays open until here; closed earlier, it would give the question an end of
  // input instead of an interrupt.
  close(fds[1]);
}

}  // namespace
}  // namespace zevo::term
