// zevo version, zevo utils terminal and the update check, run as a process.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <thread>

#include "lib/scratch/scoped_env.h"
#include "pkg/testingutil/httpserver/server.h"
#include "pkg/zevo/cli/utils/utils.h"
#include "pkg/zevo/cli/version/version.h"
#include "tests/cluster_fixture.h"

namespace zevo::testing {
namespace {

using ::testing::MatchesRegex;

// MatchesRegex has to match the whole string, and the raw literal ends in a newline, so output
// passes as one client line with nothing after it. The part before the space lets a suffix
// through: "zevo v1.2.3-beta (abc123)" matches.
const std::string kClientLine = R"(zevo v[0-9]+\.[0-9]+\.[0-9]+[^ ]* \([0-9a-z]+\)
)";

// A TCP port that accepts connections and closes them at once.
class ClosingServer {
 public:
  // The port is left at zero so that the kernel picks a free one, and getsockname reads it back in
  // network byte order. Socket, port and backlog are all set up before the thread starts, because
  // its loop uses fd_ at once.
  ClosingServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 16);
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        int c = accept(fd_, nullptr, nullptr);
        // A failed accept ends the thread; this is how the destructor's shutdown gets it out of
        // the loop.
        if (c < 0) return;
        close(c);
      }
    });
  }
  // A stop request does not wake a thread blocked in accept, so the listening socket is shut down
  // as well. The join comes after this body, when thread_ is destroyed.
  ~ClosingServer() {
    thread_.request_stop();
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::jthread thread_;
};

// The server goes into the YAML unquoted, as the cluster of the one context, which is also the
// current one. A command that reads the file therefore needs no context flag.
std::string Kubeconfig(const std::string& server) {
  return "apiVersion: v1\nkind: Config\nclusters:\n- name: c\n  cluster:\n    server: " + server +
         "\ncontexts:\n- name: ctx\n  context:\n    cluster: c\n    user: u\n    namespace: "
         "myproject\ncurrent-context: ctx\nusers:\n- name: u\n  user:\n    token: t\n";
}

