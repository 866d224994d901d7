/*
 * Drives the terminal questions from the outside. Select and Input run in a child process on a
 * pseudo-terminal, get scripted keys once a marker text is on screen, and are judged by the text
 * the child reports and by all it drew. For the layout checks, Shown() replays that raw output on
 * a small model of a screen, so a test compares what stays visible rather than what was sent.
 * DecodeKey is fed byte strings directly, and the refusal of an input that is no terminal is
 * checked on a pipe.
 */
#include "lib/term/prompt.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/term/confirm.h"
#include "lib/term/pty_testing.h"

namespace zevo::term {
namespace {

using ::testing::HasSubstr;

using ::zevo::term::ptytest::PtyRun;

// Runs a question on a pseudo-terminal (::zevo::term::ptytest::RunInPty); the child
// reports "answer:<text>" or "error:<kind>".
PtyRun RunInPty(const std::function<Result<std::string>()>& question, const std::string& keys,
                const std::string& shown_marker) {
  // The child can hand back only text, so the result is flattened here: an interrupt and an end of
  // input get fixed words, and an unexpected error shows its message in the report.
  return ::zevo::term::ptytest::RunInPty(
      [&]() -> std::string {
        Result<std::string> answer = question();
        if (answer) return "answer:" + *answer;
        if (answer.error().Is(ErrorKind::kInterrupted)) return "error:interrupt";
        if (answer.error().Is(ErrorKind::kEndOfInput)) return "error:end";
        return "error:" + answer.error().What();
      },
      keys, shown_marker);
}

// The cases rely on both order and spelling: "java" is highlighted first, one step up from it
// wraps to "ruby", and "p" or "no" each match a single entry.
const std::vector<std::string> kTypes = {"java", "nodejs", "python", "ruby"};

TEST(SelectTest, KeysChooseAnOption) {
  // The " echo:1" ending is added by the child's runner after the question returned, so each case,
  // the two errors included, also checks that echo is back on. In the "ux" case the filter matches
  // nothing until two Backspaces empty it; "no" then leaves "nodejs".
  struct Case {
    std::string keys;
    std::string report;
  } cases[] = {
      {.keys = "\r", .report = "answer:java echo:1"},
      {.keys = "\x1b[B\x1b[B\r", .report = "answer:python echo:1"},
      {.keys = "\x1b[A\r", .report = "answer:ruby echo:1"},  // up wraps to the last
      {.keys = "PY\r", .report = "answer:python echo:1"},    // filter, any case
      {.keys = "ux\x7f\x7f"
               "no\r",
       .report = "answer:nodejs echo:1"},
      {.keys = "\x03", .report = "error:interrupt echo:1"},
      {.keys = "\x04", .report = "error:end echo:1"},
  };
  for (const Case& c : cases) {
    PtyRun run = RunInPty(
        [] {
          return Select(
              {.message = "Which component type do you wish to create", .options = kTypes});
        },
        c.keys, "Which component type");
    EXPECT_EQ(run.report, c.report) << testing::PrintToString(c.keys);
  }
}

TEST(SelectTest, PagesAndRenderHookFollowTheHighlight) {
  std::vector<std::string> options;
  for (int i = 0; i < 10; ++i) options.push_back("option-" + std::to_string(i));
  // Ten options in pages of three: five moves down from option-0 must cross a page border to reach
  // option-5. The marker is the hook's own text, so no key is typed before the first page and its
  // extra line are drawn.
  PtyRun run = RunInPty(
      [&] {
        return Select({.message = "Pick",
                       .options = options,
                       .page_size = 3,
                       .render_hook = [](int index, const std::vector<std::string>& page) {
                         // The index counts within the visible page. at() would throw if the hook
                         // were given a position in the whole list, as soon as that reached 3.
                         return "info about " + page.at(index);
                       }});
      },
      "\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\r", "info about option-0");
  EXPECT_EQ(run.report, "answer:option-5 echo:1");
  EXPECT_THAT(run.screen, HasSubstr("info about option-5"));
  // The page scrolled: the first option is no longer drawn after the moves.
  std::string last_frame = run.screen.substr(run.screen.rfind("? Pick  "));
  // The frame begins where two spaces follow the message, while this text has one, so it can match
  // only in something drawn later: the question with its answer.
  EXPECT_THAT(last_frame, HasSubstr("? Pick option-5"));
}

TEST(InputTest, DefaultsValidationAndEditing) {
  auto must_be_lower = [](const std::string& answer) -> Status {
    for (char c : answer) {
      if (c < 'a' || c > 'z') return Fail("'" + answer + "' is not a valid name");
    }
    return {};
  };
  // The keys of a case are written in one go, so in "Bad\rgood\r" the second answer may already be
  // waiting while the first is refused; asking again must not discard it.
  struct Case {
    std::string keys;
    std::string report;
    std::string screen;
  } cases[] = {
      {.keys = "\r", .report = "answer:master echo:1", .screen = "(master)"},
      {.keys = "dev\r", .report = "answer:dev echo:1", .screen = ""},
      {.keys = "devx\x7f\r", .report = "answer:dev echo:1", .screen = ""},
      {.keys = "Bad\rgood\r",
       .report = "answer:good echo:1",
       .screen = ">> Sorry, your reply was invalid: 'Bad' is not a valid name"},
      {.keys = "ab\x03", .report = "error:interrupt echo:1", .screen = ""},
      {.keys = "\x04", .report = "error:end echo:1", .screen = ""},
  };
  for (const Case& c : cases) {
    PtyRun run = RunInPty(
        [&] {
          return Input({.message = "What git ref do you wish to use",
                        .default_answer = "master",
                        .validator = must_be_lower});
        },
        c.keys, "What git ref");
    EXPECT_EQ(run.report, c.report) << testing::PrintToString(c.keys);
    EXPECT_THAT(run.screen, HasSubstr(c.screen));
  }
}

TEST(InputTest, RequiredRefusesAnEmptyAnswer) {
  // There is no default here, so the first Enter gives an empty answer for the validator to
  // refuse, and "web" answers the repeated question.
  PtyRun run = RunInPty([] { return Input({.message = "Name", .validator = Required()}); },
                        "\rweb\r", "? Name");
  EXPECT_EQ(run.report, "answer:web echo:1");
  EXPECT_THAT(run.screen, HasSubstr("Value is required"));
}

// What a terminal `width` columns wide shows after `output`: carriage return,
// line feed, cursor up, erase below, automatic wrapping at the last column;
// other escape sequences change nothing.
std::vector<std::string> Shown(const std::string& output, size_t width) {
  // There is one row from the start and row stays below rows.size(), so rows[row] can be indexed
  // without a check.
  std::vector<std::string> rows(1);
  size_t row = 0, col = 0;  // col == width: at the margin, wrapping on the next character
  for (size_t i = 0; i < output.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(output[i]);
    if (c == 0x1b && i + 1 < output.size() && output[i + 1] == '[') {
      // The parameters run up to a final byte in 0x40..0x7e. A sequence cut off by the end of the
      // output gets final 0 and changes nothing.
      size_t end = i + 2;
      while (end < output.size() && !(output[end] >= 0x40 && output[end] <= 0x7e)) ++end;
      std::string params = output.substr(i + 2, end - i - 2);
      char final = end < output.size() ? output[end] : 0;
      // A missing count means 1, and the move stops at the top row: up 3 from row 2 ends in row 0.
      // Only an 'A' sequence has its parameters converted, as stoul would throw on text such as
      // "?25".
      if (final == 'A') row -= std::min(row, params.empty() ? size_t{1} : std::stoul(params));
      // Moving up from the margin cancels the pending wrap: at width 30, col 30 becomes 29, and
      // the next character overwrites the last cell.
      if (final == 'A') col = std::min(col, width - 1);
      if (final == 'J') {
        // Rows below the cursor go, and the current row keeps only what is left of it.
        rows.resize(row + 1);
        if (rows[row].size() > col) rows[row].resize(col);
      }
      i = end;
    } else if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      if (++row >= rows.size()) rows.resize(row + 1);
    } else if (c >= 0x20 && (c & 0xC0) != 0x80) {
      // Wrapping waits for the next character, so a text of exactly 30 characters at width 30 does
      // not open a second row.
      if (col == width) {
        col = 0;
        if (++row >= rows.size()) rows.resize(row + 1);
      }
      // A line feed keeps the column, so the cursor may stand beyond the end of a row; the gap is
      // filled with spaces.
      if (rows[row].size() < col + 1) rows[row].resize(col + 1, ' ');
      rows[row][col++] = static_cast<char>(c);  // one cell per character (ASCII here)
    }
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// A question longer than the terminal is wide is redrawn in place: what
// stays on screen is the answered question alone, whatever was typed and
// refused before.
TEST(PromptTest, LongQuestionsRedrawInPlaceOnANarrowTerminal) {
  const std::string message =
      "Enter the ports you wish to set (for example: 8080,8100/tcp). Press 'Enter' to skip";
  // Must be called in the child before the question draws: descriptor 0 is the pseudo-terminal
  // there, and its 30 columns have to match the width given to Shown().
  auto narrow = [] {
    struct winsize size {};
    size.ws_col = 30;
    size.ws_row = 24;
    ioctl(0, TIOCSWINSZ, &size);
  };
  // The message for "80x" is 64 characters long, so the refusal wraps too and the redraw has to
  // clear several rows of it.
  auto numeric = [](const std::string& answer) -> Status {
    if (answer.find_first_not_of("0123456789") != std::string::npos)
      return Fail("'" + answer + "' is not a port number between 1 and 65535, try again please");
    return {};
  };
  PtyRun input = RunInPty(
      [&] {
        narrow();
        return Input({.message = message, .validator = numeric});
      },
      "80x\r8080\r", "Enter the ports");
  EXPECT_EQ(input.report, "answer:8080 echo:1");
  // "? ", the 83 characters of the message, a space and "8080" make 90, exactly three full rows:
  // the answer ends at the margin without opening a fourth.
  EXPECT_EQ(Shown(input.screen, 30), (std::vector<std::string>{"? Enter the ports you wish to ",
                                                               "set (for example: 8080,8100/tc",
                                                               "p). Press 'Enter' to skip 8080"}));

  // The typed "py" is cut back to "p", which still matches "python" alone. That answer makes 92
  // characters, so its last two wrap to a fourth row.
  PtyRun select = RunInPty(
      [&] {
        narrow();
        return Select({.message = message, .options = kTypes});
      },
      "\x1b[Bpy\x7f\r", "Enter the ports");
  EXPECT_EQ(select.report, "answer:python echo:1");
  EXPECT_EQ(
      Shown(select.screen, 30),
      (std::vector<std::string>{"? Enter the ports you wish to ", "set (for example: 8080,8100/tc",
                                "p). Press 'Enter' to skip pyth", "on"}));
}

TEST(PromptTest, InputThatIsNotATerminalIsRefused) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Result<std::string> answer = Input({.message = "Name"}, {.in = fds[0], .out = fds[1]});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().Is(ErrorKind::kNotATerminal));
  // The output stays standard output here, so the input alone must cause the refusal. It has to
  // come before any read: the pipe is empty and its write end still open, so reading would block.
  Result<std::string> chosen = Select({.message = "Pick", .options = {"a"}}, {.in = fds[0]});
  ASSERT_FALSE(chosen);
  EXPECT_TRUE(chosen.error().Is(ErrorKind::kNotATerminal));
  close(fds[0]);
  close(fds[1]);
}

TEST(DecodeKeyTest, Sequences) {
  struct Case {
    std::string bytes;
    KeyKind kind;
    std::string text;
  } cases[] = {
      {"\x1b[A", KeyKind::kUp, ""},
      {"\x1bOB", KeyKind::kDown, ""},
      {"\x1b[C", KeyKind::kRight, ""},
      {"\x1b[D", KeyKind::kLeft, ""},
      {"\r", KeyKind::kEnter, ""},
      {"\n", KeyKind::kEnter, ""},
      {"\x7f", KeyKind::kBackspace, ""},
      {"\x08", KeyKind::kBackspace, ""},
      {"\x03", KeyKind::kInterrupt, ""},
      {"\x04", KeyKind::kEnd, ""},
      {"", KeyKind::kEnd, ""},
      {"a", KeyKind::kText, "a"},
      {"\xc3\xa9", KeyKind::kText, "\xc3\xa9"},
      {"\x1b[3~", KeyKind::kOther, ""},
      {"\x01", KeyKind::kOther, ""},
  };
  for (const Case& c : cases) {
    // Counts the bytes handed out, to show below that a key took its whole sequence. If the
    // decoder stopped early in "\x1b[3~", the remaining bytes would be taken for typed text by the
    // next call.
    size_t at = 0;
    Key key = DecodeKey([&]() -> std::optional<char> {
      if (at >= c.bytes.size()) return std::nullopt;
      return c.bytes[at++];
    });
    EXPECT_EQ(key.kind, c.kind) << testing::PrintToString(c.bytes);
    EXPECT_EQ(key.text, c.text) << testing::PrintToString(c.bytes);
    EXPECT_EQ(at, c.bytes.size()) << "whole sequence consumed: " << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace zevo::term
