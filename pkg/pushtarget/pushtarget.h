// Where devfile components are pushed: the environment variable
// ZEVO_PUSH_TARGET when it is set and non-empty, else the preference
// `PushTarget` (default "kube"). The preference file is read afresh on every
// call.
#pragma once

#include <string_view>

namespace zevo::pushtarget {

inline constexpr std::string_view EnvPushTarget = "ZEVO_PUSH_TARGET";

// True for the Docker engine. A variable other than "docker" or "kube", or
// an unreadable preference file, logs an error diagnostic and gives false.
bool IsPushTargetDocker();

}  // namespace zevo::pushtarget
