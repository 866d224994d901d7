#include "pkg/kclient/kclient.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <utility>

#include "lib/klog/klog.h"
#include "pkg/kclient/waits.h"
#include "pkg/log/log.h"
#include "pkg/util/util.h"

namespace zevo::kclient {

using nlohmann::json;

namespace {

std::string MetaName(const json& object_meta) {
  if (!object_meta.is_object()) return "";
  auto name = object_meta.find("name");
  return name != object_meta.end() && name->is_string() ? name->get<std::string>() : "";
}

std::string TemplateName(const json& deployment_spec) {
  if (auto tmpl = deployment_spec.find("template"); tmpl != deployment_spec.end()) {
    if (auto meta = tmpl->find("metadata"); meta != tmpl->end()) return MetaName(*meta);
  }
  return "";
}

std::vector<json> Items(const json& list) {
  std::vector<json> items;
  if (auto it = list.find("items"); it != list.end() && it->is_array()) {
    items.assign(it->begin(), it->end());
  }
  return items;
}

// The outcome of a wait: the first object judged done, or the error.
template <class Judge>
Result<json> WaitOnWatch(kube::Watcher& watcher, std::chrono::milliseconds bound, Judge judge,
                         const std::function<Error()>& timeout_error) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (true) {
    std::optional<kube::WatchEvent> event = watcher.Next(deadline);
    if (!event) {
      if (!watcher.Ended()) return Fail(timeout_error());
      Error closed("watch channel was closed");
      if (auto why = watcher.EndError()) return Fail(why->Wrap(closed.Message()));
      return Fail(closed);
    }
    Result<bool> done = judge(*event);
    if (!done) return Fail(done.error());
    if (*done) return std::move(event->object);
  }
}

}  // namespace

const Error& ErrNoSuchOperator() {
  static const Error kError(ErrorKind::kNotFound, "Could not find specified operator");
  return kError;
}

Client::Client(kube::Client kube_client, kube::ClientConfig config, kube::RestConfig rest,
               std::string ns)
    : KubeClient(kube_client),
      KubeConfig(std::move(config)),
      KubeClientConfig(std::move(rest)),
      Namespace(std::move(ns)),
      OperatorClient(kube_client),
      DynamicClient(kube_client) {}

Result<Client> Client::New() { return NewForConfig(kube::ClientConfig::Default()); }

Result<Client> Client::NewForConfig(kube::ClientConfig config) {
  Result<kube::RestConfig> rest = config.ClientRestConfig();
  if (!rest) {
    return WrapFail(rest.error(),
                    "\nPlease ensure you have an active kubernetes context to your cluster. \n"
                    "Consult your Kubernetes distribution's documentation for more details\n");
  }
  Result<kube::Client> kube_client = kube::Client::New(*rest);
  if (!kube_client) return Fail(kube_client.error());
  Result<std::string> ns = config.Namespace();
  if (!ns) return Fail(ns.error());
  return Client(std::move(*kube_client), std::move(config), std::move(*rest), std::move(*ns));
}

void Client::SetWaitTimeoutsForTesting(std::chrono::milliseconds rollout,
                                       std::chrono::milliseconds pod) {
  rollout_timeout_ = rollout;
  pod_timeout_ = pod;
}

// ---- Deployments

Result<json> Client::GetDeploymentByName(const std::string& name) const {
  // Without a name the request would read the whole collection.
  if (name.empty()) return Fail("resource name may not be empty");
  return KubeClient.Get(kube::kDeployments.Named(Namespace, name));
}

Result<json> Client::WaitForDeploymentRollout(const std::string& name) const {
  klog::Infof(4, "Waiting for {} deployment rollout", name);
  std::unique_ptr<log::Status> progress = log::Spinner("Waiting for component to start");
  struct EndAsFailed {
    log::Status& progress;
    ~EndAsFailed() { progress.End(false); }
  } end_as_failed{*progress};

  std::stop_source stop;
  Result<kube::Watcher> watcher =
      KubeClient.Watch(kube::kDeployments.In(Namespace), SelectName(name), stop.get_token());
  if (!watcher) return WrapFail(watcher.error(), "unable to watch deployment");

  auto judge = [&](const kube::WatchEvent& event) -> Result<bool> {
    WaitStep step = JudgeDeploymentEvent(event.type, event.object, name);
    if (step.verdict == WaitVerdict::kFailed) return Fail(step.error);
    if (step.verdict == WaitVerdict::kDone) progress->End(true);
    return step.verdict == WaitVerdict::kDone;
  };

  Result<json> result = WaitOnWatch(*watcher, rollout_timeout_, judge, [&] {
    return Errorf("timeout while waiting for {} deployment roll out", name);
  });
  watcher->Stop();
  return result;
}

Result<json> Client::CreateDeployment(const json& deployment_spec) const {
  Result<json> created =
      KubeClient.Create(kube::kDeployments.In(Namespace), DeploymentFromSpec(deployment_spec));
  if (!created) {
    return WrapFail(created.error(),
                    fmt::format("unable to create Deployment {}", TemplateName(deployment_spec)));
  }
  return created;
}

