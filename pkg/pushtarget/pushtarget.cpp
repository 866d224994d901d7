/*
 * Decides between the two push targets, with a non-empty environment variable settling the answer
 * before the preference file is read.
 */
#include "pkg/pushtarget/pushtarget.h"

#include <cstdlib>
#include <string>

#include "lib/klog/klog.h"
#include "pkg/preference/preference.h"

namespace zevo::pushtarget {

bool IsPushTargetDocker() {
  // The string copy supplies the terminating zero that getenv needs and lives until the call
  // returns.
  const char* env = std::getenv(std::string(EnvPushTarget).c_str());
  if (env != nullptr && *env != '\0') {
    std::string_view value = env;
    if (value == preference::DockerPushTarget) return true;
    if (value != preference::KubePushTarget) {
      // Matching is case-sensitive: "Docker" is logged here and gives false.
      klog::Errorf("{} is set to {}, which is neither '{}' nor '{}'; pushing to '{}'",
                   EnvPushTarget, gofmt::Quote(value), preference::DockerPushTarget,
                   preference::KubePushTarget, preference::KubePushTarget);
    }
    return false;
  }
  auto prefs = preference::PreferenceInfo::NewPreferenceInfo();
  if (!prefs) {
    klog::Errorf("failed to read zevo preferences config. err: '{}'\n", prefs.error().What());
    return false;
  }
  return prefs->GetPushTarget() == preference::DockerPushTarget;
}

}  // namespace zevo::pushtarget
