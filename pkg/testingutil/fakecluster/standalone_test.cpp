// The standalone program: it starts, says where it serves, answers a real
// client (kubectl, where installed) and stops cleanly on a signal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/scratch/scratch_dir.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The process's own environment, which Spawn merges with the caller's overrides.
extern char** environ;

namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Spawn fills this in and Finish consumes it. A pid of -1 means that no process was started.
struct Child {
  pid_t pid = -1;
  int out = -1;  // stdout and stderr together
};

// Starts argv[0], looked up on PATH, with both output streams sent into one pipe whose read end
// becomes Child::out. Entries in `env` replace inherited ones of the same name, and everything
// else is inherited.
Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int pipefd[2];
  // O_CLOEXEC keeps the raw pipe ends out of the child. The dup2 copies on descriptors 1 and 2
  // don't carry the flag, so they stay open there.
  if (pipe2(pipefd, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& override : env) {
      // Only the part before '=' is compared. With "HOME=/x" in `env`, an inherited "HOME=/root"
      // is left out here and "HOME=/x" is added after the loop, so the child sees one HOME.
      if (entry.substr(0, entry.find('=')) == override.substr(0, override.find('=')))
        replaced = true;
    }
    if (!replaced) env_store.push_back(entry);
  }
  for (const auto& e : env) env_store.push_back(e);
  std::vector<char*> envp;
  // The pointers are taken once env_store is complete, because a later push_back could move the
  // strings and leave them dangling.
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  Child child;
  if (posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end. While it stayed open, reading would never reach the end
  // of the stream, even after the child had exited.
  close(pipefd[1]);
  child.out = pipefd[0];
  return child;
}

// Reads from `fd` until `done` holds for what was read, the end of the
// stream, or the time limit.
std::string ReadUntil(int fd, const std::function<bool(const std::string&)>& done,
                      std::chrono::milliseconds limit) {
  std::string text;
  auto deadline = Clock::now() + limit;
  // An empty `done` means reading to the end of the stream. The test runs between reads, so the
  // text can go past the point where `done` first held.
  while (!(done && done(text))) {
    // The remaining time is worked out anew each round, so `limit` covers the whole call and not
    // each wait. Less than a millisecond left rounds down to 0 and ends the loop.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    // 0 is the end of the stream and a negative value an error; both keep what was read so far.
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// Waits for the child's exit; its output pipe closing tells when.
std::optional<int> Finish(Child& child, std::string* rest = nullptr) {
  // The output is drained before waitpid because a child that fills the pipe blocks in its write
  // and would never exit.
  std::string tail = ReadUntil(child.out, nullptr, std::chrono::seconds(30));
  if (rest) *rest += tail;
  // The descriptor is closed here and waitpid below reaps the process, so call this once per
  // child.
  close(child.out);
  int status = 0;
  if (waitpid(child.pid, &status, 0) != child.pid) return std::nullopt;
  // Death by a signal gives nullopt, which lets a test tell it from a program that handled the
  // signal and exited by itself.
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

// The code stays -1 when the program didn't start or didn't exit normally. Real exit statuses run
// from 0 to 255, so the two can't be confused.
struct Run {
  int code = -1;
  std::string output;
};

// Runs a program to its end through Spawn and Finish, for commands that stop by themselves.
Run RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  Child child = Spawn(argv, env);
  if (child.pid < 0) return {};
  Run run;
  auto code = Finish(child, &run.output);
  run.code = code.value_or(-1);
  return run;
}

// Walks the colon-separated entries of PATH and skips empty ones. For "/a::/b" `start` goes 0, 3,
// 4 and the directories tried are "/a" and "/b".
bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p = path;
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t colon = p.find(':', start);
    std::string dir =
        p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return false;
}

// Gives each test a fresh directory and the path of the program under test. A test calls Start,
// uses banner_ and kubeconfig_, then signals child_ and passes it to Finish.
class StandaloneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("FAKECLUSTER_BIN");
    ASSERT_NE(bin, nullptr) << "FAKECLUSTER_BIN names the built program";
    bin_ = bin;
    home_ = zevo::testingutil::FreshTestDir("fakecluster-test");
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, so cleanup can't fail the
    // test.
    std::filesystem::remove_all(home_, ec);
  }

  // Starts the program and reads its address and kubeconfig lines.
  void Start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {bin_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    child_ = Spawn(argv, {});
    ASSERT_GT(child_.pid, 0);
    banner_ = ReadUntil(
        child_.out,
        [](const std::string& t) {
          // Waiting for the newline after the label matters: a read may end in the middle of the
          // line, and the path would then be cut short.
          return t.find("kubeconfig: ") != std::string::npos &&
                 t.find('\n', t.find("kubeconfig: ")) != std::string::npos;
        },
        std::chrono::seconds(20));
    auto at = banner_.find("kubeconfig: ");
    ASSERT_NE(at, std::string::npos) << banner_;
    auto end = banner_.find('\n', at);
    // 12 is the length of "kubeconfig: ". In "kubeconfig: /t/k\n" `at` is 0 and `end` is 16, which
    // leaves 4 characters, "/t/k".
    kubeconfig_ = banner_.substr(at + 12, end - at - 12);
  }

  std::string bin_;
  std::filesystem::path home_;
  Child child_;
  // Holds the output read during Start. Finish returns only what came after it.
  std::string banner_;
  std::string kubeconfig_;
};

