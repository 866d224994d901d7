#include "pkg/kclient/waits.h"

#include "lib/klog/klog.h"
#include "lib/kube/client.h"

namespace zevo::kclient {

using nlohmann::json;

namespace {

long long IntField(const json& object, std::string_view field) {
  auto it = object.find(field);
  if (it == object.end() || !it->is_number_integer()) return 0;
  return it->get<long long>();
}

const json& Field(const json& object, std::string_view field) {
  static const json kEmpty = json::object();
  if (!object.is_object()) return kEmpty;
  auto it = object.find(field);
  return it == object.end() ? kEmpty : *it;
}

std::string TextField(const json& object, std::string_view field) {
  const json& value = Field(object, field);
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

WaitStep JudgeDeploymentRollout(const json& deployment) {
  WaitStep step;
  const json& meta = Field(deployment, "metadata");
  const json& spec = Field(deployment, "spec");
  const json& status = Field(deployment, "status");
  std::string name = TextField(meta, "name");

  if (IntField(meta, "generation") <= IntField(status, "observedGeneration")) {
    const json& conditions = Field(status, "conditions");
    if (conditions.is_array()) {
      for (const json& condition : conditions) {
        if (TextField(condition, "type") != "Progressing") continue;
        if (TextField(condition, "reason") == "ProgressDeadlineExceeded") {
          step.verdict = WaitVerdict::kFailed;
          step.error = Errorf("deployment {} exceeded its progress deadline", gofmt::Quote(name));
          klog::Infof(4, "Waiting for deployment spec update to be observed...\n");
          return step;
        }
        break;  // only the first "Progressing" condition counts
      }
    }
    long long updated = IntField(status, "updatedReplicas");
    long long replicas = IntField(status, "replicas");
    long long available = IntField(status, "availableReplicas");
    auto wanted = spec.find("replicas");
    bool has_wanted = wanted != spec.end() && wanted->is_number_integer();
    if (has_wanted && updated < wanted->get<long long>()) {
      klog::Infof(4,
                  "Waiting for deployment {} rollout to finish: {} out of {} new replicas have "
                  "been updated...\n",
                  gofmt::Quote(name), updated, wanted->get<long long>());
    } else if (replicas > updated) {
      klog::Infof(4,
                  "Waiting for deployment {} rollout to finish: {} old replicas are pending "
                  "termination...\n",
                  gofmt::Quote(name), replicas - updated);
    } else if (available < updated) {
      klog::Infof(4,
                  "Waiting for deployment {} rollout to finish: {} of {} updated replicas are "
                  "available...\n",
                  gofmt::Quote(name), available, updated);
    } else {
      klog::Infof(4, "Deployment {} successfully rolled out\n", gofmt::Quote(name));
      step.verdict = WaitVerdict::kDone;
    }
  }
  klog::Infof(4, "Waiting for deployment spec update to be observed...\n");
  return step;
}

WaitStep JudgePodPhase(const json& pod, std::string_view desired_phase) {
  WaitStep step;
  std::string name = TextField(Field(pod, "metadata"), "name");
  std::string phase = TextField(Field(pod, "status"), "phase");
  klog::Infof(4, "Status of {} pod is {}", name, phase);
  if (phase == desired_phase) {
    klog::Infof(4, "Pod {} is {}", name, phase);
    step.verdict = WaitVerdict::kDone;
  } else if (phase == "Failed" || phase == "Unknown") {
    step.verdict = WaitVerdict::kFailed;
    step.error = Errorf("pod {} status {}", name, phase);
  }
  return step;
}

namespace {

WaitStep Failed(Error error) {
  WaitStep step;
  step.verdict = WaitVerdict::kFailed;
  step.error = std::move(error);
  return step;
}

// Whether the event carries an object of `kind` (watches may leave the kind out).
bool IsKind(std::string_view type, const json& object, std::string_view kind) {
  return type != "ERROR" && object.is_object() && object.value("kind", std::string(kind)) == kind;
}

}  // namespace

WaitStep JudgeDeploymentEvent(std::string_view type, const json& object, std::string_view name) {
  if (type == "BOOKMARK") return {};
  if (!IsKind(type, object, "Deployment")) {
    Error error("watch event object is not a Deployment");
    return Failed(type == "ERROR" ? kube::StatusError(object).Wrap(error.Message()) : error);
  }
  if (type == "DELETED") {
    return Failed(
        Errorf("deployment {} was deleted while waiting for its rollout", gofmt::Quote(name)));
  }
  return JudgeDeploymentRollout(object);
}

WaitStep JudgePodEvent(std::string_view type, const json& object, std::string_view desired_phase) {
  if (type == "BOOKMARK") return {};
  if (!IsKind(type, object, "Pod")) {
    Error error("unable to convert event object to Pod");
    return Failed(type == "ERROR" ? kube::StatusError(object).Wrap(error.Message()) : error);
  }
  if (type == "DELETED") return {};
  return JudgePodPhase(object, desired_phase);
}

}  // namespace zevo::kclient