TEST(VersionCommandTest, ClientOnlyContactsNothing) {
  Sandbox sandbox;
  // The address lies in a block reserved for documentation, so no real cluster can answer there.
  // The config is still complete, so it offers the command a server to try.
  sandbox.WriteFile(sandbox.Home() + "/.kube/config", Kubeconfig("https://192.0.2.1:6443"));
  RunResult r = sandbox.Run({"version", "--client"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, MatchesRegex(kClientLine));
  EXPECT_EQ(r.err, "");
}

TEST(VersionCommandTest, ServerSectionOnlyWhenTheClusterAnswers) {
  // The empty string stands for a cluster that reports no Halvoreen version: that line must then
  // vanish while the Server and Kubernetes lines stay.
  for (std::string halvoreen : {"v4.5.0", ""}) {
    Sandbox sandbox;
    fc::Options options;
    options.halvoreen_version = halvoreen;
    auto cluster = StartFakeCluster(sandbox, options);
    ASSERT_TRUE(cluster);
    RunResult r = sandbox.Run({"version"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string want = "\nServer: " + cluster->BaseUrl() + "\n" +
                       (halvoreen.empty() ? "" : "Halvoreen: " + halvoreen + "\n") +
                       "Kubernetes: v1.18.3\n";
    // The sizes are unsigned, so output shorter than the expected tail would wrap the subtraction
    // below and make substr throw. The output is then cut in two: the tail must equal the server
    // section and the rest must be exactly the client line.
    ASSERT_GT(r.out.size(), want.size());
    EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want);
    EXPECT_THAT(r.out.substr(0, r.out.size() - want.size()), MatchesRegex(kClientLine));
    cluster->Stop();
  }
}

TEST(VersionCommandTest, UnusableClusterDropsTheServerSection) {
  ClosingServer closing;
  // Two ways to fail: a port where normally nothing listens, and one where the connection opens
  // but is closed before a TLS handshake can finish.
  for (std::string server : {std::string("https://127.0.0.1:1"),
                             "https://127.0.0.1:" + std::to_string(closing.port())}) {
    Sandbox sandbox;
    sandbox.WriteFile(sandbox.Home() + "/.kube/config", Kubeconfig(server));
    RunResult r = sandbox.Run({"version"});
    EXPECT_EQ(r.status, 0) << server << r.err;
    // As the whole output is matched, a leftover "Server:" heading would fail here too.
    EXPECT_THAT(r.out, MatchesRegex(kClientLine)) << server;
  }
  // No kubeconfig at all.
  Sandbox sandbox;
  RunResult r = sandbox.Run({"version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, MatchesRegex(kClientLine));
}

TEST(UtilsTerminalTest, SnippetsAndTheUnknownShell) {
  Sandbox sandbox;
  for (const auto& [shell, snippet] : cli::utils::supportedShells()) {
    RunResult r = sandbox.Run({"utils", "terminal", shell});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, snippet);
  }
  // The loop above compares the program with the same table it prints from, so a changed snippet
  // would pass there. These literals pin the text itself; 16 is the length of the expected
  // opening, both newlines included.
  EXPECT_EQ(cli::utils::supportedShells().at("bash").substr(0, 16), "\n__zevo_ps1() {\n");
  // The single quotes keep the call unexpanded in PS1, so the shell runs it again for every prompt
  // instead of storing one result.
  EXPECT_THAT(cli::utils::supportedShells().at("bash"),
              ::testing::EndsWith("\nPS1='$(__zevo_ps1)'$PS1\n"));
  // Without prompt_subst zsh would show the command substitution as plain text.
  EXPECT_THAT(cli::utils::supportedShells().at("zsh"),
              ::testing::EndsWith("\nsetopt prompt_subst\nPROMPT='$(__zevo_ps1)'$PROMPT\n"));

  RunResult fish = sandbox.Run({"utils", "terminal", "fish"});
  EXPECT_EQ(fish.status, 1);
  EXPECT_THAT(fish.err, HasSubstr("unknown shell type fish, supported shells: [bash zsh]"));
  RunResult none = sandbox.Run({"utils", "terminal"});
  EXPECT_EQ(none.status, 1);
}

// The snippet, sourced by the real shell, puts the names into the prompt.
TEST(UtilsTerminalTest, RealShellsShowTheNames) {
  Sandbox sandbox;
  // The function in the snippet is run by a separate shell, which has to find zevo through PATH;
  // the directory of the tested binary is put first there.
  std::string zevo_dir = std::filesystem::path(Sandbox::ZevoBin()).parent_path().string();
  std::string comp = sandbox.Root() + "/comp";
  sandbox.WriteFile(comp + "/.zevo/config.yaml",
                    "kind: LocalConfig\napiversion: zevo.halvoreen.io/v1alpha1\n"
                    "ComponentSettings:\n  Name: web\n  Application: shop\n");
  std::filesystem::create_directories(sandbox.Root() + "/plain");
  struct Case {
    std::string shell;
    std::string script;
  } cases[] = {
      {"bash", "PS1='$ '; source <(zevo utils terminal bash); printf '%s|' \"$PS1\"; __zevo_ps1"},
      {"zsh",
       "PROMPT='$ '; source <(zevo utils terminal zsh); printf '%s|' \"$PROMPT\"; __zevo_ps1"},
  };
  for (const Case& c : cases) {
    if (!std::filesystem::exists("/usr/bin/" + c.shell) &&
        !std::filesystem::exists("/bin/" + c.shell)) {
      // A missing shell counts as a failure, not a skip, yet the other shell is still tried.
      ADD_FAILURE() << c.shell << " is not installed (scripts/deps lists it)";
      continue;
    }
    std::string path = zevo_dir + ":/usr/bin:/bin";
    std::string script = "export PATH=" + path + "; " + c.script;
    RunResult in_comp = sandbox.RunProgram("/usr/bin/env", {c.shell, "-c", script}, "", comp);
    EXPECT_EQ(in_comp.status, 0) << c.shell << in_comp.err;
    // Before the bar stands the raw prompt variable, with the unexpanded call placed ahead of the
    // old "$ "; after it stands what the function prints for application shop and component web.
    EXPECT_EQ(in_comp.out, "$(__zevo_ps1)$ |[shop/web]") << c.shell;
    RunResult outside =
        sandbox.RunProgram("/usr/bin/env", {c.shell, "-c", script}, "", sandbox.Root() + "/plain");
    EXPECT_EQ(outside.out, "$(__zevo_ps1)$ |[<no application>/<no component>]") << c.shell;
  }
}

TEST(UpdateCheckTest, NoticeOnlyForANewerRelease) {
  testingutil::httpserver::Server server;
  // The check is called inside this process, so its address is set in the test's own environment
  // and not in a sandbox.
  testingutil::ScopedEnv env("ZEVO_UPDATE_CHECK_URL", server.URL("/VERSION"));
  struct Case {
    std::string file;
    int status;
    bool notice;
  } cases[] = {
      {"v999.0.0\n", 200, true},
      {"v999.0.0-beta.1", 200, true},
      {"v0.0.1", 200, false},
      {"<html>oops</html>", 500, false},
  };
  for (const Case& c : cases) {
    server.Page("/VERSION", c.status, c.file);
    std::vector<std::string> sent;
    // The vector is read right after the call, so the notice has to be delivered before the
    // function returns.
    cli::version::GetLatestReleaseInfo([&](std::string n) { sent.push_back(std::move(n)); });
    if (!c.notice) {
      EXPECT_TRUE(sent.empty()) << c.file;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.file;
    // The newline must not reach the notice: "v999.0.0\n" gives "v999.0.0". Without a newline find
    // returns npos, and substr keeps the whole text.
    std::string tag = c.file.substr(0, c.file.find('\n'));
    EXPECT_EQ(sent[0], "\n---\nA newer version of zevo (" + tag +
                           ") is available,\nvisit https://halvoreen.io/zevo/releases to update.\n"
                           "If you wish to disable this notification, run:\nzevo preference set "
                           "UpdateNotification false\n---");
  }
}

// A version file that never comes does not hold the command up, and nothing
// of the check reaches the user.
TEST(UpdateCheckTest, AStalledCheckIsAbandoned) {
  testingutil::httpserver::Server server;
  server.Stall("/VERSION", "v99");
  Sandbox sandbox;
  sandbox.SetEnv("ZEVO_UPDATE_CHECK_URL", server.URL("/VERSION"));
  // The 30 second limit turns a command held up by the check into timed_out instead of a hanging
  // test.
  RunResult r = sandbox.Run({"version", "--client"}, "", "", std::chrono::seconds(30));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, MatchesRegex(kClientLine));
  EXPECT_EQ(r.err, "");
  server.Stop();
}

}  // namespace
}  // namespace zevo::testing
