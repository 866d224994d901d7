// Ingresses, TLS secrets, cluster service versions and custom resources.
#include "lib/klog/klog.h"
#include "pkg/kclient/kclient.h"

namespace zevo::kclient {

using nlohmann::json;

namespace {

const kube::Resource kClusterServiceVersions{
    std::string(kOperatorGroup), std::string(kOperatorVersion), "clusterserviceversions"};

std::string MetaName(const json& object_meta) {
  if (!object_meta.is_object()) return "";
  auto name = object_meta.find("name");
  return name != object_meta.end() && name->is_string() ? name->get<std::string>() : "";
}

std::vector<json> Items(const json& list) {
  std::vector<json> items;
  if (auto it = list.find("items"); it != list.end() && it->is_array()) {
    items.assign(it->begin(), it->end());
  }
  return items;
}

}  // namespace

Result<bool> Client::IngressesOnNetworkingV1() const {
  std::lock_guard lock(ingress_api_->mutex);
  if (ingress_api_->networking_v1) return *ingress_api_->networking_v1;
  bool offered = false;
  auto resources = KubeClient.GetRaw("/apis/networking.k8s.io/v1");
  if (resources) {
    json list = json::parse(*resources, nullptr, false);
    if (list.is_object() && list.contains("resources") && list["resources"].is_array()) {
      for (const auto& resource : list["resources"]) {
        if (resource.is_object() && resource.value("name", "") == "ingresses") offered = true;
      }
    }
  } else if (!resources.error().IsNotFound()) {
    return WrapFail(resources.error(), "unable to find the cluster's ingress API");
  }
  klog::Infof(4, "ingresses are served by {}",
              offered ? "networking.k8s.io/v1" : "extensions/v1beta1");
  ingress_api_->networking_v1 = offered;
  return offered;
}

Result<std::pair<kube::ResourcePath, bool>> Client::IngressPath(const std::string& name) const {
  auto v1 = IngressesOnNetworkingV1();
  if (!v1) return std::unexpected(v1.error());
  const kube::Resource& resource = *v1 ? kube::kIngresses : kube::kIngressesV1beta1;
  return std::pair{name.empty() ? resource.In(Namespace) : resource.Named(Namespace, name), *v1};
}

Result<json> Client::CreateIngress(const json& object_meta, const json& ingress_spec) const {
  if (MetaName(object_meta).empty()) return Fail("ingress name is empty");
  auto path = IngressPath("");
  if (!path) return WrapFail(path.error(), "error creating ingress");
  json object = IngressObject(object_meta, ingress_spec);
  if (path->second) object = IngressToNetworkingV1(std::move(object));
  Result<json> created = KubeClient.Create(path->first, object);
  if (!created) return WrapFail(created.error(), "error creating ingress");
  return path->second ? IngressFromNetworkingV1(std::move(*created)) : *created;
}

Status Client::DeleteIngress(const std::string& name) const {
  // An empty name would address the whole collection's path.
  if (name.empty()) return Fail("ingress name is empty");
  auto path = IngressPath(name);
  if (!path) return WrapFail(path.error(), "unable to delete ingress");
  Result<json> deleted = KubeClient.Delete(path->first);
  if (!deleted) return WrapFail(deleted.error(), "unable to delete ingress");
  return {};
}

Result<std::vector<json>> Client::ListIngresses(const std::string& label_selector) const {
  auto path = IngressPath("");
  if (!path) return WrapFail(path.error(), "unable to get ingress list");
  Result<json> list = KubeClient.List(path->first, SelectLabels(label_selector));
  if (!list) return WrapFail(list.error(), "unable to get ingress list");
  std::vector<json> items = Items(*list);
  if (path->second) {
    for (auto& item : items) item = IngressFromNetworkingV1(std::move(item));
  }
  return items;
}

Result<json> Client::GetIngress(const std::string& name) const {
  // Without a name the request would read the whole collection.
  if (name.empty()) return Fail("resource name may not be empty");
  auto path = IngressPath(name);
  if (!path) return std::unexpected(path.error());
  Result<json> ingress = KubeClient.Get(path->first);
  if (!ingress || !path->second) return ingress;
  return IngressFromNetworkingV1(std::move(*ingress));
}

Result<json> Client::CreateTLSSecret(std::string_view cert_pem, std::string_view key_pem,
                                     const json& object_meta) const {
  std::string name = MetaName(object_meta);
  if (name.empty()) return Fail("tlsSecret name is empty");
  Result<json> created = KubeClient.Create(kube::kSecrets.In(Namespace),
                                           TLSSecretObject(cert_pem, key_pem, object_meta));
  if (!created) return WrapFail(created.error(), fmt::format("unable to create secret {}", name));
  return created;
}

Result<std::vector<json>> Client::GetClusterServiceVersionList() const {
  klog::Infof(4, "Fetching list of operators installed in cluster");
  Result<json> list = OperatorClient.List(kClusterServiceVersions.In(Namespace));
  if (!list) return Fail(list.error());
  return Items(*list);
}

Result<json> Client::GetClusterServiceVersion(const std::string& name) const {
  Result<std::vector<json>> list = GetClusterServiceVersionList();
  if (!list) return Fail(list.error());
  for (json& item : *list) {
    if (item.contains("metadata") && MetaName(item["metadata"]) == name) return std::move(item);
  }
  return Fail(ErrNoSuchOperator());
}

Status Client::CreateDynamicResource(const json& object, const std::string& group,
                                     const std::string& version,
                                     const std::string& resource) const {
  kube::ResourcePath path{group, version, resource, Namespace, "", ""};
  Result<json> created = DynamicClient.Create(path, object);
  if (!created) return Fail(created.error());
  return {};
}

}  // namespace zevo::kclient
