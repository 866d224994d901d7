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

// Go's time.Duration text, such as "4m0s", "1.5s", "300ms".
std::string DurationText(std::chrono::milliseconds duration);

}  // namespace zevo::kclient
