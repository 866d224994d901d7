// Choosing and checking the devfile's build and run commands, the supported
// components and their volumes.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "pkg/devfile/parser/data/interface.h"
#include "pkg/devfile/parser/parser.h"
#include "pkg/devfiletypes/push.h"
#include "pkg/hvclient/images.h"

namespace zevo::devfile::adapters::common {

using parser::data::DevfileData;
using parser::data::common::DevfileCommand;
using parser::data::common::DevfileComponent;
using parser::data::common::DockerimageEndpoint;
using parser::data::common::DockerimageEnv;

inline constexpr std::string_view DefaultDevfileBuildCommand = "devbuild";
inline constexpr std::string_view DefaultDevfileRunCommand = "devrun";
inline constexpr std::string_view SupportedComponentType = "dockerimage";
inline constexpr std::string_view SupportedActionType = "exec";
inline constexpr std::string_view volumeSize = "5Gi";
// The bootstrap image that carries the supervisor under /opt/zevo-init/: the
// one setting the platform client also uses.
using hvclient::BootstrapperImageEnvVar;
using hvclient::DefaultBootstrapperImage;
using hvclient::GetBootstrapperImage;

// The build command: the one the user named (required), else "devbuild"
// when present. An empty command and no error when there is none.
Result<DevfileCommand> GetBuildCommand(const DevfileData& data, std::string_view devfile_build_cmd);

// The run command: the one the user named, else "devrun"; required either way.
Result<DevfileCommand> GetRunCommand(const DevfileData& data, std::string_view devfile_run_cmd);

// The commands a push runs: the build command when there is one, then the
// run command. An error joining the build side's and the run side's problems.
Result<std::vector<DevfileCommand>> ValidateAndGetPushDevfileCommands(
    const DevfileData& data, std::string_view devfile_build_cmd, std::string_view devfile_run_cmd);

// The aliased components of type "dockerimage", in document order.
std::vector<DevfileComponent> GetSupportedComponents(const DevfileData& data);

// Per alias of a supported component, its volumes ("5Gi" each), in devfile order.
std::map<std::string, std::vector<DevfileVolume>> GetVolumes(const parser::DevfileObj& devfile);

bool IsEnvPresent(const std::vector<DockerimageEnv>& env, std::string_view name);
bool IsPortPresent(const std::vector<DockerimageEndpoint>& endpoints, int port);

// Whether the commands to run hold a build command: one command no, two yes;
// any other count is an error.
Result<bool> IsComponentBuildRequired(const std::vector<DevfileCommand>& commands);

// Walks the commands of a push in the order they run: when a build is required,
// `run(command, true)` for the first command named as the build command
// ("devbuild" or `devfile_build_cmd`), then `run(command, false)` for each one
// named as the run command ("devrun" or `devfile_run_cmd`). The first failure
// ends the walk.
Status RunPushDevfileCommands(
    const std::vector<DevfileCommand>& commands, std::string_view devfile_build_cmd,
    std::string_view devfile_run_cmd,
    const std::function<Status(const DevfileCommand& command, bool is_build)>& run);

}  // namespace zevo::devfile::adapters::common
