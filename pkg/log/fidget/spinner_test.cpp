/*
 * Checks the elapsed-time format, the frame order and the blanking of a shortened line. The
 * drawing tests read the spinner's writer through a pipe or a memory stream and send the separate
 * carriage return to /dev/null, so it cannot mix with the expected text.
 */
#include "pkg/log/fidget/spinner.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "lib/scratch/loopback_socket.h"

namespace zevo::log::fidget {
namespace {

using namespace std::chrono;

TEST(SpinnerTest, FormatElapsed) {
  // Exact limits fall to the smaller unit, as with 1 s giving "1000ms"; 2.5 s and 3.5 s show
  // halves rounding to the even digit.
  const std::pair<nanoseconds, std::string> cases[] = {
      {seconds(90), "2m"},          {milliseconds(150500), "3m"}, {milliseconds(2500), "2s"},
      {milliseconds(3500), "4s"},   {seconds(60), "60s"},         {seconds(1), "1000ms"},
      {milliseconds(999), "999ms"}, {microseconds(1500), "1ms"},  {milliseconds(1), "1000000ns"},
      {nanoseconds(0), "0ns"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(FormatElapsed(d), text) << d.count();
}

using testingutil::ReadUntil;

TEST(SpinnerTest, DrawsFramesInTurnUntilStopped) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* writer = fdopen(fds[1], "w");
  std::FILE* devnull = std::fopen("/dev/null", "w");
  SetStdoutForTesting(devnull);
  {
    Spinner spinner(writer);
    spinner.SetPrefix(" ");
    spinner.SetSuffix("  working");
    spinner.Start();
    // Waiting for the second frame ensures that the first is already in `got`.
    std::string got = ReadUntil(fds[0], "\r ◓  working");
    EXPECT_NE(got.find("\r ◐  working\r ◓  working"), std::string::npos) << got;
    spinner.Stop();
    // A restart drops nothing it should not: frames come again.
    spinner.Start();
    got = ReadUntil(fds[0], "  working");
    EXPECT_NE(got.find("  working"), std::string::npos);
    spinner.Stop();
  }
  SetStdoutForTesting(nullptr);
  std::fclose(devnull);
  std::fclose(writer);
  close(fds[0]);
}

TEST(SpinnerTest, ShorterSuffixBlanksTheLine) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* mem = open_memstream(&buf, &len);
  std::FILE* devnull = std::fopen("/dev/null", "w");
  SetStdoutForTesting(devnull);
  {
    Spinner spinner(mem);
    spinner.SetPrefix(" ");
    spinner.SetSuffix("  abcdef");
    spinner.SetSuffix("  ab");
  }
  SetStdoutForTesting(nullptr);
  std::fclose(devnull);
  std::fclose(mem);
  // Only the second suffix is shorter, 4 characters against 8, so one blanking is written: 1 for
  // the prefix plus 8 for the old suffix.
  EXPECT_EQ(std::string(buf, len), "\r" + std::string(9, ' '));
  free(buf);
}

}  // namespace
}  // namespace zevo::log::fidget
