#include "pkg/devfile/adapters/common/commands.h"

#include <cstdlib>

#include "lib/klog/klog.h"

namespace zevo::devfile::adapters::common {
namespace {

using parser::data::common::DevfileCommandAction;

struct CheckedActions {
  std::vector<DevfileCommandAction> valid;
  std::string problems;  // empty when every action passed
};

CheckedActions ValidateActions(const DevfileData& data, const DevfileCommand& command) {
  klog::Infof(3, "Validating actions for command: {} ", command.Name);
  const auto supported = GetSupportedComponents(data);
  CheckedActions checked;
  int number = 0;
  for (const auto& action : command.Actions) {
    ++number;
    const char* problem = nullptr;
    if (action.Type.value_or("") != SupportedActionType) {
      problem = "Actions must be of type \"exec\"";
    } else if (action.Component.value_or("").empty()) {
      problem = "Actions must reference a component";
    } else if (action.Command.value_or("").empty()) {
      problem = "Actions must have a command";
    } else {
      bool found = false;
      for (const auto& component : supported) {
        if (component.Alias == action.Component) found = true;
      }
      if (!found) problem = "The action does not map to a supported component";
    }
    if (problem != nullptr) {
      checked.problems +=
          fmt::format("Problem with command \"{}\" action #{}: {}", command.Name, number, problem);
      continue;
    }
    klog::Infof(3, "Action {} maps to component {}", number, *action.Component);
    checked.valid.push_back(action);
  }
  return checked;
}

Result<DevfileCommand> GetCommand(const DevfileData& data, std::string_view name, bool required) {
  for (const auto& command : data.GetCommands()) {
    if (command.Name != name) continue;
    auto checked = ValidateActions(data, command);
    if (checked.valid.empty() && !checked.problems.empty()) {
      return WrapFail(
          Error(checked.problems),
          fmt::format("\nThe command \"{}\" was found but its actions are not supported", name));
    }
    if (!checked.problems.empty()) {
      Error warning =
          Error(checked.problems)
              .Wrap(fmt::format(
                  "The command \"{}\" was found but some of its actions are not supported", name));
      klog::Errorf("{}", warning.What());
    }
    DevfileCommand result;
    result.Name = command.Name;
    result.Actions = std::move(checked.valid);
    return result;
  }
  std::string message = fmt::format("The command \"{}\" was not found in the devfile", name);
  if (required) return Fail(std::move(message));
  klog::Infof(3, "{}", message);
  return DevfileCommand{};
}

}  // namespace

Result<DevfileCommand> GetBuildCommand(const DevfileData& data,
                                       std::string_view devfile_build_cmd) {
  if (!devfile_build_cmd.empty()) return GetCommand(data, devfile_build_cmd, true);
  return GetCommand(data, DefaultDevfileBuildCommand, false);
}

Result<DevfileCommand> GetRunCommand(const DevfileData& data, std::string_view devfile_run_cmd) {
  if (!devfile_run_cmd.empty()) return GetCommand(data, devfile_run_cmd, true);
  return GetCommand(data, DefaultDevfileRunCommand, true);
}

Result<std::vector<DevfileCommand>> ValidateAndGetPushDevfileCommands(
    const DevfileData& data, std::string_view devfile_build_cmd, std::string_view devfile_run_cmd) {
  std::vector<DevfileCommand> commands;
  std::string problems;
  bool valid = true;
  auto build = GetBuildCommand(data, devfile_build_cmd);
  if (!build) {
    valid = false;
    problems += build.error().What();
  } else if (*build == DevfileCommand{}) {
    klog::Infof(3, "No build command was provided");
  } else {
    commands.push_back(*build);
    klog::Infof(3, "Build command: {}", build->Name);
  }
  auto run = GetRunCommand(data, devfile_run_cmd);
  if (!run) {
    valid = false;
    problems += run.error().What();
  } else if (*run == DevfileCommand{}) {
    valid = false;
  } else {
    commands.push_back(*run);
    klog::Infof(3, "Run command: {}", run->Name);
  }
  if (!valid) return Fail(std::move(problems));
  return commands;
}

std::vector<DevfileComponent> GetSupportedComponents(const DevfileData& data) {
  std::vector<DevfileComponent> supported;
  for (auto& component : data.GetAliasedComponents()) {
    if (component.Type != SupportedComponentType) continue;
    klog::Infof(3, "Found component \"{}\" with alias \"{}\"\n", component.Type, *component.Alias);
    supported.push_back(std::move(component));
  }
  return supported;
}

std::map<std::string, std::vector<DevfileVolume>> GetVolumes(const parser::DevfileObj& devfile) {
  std::map<std::string, std::vector<DevfileVolume>> volumes;
  if (!devfile.Data) return volumes;
  const std::string size(volumeSize);
  for (const auto& component : GetSupportedComponents(*devfile.Data)) {
    for (const auto& volume : component.Dockerimage.Volumes) {
      volumes[*component.Alias].push_back(DevfileVolume{volume.Name, volume.ContainerPath, size});
    }
  }
  return volumes;
}

bool IsEnvPresent(const std::vector<DockerimageEnv>& env, std::string_view name) {
  for (const auto& entry : env) {
    if (entry.Name && *entry.Name == name) return true;
  }
  return false;
}

bool IsPortPresent(const std::vector<DockerimageEndpoint>& endpoints, int port) {
  for (const auto& endpoint : endpoints) {
    if (endpoint.Port && *endpoint.Port == port) return true;
  }
  return false;
}

Result<bool> IsComponentBuildRequired(const std::vector<DevfileCommand>& commands) {
  if (commands.size() == 1) return false;
  if (commands.size() == 2) return true;
  return Failf(
      "error executing devfile commands - there should be at least 1 command or at most 2 "
      "commands, "
      "currently there are {} commands",
      commands.size());
}

Status RunPushDevfileCommands(
    const std::vector<DevfileCommand>& commands, std::string_view devfile_build_cmd,
    std::string_view devfile_run_cmd,
    const std::function<Status(const DevfileCommand& command, bool is_build)>& run) {
  Result<bool> build_required = IsComponentBuildRequired(commands);
  if (!build_required) return Fail(build_required.error());
  auto named = [](const DevfileCommand& command, std::string_view fallback,
                  std::string_view chosen) {
    return command.Name == fallback || (!chosen.empty() && command.Name == chosen);
  };
  bool build = *build_required;
  // The build command runs first wherever it stands; the walk then starts
  // again from the first command for the run command.
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const DevfileCommand& command = commands[i];
    const bool is_build = named(command, DefaultDevfileBuildCommand, devfile_build_cmd);
    const bool is_run = named(command, DefaultDevfileRunCommand, devfile_run_cmd);
    if (build ? !is_build : !is_run) continue;
    klog::Infof(3, "Executing devfile command {}", command.Name);
    if (Status s = run(command, build); !s) return s;
    if (build) {
      build = false;
      i = static_cast<std::size_t>(-1);  // from the first command again
    }
  }
  return {};
}

}  // namespace zevo::devfile::adapters::common
