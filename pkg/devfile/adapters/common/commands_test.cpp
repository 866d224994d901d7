/*
 * Checks how a push chooses its build and run commands, how it walks them, and what the shared
 * helpers report about volumes, environment entries, ports and the bootstrap image. Small builders
 * make the components, actions and commands, and one more wraps a command list in an in-memory
 * devfile with a fixed set of components, so the cases differ mainly in their commands. The
 * selection cases compare whole error texts, so a change of wording in the helpers has to be made
 * here too. No container engine is involved: the walk is observed through callbacks that record or
 * count what they are given.
 */
#include "pkg/devfile/adapters/common/commands.h"

#include <cstdlib>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/scratch/scoped_env.h"
#include "pkg/devfile/parser/data/1.0.0/devfile100.h"

namespace zevo::devfile::adapters::common {
namespace {

using parser::data::common::DevfileCommandAction;
using parser::data::common::DockerimageVolume;
using parser::data::version100::Devfile100;

// Passing no alias builds a component that GetSupportedComponents leaves out although its type is
// supported.
DevfileComponent Docker(std::optional<std::string> alias,
                        std::vector<DockerimageVolume> volumes = {}) {
  DevfileComponent component;
  component.Type = "dockerimage";
  component.Alias = std::move(alias);
  component.Dockerimage.Image = "image";
  component.Dockerimage.Volumes = std::move(volumes);
  return component;
}

DevfileComponent Kube(std::string alias) {
  DevfileComponent component;
  component.Type = "kubernetes";
  component.Alias = std::move(alias);
  return component;
}

// The fields are optional so that a case can tell an absent value from an empty one: std::nullopt
// for the type or the command, an empty string for the component.
DevfileCommandAction Exec(std::optional<std::string> component, std::optional<std::string> command,
                          std::optional<std::string> type = "exec") {
  DevfileCommandAction action;
  action.Type = std::move(type);
  action.Component = std::move(component);
  action.Command = std::move(command);
  return action;
}

DevfileCommand Command(std::string name, std::vector<DevfileCommandAction> actions) {
  DevfileCommand command;
  command.Name = std::move(name);
  command.Actions = std::move(actions);
  // Each command carries an attribute so that the selection test can see that the chosen commands
  // come back without it.
  command.Attributes["a"] = "b";
  return command;
}

// Of the three components only "runtime" has both the supported type and an alias. An action
// naming "k8s" or an unknown component such as "nope" must therefore be turned down.
Devfile100 Data(std::vector<DevfileCommand> commands) {
  Devfile100 data;
  data.Components = {Docker("runtime"), Docker(std::nullopt), Kube("k8s")};
  data.Commands = std::move(commands);
  return data;
}

struct CommandCase {
  const char* name;
  std::vector<DevfileCommand> commands;
  std::string build_name, run_name;
  std::vector<std::string> want_names;  // commands returned, when no error
  std::string want_error;               // the whole error text, when an error
};

TEST(PushCommandsTest, ChoosesAndChecksBuildAndRunCommands) {
  // Mixed case on purpose: "DevBuild" must be found under the default name "devbuild", and the
  // expected names are in lower case.
  const auto good_build = Command("DevBuild", {Exec("runtime", "make")});
  const auto good_run = Command("devRun", {Exec("runtime", "./app")});
  // "build and run" lists the run command first, to show that the result puts the build first
  // whatever the document order. "neither" reports only the run command, because a missing default
  // build is allowed, while a build the user named must exist.
  const CommandCase cases[] = {
      {"run only", {good_run}, "", "", {"devrun"}, ""},
      {"build and run", {good_run, good_build}, "", "", {"devbuild", "devrun"}, ""},
      {"neither", {}, "", "", {}, "The command \"devrun\" was not found in the devfile"},
      {"named build missing",
       {good_run},
       "mybuild",
       "",
       {},
       "The command \"mybuild\" was not found in the devfile"},
      {"named build and run missing",
       {},
       "mybuild",
       "myrun",
       {},
       "The command \"mybuild\" was not found in the devfileThe command \"myrun\" was not found in "
       "the devfile"},
      {"named commands found",
       {Command("Build2", {Exec("runtime", "b")}), Command("RUN2", {Exec("runtime", "r")})},
       "build2",
       "run2",
       {"build2", "run2"},
       ""},
      {"run action not exec",
       {Command("devrun", {Exec("runtime", "x", "composite")})},
       "",
       "",
       {},
       "\nThe command \"devrun\" was found but its actions are not supported: Problem with command "
       "\"devrun\" action #1: Actions must be of type \"exec\""},
      {"action without component",
       {Command("devrun", {Exec("", "x")})},
       "",
       "",
       {},
       "\nThe command \"devrun\" was found but its actions are not supported: Problem with command "
       "\"devrun\" action #1: Actions must reference a component"},
      {"action without command",
       {Command("devrun", {Exec("runtime", std::nullopt)})},
       "",
       "",
       {},
       "\nThe command \"devrun\" was found but its actions are not supported: Problem with command "
       "\"devrun\" action #1: Actions must have a command"},
      {"action on a kubernetes component",
       {Command("devrun", {Exec("k8s", "x")})},
       "",
       "",
       {},
       "\nThe command \"devrun\" was found but its actions are not supported: Problem with command "
       "\"devrun\" action #1: The action does not map to a supported component"},
      {"bad build and bad run joined",
       {Command("devbuild", {Exec("nope", "x")}),
        Command("devrun", {Exec("runtime", "x", std::nullopt)})},
       "",
       "",
       {},
       "\nThe command \"devbuild\" was found but its actions are not supported: Problem with "
       "command "
       "\"devbuild\" action #1: The action does not map to a supported component"
       "\nThe command \"devrun\" was found but its actions are not supported: Problem with command "
       "\"devrun\" action #1: Actions must be of type \"exec\""},
      {"some actions supported",
       {Command("devrun", {Exec("nope", "x"), Exec("runtime", "y")})},
       "",
       "",
       {"devrun"},
       ""},
  };
  for (const auto& c : cases) {
    const Devfile100 data = Data(c.commands);
    auto got = ValidateAndGetPushDevfileCommands(data, c.build_name, c.run_name);
    // An empty want_error marks a case that must succeed. After a failure the loop moves on, since
    // there is no command list to look at.
    if (!c.want_error.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().What(), c.want_error) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().What();
    std::vector<std::string> names;
    for (const auto& command : *got) {
      names.push_back(command.Name);
      EXPECT_TRUE(command.Attributes.empty()) << "attributes are not carried over";
      EXPECT_FALSE(command.Actions.empty());
    }
    EXPECT_EQ(names, c.want_names) << c.name;
  }
}

// One usable action is enough for a command: the action on "nope" is dropped without an error and
// "y" moves up to index 0. With no usable action left, the command would fail as in the table
// above.
TEST(PushCommandsTest, KeepsOnlyTheSupportedActions) {
  const Devfile100 data = Data({Command("devrun", {Exec("nope", "x"), Exec("runtime", "y")})});
  auto run = GetRunCommand(data, "");
  ASSERT_TRUE(run);
  ASSERT_EQ(run->Actions.size(), 1u);
  EXPECT_EQ(run->Actions[0].Command, "y");
  auto build = GetBuildCommand(data, "");
  ASSERT_TRUE(build) << "a missing default build command is no error";
  // The default-constructed command is the sign for "no build command", so callers have to compare
  // with it or look at its contents instead of relying on an error.
  EXPECT_EQ(*build, DevfileCommand{});
}

TEST(PushCommandsTest, BuildIsRequiredForTwoCommandsOnly) {
  const DevfileCommand command = Command("x", {});
  EXPECT_EQ(IsComponentBuildRequired({command}), false);
  EXPECT_EQ(IsComponentBuildRequired({command, command}), true);
  // The counts just outside the accepted range of one to two; the message must carry the actual
  // number.
  for (std::size_t n : {0u, 3u}) {
    auto got = IsComponentBuildRequired(std::vector<DevfileCommand>(n, command));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().What(),
              "error executing devfile commands - there should be at least 1 command or at most 2 "
              "commands, currently there are " +
                  std::to_string(n) + " commands");
  }
}

TEST(PushCommandsTest, RunsTheBuildCommandFirstThenTheRunCommand) {
  struct Case {
    std::vector<std::string> commands;
    std::string build_cmd;
    std::string run_cmd;
    std::vector<std::string> ran;
  };
  // The second case lists the run command first and still expects the build first, so the walk
  // goes by name and not by position. The third uses names that match only through the two command
  // arguments.
  const Case cases[] = {
      {{"devrun"}, "", "", {"run devrun"}},
      {{"devrun", "devbuild"}, "", "", {"build devbuild", "run devrun"}},
      {{"mybuild", "myrun"}, "mybuild", "myrun", {"build mybuild", "run myrun"}},
      // A build is required but no command is named as the build: nothing runs.
      {{"other", "devrun"}, "", "", {}},
  };
  for (const Case& c : cases) {
    std::vector<DevfileCommand> commands;
    // The commands have no actions: the walk looks at names only and leaves actions to the
    // callback.
    for (const std::string& name : c.commands) commands.push_back(Command(name, {}));
    std::vector<std::string> ran;
    auto walked = RunPushDevfileCommands(
        commands, c.build_cmd, c.run_cmd, [&](const DevfileCommand& command, bool is_build) {
          ran.push_back((is_build ? "build " : "run ") + command.Name);
          return Status{};
        });
    ASSERT_TRUE(walked) << walked.error().What();
    EXPECT_EQ(ran, c.ran) << c.commands.front();
  }

  // A failing build ends the walk; the run command is not reached.
  int calls = 0;
  auto failed = RunPushDevfileCommands({Command("devbuild", {}), Command("devrun", {})}, "", "",
                                       [&](const DevfileCommand&, bool) -> Status {
                                         ++calls;
                                         return Fail("build failed");
                                       });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().What(), "build failed");
  EXPECT_EQ(calls, 1);

