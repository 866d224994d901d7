// Deleting a component's, an application's or a project's objects, and
// finding deployment configurations, build configurations, services and pods
// by name or label selector.
#include <algorithm>

#include <fmt/format.h>

#include "lib/klog/klog.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/hvclient/internal.h"
#include "pkg/util/util.h"

namespace zevo::hvclient {

using Clock = std::chrono::steady_clock;

namespace {

// Reads `watcher` until a deployment configuration is reported deleted. Each
// event starts a fresh period of `silence`.
Status AwaitComponentDeletion(kube::Watcher& watcher, std::chrono::milliseconds silence,
                              std::stop_token stop) {
  while (true) {
    auto event = watcher.Next(Clock::now() + silence);
    if (stop.stop_requested()) {
      return std::unexpected(
          Error(ErrorKind::kCancelled, "cancelled waiting for component to get deleted"));
    }
    if (!event) {
      if (watcher.Ended()) return Fail("Unable to watch deployment config");
      klog::Infof(4, "WaitForComponentDeletion, Timeout");
      return std::unexpected(
          Error(ErrorKind::kTimedOut, "Time out waiting for component to get deleted"));
    }
    if (!internal::CarriesObject(*event, "DeploymentConfig")) {
      return Fail("Unable to watch deployment config");
    }
    if (event->type == "DELETED") {
      klog::Infof(4, "WaitForComponentDeletion, Event Recieved:Deleted");
      return {};
    }
  }
}

}  // namespace

// ---- Deletion ----

Status Client::Delete(const std::map<std::string, std::string>& labels, bool wait,
                      std::stop_token stop) const {
  // An empty selector matches everything: it would delete every deployment
  // configuration, build configuration and image stream of the project.
  if (labels.empty()) return Fail("labels for deletion are empty");
  const std::string selector = util::ConvertLabelsToSelector(labels);
  klog::Infof(4, "Selectors used for deletion: {}", selector);

  // The watch is opened before the deletions, so that a deployment
  // configuration gone by the time the deletions return is still seen going.
  std::optional<kube::Watcher> watcher;
  std::optional<Error> watch_error;
  if (wait) {
    klog::Infof(4, "Waiting for component to get deleted");
    auto opened =
        KubeClient.Watch(kDeploymentConfigs.In(Namespace), internal::SelectLabels(selector), stop);
    if (opened) {
      watcher.emplace(std::move(*opened));
    } else {
      watch_error = opened.error();
    }
  }

  std::vector<std::string> failures;
  const kube::ListOptions list = internal::SelectLabels(selector);
  klog::Infof(4, "Deleting DeploymentConfigs");
  kube::DeleteOptions dc_options;
  dc_options.propagation_policy = wait ? "Foreground" : "Background";
  if (!KubeClient.DeleteCollection(kDeploymentConfigs.In(Namespace), list, dc_options)) {
    failures.push_back("unable to delete deploymentconfig");
  }
  klog::Infof(4, "Deleting BuildConfigs");
  if (!KubeClient.DeleteCollection(kBuildConfigs.In(Namespace), list)) {
    failures.push_back("unable to delete buildconfig");
  }
  klog::Infof(4, "Deleting ImageStreams");
  if (!KubeClient.DeleteCollection(kImageStreams.In(Namespace), list)) {
    failures.push_back("unable to delete imagestream");
  }

  if (wait) {
    if (watch_error) {
      failures.push_back(watch_error->What());
    } else if (auto waited = AwaitComponentDeletion(*watcher, waits_.component_deletion, stop);
               !waited) {
      failures.push_back(waited.error().What());
    }
  }
  if (failures.empty()) return {};
  std::string text;
  for (const auto& failure : failures) text += (text.empty() ? "" : ",") + failure;
  return Fail(text);
}

Status Client::WaitForComponentDeletion(const std::string& selector, std::stop_token stop) const {
  klog::Infof(4, "Waiting for component to get deleted");
  auto watcher =
      KubeClient.Watch(kDeploymentConfigs.In(Namespace), internal::SelectLabels(selector), stop);
  if (!watcher) return std::unexpected(watcher.error());
  return AwaitComponentDeletion(*watcher, waits_.component_deletion, stop);
}

Status Client::DeleteBuildConfig(const ObjectMeta& meta) const {
  if (meta.Labels.empty()) return Fail("labels for deletion are empty");
  const std::string selector = util::ConvertLabelsToSelector(meta.Labels);
  klog::Infof(4, "DeleteBuildConfig selectors used for deletion: {}", selector);
  klog::Infof(4, "Deleting BuildConfigs with DeleteBuildConfig");
  return KubeClient.DeleteCollection(kBuildConfigs.In(Namespace), internal::SelectLabels(selector));
}

Status Client::DeleteProject(const std::string& name, std::stop_token stop) const {
  if (auto named = internal::RequireName(name); !named) {
    return WrapFail(named.error(), "unable to delete project");
  }
  // Opened first, so that a project removed at once is still seen going.
  auto watcher = KubeClient.Watch(kProjects.In(), internal::SelectName(name), stop);
  if (!watcher) return WrapFail(watcher.error(), "unable to watch project");
  if (auto deleted = KubeClient.Delete(kProjects.Cluster(name)); !deleted) {
    return WrapFail(deleted.error(), "unable to delete project");
  }
  const auto deadline = Clock::now() + waits_.project_deletion;
  while (true) {
    auto event = watcher->Next(deadline);
    if (stop.stop_requested()) {
      return std::unexpected(
          Error(ErrorKind::kCancelled,
                fmt::format("cancelled waiting for project {} to be deleted", name)));
    }
    if (!event) {
      if (watcher->Ended()) {
        return Fail("received unexpected signal {Type: Object:<nil>} on project watch channel");
      }
      return std::unexpected(
          Error(ErrorKind::kTimedOut,
                fmt::format("timed out waiting for project {} to be deleted", name)));
    }
    if (event->type != "ERROR" && !internal::CarriesObject(*event, "Project")) continue;
    if (event->type == "ERROR") {
      return Failf("failed watching the deletion of project {}", name);
    }
    Project project(std::move(event->object));
    const std::string phase = project.Phase();
    klog::Infof(4, "Status of delete of project {} is {}", name, phase);
    if (!phase.empty()) continue;
    if (event->type == "DELETED") return {};
  }
}

// ---- Lookups ----

Result<DeploymentConfig> Client::GetDeploymentConfigFromName(const std::string& name) const {
  klog::Infof(4, "Getting DeploymentConfig: {}", name);
  if (auto named = internal::RequireName(name); !named) return std::unexpected(named.error());
  auto dc = KubeClient.Get(kDeploymentConfigs.Named(Namespace, name));
  if (!dc) return std::unexpected(dc.error());
  return DeploymentConfig(std::move(*dc));
}

Result<BuildConfig> Client::GetBuildConfigFromName(const std::string& name) const {
  klog::Infof(4, "Getting BuildConfig: {}", name);
  const std::string failure = fmt::format("unable to get BuildConfig {}", name);
  if (auto named = internal::RequireName(name); !named) return WrapFail(named.error(), failure);
  auto bc = KubeClient.Get(kBuildConfigs.Named(Namespace, name));
  if (!bc) return WrapFail(bc.error(), failure);
  return BuildConfig(std::move(*bc));
}

Result<std::vector<DeploymentConfig>> Client::GetDeploymentConfigsFromSelector(
    const std::string& selector) const {
  kube::ListOptions options;
  if (selector.empty()) {
    options.field_selector = "metadata.namespace=" + internal::EscapeFieldSelectorValue(Namespace);
  } else {
    options.label_selector = selector;
  }
  auto list = KubeClient.List(kDeploymentConfigs.In(Namespace), options);
  if (!list) return WrapFail(list.error(), "unable to list DeploymentConfigs");
  return ItemsOf<DeploymentConfig>(*list);
}

Result<std::vector<Service>> Client::GetServicesFromSelector(const std::string& selector) const {
  auto list = KubeClient.List(kube::kServices.In(Namespace), internal::SelectLabels(selector));
  if (!list) return WrapFail(list.error(), "unable to list Services");
  return ItemsOf<Service>(*list);
}

namespace {

// The one object of a lookup by selector.
template <class T>
Result<T> ExactlyOne(Result<std::vector<T>> found, const std::string& selector,
                     std::string_view listing_failure, std::string_view none,
                     std::string_view several) {
  if (!found) return WrapFail(found.error(), fmt::format("{}{}", listing_failure, selector));
  if (found->empty()) return Fail(fmt::format("{}{}", none, selector));
  if (found->size() > 1) {
    return Fail(fmt::format("{}{}. Only one must be present", several, selector));
  }
  return std::move(found->front());
}

}  // namespace

Result<DeploymentConfig> Client::GetOneDeploymentConfigFromSelector(
    const std::string& selector) const {
  return ExactlyOne(GetDeploymentConfigsFromSelector(selector), selector,
                    "unable to get DeploymentConfigs for the selector: ",
                    "no Deployment Config was found for the selector: ",
                    "multiple Deployment Configs exist for the selector: ");
}

Result<Service> Client::GetOneServiceFromSelector(const std::string& selector) const {
  return ExactlyOne(
      GetServicesFromSelector(selector), selector, "unable to get services for the selector: ",
      "no Service was found for the selector: ", "multiple Services exist for the selector: ");
}

Result<Pod> Client::GetOnePodFromSelector(const std::string& selector) const {
  auto pods = [&]() -> Result<std::vector<Pod>> {
    auto list = KubeClient.List(kube::kPods.In(Namespace), internal::SelectLabels(selector));
    if (!list) return std::unexpected(list.error());
    return ItemsOf<Pod>(*list);
  };
  return ExactlyOne(pods(), selector,
                    "unable to get Pod for the selector: ", "no Pod was found for the selector: ",
                    "multiple Pods exist for the selector: ");
}

Result<std::vector<std::string>> Client::GetDeploymentConfigLabelValues(
    const std::string& label, const std::string& selector) const {
  auto list = KubeClient.List(kDeploymentConfigs.In(Namespace), internal::SelectLabels(selector));
  if (!list) return WrapFail(list.error(), "unable to list DeploymentConfigs");
  return SortedLabelValues(*list, label);
}

}  // namespace zevo::hvclient
