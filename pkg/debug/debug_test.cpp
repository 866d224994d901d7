#include "pkg/debug/debug.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "lib/scratch/loopback_socket.h"
#include "pkg/hvclient/fixture_test.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/log/log.h"
#include "pkg/testingutil/filesystem/filesystem.h"

namespace zevo::debug {
namespace {

namespace fc = zevo::testingutil::fakecluster;
namespace tfs = zevo::testingutil::filesystem;
using hvclient::testing::ReadText;
using hvclient::testing::WriteText;
using testingutil::ConnectTo;
using testingutil::Listener;
using testingutil::Readable;
using testingutil::ReadLine;
using testingutil::WriteAll;
using json = nlohmann::json;

class DebugTest : public hvclient::testing::ClusterTest {
 protected:
  DebugTest() {
    options_.controllers.deployment_configs = false;
    options_.controllers.kubelet = false;
  }
  void SetUp() override {
    ClusterTest::SetUp();
    tmp_ = home_ / "tmp";
    std::filesystem::create_directories(tmp_);
    env_.Set("TMPDIR", tmp_);
  }

  DefaultPortForwarder Forwarder(const std::string& component = "web",
                                 const std::string& app = "shop") {
    return NewDefaultPortForwarder(component, app, *client_, nullptr, nullptr, nullptr);
  }
  std::filesystem::path DebugFile() const { return tmp_ / "myproject-shop-web-zevo-debug.json"; }

  // The component's deployment configuration and its pod in `phase`.
  void PutComponent(const std::string& dc_name, const std::string& phase) {
    json labels = {{"app.kubernetes.io/instance", "web"},
                   {"app.kubernetes.io/part-of", "shop"},
                   {"app", "shop"}};
    ASSERT_TRUE(cluster_->Put(
        {{"apiVersion", "apps.halvoreen.io/v1"},
         {"kind", "DeploymentConfig"},
         {"metadata", {{"name", dc_name}, {"namespace", "myproject"}, {"labels", labels}}},
         {"spec", {{"replicas", 1}}}}));
    ASSERT_TRUE(
        cluster_->Put({{"apiVersion", "v1"},
                       {"kind", "Pod"},
                       {"metadata",
                        {{"name", dc_name + "-1-abcde"},
                         {"namespace", "myproject"},
                         {"labels", {{"deploymentconfig", dc_name}}}}},
                       {"spec", {{"containers", {{{"name", "web"}, {"image", "busybox"}}}}}},
                       {"status", {{"phase", phase}}}}));
  }

