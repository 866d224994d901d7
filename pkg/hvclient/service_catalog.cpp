// Secrets, the service catalog (classes, plans, instances, bindings) and the
// links that put a secret among a component's environment sources.
#include <algorithm>

#include <fmt/format.h>

#include "lib/klog/klog.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/hvclient/internal.h"
#include "pkg/util/util.h"

namespace zevo::hvclient {

namespace {

// The category of classes without a (non-empty) first tag.
constexpr std::string_view kOtherCategory = "other";

// Where the link patches point: the first container's environment sources.
constexpr std::string_view kEnvFromPath = "/spec/template/spec/containers/0/envFrom";

kube::ListOptions SelectField(std::string selector) {
  kube::ListOptions options;
  options.field_selector = std::move(selector);
  return options;
}

// A new error whose text holds the cause's text, keeping the cause's API
// status and reason so that callers can still tell what kind of failure it was.
Error Restate(const Error& cause, std::string message) {
  if (cause.Status() != 0 || !cause.Reason().empty()) {
    return Error::Api(cause.Status(), cause.Reason(), std::move(message));
  }
  return Error(std::move(message));
}

// JSON Patch putting the secret first among the first container's
// environment sources.
Result<std::string> LinkPatch(const DeploymentConfig& dc, const std::string& secret_name) {
  if (dc.ContainerCount() == 0) {
    return Failf("DeploymentConfig {} has no container to link {} into", dc.Name(), secret_name);
  }
  const json entry = {{"secretRef", {{"name", secret_name}}}};
  json operation = {{"op", "add"}};
  if (EnvFromSecretNames(dc).empty()) {
    operation["path"] = kEnvFromPath;
    operation["value"] = json::array({entry});
  } else {
    operation["path"] = fmt::format("{}/0", kEnvFromPath);
    operation["value"] = entry;
  }
  return json::array({operation}).dump();
}

// JSON Patch removing the first environment source that names the secret.
Result<std::string> UnlinkPatch(const DeploymentConfig& dc, const std::string& secret_name) {
  const auto sources = EnvFromSecretNames(dc);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (sources[i] != secret_name) continue;
    json operation = {{"op", "remove"}, {"path", fmt::format("{}/{}", kEnvFromPath, i)}};
    return json::array({operation}).dump();
  }
  return Failf("DeploymentConfig does not contain a link to {}", secret_name);
}

}  // namespace

std::vector<std::string> EnvFromSecretNames(const DeploymentConfig& dc) {
  std::vector<std::string> names;
  const json* containers = dc.At({"spec", "template", "spec", "containers"});
  if (containers == nullptr || !containers->is_array() || containers->empty()) return names;
  const json& container = containers->front();
  auto sources = container.is_object() ? container.find("envFrom") : container.end();
  if (sources == container.end() || !sources->is_array()) return names;
  for (const auto& source : *sources) {
    std::string name;
    if (source.is_object()) {
      auto ref = source.find("secretRef");
      if (ref != source.end() && ref->is_object()) {
        auto ref_name = ref->find("name");
        if (ref_name != ref->end() && ref_name->is_string()) name = ref_name->get<std::string>();
      }
    }
    names.push_back(std::move(name));
  }
  return names;
}

// ---- Secrets ----

Result<Secret> Client::GetSecret(const std::string& name, const std::string& ns) const {
  auto fail = [&](const Error& cause) {
    return WrapFail(cause, fmt::format("unable to get the secret {}", name));
  };
  if (auto named = internal::RequireName(name); !named) return fail(named.error());
  auto secret = KubeClient.Get(kube::kSecrets.Named(ns, name));
  if (!secret) return fail(secret.error());
  return Secret(std::move(*secret));
}

Result<std::vector<Secret>> Client::ListSecrets(const std::string& label_selector) const {
  auto list = KubeClient.List(kube::kSecrets.In(Namespace), internal::SelectLabels(label_selector));
  if (!list) return WrapFail(list.error(), "unable to get secret list");
  return ItemsOf<Secret>(*list);
}

// ---- Service instances ----

Result<std::vector<ServiceInstance>> Client::GetServiceInstanceList(
    const std::string& label_selector) const {
  auto list =
      KubeClient.List(kServiceInstances.In(Namespace), internal::SelectLabels(label_selector));
  if (!list) return WrapFail(list.error(), "unable to list ServiceInstances");
  return ItemsOf<ServiceInstance>(*list);
}