Result<json> Client::UpdateDeployment(const json& deployment_spec) const {
  std::string name = TemplateName(deployment_spec);
  Result<json> updated = KubeClient.Update(kube::kDeployments.Named(Namespace, name),
                                           DeploymentFromSpec(deployment_spec));
  if (!updated) {
    return WrapFail(updated.error(), fmt::format("unable to update Deployment {}", name));
  }
  return updated;
}

Status Client::DeleteDeployment(const Labels& labels) const {
  // An empty selector would select every Deployment of the namespace.
  std::string selector = util::ConvertLabelsToSelector(labels);
  if (labels.empty() || selector.empty()) return Fail("labels for deletion are empty");
  for (const auto& [key, value] : labels) {
    if (!IsLabelKey(key) || !IsLabelName(value, true)) {
      return Failf("invalid label {}={} for deletion", gofmt::Quote(key), gofmt::Quote(value));
    }
  }
  klog::Infof(4, "Selectors used for deletion: {}", selector);
  klog::Infof(4, "Deleting Deployment");
  return KubeClient.DeleteCollection(kube::kDeployments.In(Namespace), SelectLabels(selector));
}

// ---- Services

Result<json> Client::CreateService(const json& object_meta, const json& service_spec) const {
  json service{
      {"apiVersion", "v1"}, {"kind", "Service"}, {"metadata", object_meta}, {"spec", service_spec}};
  Result<json> created = KubeClient.Create(kube::kServices.In(Namespace), service);
  if (!created) {
    return WrapFail(created.error(),
                    fmt::format("unable to create Service for {}", MetaName(object_meta)));
  }
  return created;
}

Result<json> Client::UpdateService(const json& object_meta, const json& service_spec) const {
  json service{
      {"apiVersion", "v1"}, {"kind", "Service"}, {"metadata", object_meta}, {"spec", service_spec}};
  std::string name = MetaName(object_meta);
  Result<json> updated = KubeClient.Update(kube::kServices.Named(Namespace, name), service);
  if (!updated) {
    return WrapFail(updated.error(), fmt::format("unable to update Service for {}", name));
  }
  return updated;
}

// ---- Pods

Result<json> Client::WaitAndGetPod(const kube::ListOptions& options, std::string_view desired_phase,
                                   std::string_view wait_message, bool hide_spinner) const {
  klog::Infof(4, "Waiting for {} pod", options.label_selector);
  std::unique_ptr<log::Status> progress;
  if (!hide_spinner) progress = log::Spinner(std::string(wait_message));
  struct EndAsFailed {
    log::Status* progress;
    ~EndAsFailed() {
      if (progress != nullptr) progress->End(false);
    }
  } end_as_failed{progress.get()};

  std::stop_source stop;
  Result<kube::Watcher> watcher =
      KubeClient.Watch(kube::kPods.In(Namespace), options, stop.get_token());
  if (!watcher) return WrapFail(watcher.error(), "unable to watch pod");

  auto judge = [&](const kube::WatchEvent& event) -> Result<bool> {
    WaitStep step = JudgePodEvent(event.type, event.object, desired_phase);
    if (step.verdict == WaitVerdict::kFailed) return Fail(step.error);
    if (step.verdict == WaitVerdict::kDone && progress) progress->End(true);
    return step.verdict == WaitVerdict::kDone;
  };

  Result<json> result = WaitOnWatch(*watcher, pod_timeout_, judge, [&] {
    return Errorf("waited {} but couldn't find running pod matching selector: '{}'",
                  gofmt::Duration(pod_timeout_), options.label_selector);
  });
  watcher->Stop();
  return result;
}

Status Client::ExecCMDInContainer(const ComponentInfo& info,
                                  const std::vector<std::string>& command, stream::Writer* out,
                                  stream::Writer* err, stream::Reader* in, bool tty) {
  kube::ExecOptions options;
  options.command = command;
  options.container = info.ContainerName;  // empty: the cluster chooses
  options.tty = tty;
  kube::ExecStreams streams;
  streams.in = in;
  streams.out = out;
  streams.err = err;
  // The client's own connection: its credentials (an exec plugin's token)
  // are fetched once for the client's lifetime, not once per command.
  Status streamed = KubeClient.Exec(kube::kPods.Named(Namespace, info.PodName), options, streams);
  if (!streamed) return WrapFail(streamed.error(), "error while streaming command");
  return {};
}

Status Client::ExtractProjectToComponent(const ComponentInfo& info, const std::string& target_path,
                                         stream::Reader& tar) {
  return sync::ExtractWithTarCommand(*this, info, target_path, tar);
}

// ---- Claims

Result<json> Client::CreatePVC(const json& object_meta, const json& claim_spec) const {
  json claim{{"apiVersion", "v1"},
             {"kind", "PersistentVolumeClaim"},
             {"metadata", object_meta},
             {"spec", claim_spec}};
  Result<json> created = KubeClient.Create(kube::kPersistentVolumeClaims.In(Namespace), claim);
  if (!created) return WrapFail(created.error(), "unable to create PVC");
  return created;
}

Result<std::vector<json>> Client::GetPVCsFromSelector(const std::string& selector) const {
  Result<json> list =
      KubeClient.List(kube::kPersistentVolumeClaims.In(Namespace), SelectLabels(selector));
  if (!list) {
    return WrapFail(list.error(), fmt::format("unable to get PVCs for selector: {}", selector));
  }
  return Items(*list);
}

}  // namespace zevo::kclient
