#include "pkg/experimental/experimental.h"

#include <cstdlib>
#include <string>

#include "pkg/log/log.h"
#include "pkg/preference/preference.h"

namespace zevo::experimental {

namespace {

bool Enabled(bool report_read_failure) {
  bool preferred = false;
  auto prefs = preference::PreferenceInfo::NewPreferenceInfo();
  if (!prefs) {
    if (report_read_failure) {
      log::Errorf("failed to read zevo preferences config. err: '{}'\n", prefs.error().What());
    }
  } else {
    preferred = prefs->GetExperimental();
  }
  const char* env = std::getenv(std::string(EnvExperimental).c_str());
  return preferred || (env != nullptr && std::string_view(env) == "true");
}

}  // namespace

bool IsExperimentalModeEnabled() { return Enabled(true); }

bool IsExperimentalModeEnabledForCommandTree() { return Enabled(false); }

}  // namespace zevo::experimental