Result<std::vector<std::string>> Client::GetServiceInstanceLabelValues(
    const std::string& key, const std::string& label_selector) const {
  auto list =
      KubeClient.List(kServiceInstances.In(Namespace), internal::SelectLabels(label_selector));
  if (!list) return WrapFail(list.error(), "unable to list ServiceInstances");
  return SortedLabelValues(*list, key);
}

Status Client::DeleteServiceInstance(const std::map<std::string, std::string>& labels) const {
  klog::Infof(4, "Deleting Service Instance");
  // No labels would select, and so delete, every instance of the project.
  if (labels.empty()) return Fail("labels for deletion are empty");
  const std::string selector = util::ConvertLabelsToSelector(labels);
  klog::Infof(4, "Selectors used for deletion: {}", selector);

  auto list = KubeClient.List(kServiceInstances.In(Namespace), internal::SelectLabels(selector));
  if (!list) return WrapFail(list.error(), "unable to list service instance");
  for (const auto& instance : ItemsOf<ServiceInstance>(*list)) {
    const std::string name = instance.Name();
    if (name.empty()) continue;  // a path without a name would address the collection
    if (auto deleted = KubeClient.Delete(kServiceBindings.Named(Namespace, name)); !deleted) {
      return WrapFail(deleted.error(), "unable to delete serviceBinding");
    }
    if (auto deleted = KubeClient.Delete(kServiceInstances.Named(Namespace, name)); !deleted) {
      return WrapFail(deleted.error(), "unable to delete serviceInstance");
    }
  }
  return {};
}

// ---- Classes and plans ----

Result<std::vector<ClusterServiceClass>> Client::GetClusterServiceClasses() const {
  auto list = KubeClient.List(kClusterServiceClasses.In());
  if (!list) return WrapFail(list.error(), "unable to list cluster service classes");
  return ItemsOf<ClusterServiceClass>(*list);
}

Result<ClusterServiceClass> Client::GetClusterServiceClass(const std::string& name) const {
  auto list =
      KubeClient.List(kClusterServiceClasses.In(),
                      SelectField("spec.externalName=" + internal::EscapeFieldSelectorValue(name)));
  if (!list) {
    return Fail(Restate(list.error(),
                        fmt::format("unable to search classes by name ({})", list.error().What())));
  }
  auto classes = ItemsOf<ClusterServiceClass>(*list);
  if (classes.empty()) return Failf("class '{}' not found", name);
  if (classes.size() > 1) return Failf("more than one matching class found for '{}'", name);
  return std::move(classes.front());
}

Result<std::map<std::string, std::vector<ClusterServiceClass>>>
Client::GetServiceClassesByCategory() const {
  auto classes = GetClusterServiceClasses();
  if (!classes) return std::unexpected(classes.error());
  std::map<std::string, std::vector<ClusterServiceClass>> categories;
  for (auto& service_class : *classes) {
    auto tags = service_class.Tags();
    std::string category =
        tags.empty() || tags.front().empty() ? std::string(kOtherCategory) : tags.front();
    categories[category].push_back(std::move(service_class));
  }
  return categories;
}

Result<std::vector<ClusterServicePlan>> Client::GetClusterPlansFromServiceName(
    const std::string& class_name) const {
  auto list = KubeClient.List(kClusterServicePlans.In(),
                              SelectField("spec.clusterServiceClassRef.name=" +
                                          internal::EscapeFieldSelectorValue(class_name)));
  if (!list) {
    return Fail(
        Restate(list.error(), fmt::format("unable to search plans for service name '{}', ({})",
                                          class_name, list.error().What())));
  }
  return ItemsOf<ClusterServicePlan>(*list);
}

Result<std::map<std::string, ClusterServicePlan>> Client::GetMatchingPlans(
    const ClusterServiceClass& service_class) const {
  // The external ID goes in as the catalog gave it, with the "==" operator.
  auto list = KubeClient.List(
      kClusterServicePlans.In(),
      SelectField("spec.clusterServiceClassRef.name==" + service_class.ExternalID()));
  if (!list) return std::unexpected(list.error());
  std::map<std::string, ClusterServicePlan> plans;
  for (auto& plan : ItemsOf<ClusterServicePlan>(*list)) {
    std::string name = plan.ExternalName();
    plans.insert_or_assign(std::move(name), std::move(plan));
  }
  return plans;
}

Result<std::vector<ClusterServicePlan>> Client::GetAllClusterServicePlans() const {
  auto list = KubeClient.List(kClusterServicePlans.In());
  if (!list) return WrapFail(list.error(), "unable to get cluster service plan");
  return ItemsOf<ClusterServicePlan>(*list);
}

