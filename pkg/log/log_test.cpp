/*
 * Checks what the log printers, the step status and the yes/no prompt write in text mode, JSON
 * mode and at debug levels. A fixture first puts the process-wide flags and the colour switch back
 * to a known state, since they outlive a single test. Output is then caught by a Capture, an
 * in-memory stream or a pseudo-terminal and compared with the expected text. The animated step
 * runs on the pseudo-terminal, where the test waits for one piece of text before it takes the next
 * action.
 */
#include "pkg/log/log.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "lib/cli/command.h"
#include "lib/scratch/loopback_socket.h"
#include "lib/term/term.h"
#include "pkg/log/capture_test.h"

namespace zevo::log {
namespace {

using Capture = capture::Streams;

// The process-wide output and level flags, as the root command registers them.
struct Flags {
  std::string o = "json";
  std::string v = "0";
  Flags() {
    // Registers only when "o" is unknown, so flags that are already there stay in force and the
    // strings of this object go unused.
    if (cli::CommandLine().Lookup("o") == nullptr) {
      cli::CommandLine().StringVar(&o, "o", "json", "output");
      cli::CommandLine().StringVar(&v, "v", "0", "level");
    }
  }
};

class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    // Static, because the registered flags still refer to its two strings after SetUp has
    // returned.
    static Flags flags;
    *cli::CommandLine().Lookup("o")->changed = false;
    // Goes through the flag's value, which leaves `changed` false: the flag reads "json" but
    // counts as not given, so IsJSON() stays false and the printers write text.
    ASSERT_TRUE(cli::CommandLine().Lookup("o")->value->Set("json"));
    ASSERT_TRUE(cli::CommandLine().Lookup("v")->value->Set("0"));
    term::SetColorsEnabled(false);
  }
  // Sets the flag by name on the command line, which counts as giving it. IsJSON() turns true even
  // though the value was "json" before.
  void SetJSON() { ASSERT_TRUE(cli::CommandLine().Set("o", "json")); }
};

TEST_F(LogTest, PrintersWriteTheirLines) {
  struct Case {
    std::function<void()> print;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {[] { Success("created", 3, "urls"); }, " ✓  created 3 urls\n", ""},
      {[] { Successf("created {}", "x"); }, " ✓  created x\n", ""},
      {[] { Warning("careful"); }, "", " ⚠  careful\n"},
      {[] { Warningf("{}%", 5); }, "", " ⚠  5%\n"},
      {[] { Error("broken", "badly"); }, "", " ✗  broken badly\n"},
      {[] { Errorf("bad {}", "%s"); }, "", " ✗  bad %s\n"},
      {[] { Progressf("step {}", 1); }, "  step 1\n", ""},
      {[] { Info("plain"); }, "plain\n", ""},
      {[] { Infof("{}", "fmt"); }, "fmt\n", ""},
      {[] { Italic("hint"); }, "hint\n", ""},
      {[] { Italicf("hint {}", 2); }, "hint 2\n", ""},
      {[] { Describef("Name: ", "{}", "web"); }, "Name: web\n", ""},
      {[] { Experimental("Experimental mode is on"); }, "Experimental mode is on\n\n", ""},
  };
  for (const auto& c : cases) {
    // A new Capture for each case keeps one line out of the next comparison. Both streams are
    // compared, so text on the wrong one fails too.
    Capture cap;
    c.print();
    EXPECT_EQ(cap.Out(), c.out);
    EXPECT_EQ(cap.Err(), c.err);
  }
}

TEST_F(LogTest, ColoursWhenEnabled) {
  term::SetColorsEnabled(true);
  Capture cap;
  Success("ok");
  Info("bold");
  Infof("bold {}", 1);
  Italic("it");
  Error("no");
  Experimental("exp");
  // The newline falls in different places: Info and Italic end the line inside the styled span,
  // before the reset, while Infof resets first and ends the line after it.
  EXPECT_EQ(cap.Out(),
            " \x1b[32m✓\x1b[0m  ok\n"
            "\x1b[1mbold\n\x1b[0m"
            "\x1b[1mbold 1\x1b[0m\n"
            "\x1b[3mit\n\x1b[0m"
            "\x1b[33mexp\n\x1b[0m\n");
  EXPECT_EQ(cap.Err(), " \x1b[31m✗\x1b[0m  no\n");
  term::SetColorsEnabled(false);
}

TEST_F(LogTest, MachineReadableModeSilencesEverything) {
  SetJSON();
  EXPECT_TRUE(IsJSON());
  Capture cap;
  Success("x");
  Warning("x");
  Error("x");
  Info("x");
  Italicf("{}", 1);
  Progressf("x");
  Describef("a", "b");
  // A step status has to stay silent as well, whether it comes from Spinner() or NewStatus() and
  // whether it ends in failure or success.
  auto s = Spinner("step");
  s->WarningStatus("slow");
  s->End(false);
  auto n = NewStatus(cap.out());
  n->Start("other", false);
  n->End(true);
  EXPECT_EQ(cap.Out(), "");
  EXPECT_EQ(cap.Err(), "");
}

