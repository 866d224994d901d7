/*
 * Turns devfile components into container JSON and then prepares the run command's container to
 * start under the supervisor. GetContainers assembles each container from ConvertEnvs,
 * GetResourceReqs and ConvertPorts; UpdateContainersWithSupervisord takes that list and returns a
 * changed copy. The two steps meet on the container name, which is the component's alias and is
 * compared with the Component of each run action. In both steps a variable the devfile already
 * sets wins over the one that would be added.
 */
#include "pkg/devfile/adapters/kubernetes/utils/utils.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "lib/base/strings.h"
#include "lib/klog/klog.h"
#include "lib/quantity/quantity.h"
#include "pkg/hvclient/images.h"
#include "pkg/util/util.h"

namespace zevo::devfile::adapters::kubernetes::utils {

using nlohmann::json;

namespace {

// Kubernetes accepts port names of at most 15 characters.
constexpr int kPortNameMaxLength = 15;

json EnvVar(std::string_view name, std::string_view value) {
  return json{{"name", name}, {"value", value}};
}

void AddMount(json& container, std::string_view name, std::string_view path) {
  // The non-const operator[] inserts null for a missing key, and the next line turns that into an
  // array. As a reference it writes straight into the container.
  json& mounts = container["volumeMounts"];
  if (!mounts.is_array()) mounts = json::array();
  mounts.push_back({{"name", name}, {"mountPath", path}});
}

void AddEnv(json& container, std::string_view name, std::string_view value) {
  json& env = container["env"];
  if (!env.is_array()) env = json::array();
  env.push_back(EnvVar(name, value));
}

// A missing key, a value that is not an array and an empty array all give false, so an empty
// command counts as no command.
bool HasList(const json& container, const char* key) {
  auto it = container.find(key);
  return it != container.end() && it->is_array() && !it->empty();
}

Error DuplicatePort(std::int32_t port) {
  return Errorf("Devfile contains multiple identical ports: {}", port);
}

}  // namespace

json ConvertEnvs(const std::vector<common::DockerimageEnv>& vars) {
  json env = json::array();
  for (const auto& var : vars) env.push_back(EnvVar(var.Name.value_or(""), var.Value.value_or("")));
  return env;
}

Result<json> ConvertPorts(const std::vector<common::DockerimageEndpoint>& endpoints) {
  json ports = json::array();
  std::set<std::int32_t> seen;
  for (const auto& endpoint : endpoints) {
    // An endpoint without a port counts as port 0, so two such endpoints are reported as
    // identical.
    const std::int32_t number = endpoint.Port.value_or(0);
    // Cleaning comes before cutting, so the limit applies to the final text: "HTTP 3000" becomes
    // "http-3000", and "a-very-long-endpoint-name" becomes "a-very-long-end".
    std::string name(TrimSpace(util::GetDNS1123Name(AsciiLower(endpoint.Name.value_or("")))));
    name = util::TruncateString(name, kPortNameMaxLength);
    if (!seen.insert(number).second) return Fail(DuplicatePort(number));
    ports.push_back({{"name", name}, {"containerPort", number}});
  }
  return ports;
}

json GetResourceReqs(const common::DevfileComponent& component) {
  json requirements = json::object();
  const auto& limit = component.Dockerimage.MemoryLimit;
  // No limit at all gives an empty object without a "limits" key, unlike an unparsable limit,
  // which gives an empty "limits" object.
  if (!limit) return requirements;
  json limits = json::object();
  if (auto memory = quantity::Quantity::Parse(*limit)) limits["memory"] = memory->String();
  requirements["limits"] = std::move(limits);
  return requirements;
}

bool isEnvPresent(const json& env, std::string_view name) {
  // Null or another non-array value holds no variables, and entries without a string name are
  // passed over.
  if (!env.is_array()) return false;
  return std::any_of(env.begin(), env.end(), [&](const json& var) {
    auto it = var.find("name");
    return it != var.end() && it->is_string() && it->get_ref<const std::string&>() == name;
  });
}

Result<std::vector<json>> GetContainers(const parser::DevfileObj& devfile) {
  std::vector<json> containers;
  // A devfile without content gives an empty list here, whereas UpdateContainersWithSupervisord
  // treats it as an error.
  if (!devfile.Data) return containers;
  // Holds the ports of containers already built. ConvertPorts catches repeats inside one
  // component; this set catches a second component asking for 8080 after an earlier one took it.
  std::set<std::int64_t> ports_before;
  for (const auto& component : common::GetSupportedComponents(*devfile.Data)) {
    const auto& image = component.Dockerimage;
    json env = ConvertEnvs(image.Env);
    json resources = GetResourceReqs(component);
    Result<json> ports = ConvertPorts(image.Endpoints);
    if (!ports) return Fail(ports.error());

    json container =
        kclient::GenerateContainer(component.Alias.value_or(""), image.Image.value_or(""), false,
                                   image.Command, image.Args, env, resources, *ports);
    // Ports must be unique over the whole pod, not only within one container.
    for (const json& port : *ports) {
      if (ports_before.contains(port["containerPort"].get<std::int64_t>())) {
        return Fail(DuplicatePort(port["containerPort"].get<std::int32_t>()));
      }
    }
    // Added only after the whole check has passed, so a container is compared with earlier ones
    // and not with itself.
    for (const json& port : *ports) ports_before.insert(port["containerPort"].get<std::int64_t>());

    if (component.MountSources) {
      AddMount(container, ProjectsVolumeName, ProjectsMountPath);
      // The container may have no "env" key when the component sets no variables, hence the empty
      // array as default.
      if (!isEnvPresent(container.value("env", json::array()), EnvProjectsRoot)) {
        AddEnv(container, EnvProjectsRoot, ProjectsMountPath);
      }
    }
    containers.push_back(std::move(container));
  }
  return containers;
}

// The list is taken by value, so the caller's containers stay unchanged. An unknown run command
// fails before any container is edited.
Result<std::vector<json>> UpdateContainersWithSupervisord(const parser::DevfileObj& devfile,
                                                          std::vector<json> containers,
                                                          std::string_view devfile_run_cmd) {
  if (!devfile.Data) return Fail("the devfile has no content");
  Result<common::DevfileCommand> run = common::GetRunCommand(*devfile.Data, devfile_run_cmd);
  if (!run) return Fail(run.error());

  for (json& container : containers) {
    const std::string name = container.value("name", "");
    for (const auto& action : run->Actions) {
      // An action that names a component without a container changes nothing and raises no error.
      if (action.Component.value_or("") != name) continue;
      // Having either a command or args is enough to keep the container's own start. Replacing
      // just one of them would mix the devfile's start line with the supervisor's.
      if (!HasList(container, "command") && !HasList(container, "args")) {
        klog::Infof(3, "Updating container {} entrypoint with supervisord", name);
        container["command"] = json::array({hvclient::SupervisordPath});
        container["args"] = json::array({"-c", hvclient::DevfileSupervisorConfPath});
      }
      klog::Infof(3, "Updating container {} with supervisord volume mounts", name);
      AddMount(container, kclient::SupervisordVolumeName, kclient::SupervisordMountPath);

      // A copy taken before the additions below. The two checks look for different names, so
      // adding the first variable cannot change the second check.
      const json env = container.value("env", json::array());
      if (!isEnvPresent(env, hvclient::EnvCommandRun)) {
        klog::Infof(3, "Updating container {} env with run command", name);
        AddEnv(container, hvclient::EnvCommandRun, action.Command.value_or(""));
      }
      // An unset workdir and an empty one are alike: neither adds the variable.
      if (!isEnvPresent(env, hvclient::EnvCommandRunWorkingDir) && action.Workdir &&
          !action.Workdir->empty()) {
        klog::Infof(3, "Updating container {} env with run command's workdir", name);
        AddEnv(container, hvclient::EnvCommandRunWorkingDir, *action.Workdir);
      }
    }
  }
  return containers;
}

bool ComponentExists(const kclient::Client& client, const std::string& name) {
  return client.GetDeploymentByName(name).has_value();
}

}  // namespace zevo::devfile::adapters::kubernetes::utils