// ---- Provisioning ----

Status Client::CreateServiceInstance(
    const std::string& service_name, const std::string& class_name, const std::string& plan_name,
    const std::optional<std::map<std::string, std::string>>& parameters,
    const std::map<std::string, std::string>& labels) const {
  // The parameters travel as one raw JSON object; text that is not UTF-8
  // cannot be written as JSON.
  json raw_parameters;
  try {
    json encoded = parameters ? json(*parameters) : json(nullptr);
    raw_parameters = json::parse(encoded.dump());
  } catch (const json::exception& e) {
    return WrapFail(Error(e.what()), "unable to create the service instance parameters");
  }

  Object instance(json{{"apiVersion", kServiceCatalogAPIVersion}, {"kind", "ServiceInstance"}});
  instance.SetName(service_name);
  instance.SetNamespace(Namespace);
  instance.SetLabels(labels);
  instance.Json()["spec"] = {{"clusterServiceClassExternalName", class_name},
                             {"clusterServicePlanExternalName", plan_name},
                             {"parameters", raw_parameters}};
  Status created = internal::RequireName(service_name);
  if (created) {
    auto made = KubeClient.Create(kServiceInstances.In(Namespace), instance.Json());
    if (!made) created = std::unexpected(made.error());
  }
  if (!created) {
    return WrapFail(created.error(),
                    fmt::format("unable to create the service instance {} for the service type {} "
                                "and plan {}",
                                service_name, class_name, plan_name));
  }

  if (auto bound = CreateServiceBinding(service_name, Namespace, labels); !bound) {
    return WrapFail(
        bound.error(),
        fmt::format("unable to create the secret {} for the service instance", service_name));
  }
  return {};
}

Status Client::CreateServiceBinding(const std::string& name, const std::string& ns,
                                    const std::map<std::string, std::string>& labels) const {
  Object binding(json{{"apiVersion", kServiceCatalogAPIVersion}, {"kind", "ServiceBinding"}});
  binding.SetName(name);
  binding.SetNamespace(ns);
  binding.SetLabels(labels);
  binding.Json()["spec"] = {{"instanceRef", {{"name", name}}}, {"secretName", name}};
  if (auto named = internal::RequireName(name); !named) {
    return WrapFail(named.error(), "Creation of the secret failed");
  }
  if (auto created = KubeClient.Create(kServiceBindings.In(ns), binding.Json()); !created) {
    return WrapFail(created.error(), "Creation of the secret failed");
  }
  return {};
}

Result<ServiceBinding> Client::GetServiceBinding(const std::string& name,
                                                 const std::string& ns) const {
  if (auto named = internal::RequireName(name); !named) return std::unexpected(named.error());
  auto binding = KubeClient.Get(kServiceBindings.Named(ns, name));
  if (!binding) return std::unexpected(binding.error());
  return ServiceBinding(std::move(*binding));
}

// ---- Links ----

Status Client::LinkSecret(const std::string& secret_name, const std::string& component_name,
                          const std::string& application_name) const {
  return patchDCOfComponent(component_name, application_name,
                            [&](const DeploymentConfig& dc) { return LinkPatch(dc, secret_name); });
}

Status Client::UnlinkSecret(const std::string& secret_name, const std::string& component_name,
                            const std::string& application_name) const {
  return patchDCOfComponent(component_name, application_name, [&](const DeploymentConfig& dc) {
    return UnlinkPatch(dc, secret_name);
  });
}

Status Client::patchDCOfComponent(const std::string& component_name,
                                  const std::string& application_name,
                                  const dcPatchProvider& provider) const {
  auto dc_name = util::NamespaceHalvoreenObject(component_name, application_name);
  if (!dc_name) return std::unexpected(dc_name.error());

  auto dc = GetDeploymentConfigFromName(*dc_name);
  if (!dc) {
    return WrapFail(
        dc.error(),
        fmt::format("Unable to locate DeploymentConfig for component {} of application {}",
                    component_name, application_name));
  }
  auto patch = provider(*dc);
  if (!patch) return WrapFail(patch.error(), "Unable to create a patch for the DeploymentConfig");

  auto patched = KubeClient.Patch(kDeploymentConfigs.Named(Namespace, *dc_name),
                                  kube::PatchType::kJson, *patch);
  if (!patched) {
    return WrapFail(patched.error(), fmt::format("DeploymentConfig not patched {}", *dc_name));
  }
  return {};
}

}  // namespace zevo::hvclient
