// Cluster objects of classic components as the program creates them, for
// seeding the fake cluster in process tests: a component's deployment
// configuration (with its storage mounts), a storage claim, a URL's route and
// a service-catalog instance, each carrying the program's own labels.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/labels/component.h"
#include "pkg/labels/storage.h"
#include "pkg/labels/url.h"

namespace zevo::testing {

namespace classic {

using json = nlohmann::json;

template <class Map>
json LabelsJson(const Map& labels) {
  json out = json::object();
  for (const auto& [k, v] : labels) out[std::string(k)] = std::string(v);
  return out;
}

struct Mount {
  std::string storage;  // the storage name; the claim is <storage>-<app>-pvc
  std::string path;
};

// The deployment configuration "<component>-<app>" of a local component of
// type `type`, mounting the claims of `mounts`.
inline json Component(const std::string& ns, const std::string& component, const std::string& app,
                      const std::string& type = "nodejs", const std::vector<Mount>& mounts = {}) {
  json labels = LabelsJson(component::labels::GetLabels(component, app, true));
  labels[std::string(component::labels::kComponentTypeLabel)] = type;
  const std::string name = component + "-" + app;
  json volumes = json::array();
  json volume_mounts = json::array();
  for (const auto& m : mounts) {
    const std::string claim = m.storage + "-" + app + "-pvc";
    volumes.push_back(
        {{"name", claim + "-volume"}, {"persistentVolumeClaim", {{"claimName", claim}}}});
    volume_mounts.push_back({{"name", claim + "-volume"}, {"mountPath", m.path}});
  }
  json container = {{"name", name}, {"image", "x"}, {"volumeMounts", volume_mounts}};
  return {{"apiVersion", "apps.halvoreen.io/v1"},
          {"kind", "DeploymentConfig"},
          {"metadata",
           {{"name", name},
            {"namespace", ns},
            {"labels", labels},
            {"annotations",
             {{std::string(component::labels::kComponentSourceTypeAnnotation), "local"}}}}},
          {"spec",
           {{"replicas", 0},
            {"template",
             {{"spec", {{"containers", json::array({container})}, {"volumes", volumes}}}}}}}};
}

// The claim of storage `storage` of the component, of size `size`.
inline json Claim(const std::string& ns, const std::string& storage, const std::string& component,
                  const std::string& app, const std::string& size) {
  return {
      {"apiVersion", "v1"},
      {"kind", "PersistentVolumeClaim"},
      {"metadata",
       {{"name", storage + "-" + app + "-pvc"},
        {"namespace", ns},
        {"labels", LabelsJson(storage::labels::GetLabels(storage, component, app, true))}}},
      {"spec",
       {{"accessModes", {"ReadWriteOnce"}}, {"resources", {{"requests", {{"storage", size}}}}}}}};
}

// The route "<url>-<app>" of the component's URL at `port`.
inline json Route(const std::string& ns, const std::string& url, const std::string& component,
                  const std::string& app, int port) {
  return {{"apiVersion", "route.halvoreen.io/v1"},
          {"kind", "Route"},
          {"metadata",
           {{"name", url + "-" + app},
            {"namespace", ns},
            {"labels", LabelsJson(url::labels::GetLabels(url, component, app, true))}}},
          {"spec",
           {{"to", {{"kind", "Service"}, {"name", component + "-" + app}}},
            {"port", {{"targetPort", port}}}}}};
}

// The service-catalog instance of service `name` of class `cls` in the application.
inline json ServiceInstance(const std::string& ns, const std::string& name, const std::string& app,
                            const std::string& cls, const std::string& plan) {
  return {{"apiVersion", "servicecatalog.k8s.io/v1beta1"},
          {"kind", "ServiceInstance"},
          {"metadata",
           {{"name", name},
            {"namespace", ns},
            {"labels",
             {{"app.kubernetes.io/part-of", app},
              {"app", app},
              {"app.kubernetes.io/managed-by", "zevo"},
              {"app.kubernetes.io/instance", name},
              {"app.kubernetes.io/name", cls}}}}},
          {"spec",
           {{"clusterServiceClassExternalName", cls}, {"clusterServicePlanExternalName", plan}}}};
}

// The binding the program creates beside each instance, its secret of the same name.
inline json ServiceBinding(const std::string& ns, const std::string& name, const std::string& app) {
  return {
      {"apiVersion", "servicecatalog.k8s.io/v1beta1"},
      {"kind", "ServiceBinding"},
      {"metadata",
       {{"name", name},
        {"namespace", ns},
        {"labels", {{"app.kubernetes.io/part-of", app}, {"app.kubernetes.io/instance", name}}}}},
      {"spec", {{"instanceRef", {{"name", name}}}, {"secretName", name}}}};
}

}  // namespace classic

}  // namespace zevo::testing
