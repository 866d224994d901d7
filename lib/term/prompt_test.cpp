#include "lib/term/prompt.h"

#include <poll.h>
#include <pty.h>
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

const std::vector<std::string> kTypes = {"java", "nodejs", "python", "ruby"};

TEST(SelectTest, KeysChooseAnOption) {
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
  PtyRun run = RunInPty(
      [&] {
        return Select({.message = "Pick",
                       .options = options,
                       .page_size = 3,
                       .render_hook = [](int index, const std::vector<std::string>& page) {
                         return "info about " + page.at(index);
                       }});
      },
      "\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\r", "info about option-0");
  EXPECT_EQ(run.report, "answer:option-5 echo:1");
  EXPECT_THAT(run.screen, HasSubstr("info about option-5"));
  // The page scrolled: the first option is no longer drawn after the moves.
  std::string last_frame = run.screen.substr(run.screen.rfind("? Pick  "));
  EXPECT_THAT(last_frame, HasSubstr("? Pick option-5"));
}

TEST(InputTest, DefaultsValidationAndEditing) {
  auto must_be_lower = [](const std::string& answer) -> Status {
    for (char c : answer) {
      if (c < 'a' || c > 'z') return Fail("'" + answer + "' is not a valid name");
    }
    return {};
  };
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
  PtyRun run = RunInPty([] { return Input({.message = "Name", .validator = Required()}); },
                        "\rweb\r", "? Name");
  EXPECT_EQ(run.report, "answer:web echo:1");
  EXPECT_THAT(run.screen, HasSubstr("Value is required"));
}

TEST(PromptTest, InputThatIsNotATerminalIsRefused) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Result<std::string> answer = Input({.message = "Name"}, {.in = fds[0], .out = fds[1]});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().Is(ErrorKind::kNotATerminal));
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
