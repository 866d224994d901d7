// Whether experimental mode is on: the preference `Experimental`, or the
// environment variable ZEVO_EXPERIMENTAL being exactly "true". Either one
// suffices. The preference file is read afresh on every call.
#pragma once

#include <string_view>

namespace zevo::experimental {

inline constexpr std::string_view EnvExperimental = "ZEVO_EXPERIMENTAL";

// An unreadable preference file prints an error line and counts as "off".
bool IsExperimentalModeEnabled();

// The same answer for the command constructors, which ask while the command
// tree is built: an unreadable preference file counts as "off" silently, as
// the entry point reports it once the tree is built (and `-h` never needs it).
bool IsExperimentalModeEnabledForCommandTree();

// While one is alive on a thread, IsExperimentalModeEnabledForCommandTree()
// reads the preference file once there and gives every later constructor the
// same answer: the whole tree is built from one reading, instead of one per
// command that asks. Nested scopes share the outermost one's reading.
class CommandTreeReading {
 public:
  CommandTreeReading();
  ~CommandTreeReading();
  CommandTreeReading(const CommandTreeReading&) = delete;
  CommandTreeReading& operator=(const CommandTreeReading&) = delete;
};

}  // namespace zevo::experimental
