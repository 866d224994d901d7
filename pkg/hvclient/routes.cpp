// Routes: the outside host names of classic components' URLs.
#include <fmt/format.h>

#include "lib/klog/klog.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/hvclient/internal.h"

namespace zevo::hvclient {

Result<Route> Client::CreateRoute(const std::string& name, const std::string& service_name,
                                  const IntOrString& port_number,
                                  const std::map<std::string, std::string>& labels,
                                  bool secure) const {
  if (auto named = internal::RequireName(name); !named) return std::unexpected(named.error());
  if (auto named = internal::RequireName(service_name); !named) {
    return WrapFail(named.error(), fmt::format("unable to get DeploymentConfig {}", service_name));
  }
  Route route = Route::Build(name, service_name, port_number, labels, secure);

  // The route belongs to the component's deployment configuration, which is
  // named like its service, so that deleting the component deletes the route.
  auto dc = KubeClient.Get(kDeploymentConfigs.Named(Namespace, service_name));
  if (!dc) {
    return WrapFail(dc.error(), fmt::format("unable to get DeploymentConfig {}", service_name));
  }
  Object owner(std::move(*dc));
  route.AddOwnerReference(OwnerReference{.APIVersion = std::string(kAppsAPIVersion),
                                         .Kind = "DeploymentConfig",
                                         .Name = owner.Name(),
                                         .UID = owner.UID()});

  auto created = KubeClient.Create(kRoutes.In(Namespace), route.Json());
  if (!created) return WrapFail(created.error(), "error creating route");
  return Route(std::move(*created));
}

Status Client::DeleteRoute(const std::string& name) const {
  if (auto named = internal::RequireName(name); !named) {
    return WrapFail(named.error(), "unable to delete route");
  }
  if (auto deleted = KubeClient.Delete(kRoutes.Named(Namespace, name)); !deleted) {
    return WrapFail(deleted.error(), "unable to delete route");
  }
  return {};
}

Result<std::vector<Route>> Client::ListRoutes(const std::string& label_selector) const {
  klog::Infof(4, "Listing routes with label selector: {}", label_selector);
  kube::ListOptions options;
  options.label_selector = label_selector;
  auto list = KubeClient.List(kRoutes.In(Namespace), options);
  if (!list) return WrapFail(list.error(), "unable to get route list");
  return ItemsOf<Route>(*list);
}

Result<Route> Client::GetRoute(const std::string& name) const {
  if (auto named = internal::RequireName(name); !named) return std::unexpected(named.error());
  auto route = KubeClient.Get(kRoutes.Named(Namespace, name));
  if (!route) return std::unexpected(route.error());
  return Route(std::move(*route));
}

Result<std::vector<std::string>> Client::ListRouteNames(const std::string& label_selector) const {
  auto routes = ListRoutes(label_selector);
  if (!routes) return WrapFail(routes.error(), "unable to list routes");
  std::vector<std::string> names;
  names.reserve(routes->size());
  for (const auto& route : *routes) names.push_back(route.Name());
  return names;
}

}  // namespace zevo::hvclient
