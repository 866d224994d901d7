/*
 * Combines the stored preference and the environment variable into one answer, and lets the
 * constructors of one command tree share it through a per-thread cache held while any scope object
 * is alive.
 */
#include "pkg/experimental/experimental.h"

#include <cstdlib>
#include <optional>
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
  // getenv needs a terminated string, which a string_view does not promise; hence the copy.
  const char* env = std::getenv(std::string(EnvExperimental).c_str());
  return preferred || (env != nullptr && std::string_view(env) == "true");
}

// The reading shared by the constructors of one tree.
struct TreeReading {
  int scopes = 0;
  std::optional<bool> enabled;
};
thread_local TreeReading g_tree_reading;

}  // namespace

bool IsExperimentalModeEnabled() { return Enabled(true); }

bool IsExperimentalModeEnabledForCommandTree() {
  if (g_tree_reading.scopes == 0) return Enabled(false);
  // Filled by the first question, not on entering the scope, so a scope in which nobody asks reads
  // no file.
  if (!g_tree_reading.enabled) g_tree_reading.enabled = Enabled(false);
  return *g_tree_reading.enabled;
}

CommandTreeReading::CommandTreeReading() { ++g_tree_reading.scopes; }

CommandTreeReading::~CommandTreeReading() {
  if (--g_tree_reading.scopes == 0) g_tree_reading.enabled.reset();
}

}  // namespace zevo::experimental