  std::filesystem::path tmp_;
};

TEST_F(DebugTest, TheFileLiesInTheTemporaryDirectory) {
  env_.Unset("TMPDIR");
  auto path = GetDebugInfoFilePath(*client_, "nodejs", "app");
  ASSERT_TRUE(path) << path.error().What();
  EXPECT_EQ(*path, "/tmp/myproject-app-nodejs-zevo-debug.json");
  env_.Set("TMPDIR", "");
  EXPECT_EQ(GetDebugInfoFilePath(*client_, "nodejs", "app").value_or(""),
            "/tmp/myproject-app-nodejs-zevo-debug.json");
  env_.Set("TMPDIR", "/var//tmp/");
  EXPECT_EQ(GetDebugInfoFilePath(*client_, "nodejs", "app").value_or(""),
            "/var/tmp/myproject-app-nodejs-zevo-debug.json");

  // Name parts come from settings: none may lead out of the directory.
  for (auto [component, app] : {std::pair{"../../etc/x", "app"}, std::pair{"web", "a/b"},
                                std::pair{"..", "app"}, std::pair{"web", "x..y"}}) {
    auto refused = GetDebugInfoFilePath(*client_, component, app);
    EXPECT_FALSE(refused) << component << " " << app;
  }
  client_->Namespace = "ns/..";
  EXPECT_FALSE(GetDebugInfoFilePath(*client_, "web", "app"));
}

TEST_F(DebugTest, WritesOneCompactRecordReadableByItsUserOnly) {
  auto forwarder = Forwarder();
  struct Case {
    std::string pair;
    std::string error;
  } bad[] = {
      {"5858", "port pair should be of the format localPort:RemotePort"},
      {"1:2:3", "port pair should be of the format localPort:RemotePort"},
      {"x:5858", "local port should be a int"},
      {":5858", "local port should be a int"},
      {"5858:y", "remote port should be a int"},
      {"5858:58 58", "remote port should be a int"},
  };
  for (const auto& c : bad) {
    auto written = CreateDebugInfoFile(forwarder, c.pair);
    ASSERT_FALSE(written) << c.pair;
    EXPECT_EQ(written.error().What(), c.error);
    EXPECT_FALSE(std::filesystem::exists(DebugFile()));
  }

  ASSERT_TRUE(CreateDebugInfoFile(forwarder, "40001:5858"));
  EXPECT_EQ(ReadText(DebugFile()),
            R"({"kind":"ZevoDebugInfo","apiVersion":"v1","DebugProcessId":)" +
                std::to_string(::getpid()) +
                R"(,"ProjectName":"myproject","AppName":"shop","ComponentName":"web",)"
                R"("RemotePort":5858,"LocalPort":40001})");
  struct stat st {};
  ASSERT_EQ(::lstat(DebugFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second forwarding of the component replaces the first one's file.
  ::chmod(DebugFile().c_str(), 0644);
  ASSERT_TRUE(CreateDebugInfoFile(forwarder, "40002:5858"));
  EXPECT_NE(ReadText(DebugFile()).find("\"LocalPort\":40002"), std::string::npos);
  ASSERT_EQ(::lstat(DebugFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DebugTest, NothingPlantedAtTheNameIsFollowedOrRemoved) {
  auto forwarder = Forwarder();
  const auto target = home_ / "precious.txt";
  WriteText(target, "keep me");

  // A link to another file.
  std::filesystem::create_symlink(target, DebugFile());
  auto written = CreateDebugInfoFile(forwarder, "40001:5858");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().What().find("refusing to write the debug info file"), std::string::npos)
      << written.error().What();
  EXPECT_EQ(ReadText(target), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(DebugFile()));
  EXPECT_FALSE(GetDebugInfo(forwarder));
  ASSERT_TRUE(RemoveDebugInfoFile(forwarder));
  EXPECT_TRUE(std::filesystem::is_symlink(DebugFile()));
  EXPECT_EQ(ReadText(target), "keep me");
  std::filesystem::remove(DebugFile());

  // A directory with content: refused, and never removed recursively.
  std::filesystem::create_directories(DebugFile() / "inner");
  WriteText(DebugFile() / "inner" / "file", "x");
  EXPECT_FALSE(CreateDebugInfoFile(forwarder, "40001:5858"));
  ASSERT_TRUE(RemoveDebugInfoFile(forwarder));
  EXPECT_TRUE(std::filesystem::exists(DebugFile() / "inner" / "file"));
  std::filesystem::remove_all(DebugFile());

  // A pipe: reading it would block; it is neither read nor replaced.
  ASSERT_EQ(::mkfifo(DebugFile().c_str(), 0600), 0);
  EXPECT_FALSE(GetDebugInfo(forwarder));
  EXPECT_FALSE(CreateDebugInfoFile(forwarder, "40001:5858"));
}

TEST_F(DebugTest, ARecordIsLiveOnlyWithItsProcessAndItsPort) {
  auto forwarder = Forwarder();
  Listener taken;
  ASSERT_TRUE(CreateDebugInfoFile(forwarder, std::to_string(taken.port()) + ":5858"));
  auto live = GetDebugInfo(forwarder);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->LocalPort, taken.port());
  EXPECT_EQ(live->RemotePort, 5858);
  EXPECT_EQ(live->DebugProcessId, ::getpid());
  EXPECT_EQ(live->ComponentName, "web");

  // A process that has ended.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string port = std::to_string(taken.port());
  struct Case {
    std::string name;
    std::string content;
  } stale[] = {
      {"ended process",
       R"({"DebugProcessId":)" + std::to_string(child) + R"(,"LocalPort":)" + port + "}"},
      {"no LocalPort", R"({"DebugProcessId":)" + std::to_string(::getpid()) + "}"},
      {"no process", R"({"LocalPort":)" + port + "}"},
      {"process group", R"({"DebugProcessId":-1,"LocalPort":)" + port + "}"},
      {"not JSON", "garbage"},
      {"empty", ""},
      {"wrong type", R"({"DebugProcessId":"1","LocalPort":)" + port + "}"},
      {"port out of range",
       R"({"DebugProcessId":)" + std::to_string(::getpid()) + R"(,"LocalPort":70000})"},
  };
  for (const auto& c : stale) {
    WriteText(DebugFile(), c.content);
    EXPECT_FALSE(GetDebugInfo(forwarder)) << c.name;
    EXPECT_TRUE(std::filesystem::exists(DebugFile())) << c.name;  // never removed here
  }

  // Unknown keys are ignored.
  WriteText(DebugFile(), R"({"extra":[1],"DebugProcessId":)" + std::to_string(::getpid()) +
                             R"(,"LocalPort":)" + port + "}");
  EXPECT_TRUE(GetDebugInfo(forwarder));
  // A free port: the forwarding has gone.
  taken.Close();
  EXPECT_FALSE(GetDebugInfo(forwarder));
  std::filesystem::remove(DebugFile());
  EXPECT_FALSE(GetDebugInfo(forwarder));
}

TEST_F(DebugTest, RemovesOnlyItsOwnFile) {
  auto forwarder = Forwarder();
  ASSERT_TRUE(RemoveDebugInfoFile(forwarder));  // nothing there
  ASSERT_TRUE(CreateDebugInfoFile(forwarder, "40001:5858"));
  ASSERT_TRUE(RemoveDebugInfoFile(forwarder));
  EXPECT_FALSE(std::filesystem::exists(DebugFile()));
  // A file another forwarding wrote since stays.
  WriteText(DebugFile(), R"({"DebugProcessId":1,"LocalPort":40001})");
  ASSERT_TRUE(RemoveDebugInfoFile(forwarder));
  EXPECT_TRUE(std::filesystem::exists(DebugFile()));
}

TEST_F(DebugTest, ForwardingNeedsOneRunningPod) {
  auto forwarder = Forwarder();
  auto none = forwarder.ForwardPorts("0:5858", {}, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "unable to get deployment for component");

  PutComponent("web-shop", "Pending");
  auto pending = forwarder.ForwardPorts("0:5858", {}, nullptr);
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error().What(),
            "unable to forward port because pod is not running. Current status=Pending");

  PutComponent("web-shop-2", "Running");
  auto two = forwarder.ForwardPorts("0:5858", {}, nullptr);
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().Message(), "unable to get deployment for component");
  ASSERT_NE(two.error().Cause(), nullptr);
  EXPECT_NE(two.error().Cause()->Message().find("multiple"), std::string::npos);
}

TEST_F(DebugTest, ForwardsBytesBothWaysToTheServiceInThePod) {
  PutComponent("web-shop", "Running");
  // The debug service "in the pod": greets first, then answers a line in
  // upper case.
  Listener service;
  std::thread service_thread([&] {
    if (!Readable(service.fd())) return;
    int conn = ::accept(service.fd(), nullptr, nullptr);
    if (conn < 0) return;
    WriteAll(conn, "hello from the pod\n");
    std::string line = ReadLine(conn);
    for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    WriteAll(conn, line);
    ::close(conn);
  });
  cluster_->ForwardPodPort("myproject", "web-shop-1-abcde", 5858, service.port());

  std::FILE* out = std::tmpfile();
  log::SetStreamsForTesting(out, nullptr);
  auto forwarder = Forwarder();
  std::stop_source stop;
  std::promise<int> bound;
  std::future<int> bound_port = bound.get_future();
  Status result;
  std::thread forwarding([&] {
    result = forwarder.ForwardPorts(
        "0:5858", stop.get_token(),
        [&](const std::vector<kube::PortPair>& ports) { bound.set_value(ports.at(0).local); });
  });
  ASSERT_EQ(bound_port.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const int local = bound_port.get();

  int client = ConnectTo(local);
  ASSERT_GE(client, 0);
  EXPECT_EQ(ReadLine(client), "hello from the pod\n");
  WriteAll(client, "debugger attached\n");
  EXPECT_EQ(ReadLine(client), "DEBUGGER ATTACHED\n");
  // The service's end reaches the local connection.
  char c = 0;
  EXPECT_TRUE(Readable(client));
  EXPECT_EQ(::read(client, &c, 1), 0);
  ::close(client);

  stop.request_stop();
  forwarding.join();
  service_thread.join();
  log::SetStreamsForTesting(nullptr, nullptr);
  EXPECT_TRUE(result) << result.error().What();
  std::rewind(out);
  char text[256] = {};
  (void)std::fread(text, 1, sizeof text - 1, out);
  std::fclose(out);
  EXPECT_NE(std::string(text).find("Started port forwarding at ports - 0:5858"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace zevo::debug