  // An empty list is an error and not a walk with nothing to do, because the count must be one or
  // two.
  EXPECT_FALSE(
      RunPushDevfileCommands({}, "", "", [](const DevfileCommand&, bool) { return Status{}; }));
}

TEST(VolumesTest, ListsTheVolumesOfSupportedComponents) {
  auto data = std::make_shared<Devfile100>();
  // "shared" is used by two components and must be listed under each with its own path. "lost"
  // belongs to a component without an alias, which leaves no key to file it under, and "c" has no
  // volumes at all.
  data->Components = {Docker("a", {{"shared", "/data"}, {"cache", "/cache"}}),
                      Docker("b", {{"shared", "/mnt"}}), Docker(std::nullopt, {{"lost", "/x"}}),
                      Docker("c")};
  parser::DevfileObj obj;
  obj.Data = data;
  auto volumes = GetVolumes(obj);
  // The size is asserted before the lookups below, because operator[] on a map adds an entry for a
  // missing key.
  ASSERT_EQ(volumes.size(), 2u) << "components without volumes or alias get no entry";
  ASSERT_EQ(volumes["a"].size(), 2u);
  EXPECT_EQ(volumes["a"][0], (DevfileVolume{"shared", "/data", "5Gi"}));
  EXPECT_EQ(volumes["a"][1], (DevfileVolume{"cache", "/cache", "5Gi"}));
  EXPECT_EQ(volumes["b"], (std::vector<DevfileVolume>{{"shared", "/mnt", "5Gi"}}));

  // "c" counts as supported although it has no entry in the volume map: an alias and the right
  // type are enough. The third place shows that document order is kept once the component without
  // an alias is skipped.
  auto supported = GetSupportedComponents(*data);
  ASSERT_EQ(supported.size(), 3u);
  EXPECT_EQ(supported[2].Alias, "c");
}

