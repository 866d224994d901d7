#include "pkg/cmd/util/term/term.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/term/pty_testing.h"
#include "pkg/log/log.h"

namespace zevo::cmd::util::term {
namespace {

using ::testing::HasSubstr;

struct MemFile {
  explicit MemFile(std::string text) : data(std::move(text)) {
    file = fmemopen(data.data(), data.size(), "r");
  }
  ~MemFile() { std::fclose(file); }
  std::string data;
  std::FILE* file;
};

TEST(PromptTest, FromAReaderAnAnswerIsOneWord) {
  MemFile in("  two words\nnext");
  stream::StringWriter out;
  EXPECT_EQ(PromptForString(in.file, &out, "Username: "), "two");
  EXPECT_EQ(out.str(), "Username: ");
  EXPECT_EQ(PromptForPasswordString(in.file, &out, "Password: "), "words");
  EXPECT_EQ(out.str(), "Username: Password: ");  // no line feed: nothing was hidden
  EXPECT_EQ(PromptForString(in.file, &out, "x"), "next");
  EXPECT_EQ(PromptForString(in.file, &out, "x"), "");  // the end of the input
}

TEST(PromptTest, BoolAnswersAndDefaults) {
  struct Case {
    std::string input;
    bool want;
    int refusals;
  };
  for (const Case& c : std::vector<Case>{{"Yes", true, 0},
                                         {"TRUE", true, 0},
                                         {"N", false, 0},
                                         {"1", true, 0},
                                         {"f", false, 0},
                                         {"maybe y", true, 1},
                                         {"what now no", false, 2},
                                         {"", false, 0}}) {
    MemFile in(c.input);
    std::string captured;
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    log::SetStreamsForTesting(out, out);
    stream::StringWriter prompts;
    EXPECT_EQ(PromptForBool(in.file, &prompts, "Use insecure connections? (y/n): "), c.want)
        << c.input;
    log::SetStreamsForTesting(nullptr, nullptr);
    std::fclose(out);
    captured.assign(buffer, size);
    std::free(buffer);
    std::string refusal = "Please enter 'yes' or 'no'.\n";
    int seen = 0;
    for (auto pos = captured.find(refusal); pos != std::string::npos;
         pos = captured.find(refusal, pos + 1)) {
      ++seen;
    }
    EXPECT_EQ(seen, c.refusals) << c.input;
  }
  MemFile empty("\n");
  stream::StringWriter out;
  EXPECT_EQ(PromptForStringWithDefault(empty.file, &out, "https://localhost:8443",
                                       "Server [https://localhost:8443]: "),
            "https://localhost:8443");
  MemFile given("h:1");
  EXPECT_EQ(PromptForStringWithDefault(given.file, &out, "d", "Server [d]: "), "h:1");
}

using ::zevo::term::ptytest::PtyRun;

// Runs `question` on a pseudo-terminal; the child reports "answer:<text>".
PtyRun RunInPty(const std::function<std::string()>& question, const std::string& keys,
                const std::string& marker) {
  return ::zevo::term::ptytest::RunInPty([&] { return "answer:" + question(); }, keys, marker);
}

TEST(PromptTerminalTest, PasswordIsNotEchoedAndALineFeedFollows) {
  PtyRun run = RunInPty([] { return PromptForPasswordString(stdin, nullptr, "Password: "); },
                        "s3cret phrase\r\n", "Password: ");
  EXPECT_EQ(run.report, "answer:s3cret phrase echo:1");
  EXPECT_THAT(run.screen, Not(HasSubstr("s3cret")));
  EXPECT_THAT(run.screen, HasSubstr("Password: \r\n"));
}

TEST(PromptTerminalTest, WholeLinesAndRefusedBools) {
  PtyRun line = RunInPty([] { return PromptForString(stdin, nullptr, "Username: "); },
                         "  my user\r\n", "Username: ");
  EXPECT_EQ(line.report, "answer:  my user echo:1");
  PtyRun answer = RunInPty(
      [] { return std::string(PromptForBool(stdin, nullptr, "Insecure? ") ? "yes" : "no"); },
      " y\nyes please\n\nN\n", "Insecure? ");
  EXPECT_EQ(answer.report, "answer:no echo:1");
  std::string refusal = "Please enter 'yes' or 'no'.";
  int seen = 0;
  for (auto pos = answer.screen.find(refusal); pos != std::string::npos;
       pos = answer.screen.find(refusal, pos + 1)) {
    ++seen;
  }
  EXPECT_EQ(seen, 3);
}

TEST(PromptTerminalTest, InterruptDuringPasswordRestoresEcho) {
  int report_pipe[2];
  ASSERT_EQ(pipe(report_pipe), 0);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    close(report_pipe[0]);
    (void)PromptForPasswordString(stdin, nullptr, "Password: ");
    _exit(3);
  }
  close(report_pipe[1]);
  std::string screen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (screen.find("Password: ") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    struct pollfd fd = {master, POLLIN, 0};
    if (poll(&fd, 1, 100) > 0) {
      char buf[256];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) screen.append(buf, static_cast<size_t>(n));
    }
  }
  // The child's terminal is the pty: its echo flag is read through the master.
  struct termios during {};
  ASSERT_EQ(tcgetattr(master, &during), 0);
  EXPECT_EQ(during.c_lflag & ECHO, 0u);
  ASSERT_EQ(write(master, "\x03", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  struct termios after {};
  ASSERT_EQ(tcgetattr(master, &after), 0);
  EXPECT_NE(after.c_lflag & ECHO, 0u);
  close(master);
  close(report_pipe[0]);
}

}  // namespace
}  // namespace zevo::cmd::util::term
