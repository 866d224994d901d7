#include "lib/docker/types.h"

#include <gtest/gtest.h>

#include "lib/docker/engine.h"

namespace zevo::docker {
namespace {

using nlohmann::json;

TEST(DockerEngineTest, TextThatIsNotUtf8IsAnErrorBeforeAnythingIsSent) {
  // No engine listens here: the error must come before any connection.
  Engine engine({.socket_path = "/nonexistent/zevo-test.sock"});
  ContainerConfig config;
  config.Image = "busybox";
  config.Env = {"A=1", "GREETING=caf\xe9"};
  auto created = engine.ContainerCreate(Context::Background(), config, nullptr, nullptr, "web");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().What(), "invalid UTF-8 in container \"web\" at \"/Env/1\"");

  ExecConfig exec;
  exec.Cmd = {"/bin/sh", "-c", "echo \xff"};
  auto id = engine.ContainerExecCreate(Context::Background(), "web", exec);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().What(), "invalid UTF-8 in exec in container \"web\" at \"/Cmd/2\"");
}

TEST(DockerTypesTest, ContainerConfigRoundTripsAndOmitsUnsetFields) {
  ContainerConfig config;
  config.User = "root";
  config.Image = "busybox";
  config.Entrypoint = {"/bin/sh"};
  config.Cmd = {"-c", "sleep 1"};
  config.Env = {"A=1"};
  config.Labels = {{"component", "web"}};
  config.ExposedPorts = {"8080/tcp"};
  json j = config;
  EXPECT_EQ(j["ExposedPorts"], json::parse(R"({"8080/tcp": {}})"));
  EXPECT_FALSE(j.contains("WorkingDir"));
  EXPECT_FALSE(j.contains("Hostname"));
  EXPECT_EQ(j.get<ContainerConfig>(), config);
}

TEST(DockerTypesTest, InspectAnswerWithNullsAndTextCommands) {
  auto j = json::parse(R"({
    "Id": "abc", "Name": "/x",
    "State": {"Status": "running", "Running": true, "ExitCode": 0},
    "Config": {"User": "", "Cmd": "sleep 5", "Entrypoint": null, "Env": null, "Labels": null,
               "ExposedPorts": {"80/tcp": {}}},
    "HostConfig": {"PortBindings": {"80/tcp": [{"HostIp": "127.0.0.1", "HostPort": "8080"}],
                                    "81/tcp": null},
                   "Mounts": [{"Type": "volume", "Source": "v", "Target": "/data"}]},
    "Mounts": [{"Type": "volume", "Name": "v", "Destination": "/data", "RW": true}]
  })");
  auto c = j.get<ContainerJSON>();
  EXPECT_EQ(c.ID, "abc");
  EXPECT_TRUE(c.State.Running);
  EXPECT_EQ(c.Config.Cmd, std::vector<std::string>{"sleep 5"});
  EXPECT_TRUE(c.Config.Entrypoint.empty());
  EXPECT_EQ(c.Config.ExposedPorts, PortSet{"80/tcp"});
  ASSERT_EQ(c.HostConfig.PortBindings.at("80/tcp").size(), 1u);
  EXPECT_EQ(c.HostConfig.PortBindings.at("80/tcp")[0].HostPort, "8080");
  EXPECT_TRUE(c.HostConfig.PortBindings.at("81/tcp").empty());
  ASSERT_EQ(c.Mounts.size(), 1u);
  EXPECT_EQ(c.Mounts[0].Name, "v");
  EXPECT_EQ(c.HostConfig.Mounts[0], (Mount{"volume", "v", "/data", false}));
}

TEST(DockerTypesTest, ExecInspectExitCodeOnlyWhenSet) {
  EXPECT_EQ(json::parse(R"({"Running": false, "ExitCode": 3})").get<ExecInspect>().ExitCode, 3);
  EXPECT_FALSE(json::parse(R"({"Running": true, "ExitCode": null})").get<ExecInspect>().ExitCode);
}

TEST(DockerTypesTest, FiltersUseTheMapForm) {
  EXPECT_EQ(FiltersJSON({{"label", {"a=b", "c"}}}), R"({"label":{"a=b":true,"c":true}})");
}

TEST(DockerEngineTextTest, EscapeKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(Escape("abc-1.2_~"), "abc-1.2_~");
  EXPECT_EQ(Escape("../x?y=1&z#"), "..%2Fx%3Fy%3D1%26z%23");
  EXPECT_EQ(Escape("a/b:c", "/:"), "a/b:c");
}

TEST(DockerEngineTextTest, SplitReference) {
  struct Case {
    const char* ref;
    const char* name;
    const char* tag;
  };
  for (const auto& c : std::vector<Case>{
           {"busybox", "busybox", "latest"},
           {"busybox:1.36", "busybox", "1.36"},
           {"127.0.0.1:5000/team/app", "127.0.0.1:5000/team/app", "latest"},
           {"127.0.0.1:5000/app:v2", "127.0.0.1:5000/app", "v2"},
           {"app@sha256:abcd", "app", "sha256:abcd"},
       }) {
    SCOPED_TRACE(c.ref);
    auto split = SplitReference(c.ref);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->first, c.name);
    EXPECT_EQ(split->second, c.tag);
  }
  EXPECT_FALSE(SplitReference(""));
  EXPECT_FALSE(SplitReference("bad name"));
  EXPECT_FALSE(SplitReference("bad\nname"));
}

}  // namespace
}  // namespace zevo::docker
