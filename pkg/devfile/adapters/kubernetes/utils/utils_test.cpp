/*
 * Checks the conversion from devfile components to container JSON and the supervisor changes made
 * on top of it. The helpers build devfile objects in memory, so no YAML is parsed and no cluster
 * is needed. The supervisor test feeds the output of GetContainers into
 * UpdateContainersWithSupervisord, as the two are meant to be chained, and compares the result
 * with the untouched input list. Whole JSON values are compared in many places, so an extra or
 * missing key fails a test too.
 */
#include "pkg/devfile/adapters/kubernetes/utils/utils.h"

#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/devfile/parser/data/1.0.0/devfile100.h"

namespace zevo::devfile::adapters::kubernetes::utils {
namespace {

using nlohmann::json;
using parser::data::common::DevfileCommand;
using parser::data::common::DevfileCommandAction;
using parser::data::common::DevfileComponent;
using parser::data::common::DockerimageEndpoint;
using parser::data::common::DockerimageEnv;
using parser::data::version100::Devfile100;

// The "dockerimage" type is what makes GetContainers pick the component up. Everything not set
// here stays unset, so tests add only what they check.
DevfileComponent Component(std::string alias, std::vector<DockerimageEndpoint> endpoints = {}) {
  DevfileComponent component;
  component.Type = "dockerimage";
  component.Alias = std::move(alias);
  component.Dockerimage.Image = "registry.invalid/image";
  component.Dockerimage.Endpoints = std::move(endpoints);
  return component;
}

// Builds a command with a single action on `component`. Passing std::nullopt leaves the workdir
// unset, which is the case where no working directory variable is added.
DevfileCommand RunCommand(std::string name, std::string component,
                          std::optional<std::string> workdir) {
  DevfileCommandAction action;
  action.Type = "exec";
  action.Component = std::move(component);
  action.Command = "npm start";
  action.Workdir = std::move(workdir);
  DevfileCommand command;
  command.Name = std::move(name);
  command.Actions = {action};
  return command;
}

// Fills the version 1.0.0 data type directly, skipping the parser and whatever it checks.
parser::DevfileObj Obj(std::vector<DevfileComponent> components,
                       std::vector<DevfileCommand> commands = {}) {
  auto data = std::make_shared<Devfile100>();
  data->Components = std::move(components);
  data->Commands = std::move(commands);
  parser::DevfileObj obj;
  obj.Data = data;
  return obj;
}

TEST(ConvertPortsTest, NamesAreCleanedAndCutAndNumbersMustBeUnique) {
  // One name has capitals and a space, one is longer than 15 characters and one needs no change.
  auto ports = ConvertPorts({{"HTTP 3000", 3000}, {"a-very-long-endpoint-name", 8080}, {"ok", 9}});
  ASSERT_TRUE(ports) << ports.error().What();
  EXPECT_EQ(*ports, json::parse(R"([{"name":"http-3000","containerPort":3000},
      {"name":"a-very-long-end","containerPort":8080},{"name":"ok","containerPort":9}])"));

  // The names differ, so the failure comes from the number alone.
  auto same = ConvertPorts({{"a", 80}, {"b", 80}});
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().What(), "Devfile contains multiple identical ports: 80");
}

TEST(GetResourceReqsTest, OnlyAParsableMemoryLimitBecomesALimit) {
  DevfileComponent component = Component("c");
  // With no limit set even the "limits" key is absent; the unparsable "plenty" below keeps the key
  // with nothing in it.
  EXPECT_EQ(GetResourceReqs(component), json::object());
  component.Dockerimage.MemoryLimit = "512Mi";
  EXPECT_EQ(GetResourceReqs(component), json::parse(R"({"limits":{"memory":"512Mi"}})"));
  component.Dockerimage.MemoryLimit = "plenty";
  EXPECT_EQ(GetResourceReqs(component), json::parse(R"({"limits":{}})"));
}

// Covers three kinds of component: one that gets the projects root added, one that sets its own,
// and one that does not mount sources.
TEST(GetContainersTest, SupportedComponentsInOrderWithTheProjectsVolumeWhereAsked) {
  DevfileComponent runtime = Component("runtime", {{"http", 3000}});
  runtime.MountSources = true;
  runtime.Dockerimage.Env = {DockerimageEnv{"A", "1"}};
  runtime.Dockerimage.Command = {"tail"};
  DevfileComponent tools = Component("tools");
  tools.MountSources = true;
  tools.Dockerimage.Env = {DockerimageEnv{"VELK_PROJECTS_ROOT", "/src"}};
  // A type that is not supported gets no container. Placed second, it shows that skipping it
  // shifts "tools" to index 1 and "db" to index 2.
  DevfileComponent plugin;
  plugin.Type = "velkPlugin";
  plugin.Alias = "plugin";

  auto containers = GetContainers(Obj({runtime, plugin, tools, Component("db", {{"db", 5432}})}));
  ASSERT_TRUE(containers) << containers.error().What();
  ASSERT_EQ(containers->size(), 3u);
  const json& first = (*containers)[0];
  EXPECT_EQ(first["name"], "runtime");
  EXPECT_EQ(first["image"], "registry.invalid/image");
  EXPECT_EQ(first["imagePullPolicy"], "Always");
  EXPECT_EQ(first["command"], json({"tail"}));
  // The added variable comes after the devfile's own ones.
  EXPECT_EQ(first["env"], json::parse(R"([{"name":"A","value":"1"},
      {"name":"VELK_PROJECTS_ROOT","value":"/projects"}])"));
  EXPECT_EQ(first["volumeMounts"],
            json::parse(R"([{"name":"zevo-projects","mountPath":"/projects"}])"));
  // The devfile's own projects root is kept, and not doubled.
  EXPECT_EQ((*containers)[1]["env"],
            json::parse(R"([{"name":"VELK_PROJECTS_ROOT","value":"/src"}])"));
  // Without mounts or variables the keys are absent and not empty arrays, which is why the code
  // under test has to cope with a missing "env".
  EXPECT_FALSE((*containers)[2].contains("volumeMounts"));
  EXPECT_FALSE((*containers)[2].contains("env"));

  EXPECT_TRUE(GetContainers(Obj({}))->empty());
}

TEST(GetContainersTest, APortTakenByAnEarlierContainerStopsTheList) {
  // Each component is valid alone, so ConvertPorts passes both and the check across containers has
  // to catch the repeat.
  auto containers =
      GetContainers(Obj({Component("a", {{"http", 8080}}), Component("b", {{"web", 8080}})}));
  ASSERT_FALSE(containers);
  EXPECT_EQ(containers.error().What(), "Devfile contains multiple identical ports: 8080");
}

TEST(UpdateContainersWithSupervisordTest, TheRunCommandsContainerGetsTheSupervisor) {
  // This component has its own command and its own ZEVO_COMMAND_RUN, so the later "myrun" step can
  // show that both survive.
  DevfileComponent own = Component("own");
  own.Dockerimage.Command = {"tail"};
  own.Dockerimage.Env = {DockerimageEnv{"ZEVO_COMMAND_RUN", "mine"}};
  auto obj = Obj(
      {Component("runtime"), own, Component("other")},
      {RunCommand("devrun", "runtime", "/projects/app"), RunCommand("myrun", "own", std::nullopt)});
  auto containers = GetContainers(obj);
  ASSERT_TRUE(containers);

  // An empty name selects "devrun", whose action belongs to "runtime". That container has no
  // command, args or variables, so it receives everything.
  auto updated = UpdateContainersWithSupervisord(obj, *containers, "");
  ASSERT_TRUE(updated) << updated.error().What();
  const json& runtime = (*updated)[0];
  EXPECT_EQ(runtime["command"], json({"/opt/zevo/bin/supervisord"}));
  EXPECT_EQ(runtime["args"], json({"-c", "/opt/zevo/conf/devfile-supervisor.conf"}));
  EXPECT_EQ(runtime["volumeMounts"],
            json::parse(R"([{"name":"zevo-supervisord-shared-data","mountPath":"/opt/zevo/"}])"));
  EXPECT_EQ(runtime["env"], json::parse(R"([{"name":"ZEVO_COMMAND_RUN","value":"npm start"},
      {"name":"ZEVO_COMMAND_RUN_WORKING_DIR","value":"/projects/app"}])"));
  // Containers that the run command does not name must come back equal to the input.
  EXPECT_EQ((*updated)[1], (*containers)[1]);
  EXPECT_EQ((*updated)[2], (*containers)[2]);

  // A user-named run command whose container has its own command keeps it,
  // keeps its own ZEVO_COMMAND_RUN, and gets no working directory.
  updated = UpdateContainersWithSupervisord(obj, *containers, "myrun");
  ASSERT_TRUE(updated) << updated.error().What();
  const json& mine = (*updated)[1];
  EXPECT_EQ(mine["command"], json({"tail"}));
  // The container has a command, so the supervisor's args are not added either.
  EXPECT_FALSE(mine.contains("args"));
  EXPECT_EQ(mine["env"], json::parse(R"([{"name":"ZEVO_COMMAND_RUN","value":"mine"}])"));
  // The supervisor volume is mounted even where the container keeps its own command.
  EXPECT_EQ(mine["volumeMounts"][0]["mountPath"], "/opt/zevo/");
  // The same input list is used for both runs. This holds because the first call worked on its own
  // copy, so "runtime" shows no trace of "devrun".
  EXPECT_EQ((*updated)[0], (*containers)[0]);

  // The lookup error comes through without a prefix.
  auto missing = UpdateContainersWithSupervisord(obj, *containers, "nosuch");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().What(), "The command \"nosuch\" was not found in the devfile");
}

}  // namespace
}  // namespace zevo::devfile::adapters::kubernetes::utils