// The kubectl part is skipped where kubectl isn't installed; startup and shutdown are checked
// either way.
TEST_F(StandaloneTest, ServesKubectlAndStopsOnSigterm) {
  Start();
  EXPECT_THAT(banner_, HasSubstr("fakecluster serving on https://127.0.0.1:"));
  EXPECT_TRUE(std::filesystem::exists(kubeconfig_));
  if (OnPath("kubectl")) {
    // HOME points into the test directory so that kubectl keeps its cache there and not in the
    // user's home. The empty KUBECONFIG hides an inherited one.
    const std::vector<std::string> env = {"HOME=" + home_.string(), "KUBECONFIG="};
    auto pods = RunProgram({"kubectl", "--kubeconfig", kubeconfig_, "--request-timeout=20s", "get",
                            "pods", "-A", "-o", "json"},
                           env);
    ASSERT_EQ(pods.code, 0) << pods.output;
    // With exceptions turned off, bad JSON gives a discarded value, so the assertion below can
    // print the raw output.
    json list = json::parse(pods.output, nullptr, false);
    ASSERT_FALSE(list.is_discarded()) << pods.output;
    EXPECT_EQ(list["kind"], "List");

    std::filesystem::path manifest = home_ / "deployment.yaml";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // kubectl reads it.
    std::ofstream(manifest) << R"(apiVersion: apps/v1
kind: Deployment
metadata:
  name: web
  labels: {app: web}
spec:
  replicas: 1
  selector: {matchLabels: {app: web}}
  template:
    metadata: {labels: {app: web}}
    spec:
      containers:
      - name: web
        image: busybox
)";
    auto created = RunProgram({"kubectl", "--kubeconfig", kubeconfig_, "--request-timeout=20s",
                               "create", "-f", manifest.string()},
                              env);
    ASSERT_EQ(created.code, 0) << created.output;
    EXPECT_THAT(created.output, HasSubstr("deployment.apps/web created"));
    // This blocks until the deployment reports its replica available, so the pod can be checked
    // right after without polling.
    auto rollout = RunProgram({"kubectl", "--kubeconfig", kubeconfig_, "--request-timeout=20s",
                               "rollout", "status", "deployment/web", "--timeout=20s"},
                              env);
    EXPECT_EQ(rollout.code, 0) << rollout.output;
    EXPECT_THAT(rollout.output, HasSubstr("successfully rolled out"));
    auto again = RunProgram({"kubectl", "--kubeconfig", kubeconfig_, "--request-timeout=20s", "get",
                             "pods", "-A", "-o", "json"},
                            env);
    json after = json::parse(again.output, nullptr, false);
    ASSERT_EQ(after["items"].size(), 1u) << again.output;
    EXPECT_EQ(after["items"][0]["status"]["phase"], "Running");
    EXPECT_EQ(after["items"][0]["metadata"]["labels"]["app"], "web");

    // Takes the arguments by value because it puts the common kubectl options in front of them.
    auto kubectl = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {"kubectl", "--kubeconfig", kubeconfig_, "--request-timeout=20s"});
      return RunProgram(args, env);
    };
    // apply changes the deployment; a body a real server refuses is refused
    // with the field named.
    std::ofstream(manifest, std::ios::app) << "        env: [{name: MODE, value: dev}]\n";
    // The line just appended is indented by eight spaces, which makes `env` a key of the container
    // beside `image`.
    auto applied = kubectl({"apply", "-f", manifest.string()});
    EXPECT_EQ(applied.code, 0) << applied.output;
    EXPECT_THAT(applied.output, HasSubstr("deployment.apps/web configured"));
    // The broken text goes to a second file, because the manifest is used again for the final
    // delete.
    std::filesystem::path bad = home_ / "bad.yaml";
    std::ifstream in(manifest);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Replaces the 10 characters of "name: MODE". Only the variable's name changes, so the refusal
    // must point at that field.
    text.replace(text.find("name: MODE"), 10, "name: MY MODE");
    std::ofstream(bad) << text;
    auto refused = kubectl({"apply", "-f", bad.string()});
    EXPECT_NE(refused.code, 0) << refused.output;
    EXPECT_THAT(refused.output, HasSubstr("spec.template.spec.containers[0].env[0].name"));
    // A deleted pod is replaced by its deployment (the apply above replaced
    // the first pod already: take the one running now).
    std::string first;
    for (int look = 0; look < 50 && first.empty(); ++look) {
      json now = json::parse(kubectl({"get", "pods", "-o", "json"}).output, nullptr, false);
      // During a rollout the old and new pods can both be listed; only a list of exactly one pod
      // settles which name to take.
      if (now.is_discarded() || now.value("items", json::array()).size() != 1) continue;
      if (now["items"][0]["status"].value("phase", "") == "Running") {
        first = now["items"][0]["metadata"]["name"];
      }
    }
    ASSERT_FALSE(first.empty());
    // Without waiting, kubectl returns at once and the loop below watches for the replacement.
    auto deleted = kubectl({"delete", "pod", first, "--wait=false"});
    EXPECT_EQ(deleted.code, 0) << deleted.output;
    // Bounded by the number of looks, each a full kubectl run.
    std::string replacement;
    for (int look = 0; look < 50 && replacement.empty(); ++look) {
      json now = json::parse(kubectl({"get", "pods", "-o", "json"}).output, nullptr, false);
      if (now.is_discarded()) continue;
      for (const auto& pod : now.value("items", json::array())) {
        // Both conditions are needed: the deleted pod may still be listed as Running, and a new
        // one may not have started yet.
        if (pod["metadata"]["name"] != first && pod["status"].value("phase", "") == "Running") {
          replacement = pod["metadata"]["name"];
        }
      }
    }
    EXPECT_FALSE(replacement.empty());
    EXPECT_EQ(kubectl({"delete", "-f", manifest.string()}).code, 0);
  }
  ASSERT_EQ(kill(child_.pid, SIGTERM), 0);
  std::string rest;
  auto code = Finish(child_, &rest);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << rest;
  EXPECT_THAT(rest, HasSubstr("fakecluster stopping"));
  // Its temporary directory, kubeconfig and certificates go with it.
  EXPECT_FALSE(std::filesystem::exists(kubeconfig_));
}

