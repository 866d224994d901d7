// Applications: named groups of components and services. An application has
// no object of its own; it is the value of "app.kubernetes.io/part-of" on the
// objects of its components and services.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "pkg/machineoutput/machineoutput.h"

namespace zevo::hvclient {
class Client;
}

namespace zevo::application {

// The record `app describe` and `app list` print.
struct App {
  machineoutput::TypeMeta TypeMeta{"Application", machineoutput::kAPIVersion};
  machineoutput::ObjectMeta ObjectMeta{};
  std::vector<std::string> Components{};  // spec.components, left out when empty

  nlohmann::ordered_json ToJson() const;
};

struct AppList {
  machineoutput::TypeMeta TypeMeta{"List", machineoutput::kAPIVersion};
  std::vector<App> Items{};

  nlohmann::ordered_json ToJson() const;
};

// The application names of the client's project, each once, in no defined
// order: from its deployment configurations and, where the service catalog
// answers, its service instances. Without a client: none.
Result<std::vector<std::string>> ListInProject(hvclient::Client* client);
inline Result<std::vector<std::string>> List(hvclient::Client* client) {
  return ListInProject(client);
}
// Whether ListInProject holds exactly `name`.
Result<bool> Exists(const std::string& name, hvclient::Client* client);
// Deletes the application's services (unlinking their components), then
// every deployment configuration, build configuration and image stream
// labelled with it, without waiting. Services that cannot be listed fail the
// deletion before anything is deleted, unless the cluster has no service
// catalog at all.
Status Delete(hvclient::Client& client, const std::string& name);

// The application with its components; a component listing that fails is
// an error, never an application without components.
Result<App> GetMachineReadableFormat(hvclient::Client& client, const std::string& name,
                                     const std::string& project_name);
AppList GetMachineReadableFormatForList(std::vector<App> apps);

}  // namespace zevo::application
