// `zevo debug port-forward` and `zevo debug info` run as a user runs them:
// bytes moved to a service "in the pod" through the fake cluster's port
// forwarding, the forwarding ended by each stop signal, and the debug-info
// file that `info` reads in another process.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "lib/scratch/loopback_socket.h"
#include "tests/cluster_fixture.h"

namespace zevo::testing {
namespace {

using testingutil::ConnectTo;
using testingutil::Listener;
using testingutil::Readable;
using testingutil::ReadLine;

class DebugCommandsTest : public ClusterTest {
 protected:
  void SetUp() override {
    fc::Options options = NoRolloutOptions();
    options.controllers.kubelet = false;  // pods keep the phase a test gives them
    ASSERT_NO_FATAL_FAILURE(StartCluster(options));
    sandbox_.WriteFile(Dir() + "/.zevo/config.yaml",
                       classic::LocalConfig({.name = "web", .app = "shop"}));
  }
  std::string Dir() const { return sandbox_.Root() + "/web"; }
  std::string DebugFile() const { return sandbox_.Root() + "/myproject-shop-web-zevo-debug.json"; }

  void PutComponent(const std::string& phase) {
    json labels = {{"app.kubernetes.io/instance", "web"},
                   {"app.kubernetes.io/part-of", "shop"},
                   {"app", "shop"}};
    ASSERT_TRUE(cluster_->Put(
        {{"apiVersion", "apps.halvoreen.io/v1"},
         {"kind", "DeploymentConfig"},
         {"metadata", {{"name", "web-shop"}, {"namespace", "myproject"}, {"labels", labels}}},
         {"spec", {{"replicas", 1}}}}));
    ASSERT_TRUE(cluster_->Put({{"apiVersion", "v1"},
                               {"kind", "Pod"},
                               {"metadata",
                                {{"name", "web-shop-1-abcde"},
                                 {"namespace", "myproject"},
                                 {"labels", {{"deploymentconfig", "web-shop"}}}}},
                               {"spec", {{"containers", {{{"name", "web"}, {"image", "x"}}}}}},
                               {"status", {{"phase", phase}}}}));
  }

  RunResult Info() { return sandbox_.Run({"debug", "info"}, "", Dir()); }

  // Waits until `info` reports the forwarding on `port`; its process id.
  int WaitUntilRunning(int port) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = Info();
      if (r.out.find("Debug is running for the component on the local port : " +
                     std::to_string(port)) != std::string::npos) {
        auto record = json::parse(sandbox_.ReadFile(DebugFile()), nullptr, false);
        if (record.is_object()) return record.value("DebugProcessId", 0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }
};

TEST_F(DebugCommandsTest, ForwardsBytesAndEndsCleanlyOnEachStopSignal) {
  PutComponent("Running");
  Listener service;  // the debugger's port "in the pod": answers a line in upper case
  std::thread service_thread([&] {
    while (Readable(service.fd(), 30000)) {
      int conn = ::accept(service.fd(), nullptr, nullptr);
      if (conn < 0) return;
      std::string line = ReadLine(conn);
      for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      (void)::write(conn, line.data(), line.size());
      ::close(conn);
      return;
    }
  });
  cluster_->ForwardPodPort("myproject", "web-shop-1-abcde", 5858, service.port());

  auto r = Info();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Debug is not running for the component web\n\n");

  bool first = true;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    int port = Listener().port();  // free once the listener is gone
    RunResult forward;
    std::thread running([&] {
      forward =
          sandbox_.Run({"debug", "port-forward", "--local-port", std::to_string(port)}, "", Dir());
    });
    int pid = WaitUntilRunning(port);
    if (pid > 0 && first) {
      int client = ConnectTo(port);
      EXPECT_GE(client, 0);
      (void)::write(client, "attach\n", 7);
      EXPECT_EQ(ReadLine(client), "ATTACH\n");
      ::close(client);
      first = false;
    }
    if (pid > 0) ::kill(pid, sig);
    running.join();
    ASSERT_GT(pid, 0) << forward.err;
    EXPECT_EQ(forward.status, 0) << "signal " << sig << ": " << forward.err;
    EXPECT_THAT(forward.out,
                HasSubstr("Started port forwarding at ports - " + std::to_string(port) + ":5858"));
    EXPECT_FALSE(std::filesystem::exists(DebugFile())) << "signal " << sig;
  }
  service.Close();
  service_thread.join();
  r = Info();
  EXPECT_EQ(r.out, "Debug is not running for the component web\n\n");
}

TEST_F(DebugCommandsTest, FailuresLeaveNoRecord) {
  // An explicit local port that is taken fails before anything is written.
  Listener taken;
  auto r = sandbox_.Run({"debug", "port-forward", "-l", std::to_string(taken.port())}, "", Dir());
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(std::filesystem::exists(DebugFile()));

  // A pod that is not running ends the forwarding with its error.
  PutComponent("Pending");
  int port = Listener().port();
  EXPECT_THAT(sandbox_.Run({"d", "port-forward", "--local-port", std::to_string(port)}, "", Dir(),
                           std::chrono::seconds(30)),
              FailsWith("pod is not running"));
  EXPECT_FALSE(std::filesystem::exists(DebugFile()));
}

}  // namespace
}  // namespace zevo::testing