// Covers the other transport and the other signal, with users given by both a fixture and a flag.
TEST_F(StandaloneTest, PlainHttpWithFixtureStopsOnSigint) {
  std::filesystem::path fixture = home_ / "fixture.yaml";
  std::ofstream(fixture) << "projects: [team]\nusers: [{name: alice, token: alice-token}]\n";
  Start({"--http", "--fixture", fixture.string(), "--token", "t0=bob"});
  EXPECT_THAT(banner_, HasSubstr("fakecluster serving on http://127.0.0.1:"));
  EXPECT_THAT(banner_, ::testing::Not(HasSubstr("ca: ")));
  // The kubeconfig must be read before the signal, since the program removes it on the way out.
  std::ifstream in(kubeconfig_);
  std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(config, HasSubstr("token: t0"));
  // The flag "t0=bob" ties token t0 to bob, and the kubeconfig uses that pair and not alice from
  // the fixture.
  EXPECT_THAT(config, HasSubstr("user: bob/127-0-0-1:"));
  ASSERT_EQ(kill(child_.pid, SIGINT), 0);
  auto code = Finish(child_);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

// Sends one plain HTTP GET to 127.0.0.1:`port` and reads what comes back
// within `limit`, at most `most` bytes.
std::string Fetch(int port, const std::string& path, std::chrono::milliseconds limit,
                  std::size_t most) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "";
  }
  // The token matches the "--token t0" flag of the test below. "Connection: close" lets a normal
  // answer finish at the end of the stream without using up the limit.
  std::string request = "GET " + path +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer t0\r\n"
                        "Connection: close\r\n\r\n";
  (void)!write(fd, request.data(), request.size());
  std::string got = ReadUntil(
      fd, [&](const std::string& text) { return text.size() >= most; }, limit);
  close(fd);
  return got;
}

