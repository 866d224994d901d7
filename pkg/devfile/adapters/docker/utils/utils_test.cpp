#include "pkg/devfile/adapters/docker/utils/utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/scratch/scoped_env.h"
#include "pkg/lclient/mock_docker_client.h"

namespace zevo::devfile::adapters::docker::utils {
namespace {

using ::testing::_;
using ::testing::Return;
using ::testing::StrictMock;

engine::Container ContainerOf(const std::string& id, const std::string& component,
                              const std::string& alias) {
  engine::Container c;
  c.ID = id;
  c.Labels = {{"component", component}, {"alias", alias}};
  return c;
}

TEST(SupervisordVolumeLabels, CarryTheTagOfTheBootstrapImage) {
  testingutil::ScopedEnv env;
  const struct {
    const char* image;  // nullptr: the variable is unset
    std::string version;
  } cases[] = {
      {"registry.example/zevo/init:2.0.1", "2.0.1"},
      {"init", "latest"},
      {"127.0.0.1:5000/zevo/init:7", "7"},
      {"127.0.0.1:5000/zevo/init", "latest"},
      {nullptr, "1.1.2"},
  };
  for (const auto& c : cases) {
    env.SetOrUnset("ZEVO_BOOTSTRAPPER_IMAGE", c.image);
    EXPECT_EQ(GetSupervisordVolumeLabels(),
              (engine::Labels{{"name", "zevo-supervisord-shared-data"},
                              {"type", "supervisord"},
                              {"version", c.version}}))
        << (c.image ? c.image : "(unset)");
  }
}

TEST(ComponentExists, CountsOnlyTheComponentsContainersAndReportsAFailedListing) {
  auto mock = std::make_shared<StrictMock<lclient::MockDockerClient>>();
  auto client = lclient::NewWith(mock);
  EXPECT_CALL(*mock, ContainerList(_, _))
      .WillOnce(Return(std::vector<engine::Container>{ContainerOf("1", "other", "a")}))
      .WillOnce(Return(std::vector<engine::Container>{ContainerOf("1", "other", "a"),
                                                      ContainerOf("2", "web", "a")}))
      .WillOnce(Return(std::unexpected(Error("engine down"))));
  EXPECT_EQ(ComponentExists(client, "web"), false);
  EXPECT_EQ(ComponentExists(client, "web"), true);
  auto failed = ComponentExists(client, "web");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().What(), "Unable to retrieve Docker containers: engine down");
}

TEST(GetContainerIDForAlias, IsTheLastContainerOfTheAlias) {
  std::vector<engine::Container> containers = {ContainerOf("1", "web", "runtime"),
                                               ContainerOf("2", "web", "tools"),
                                               ContainerOf("3", "web", "runtime")};
  EXPECT_EQ(GetContainerIDForAlias(containers, "runtime"), "3");
  EXPECT_EQ(GetContainerIDForAlias(containers, "tools"), "2");
  EXPECT_EQ(GetContainerIDForAlias(containers, "db"), "");
}

TEST(ConvertPorts, IsOneTcpKeyPerPort) {
  EXPECT_EQ(ConvertPorts({{"http", 8080}, {"debug", 5858}, {"again", 8080}}),
            (engine::PortSet{"8080/tcp", "5858/tcp"}));
}

// What the container has beyond the devfile never makes it stale; what it
// lacks always does.
TEST(DoesContainerNeedUpdating, AsksForWhatTheContainerLacks) {
  DevfileComponent component;
  component.Alias = "runtime";
  component.Dockerimage.Image = "img:1";
  component.Dockerimage.Env = {{"A", "1"}, {"B", "2"}};
  component.Dockerimage.Endpoints = {{"http", 8080}};
  const std::vector<engine::Mount> mounts = {{"volume", "data-x", "/data", false}};
  const engine::PortMap wanted = {{"8080/tcp", {{"127.0.0.1", "30000"}}}};

  engine::ContainerConfig config;
  config.Image = "img:1";
  config.Env = {"A=1", "B=2", "PATH=/bin", "OLD=1"};
  config.ExposedPorts = {"8080/tcp", "9090/tcp"};
  config.Cmd = {"something", "else"};
  engine::HostConfig host;
  host.PortBindings = {{"8080/tcp", {{"127.0.0.1", "30000"}}},
                       {"9090/tcp", {{"127.0.0.1", "30001"}}}};
  std::vector<engine::MountPoint> points(2);
  points[0].Type = "volume";
  points[0].Name = "data-x";
  points[0].Destination = "/data";
  points[1].Type = "volume";
  points[1].Name = "gone";
  points[1].Destination = "/gone";

  EXPECT_FALSE(DoesContainerNeedUpdating(component, config, host, mounts, points, wanted));

  struct Case {
    const char* name;
    std::function<void(DevfileComponent&, engine::ContainerConfig&, engine::HostConfig&,
                       std::vector<engine::MountPoint>&, engine::PortMap&)>
        change;
    bool stale;
  };
  const Case cases[] = {
      {"another image", [](auto& d, auto&, auto&, auto&, auto&) { d.Dockerimage.Image = "img:2"; },
       true},
      {"mount elsewhere", [](auto&, auto&, auto&, auto& p, auto&) { p[0].Destination = "/d"; },
       true},
      {"another volume", [](auto&, auto&, auto&, auto& p, auto&) { p[0].Name = "data-y"; }, true},
      {"changed value",
       [](auto& d, auto&, auto&, auto&, auto&) { d.Dockerimage.Env[1].Value = "3"; }, true},
      {"new variable",
       [](auto& d, auto&, auto&, auto&, auto&) {
         d.Dockerimage.Env.push_back({"C", "1"});
       },
       true},
      {"removed variable",
       [](auto& d, auto&, auto&, auto&, auto&) { d.Dockerimage.Env.pop_back(); }, false},
      {"udp port satisfies",
       [](auto&, auto& c, auto&, auto&, auto&) { c.ExposedPorts = {"8080/udp"}; }, false},
      {"new endpoint",
       [](auto& d, auto&, auto&, auto&, auto&) {
         d.Dockerimage.Endpoints.push_back({"debug", 5858});
       },
       true},
      {"binding missing", [](auto&, auto&, auto& h, auto&, auto&) { h.PortBindings.clear(); },
       true},
      {"binding empty",
       [](auto&, auto&, auto& h, auto&, auto&) { h.PortBindings["8080/tcp"].clear(); }, true},
      {"other host port",
       [](auto&, auto&, auto& h, auto&, auto&) {
         h.PortBindings["8080/tcp"][0].HostPort = "30002";
       },
       true},
      {"URL no longer wanted", [](auto&, auto&, auto&, auto&, auto& w) { w.clear(); }, false},
      {"changed command",
       [](auto& d, auto&, auto&, auto&, auto&) { d.Dockerimage.Command = {"run"}; }, false},
  };
  for (const auto& c : cases) {
    DevfileComponent d = component;
    engine::ContainerConfig cc = config;
    engine::HostConfig h = host;
    auto p = points;
    engine::PortMap w = wanted;
    c.change(d, cc, h, p, w);
    EXPECT_EQ(DoesContainerNeedUpdating(d, cc, h, mounts, p, w), c.stale) << c.name;
  }
}

TEST(UpdateComponentWithSupervisord, RunsTheRunCommandUnderTheSupervisor) {
  DevfileCommand run;
  run.Name = "devrun";
  run.Actions = {
      {.Command = "npm start", .Component = "runtime", .Type = "exec", .Workdir = "/projects/app"}};
  const engine::Mount supervisorMount{"volume", "sup-vol", "/opt/zevo/", false};

  DevfileComponent plain;
  plain.Alias = "runtime";
  engine::HostConfig host;
  UpdateComponentWithSupervisord(plain, run, "sup-vol", host);
  EXPECT_EQ(host.Mounts, std::vector<engine::Mount>{supervisorMount});
  EXPECT_EQ(plain.Dockerimage.Command, std::vector<std::string>{"/opt/zevo/bin/supervisord"});
  EXPECT_EQ(plain.Dockerimage.Args,
            (std::vector<std::string>{"-c", "/opt/zevo/conf/devfile-supervisor.conf"}));
  EXPECT_EQ(ConvertEnvs(plain.Dockerimage.Env),
            (std::vector<std::string>{"ZEVO_COMMAND_RUN=npm start",
                                      "ZEVO_COMMAND_RUN_WORKING_DIR=/projects/app"}));

  // Its own command stays; a run command set in the devfile is kept; no
  // working directory adds none.
  DevfileComponent own;
  own.Alias = "runtime";
  own.Dockerimage.Args = {"serve"};
  own.Dockerimage.Env = {{"ZEVO_COMMAND_RUN", "mine"}};
  run.Actions[0].Workdir.reset();
  engine::HostConfig ownHost;
  UpdateComponentWithSupervisord(own, run, "sup-vol", ownHost);
  EXPECT_EQ(ownHost.Mounts, std::vector<engine::Mount>{supervisorMount});
  EXPECT_TRUE(own.Dockerimage.Command.empty());
  EXPECT_EQ(own.Dockerimage.Args, std::vector<std::string>{"serve"});
  EXPECT_EQ(ConvertEnvs(own.Dockerimage.Env), std::vector<std::string>{"ZEVO_COMMAND_RUN=mine"});

  // A component the run command does not name is left alone.
  DevfileComponent other;
  other.Alias = "tools";
  engine::HostConfig otherHost;
  UpdateComponentWithSupervisord(other, run, "sup-vol", otherHost);
  EXPECT_EQ(other, DevfileComponent{.Alias = "tools"});
  EXPECT_TRUE(otherHost.Mounts.empty());
}

TEST(CreateAndInitSupervisordVolume, WrapsEachStepsFailure) {
  testingutil::ScopedEnv env;
  env.Set("ZEVO_BOOTSTRAPPER_IMAGE", "127.0.0.1:1/init:3");
  auto mock = std::make_shared<StrictMock<lclient::MockDockerClient>>();
  auto client = lclient::NewWith(mock);
  EXPECT_CALL(*mock, VolumeCreate(_, _)).WillOnce(Return(std::unexpected(Error("disk full"))));
  auto noVolume = CreateAndInitSupervisordVolume(client);
  ASSERT_FALSE(noVolume);
  EXPECT_EQ(noVolume.error().What(),
            "Unable to create supervisord volume for component: error creating docker volume: "
            "disk full");

  // A volume whose fill failed goes again.
  EXPECT_CALL(*mock, VolumeCreate(_, _))
      .WillOnce(Return(engine::Volume{.Name = "v", .Labels = GetSupervisordVolumeLabels()}));
  EXPECT_CALL(*mock, ImagePull(_, "127.0.0.1:1/init:3", _))
      .WillOnce(Return(std::unexpected(Error("connection refused"))));
  EXPECT_CALL(*mock, VolumeRemove(_, "v", true)).WillOnce(Return(Status{}));
  auto noPull = CreateAndInitSupervisordVolume(client);
  ASSERT_FALSE(noPull);
  EXPECT_EQ(noPull.error().What(),
            "Unable to start supervisord container for component: unable to pull "
            "127.0.0.1:1/init:3 image: Unable to pull image: connection refused");
}

}  // namespace
}  // namespace zevo::devfile::adapters::docker::utils
