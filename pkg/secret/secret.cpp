/*
 * Picks the secret through which a component is linked, by label selector first and by port
 * annotation second. DetermineSecretName checks the names, lists the matching secrets, and then
 * either searches them for the requested port or accepts a single candidate. Its failure messages
 * list the ports found, which availablePorts collects through the same PortOf that does the
 * matching.
 */
#include "pkg/secret/secret.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pkg/hvclient/hvclient.h"
#include "pkg/labels/application.h"
#include "pkg/labels/component.h"

namespace zevo::secret {
namespace {

// A secret without the annotation gives "", so it can't match a requested port, which is
// non-empty.
std::string PortOf(const hvclient::Secret& secret) {
  auto annotations = secret.Annotations();
  auto it = annotations.find(std::string(hvclient::ComponentPortAnnotation));
  return it == annotations.end() ? "" : it->second;
}

// Label values only: a name that is not one could add terms to the selector.
bool IsLabelValue(const std::string& text) {
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> availablePorts(const std::vector<hvclient::Secret>& secrets) {
  std::vector<std::string> ports;
  for (const auto& secret : secrets) ports.push_back(PortOf(secret));
  return ports;
}

Result<std::string> DetermineSecretName(const hvclient::Client& client,
                                        const std::string& component_name,
                                        const std::string& application_name,
                                        const std::string& port) {
  // This must come before the selector is built, since a comma there separates terms. The port
  // needs no such check because it is only compared.
  for (const std::string* name : {&component_name, &application_name}) {
    if (!IsLabelValue(*name)) return Failf("invalid name {}", gofmt::Quote(*name));
  }
  auto secrets = client.ListSecrets(
      fmt::format("{}={},{}={}", application::labels::kApplicationLabel, application_name,
                  component::labels::kComponentLabel, component_name));
  if (!secrets) return std::unexpected(secrets.error());
  if (secrets->empty()) {
    return Fail("A secret should have been created for component " + component_name +
                ". \nPlease delete the component and recreate it using 'zevo create'");
  }
  if (!port.empty()) {
    for (const auto& secret : *secrets) {
      // If two secrets carry the same port, the first in list order is taken.
      if (PortOf(secret) == port) return secret.Name();
    }
    return Fail("Unable to properly link to component " + component_name + " using port " + port +
                ". Please select one of the following ports: '" +
                fmt::format("{}", fmt::join(availablePorts(*secrets), ",")) +
                "' by supplying the --port option and rerun the command");
  }
  // A lone secret is accepted even without a port annotation. With two, such as 8080 and 8443, the
  // caller has to choose.
  if (secrets->size() == 1) return secrets->front().Name();
  return Fail("Unable to properly link to component " + component_name +
              ". Please select one of the following ports: '" +
              fmt::format("{}", fmt::join(availablePorts(*secrets), ",")) +
              "' by supplying the --port option and rerun the command");
}

}  // namespace zevo::secret
