#include "pkg/application/application.h"

#include <fmt/format.h>

#include "lib/klog/klog.h"
#include "pkg/component/component.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/labels/application.h"
#include "pkg/service/service.h"
#include "pkg/util/util.h"

namespace zevo::application {

nlohmann::ordered_json App::ToJson() const {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  machineoutput::PutTypeMeta(doc, TypeMeta);
  doc["metadata"] = machineoutput::ObjectMetaJson(ObjectMeta);
  doc["spec"] = nlohmann::ordered_json::object();
  if (!Components.empty()) doc["spec"]["components"] = Components;
  return doc;
}

nlohmann::ordered_json AppList::ToJson() const {
  return machineoutput::ListDocument(TypeMeta, Items, machineoutput::EmptyItems::kEmptyList);
}

Result<std::vector<std::string>> ListInProject(hvclient::Client* client) {
  if (client == nullptr) return std::vector<std::string>{};
  const std::string key(labels::kApplicationLabel);
  auto names = client->GetDeploymentConfigLabelValues(key, key);
  if (!names) return WrapFail(names.error(), "unable to list applications from deployment config");
  auto from_services = client->GetServiceInstanceLabelValues(key, key);
  if (!from_services) {
    klog::Infof(4, "Unable to list Service Catalog instances: {}", from_services.error().What());
  } else {
    names->insert(names->end(), from_services->begin(), from_services->end());
  }
  return util::RemoveDuplicates(*names);
}

Result<bool> Exists(const std::string& name, hvclient::Client* client) {
  auto names = ListInProject(client);
  if (!names) return std::unexpected(names.error());
  for (const std::string& n : *names) {
    if (n == name) return true;
  }
  return false;
}

Status Delete(hvclient::Client& client, const std::string& name) {
  klog::Infof(4, "Deleting application {}", name);
  auto selector = labels::GetLabels(name, false);
  auto services = service::List(client, name);
  if (!services && !service::IsServiceCatalogMissing(services.error())) {
    return WrapFail(services.error(),
                    "unable to delete the application " + name + ": its services cannot be read");
  }
  if (!services) {
    klog::Infof(4, "Service catalog is not enabled in the cluster, skipping service deletion");
  } else {
    for (const auto& svc : services->Items) {
      if (auto st = service::DeleteServiceAndUnlinkComponents(client, svc.ObjectMeta.Name, name);
          !st) {
        return WrapFail(st.error(),
                        "unable to delete the application " + name +
                            " due to failure in deleting service(s) in the application");
      }
    }
  }
  if (auto st = client.Delete(selector, /*wait=*/false); !st) {
    return WrapFail(st.error(), "unable to delete application " + name);
  }
  return {};
}

Result<App> GetMachineReadableFormat(hvclient::Client& client, const std::string& name,
                                     const std::string& project_name) {
  App app;
  app.ObjectMeta = {name, project_name};
  auto components = component::List(&client, name, nullptr);
  if (!components) {
    return WrapFail(components.error(),
                    fmt::format("unable to list the components of application {}", name));
  }
  for (const auto& c : components->Items) app.Components.push_back(c.ObjectMeta.Name);
  return app;
}

AppList GetMachineReadableFormatForList(std::vector<App> apps) {
  AppList list;
  list.Items = std::move(apps);
  return list;
}

}  // namespace zevo::application
