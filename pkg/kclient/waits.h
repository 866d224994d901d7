// How the Deployment rollout wait and the pod wait judge each object their
// watch delivers. Kept apart from the watch itself so that every branch can be
// tested on plain documents.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace zevo::kclient {

// The verdict on one watched object.
enum class WaitVerdict {
  kKeepWaiting,  // go on with the next event
  kDone,         // the object is what the wait waited for
  kFailed,       // the wait ends with `error`
};

struct WaitStep {
  WaitVerdict verdict = WaitVerdict::kKeepWaiting;
  Error error;  // set for kFailed
};

// One Deployment from the rollout watch: done when the current generation is
// observed and every wanted replica is updated and available; failed when its
// "Progressing" condition says "ProgressDeadlineExceeded". Logs the progress
// lines at level 4.
WaitStep JudgeDeploymentRollout(const nlohmann::json& deployment);

// One pod from the pod watch: done in `desired_phase`, failed in "Failed" or
// "Unknown", else keep waiting. Logs the phase at level 4.
WaitStep JudgePodPhase(const nlohmann::json& pod, std::string_view desired_phase);

// One event of the rollout watch of Deployment `name`: an "ERROR" event or an
// object that is not a Deployment fails the wait, and so does a "DELETED"
// Deployment (it will never roll out); "BOOKMARK" events are passed over;
// anything else goes to JudgeDeploymentRollout.
WaitStep JudgeDeploymentEvent(std::string_view type, const nlohmann::json& object,
                              std::string_view name);

// One event of the pod watch: an "ERROR" event or an object that is not a pod
// fails the wait; a "DELETED" pod is passed over (it is no pod to hand back,
// whatever its last phase), as are "BOOKMARK" events; anything else goes to
// JudgePodPhase.
WaitStep JudgePodEvent(std::string_view type, const nlohmann::json& object,
                       std::string_view desired_phase);

}  // namespace zevo::kclient