TEST(AdapterHelpersTest, EnvPortAndBootstrapperImage) {
  // The second entry has no name and must be passed over without matching. Names are compared with
  // case, so "a" does not find "A".
  std::vector<DockerimageEnv> env = {{"A", "1"}, {std::nullopt, "2"}};
  EXPECT_TRUE(IsEnvPresent(env, "A"));
  EXPECT_FALSE(IsEnvPresent(env, "a"));
  // An endpoint without a port must not be taken for port 0.
  std::vector<DockerimageEndpoint> endpoints = {{"http", 8080}, {"none", std::nullopt}};
  EXPECT_TRUE(IsPortPresent(endpoints, 8080));
  EXPECT_FALSE(IsPortPresent(endpoints, 0));

  testingutil::ScopedEnv scoped;
  scoped.Unset("ZEVO_BOOTSTRAPPER_IMAGE");
  EXPECT_EQ(GetBootstrapperImage(), DefaultBootstrapperImage);
  // Pins the tag of the default image, so raising it means changing this line as well.
  EXPECT_THAT(GetBootstrapperImage(), ::testing::EndsWith(":1.1.2"));
  // A variable set to an empty value is not the same as an unset one: the empty value is returned
  // and the default is not used.
  scoped.Set("ZEVO_BOOTSTRAPPER_IMAGE", "");
  EXPECT_EQ(GetBootstrapperImage(), "");
  scoped.Set("ZEVO_BOOTSTRAPPER_IMAGE", "local/init:dev");
  EXPECT_EQ(GetBootstrapperImage(), "local/init:dev");
}

}  // namespace
}  // namespace zevo::devfile::adapters::common
