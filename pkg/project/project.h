// Projects of the platform: the cluster namespaces a user works in. The
// current project is the namespace of the kubeconfig's current context, which
// the platform client also holds.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "pkg/machineoutput/machineoutput.h"

namespace zevo::hvclient {
class Client;
}

namespace zevo::project {

// The record `project list -o json` prints for a project.
struct Project {
  machineoutput::TypeMeta TypeMeta{"Project", machineoutput::kAPIVersion};
  machineoutput::ObjectMeta ObjectMeta{};
  bool Active = false;  // status.active: the current project
};

struct ProjectList {
  machineoutput::TypeMeta TypeMeta{"List", machineoutput::kAPIVersion};
  // Empty when the cluster returned no project: "items" is then null.
  std::vector<Project> Items{};
};

nlohmann::ordered_json ToJson(const Project& project);
nlohmann::ordered_json ToJson(const ProjectList& list);

// Makes the project current in the kubeconfig and the client.
Status SetCurrent(hvclient::Client& client, const std::string& project_name);
// Requests the project; with `wait`, returns once it is active and its
// "default" service account exists.
Status Create(hvclient::Client& client, const std::string& project_name, bool wait);
// Deletes the project behind a spinner line and returns once it is gone. The
// wait is bounded (the client's project deletion bound) and ends early, as a
// cancellation, when `stop` is requested (Ctrl-C in the commands).
Status Delete(hvclient::Client& client, const std::string& project_name, std::stop_token stop = {});
// Every project the user may list, the current one marked active.
Result<ProjectList> List(hvclient::Client& client);
// Whether the project can be read. A project that does not exist, or that the
// user may not see, gives false and no error; any other failure of the
// lookup gives false and that error.
Result<bool> Exists(hvclient::Client& client, const std::string& project_name);
// The client's current project.
std::string GetCurrent(const hvclient::Client& client);

Project GetMachineReadableFormat(const std::string& project_name, bool active);
ProjectList getMachineReadableFormatForList(std::vector<Project> projects);
// Prints the success document of `project create` and `project delete`.
void MachineReadableSuccessOutput(const std::string& project_name, const std::string& message);

}  // namespace zevo::project
