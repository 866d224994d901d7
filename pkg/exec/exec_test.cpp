/*
 * Exercises the container commands without a container: a scripted client stands in for the
 * platform, replays queued output and results, and records the command lines it receives. Each
 * fixture test queues replies, calls the function under test, then compares the recorded commands
 * and the text that logging wrote into two memory streams. Those streams collect from SetUp to
 * TearDown, so a later check in a test also sees the output of earlier calls. The quoting test
 * instead passes its result through a real /bin/sh and compares what the shell reads.
 */
#include "pkg/exec/exec.h"

#include <cstdio>
#include <cstdlib>
#include <deque>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/log/log.h"

namespace zevo::exec {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Plays back scripted output for each command and records what it was asked to run.
class FakeExecClient : public ExecClient {
 public:
  // Chunks are written in order and need not end at a line end, so a script can break a line in
  // the middle or continue it on the other stream.
  struct Reply {
    std::vector<std::pair<bool, std::string>> chunks;  // (to stderr, text)
    Status result;
  };
  std::deque<Reply> replies;
  std::vector<std::vector<std::string>> commands;
  // Starts as true so that a test expecting false also proves that the client was called, and
  // without a reader.
  bool got_stdin = true;

  Status ExecCMDInContainer(const ComponentInfo& info, const std::vector<std::string>& command,
                            stream::Writer* out, stream::Writer* err, stream::Reader* in,
                            bool tty) override {
    EXPECT_EQ(info.ContainerName, "runtime");
    EXPECT_FALSE(tty);
    got_stdin = in != nullptr;
    commands.push_back(command);
    // With no reply queued the command succeeds and prints nothing, so tests that only look at the
    // command lines need no script.
    Reply reply = replies.empty() ? Reply{} : replies.front();
    if (!replies.empty()) replies.pop_front();
    for (const auto& [to_err, text] : reply.chunks) {
      EXPECT_TRUE((to_err ? err : out)->Write(text));
    }
    return reply.result;
  }
};

class ExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = open_memstream(&out_buf_, &out_len_);
    err_ = open_memstream(&err_buf_, &err_len_);
    log::SetStreamsForTesting(out_, err_);
  }
  void TearDown() override {
    // Logging lets go of the streams before they are closed; otherwise a later message would go to
    // a closed FILE.
    log::SetStreamsForTesting(nullptr, nullptr);
    std::fclose(out_);
    std::fclose(err_);
    // The buffers of open_memstream belong to the caller, and may be freed only after fclose,
    // which can still write to them.
    std::free(out_buf_);
    std::free(err_buf_);
  }
  std::string Out() {
    // open_memstream brings the buffer pointer and length up to date only on a flush or close, so
    // reading them without this could give stale values.
    std::fflush(out_);
    return std::string(out_buf_, out_len_);
  }
  std::string Err() {
    std::fflush(err_);
    return std::string(err_buf_, err_len_);
  }

  FakeExecClient client_;
  ComponentInfo info_{"pod", "runtime"};
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  char* out_buf_ = nullptr;
  char* err_buf_ = nullptr;
  std::size_t out_len_ = 0, err_len_ = 0;
};

TEST_F(ExecTest, QuietCommandShowsItsWholeOutputOnlyOnFailure) {
  // The second line is split across the streams, "tw" on standard output and "o" on standard
  // error; on success with show off none of it may appear.
  client_.replies.push_back({{{false, "one\r\ntw"}, {true, "o\nthree"}}, {}});
  ASSERT_TRUE(ExecuteCommand(client_, info_, {"ls", "-l"}, false));
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Err(), "");
  EXPECT_FALSE(client_.got_stdin);

  // Three line endings in one script: "\n", "\r\n" and none at all. Each comes out as a plain "\n"
  // in the error text.
  client_.replies.push_back(
      {{{false, "out line\n"}, {true, "err line\r\n"}, {false, "last"}}, Fail("exit 2")});
  auto failed = ExecuteCommand(client_, info_, {"make", "all"}, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().What(), "exit 2") << "the client's error comes back unchanged";
  EXPECT_EQ(Out(), "");
  EXPECT_THAT(Err(),
              HasSubstr("\nUnable to exec command [make all]: \nout line\nerr line\nlast\n"));
}

TEST_F(ExecTest, ShownCommandPrintsEachLine) {
  client_.replies.push_back({{{false, "a\r\n"}, {true, "b\n"}, {false, "c"}}, {}});
  ASSERT_TRUE(ExecuteCommand(client_, info_, {"echo"}, true));
  EXPECT_EQ(Out(), "a\nb\nc\n");
}

TEST_F(ExecTest, OverlongLinesAreSplitAndReadingGoesOn) {
  const std::string huge(65536 * 2 + 10, 'x');
  client_.replies.push_back({{{false, huge + "\nafter\n"}}, Fail("boom")});
  ASSERT_FALSE(ExecuteCommand(client_, info_, {"cat"}, true));
  std::string out = Out();
  EXPECT_THAT(out, HasSubstr("\nafter\n"));
  // The line of 131082 characters is cut into 65536 + 65536 + 10, each piece printed with its own
  // newline: 3 more characters, and "after\n" adds 6.
  EXPECT_EQ(out.size(), huge.size() + 3 + 6) << "the long line arrives in three pieces";
}