TEST_F(LogTest, ModeTests) {
  EXPECT_FALSE(IsJSON());  // the default "json" was not given
  // A value that merely contains "json" is accepted too, so the mode does not depend on an exact
  // match.
  ASSERT_TRUE(cli::CommandLine().Set("o", "xjson"));
  EXPECT_TRUE(IsJSON());
  ASSERT_TRUE(cli::CommandLine().Set("o", "yaml"));
  EXPECT_FALSE(IsJSON());
  // The level does not act as a number with a threshold of 4: "9" is a debug level but "10" is
  // not, just as "10" sorts before "4" as text.
  const std::pair<std::string, bool> levels[] = {
      {"0", false}, {"4", true}, {"9", true}, {"10", false}};
  for (const auto& [level, debug] : levels) {
    ASSERT_TRUE(cli::CommandLine().Lookup("v")->value->Set(level));
    EXPECT_EQ(IsDebug(), debug) << level;
  }
}

TEST_F(LogTest, StatusOnAFile) {
  Capture cap;
  auto s = NewStatus(cap.out());
  s->Start("Validating", false);
  // Out() gives everything since the capture began, not just what is new, which is why the pattern
  // below starts with this same line again.
  EXPECT_EQ(cap.Out(), " •  Validating  ...\n");
  s->Start("Pushing", false);  // ends the running step as a success first
  s->WarningStatus("slow");
  s->End(false);
  s->End(false);  // idle: nothing
  std::regex want(
      " •  Validating  \\.\\.\\.\n\r ✓  Validating \\[\\d+(ns|ms|s)\\]\n"
      " •  Pushing  \\.\\.\\.\n(\r)* ✗  Pushing \\[\\d+(ns|ms|s)\\] \\[slow\\]\n");
  // The whole output has to match, so a line written by the second End, when no step is running,
  // would fail here.
  EXPECT_TRUE(std::regex_match(cap.Out(), want)) << cap.Out();
}

TEST_F(LogTest, DebugLevelNeverAnimates) {
  ASSERT_TRUE(cli::CommandLine().Lookup("v")->value->Set("4"));
  Capture cap;
  auto s = Spinner("Step");
  auto t = SpinnerNoSpin("Other");
  // Compared while both steps are still running: each has written one plain line with its newline,
  // and starting the second has not ended the first.
  EXPECT_EQ(cap.Out(), " •  Step  ...\n •  Other  ...\n");
}

// Everything the terminal side shows until `want` appears (bounded).
std::string ReadPty(int fd, const std::string& want) { return testingutil::ReadUntil(fd, want); }

TEST_F(LogTest, StatusOnATerminalAnimatesAndEnds) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::FILE* tty = fdopen(slave, "w");
  Capture cap;
  {
    auto s = NewStatus(tty);
    s->Start("Building", false);
    // Waiting for a later frame proves that the animation moves on; the first frame must then be
    // in the text read up to that point.
    std::string got = ReadPty(master, "◓");
    EXPECT_NE(got.find("\r ◐  Building"), std::string::npos) << got;
    s->WarningStatus("retrying");
    got = ReadPty(master, "retrying]");
    EXPECT_NE(got.find("  Building [⚠ retrying]"), std::string::npos) << got;
    s->End(false);
    // The terminal turns "\n" into "\r\n" on output. The bracket directly before "retrying" tells
    // the final line from the running one, which has the warning sign in between.
    got = ReadPty(master, "[retrying]\r\n");
    EXPECT_TRUE(
        std::regex_search(got, std::regex(" ✗  Building \\[\\d+(ns|ms|s)\\] \\[retrying\\]")))
        << got;
  }
  // Closes the slave descriptor along with the stream. The status was destroyed with the block
  // above, so nothing writes to the stream any more.
  std::fclose(tty);
  close(master);
}

}  // namespace
}  // namespace zevo::log

namespace zevo::log {
namespace {

struct Prompted {
  bool answer;
  std::string shown;
};

// Runs Proceed on prepared input and returns the answer with the text shown. All input is written
// before anything reads it, so it has to fit into the pipe's buffer. Closing the write end lets
// the reader see the end of input after the last byte instead of waiting.
Prompted Prompt(const std::string& input) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);
  std::FILE* in = fdopen(fds[0], "r");
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  bool answer = Proceed("Are you sure you want to unset the preference?", in, out, stderr);
  // The buffer and its length are only sure to be up to date after a flush or close, so the stream
  // is closed before they are read. The buffer then belongs to the caller, hence the free below.
  std::fclose(out);
  Prompted p{answer, std::string(buf, len)};
  free(buf);
  std::fclose(in);
  return p;
}

TEST_F(LogTest, ProceedAnswers) {
  // An empty line and the end of input both count as no. An unknown answer asks again, so
  // "x\nyes\n" ends as yes.
  const std::tuple<std::string, bool> cases[] = {{"YES\n", true}, {"y\n", true},
                                                 {"no\n", false}, {"\n", false},
                                                 {"", false},     {"x\nyes\n", true}};
  for (const auto& [input, want] : cases) {
    auto p = Prompt(input);
    EXPECT_EQ(p.answer, want) << input;
    // Only the start is compared, because a repeated question adds more text after it.
    EXPECT_TRUE(p.shown.starts_with("? Are you sure you want to unset the preference? (y/N) "));
  }
  EXPECT_NE(Prompt("x\nyes\n").shown.find("\"x\" is not a valid answer, please try again.\n"),
            std::string::npos);
}

TEST_F(LogTest, InterruptedPromptEndsWithStatusOne) {
  // Runs in a child process, as the prompt ends the process on the Ctrl-C byte. The pattern
  // demands that nothing was written to standard error.
  EXPECT_EXIT(Prompt("\x03"), testing::ExitedWithCode(1), "^$");
  // Returning at all is the check: neither an empty status nor an "EOF" error may end the process.
  HandleError(zevo::Status{});
  HandleError(zevo::Error("EOF"));  // traced only
}

}  // namespace
}  // namespace zevo::log
