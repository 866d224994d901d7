// Devfile components as Kubernetes containers: their variables, ports and
// memory limit, the projects volume, and the process supervisor injected into
// the container of the run command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "pkg/devfile/adapters/common/commands.h"
#include "pkg/devfile/parser/parser.h"
#include "pkg/kclient/kclient.h"

namespace zevo::devfile::adapters::kubernetes::utils {

// The pod volume that carries the source, and where it is mounted.
inline constexpr std::string_view ProjectsVolumeName = "zevo-projects";
inline constexpr std::string_view ProjectsMountPath = "/projects";
// Tells a container where the projects are, unless its devfile sets it.
inline constexpr std::string_view EnvProjectsRoot = "VELK_PROJECTS_ROOT";

// One container per supported devfile component, in devfile order: image,
// pull policy "Always", command, args, env, ports, memory limit and, with
// "mountSources", the projects volume at "/projects". Two endpoints with one
// port number, in one component or in two, fail with "Devfile contains
// multiple identical ports: %v". No supported component: an empty list.
Result<std::vector<nlohmann::json>> GetContainers(const parser::DevfileObj& devfile);

// One EnvVar per entry, in order.
nlohmann::json ConvertEnvs(const std::vector<common::DockerimageEnv>& vars);

// One ContainerPort per endpoint: the name lower-cased, DNS-1123 cleaned and
// cut to 15 characters, the port number, no protocol. A repeated port number
// fails with "Devfile contains multiple identical ports: %v".
Result<nlohmann::json> ConvertPorts(const std::vector<common::DockerimageEndpoint>& endpoints);

// Limits only: "memory" = the component's memoryLimit when it parses as a
// quantity; an unparsable limit gives empty limits and no error.
nlohmann::json GetResourceReqs(const common::DevfileComponent& component);

// The container of each action of the run command (`devfile_run_cmd`, empty:
// "devrun") starts under the supervisor when it has no command or args of its
// own, gets the supervisor volume at "/opt/zevo/" and the variables
// ZEVO_COMMAND_RUN and ZEVO_COMMAND_RUN_WORKING_DIR unless already set. The
// run command's error is returned as GetRunCommand reports it.
Result<std::vector<nlohmann::json>> UpdateContainersWithSupervisord(
    const parser::DevfileObj& devfile, std::vector<nlohmann::json> containers,
    std::string_view devfile_run_cmd);

// Whether an EnvVar list holds a variable of exactly that name.
bool isEnvPresent(const nlohmann::json& env, std::string_view name);

// Whether the Deployment `name` can be read; any failure counts as absent.
bool ComponentExists(const kclient::Client& client, const std::string& name);

}  // namespace zevo::devfile::adapters::kubernetes::utils