TEST_F(ExecTest, BuildActionRunsTheShellInTheQuotedWorkingDirectory) {
  struct Case {
    std::optional<std::string> workdir;
    std::string want;
  };
  // An absent directory gives no cd, while an empty one that is present still gives cd "". ${NAME}
  // stays open to expansion, but the dollar of $( is escaped.
  const Case cases[] = {
      {std::nullopt, "npm install && npm test"},
      {"", "cd \"\" && npm install && npm test"},
      {"/projects/my app", "cd \"/projects/my app\" && npm install && npm test"},
      {"/p/it's; rm -rf /", "cd \"/p/it's; rm -rf /\" && npm install && npm test"},
      {"${PROJECTS_ROOT}/app", "cd \"${PROJECTS_ROOT}/app\" && npm install && npm test"},
      {"/p/$(rm -rf /)", "cd \"/p/\\$(rm -rf /)\" && npm install && npm test"},
  };
  for (const auto& c : cases) {
    client_.commands.clear();
    DevfileCommandAction action;
    action.Command = "npm install && npm test";
    action.Workdir = c.workdir;
    ASSERT_TRUE(ExecuteDevfileBuildAction(client_, action, "devbuild", info_, false));
    ASSERT_EQ(client_.commands.size(), 1u);
    EXPECT_THAT(client_.commands[0], ElementsAre("/bin/sh", "-c", c.want));
  }
  EXPECT_THAT(Out(), HasSubstr("Executing devbuild command \"npm install && npm test\""));
}

// What a real shell makes of the quoted path.
std::string ShellReads(const std::string& path) {
  // Two shells read this text: popen starts one, which removes the ShellQuote layer, and the inner
  // one sets ROOT and reads the path. Without the outer quoting, $ROOT would expand before it was
  // set. printf '%s' adds no newline, so the result compares exactly.
  std::string line = "ROOT=/r; printf '%s' " + ShellQuotePath(path);
  std::string command = "/bin/sh -c " + ShellQuote(line);
  std::string out;
  FILE* shell = ::popen(command.c_str(), "r");
  if (shell == nullptr) return "(no shell)";
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, shell)) out.append(buffer, n);
  ::pclose(shell);
  return out;
}

TEST(ShellQuotePathTest, VariablesExpandAndNothingElseDoes) {
  // $ROOTS is read as the longer, unset name and gives nothing, not "/r" followed by "S". A form
  // with a default value or a missing brace is no plain reference and stays literal.
  const std::pair<std::string, std::string> cases[] = {
      {"${ROOT}/app", "/r/app"},
      {"$ROOT/my app", "/r/my app"},
      {"$ROOTS", ""},
      {"/p/$(touch /tmp/zevo-quoted)", "/p/$(touch /tmp/zevo-quoted)"},
      {"/p/`id`", "/p/`id`"},
      {"${ROOT:-$(id)}", "${ROOT:-$(id)}"},
      {"${ROOT", "${ROOT"},
      {"a\"b\\c'd", "a\"b\\c'd"},
      {"$1$@$$ $", "$1$@$$ $"},
      {"x;y|z&&w *", "x;y|z&&w *"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(ShellReads(path), want) << path;
}

TEST_F(ExecTest, BuildActionFailureIsWrapped) {
  client_.replies.push_back({{{true, "npm ERR!\n"}}, Fail("command terminated with exit code 1")});
  DevfileCommandAction action;
  action.Command = "npm install";
  auto s = ExecuteDevfileBuildAction(client_, action, "devbuild", info_, true);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().What(),
            "unable to execute the build command: command terminated with exit code 1");
  EXPECT_THAT(Out(), HasSubstr("npm ERR!\n"));
  EXPECT_THAT(Out(), HasSubstr("✗"));
}

TEST_F(ExecTest, RunActionRestartsTheSupervisorProgram) {
  DevfileCommandAction action;
  action.Command = "npm start";
  action.Workdir = "/projects";
  ASSERT_TRUE(ExecuteDevfileRunAction(client_, action, "devrun", info_, false));
  // Neither the command text nor the working directory of the action appears in the recorded
  // commands.
  EXPECT_THAT(client_.commands,
              ElementsAre(ElementsAre("/opt/zevo/bin/supervisord", "ctl", "stop", "all"),
                          ElementsAre("/opt/zevo/bin/supervisord", "ctl", "start", "devrun")));

  client_.commands.clear();
  client_.replies.push_back({{{false, "no such process\n"}}, Fail("exit 1")});
  auto s = ExecuteDevfileRunAction(client_, action, "devrun", info_, true);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().What(), "unable to execute the run command: exit 1");
  EXPECT_EQ(client_.commands.size(), 1u) << "the start step is skipped after a failed stop";
  EXPECT_THAT(Out(), HasSubstr("no such process\n"));
}

}  // namespace
}  // namespace zevo::exec
