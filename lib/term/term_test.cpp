/*
 * Checks terminal detection and width against a real pseudo-terminal, with pipes and a memory
 * stream as the counterexamples, and Colorize with the decision forced both ways.
 */
#include "lib/term/term.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace zevo::term {
namespace {

// Owns both ends of a pseudo-terminal for one test; -1 marks an end that was not opened and needs
// no close.
struct Pty {
  int master = -1, slave = -1;
  Pty() { openpty(&master, &slave, nullptr, nullptr, nullptr); }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

TEST(TermTest, TerminalDetection) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  EXPECT_TRUE(IsTerminal(pty.slave));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(IsTerminal(fds[1]));
  close(fds[0]);
  close(fds[1]);
  EXPECT_FALSE(IsTerminal(-1));

  char buf[16];
  std::FILE* mem = fmemopen(buf, sizeof buf, "w");
  EXPECT_FALSE(IsTerminal(mem));
  std::fclose(mem);
  EXPECT_FALSE(IsTerminal(static_cast<std::FILE*>(nullptr)));
}

TEST(TermTest, WidthFromTerminalElseFallback) {
  Pty pty;
  winsize ws{};
  ws.ws_col = 123;
  ws.ws_row = 40;
  ASSERT_EQ(ioctl(pty.slave, TIOCSWINSZ, &ws), 0);
  EXPECT_EQ(Width(pty.slave), 123);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(Width(fds[1], 77), 77);
  close(fds[0]);
  close(fds[1]);
}

// Forcing the decision makes the result independent of where the tests run. The setting is
// process-wide, and colours stay off afterwards.
TEST(TermTest, ColorizeFollowsDecision) {
  SetColorsEnabled(true);
  EXPECT_EQ(Colorize(Attr::kGreen, "ok"), "\x1b[32mok\x1b[0m");
  EXPECT_EQ(Colorize(Attr::kBold, ""), "\x1b[1m\x1b[0m");
  SetColorsEnabled(false);
  EXPECT_EQ(Colorize(Attr::kRed, "no"), "no");
}

}  // namespace
}  // namespace zevo::term