// Each flag spoils the answers for one path, and Fetch's limits keep the test from hanging on
// them.
TEST_F(StandaloneTest, MisbehavesOnRequestByFlags) {
  Start({"--http", "--token", "t0", "--never-answer", "/version", "--stall-after-headers", "/apis",
         "--endless-body", "/api/v1/namespaces"});
  auto at = banner_.find("http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << banner_;
  int port = std::stoi(banner_.substr(at + 17));
  EXPECT_EQ(Fetch(port, "/version", std::chrono::milliseconds(1500), 1), "");
  // The byte limit is far above what is expected, so a stalled answer ends by time. Fewer than
  // 1024 bytes means little more than the headers came.
  std::string stalled = Fetch(port, "/apis", std::chrono::milliseconds(1500), 1 << 20);
  EXPECT_THAT(stalled, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_LT(stalled.size(), 1024u);
  // The flag names /api/v1/namespaces but the request goes to a path below it, so this also checks
  // that the flag covers deeper paths. Reading stops once 4 MiB (4194304 bytes) have arrived.
  std::string endless =
      Fetch(port, "/api/v1/namespaces/myproject/pods", std::chrono::seconds(20), 4 << 20);
  EXPECT_GE(endless.size(), std::size_t{4} << 20);
  // What it was not told to spoil it answers as ever.
  EXPECT_THAT(Fetch(port, "/api", std::chrono::seconds(10), 1 << 20), HasSubstr("200 OK"));
  // Shutdown has to work after clients have dropped their stalled and endless answers.
  ASSERT_EQ(kill(child_.pid, SIGTERM), 0);
  auto code = Finish(child_);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

// The cases are a port that isn't a number, an unknown flag, a fixture that doesn't exist and a
// flag without its value.
TEST_F(StandaloneTest, RefusesBadArguments) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--port", "x"}, std::vector<std::string>{"--bogus"},
        std::vector<std::string>{"--fixture", "/nonexistent/fixture.yaml"},
        std::vector<std::string>{"--never-answer"}}) {
    std::vector<std::string> argv = {bin_};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = RunProgram(argv);
    EXPECT_NE(run.code, 0) << args[0];
    // A program that never started gives -1, which is also not 0. The message is what proves that
    // it ran and refused.
    EXPECT_THAT(run.output, HasSubstr("fakecluster: ")) << args[0];
  }
}

}  // namespace
