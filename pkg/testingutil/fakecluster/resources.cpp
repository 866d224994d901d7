/*
 * Holds the table of API resources the fake serves and builds the discovery and OpenAPI documents
 * from it on each call, so a row put in by Add or taken out by Remove shows in the next answer. A
 * row is identified by group, version and resource together; the lookups scan the rows in order
 * and return copies. Row order carries meaning: it decides which version FindAnyVersion returns
 * and which one Groups calls preferred. Methods that read or change the table directly hold the
 * mutex, which is not recursive, so none of them may call another that locks.
 */
#include "pkg/testingutil/fakecluster/resources.h"

#include <algorithm>
#include <set>

namespace zevo::testingutil::fakecluster {

using json = nlohmann::json;

namespace {

// Fills one table row. The singular name is the kind in lower case, so "ConfigMap" gives
// "configmap". The verbs are not set here and keep the default of ResourceInfo; rows that serve
// fewer go through Verbs.
ResourceInfo R(std::string group, std::string version, std::string resource, std::string kind,
               bool namespaced, std::vector<std::string> subresources = {},
               std::vector<std::string> short_names = {}) {
  ResourceInfo info;
  info.group = std::move(group);
  info.version = std::move(version);
  info.resource = std::move(resource);
  info.kind = std::move(kind);
  info.namespaced = namespaced;
  info.subresources = std::move(subresources);
  info.short_names = std::move(short_names);
  std::string singular = info.kind;
  std::transform(singular.begin(), singular.end(), singular.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  info.singular = singular;
  return info;
}

// Replaces the whole verb list rather than adding to it, so the caller must name each verb the
// resource keeps. The row is taken by value and returned, which lets the call wrap R inside the
// table.
ResourceInfo Verbs(ResourceInfo info, std::vector<std::string> verbs) {
  info.verbs = std::move(verbs);
  return info;
}

// Begins with a dot because the constructor appends it directly to a short group name such as
// "apps" or "build".
const char* kHv = ".halvoreen.io";

}  // namespace

// Runs before the object can be shared, so it fills the table without the lock.
Registry::Registry() {
  auto hv = [](const char* g) { return std::string(g) + kHv; };
  // The same resource name may appear under several groups, as "ingresses" does here, because
  // lookups compare the group too. Groups are announced in the order of their first row, so moving
  // rows changes the discovery output.
  resources_ = {
      R("", "v1", "pods", "Pod", true, {"log", "exec", "portforward", "status", "attach"}, {"po"}),
      R("", "v1", "services", "Service", true, {"status", "proxy"}, {"svc"}),
      R("", "v1", "secrets", "Secret", true),
      R("", "v1", "configmaps", "ConfigMap", true, {}, {"cm"}),
      R("", "v1", "persistentvolumeclaims", "PersistentVolumeClaim", true, {"status"}, {"pvc"}),
      R("", "v1", "persistentvolumes", "PersistentVolume", false, {"status"}, {"pv"}),
      R("", "v1", "events", "Event", true, {}, {"ev"}),
      R("", "v1", "serviceaccounts", "ServiceAccount", true, {"token"}, {"sa"}),
      R("", "v1", "endpoints", "Endpoints", true, {}, {"ep"}),
      R("", "v1", "replicationcontrollers", "ReplicationController", true, {"status", "scale"},
        {"rc"}),
      R("", "v1", "namespaces", "Namespace", false, {"status", "finalize"}, {"ns"}),
      R("", "v1", "nodes", "Node", false, {"status"}, {"no"}),
      R("", "v1", "limitranges", "LimitRange", true, {}, {"limits"}),
      R("", "v1", "resourcequotas", "ResourceQuota", true, {"status"}, {"quota"}),
      R("apps", "v1", "deployments", "Deployment", true, {"status", "scale"}, {"deploy"}),
      R("apps", "v1", "replicasets", "ReplicaSet", true, {"status", "scale"}, {"rs"}),
      R("apps", "v1", "statefulsets", "StatefulSet", true, {"status", "scale"}, {"sts"}),
      R("apps", "v1", "daemonsets", "DaemonSet", true, {"status"}, {"ds"}),
      R("extensions", "v1beta1", "ingresses", "Ingress", true, {"status"}, {"ing"}),
      R("networking.k8s.io", "v1", "ingresses", "Ingress", true, {"status"}, {"ing"}),
      R("apiextensions.k8s.io", "v1", "customresourcedefinitions", "CustomResourceDefinition",
        false, {"status"}, {"crd"}),
      R(hv("apps"), "v1", "deploymentconfigs", "DeploymentConfig", true,
        {"instantiate", "log", "status", "scale", "rollback"}, {"dc"}),
      R(hv("build"), "v1", "buildconfigs", "BuildConfig", true,
        {"instantiate", "instantiatebinary", "webhooks"}, {"bc"}),
      R(hv("build"), "v1", "builds", "Build", true, {"log", "details", "clone"}),
      R(hv("image"), "v1", "imagestreams", "ImageStream", true, {"status", "secrets"}, {"is"}),
      Verbs(R(hv("image"), "v1", "imagestreamtags", "ImageStreamTag", true, {}, {"istag"}),
            {"get", "list"}),
      Verbs(R(hv("image"), "v1", "imagestreamimages", "ImageStreamImage", true, {}, {"isimage"}),
            {"get"}),
      R(hv("image"), "v1", "images", "Image", false),
      Verbs(R(hv("project"), "v1", "projects", "Project", false),
            {"delete", "get", "list", "watch", "update", "patch"}),
      Verbs(R(hv("project"), "v1", "projectrequests", "ProjectRequest", false), {"create", "list"}),
      R(hv("route"), "v1", "routes", "Route", true, {"status"}),
      R(hv("user"), "v1", "users", "User", false),
      R(hv("user"), "v1", "groups", "Group", false),
      R(hv("user"), "v1", "identities", "Identity", false),
      R(hv("oauth"), "v1", "oauthaccesstokens", "OAuthAccessToken", false),
      R(hv("oauth"), "v1", "oauthclients", "OAuthClient", false),
      Verbs(R(hv("authorization"), "v1", "subjectaccessreviews", "SubjectAccessReview", false),
            {"create"}),
      Verbs(R(hv("authorization"), "v1", "localsubjectaccessreviews", "LocalSubjectAccessReview",
              true),
            {"create"}),
      R("servicecatalog.k8s.io", "v1beta1", "clusterservicebrokers", "ClusterServiceBroker", false,
        {"status"}),
      R("servicecatalog.k8s.io", "v1beta1", "clusterserviceclasses", "ClusterServiceClass", false,
        {"status"}),
      R("servicecatalog.k8s.io", "v1beta1", "clusterserviceplans", "ClusterServicePlan", false,
        {"status"}),
      R("servicecatalog.k8s.io", "v1beta1", "serviceinstances", "ServiceInstance", true,
        {"status", "reference"}),
      R("servicecatalog.k8s.io", "v1beta1", "servicebindings", "ServiceBinding", true, {"status"}),
      R("operators.dunmere.com", "v1alpha1", "clusterserviceversions", "ClusterServiceVersion",
        true, {}, {"csv"}),
      R("operators.dunmere.com", "v1alpha1", "subscriptions", "Subscription", true, {}, {"sub"}),
      R("operators.dunmere.com", "v1alpha1", "catalogsources", "CatalogSource", true, {},
        {"catsrc"}),
      R("operators.dunmere.com", "v1alpha1", "installplans", "InstallPlan", true, {}, {"ip"}),
  };
}

// Adds a row or replaces the one with the same group, version and resource. A replaced row keeps
// its position, so the preferred version of its group does not change; a new row goes last.
void Registry::Add(ResourceInfo info) {
  std::lock_guard lock(mu_);
  // Only an empty singular is derived from the kind, so a caller can supply an irregular one.
  if (info.singular.empty()) {
    info.singular = info.kind;
    std::transform(info.singular.begin(), info.singular.end(), info.singular.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  for (auto& have : resources_) {
    if (have.group == info.group && have.version == info.version &&
        have.resource == info.resource) {
      // At most one row can match, because this replacement keeps the triple unique among added
      // rows; the search can stop here.
      have = std::move(info);
      return;
    }
  }
  resources_.push_back(std::move(info));
}

// Drops just the given version; other versions of the resource stay. An unknown triple changes
// nothing. When the last row of a group goes, the group vanishes from Groups as well, since no
// separate list of groups is kept.
void Registry::Remove(const std::string& group, const std::string& version,
                      const std::string& resource) {
  std::lock_guard lock(mu_);
  std::erase_if(resources_, [&](const ResourceInfo& r) {
    return r.group == group && r.version == version && r.resource == resource;
  });
}

// Needs an exact match on all three parts. The result is a copy, so it stays usable after the lock
// is released and the table changes.
std::optional<ResourceInfo> Registry::Find(const std::string& group, const std::string& version,
                                           const std::string& resource) const {
  std::lock_guard lock(mu_);
  for (const auto& r : resources_) {
    if (r.group == group && r.version == version && r.resource == resource) return r;
  }
  return std::nullopt;
}

// Returns the earliest row, not the highest version: if v1beta1 was registered before v1, the
// v1beta1 row is returned.
std::optional<ResourceInfo> Registry::FindAnyVersion(const std::string& group,
                                                     const std::string& resource) const {
  std::lock_guard lock(mu_);
  for (const auto& r : resources_) {
    if (r.group == group && r.resource == resource) return r;
  }
  return std::nullopt;
}

// Looks a resource up by what an object says about itself, its apiVersion and kind. Both
// comparisons are exact, including case.
std::optional<ResourceInfo> Registry::FindKind(const std::string& api_version,
                                               const std::string& kind) const {
  std::lock_guard lock(mu_);
  for (const auto& r : resources_) {
    if (r.ApiVersion() == api_version && r.kind == kind) return r;
  }
  return std::nullopt;
}

// The copy is a snapshot taken under the lock, so callers can iterate over it while other threads
// call Add or Remove.
std::vector<ResourceInfo> Registry::All() const {
  std::lock_guard lock(mu_);
  return resources_;
}

// A group version exists only as long as at least one row carries it, so removing its last
// resource turns this false.
bool Registry::HasGroupVersion(const std::string& group, const std::string& version) const {
  std::lock_guard lock(mu_);
  for (const auto& r : resources_) {
    if (r.group == group && r.version == version) return true;
  }
  return false;
}

// Reads no member and therefore takes no lock. The core group has an empty name and is announced
// here, while Groups leaves it out. The single address entry covers the full IPv4 range, so it
// gives the same server address for any IPv4 client.
json Registry::CoreVersions(const std::string& server_address) const {
  return {{"kind", "APIVersions"},
          {"versions", {"v1"}},
          {"serverAddressByClientCIDRs",
           {{{"clientCIDR", "0.0.0.0/0"}, {"serverAddress", server_address}}}}};
}

json Registry::Groups() const {
  std::lock_guard lock(mu_);
  // The map sorts by group name, so this list separately remembers the order in which groups were
  // first seen.
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> versions;
  for (const auto& r : resources_) {
    if (r.group.empty()) continue;
    // Must run before the operator[] below, which creates the map entry and would make each group
    // look already known.
    if (!versions.contains(r.group)) order.push_back(r.group);
    auto& list = versions[r.group];
    // Several resources share a group version, so "apps" with its four v1 rows still lists v1
    // once.
    if (std::find(list.begin(), list.end(), r.version) == list.end()) list.push_back(r.version);
  }
  // An explicit array makes an empty table print as [] instead of null.
  json groups = json::array();
  for (const auto& g : order) {
    json vs = json::array();
    for (const auto& v : versions[g]) vs.push_back({{"groupVersion", g + "/" + v}, {"version", v}});
    // The first element exists for each group, because a name enters the order list in the same
    // step that records its first version. That first registered version becomes the preferred
    // one.
    groups.push_back({{"name", g}, {"versions", vs}, {"preferredVersion", vs[0]}});
  }
  return {{"kind", "APIGroupList"}, {"apiVersion", "v1"}, {"groups", groups}};
}

// Takes no lock itself because Groups does; locking here as well would deadlock. The empty core
// group name finds nothing, since Groups skips it.
std::optional<json> Registry::Group(const std::string& group) const {
  json all = Groups();
  for (const auto& g : all["groups"]) {
    if (g["name"] == group) {
      // Works on a copy of the list entry, because a group served alone carries its own kind and
      // apiVersion, which entries in the list do not.
      json out = g;
      out["kind"] = "APIGroup";
      out["apiVersion"] = "v1";
      return out;
    }
  }
  return std::nullopt;
}

// Lists the resources of one group version, each followed by its subresources as entries of their
// own. An unknown group version gives an empty optional rather than an empty list, so the caller
// can tell the two apart.
std::optional<json> Registry::ResourceList(const std::string& group,
                                           const std::string& version) const {
  std::lock_guard lock(mu_);
  json list = json::array();
  bool any = false;
  for (const auto& r : resources_) {
    if (r.group != group || r.version != version) continue;
    any = true;
    json entry = {{"name", r.resource},
                  {"singularName", r.singular},
                  {"namespaced", r.namespaced},
                  {"kind", r.kind},
                  {"verbs", r.verbs}};
    if (!r.short_names.empty()) entry["shortNames"] = r.short_names;
    list.push_back(entry);
    for (const auto& sub : r.subresources) {
      std::string kind = r.kind;
      // Subresources not named below, such as "details" or "token", keep this read-only list.
      std::vector<std::string> verbs = {"get"};
      if (sub == "status" || sub == "scale") verbs = {"get", "patch", "update"};
      if (sub == "instantiate" || sub == "instantiatebinary" || sub == "rollback") {
        verbs = {"create"};
      }
      if (sub == "exec" || sub == "portforward" || sub == "attach") verbs = {"create", "get"};
      if (sub == "log") kind = r.kind;
      // A subresource is named by path and reports its parent's kind, except for scale:
      // "deployments/status" has kind "Deployment", "deployments/scale" has kind "Scale".
      list.push_back({{"name", r.resource + "/" + sub},
                      {"singularName", ""},
                      {"namespaced", r.namespaced},
                      {"kind", sub == "scale" ? "Scale" : kind},
                      {"verbs", verbs}});
    }
  }
  if (!any) return std::nullopt;
  // The core group has no name to put before the slash, so its groupVersion is plain "v1", where
  // the apps group gives "apps/v1".
  return json{{"kind", "APIResourceList"},
              {"apiVersion", "v1"},
              {"groupVersion", group.empty() ? version : group + "/" + version},
              {"resources", list}};
}

// Rows that share a group version write the same key, so each group version appears once. For apps
// and v1 the key is "apis/apps/v1" and the URL "/openapi/v3/apis/apps/v1?hash=fake".
json Registry::OpenApiRoot() const {
  std::lock_guard lock(mu_);
  json paths = json::object();
  for (const auto& r : resources_) {
    std::string key = r.group.empty() ? "api/" + r.version : "apis/" + r.group + "/" + r.version;
    paths[key] = {{"serverRelativeURL", "/openapi/v3/" + key + "?hash=fake"}};
  }
  return {{"paths", paths}};
}

std::optional<json> Registry::OpenApiDocument(const std::string& group,
                                              const std::string& version) const {
  std::lock_guard lock(mu_);
  json paths = json::object();
  // One parameter list is shared by all operations, so a client probing for any of these query
  // parameters gets the same answer whichever operation it looks at.
  const json params = json::array({{{"name", "fieldValidation"},
                                    {"in", "query"},
                                    {"schema", {{"type", "string"}, {"uniqueItems", true}}}},
                                   {{"name", "fieldManager"},
                                    {"in", "query"},
                                    {"schema", {{"type", "string"}, {"uniqueItems", true}}}},
                                   {{"name", "dryRun"},
                                    {"in", "query"},
                                    {"schema", {{"type", "string"}, {"uniqueItems", true}}}}});
  bool any = false;
  for (const auto& r : resources_) {
    if (r.group != group || r.version != version) continue;
    any = true;
    std::string base = group.empty() ? "/api/" + version : "/apis/" + group + "/" + version;
    // The braces are literal OpenAPI path templates. Deployments give
    // "/apis/apps/v1/namespaces/{namespace}/deployments"; nodes, which are not namespaced, give
    // "/api/v1/nodes".
    std::string collection = base + (r.namespaced ? "/namespaces/{namespace}/" : "/") + r.resource;
    json gvk = {{"group", group}, {"version", version}, {"kind", r.kind}};
    json response = {{"200", {{"description", "OK"}}}};
    // Captures the loop's locals by reference, so it must be used within the same iteration.
    auto op = [&](const char* action) {
      return json{{"parameters", params},
                  {"responses", response},
                  {"x-kubernetes-action", action},
                  {"x-kubernetes-group-version-kind", gvk}};
    };
    // The key is the HTTP method and the argument the Kubernetes action, and the two differ: a GET
    // on the collection is a "list", on a named object a "get".
    paths[collection] = {{"post", op("post")}, {"get", op("list")}};
    paths[collection + "/{name}"] = {
        {"get", op("get")}, {"put", op("put")}, {"patch", op("patch")}, {"delete", op("delete")}};
  }
  if (!any) return std::nullopt;
  // The schemas member is an explicit empty object, so it prints as {} and the document keeps its
  // usual structure without describing any type.
  return json{{"openapi", "3.0.0"},
              {"info", {{"title", "Kubernetes"}, {"version", "unversioned"}}},
              {"paths", paths},
              {"components", {{"schemas", json::object()}}}};
}

}  // namespace zevo::testingutil::fakecluster
