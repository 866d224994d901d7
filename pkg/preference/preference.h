// The global preferences: `preference.yaml` in the directory `.zevo` of the
// user's home directory. Read afresh by every reader, so a change is seen by
// the next one in the same process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace zevo::config {
// The settings file's reader and writer (pkg/config/settings_file.h).
class YamlNode;
class YamlDecoder;
class YamlValue;
}  // namespace zevo::config

namespace zevo::preference {

inline constexpr std::string_view kPreferenceKind = "Preference";
inline constexpr std::string_view kPreferenceAPIVersion = "zevo.halvoreen.io/v1alpha1";

// Defaults of the settings when absent.
inline constexpr int64_t DefaultTimeout = 1;
inline constexpr int64_t DefaultPushTimeout = 240;
inline constexpr std::string_view KubePushTarget = "kube";
inline constexpr std::string_view DockerPushTarget = "docker";

// Parameter names.
inline constexpr std::string_view UpdateNotificationSetting = "UpdateNotification";
inline constexpr std::string_view NamePrefixSetting = "NamePrefix";
inline constexpr std::string_view TimeoutSetting = "Timeout";
inline constexpr std::string_view PushTimeoutSetting = "PushTimeout";
inline constexpr std::string_view ExperimentalSetting = "Experimental";
inline constexpr std::string_view PushTargetSetting = "PushTarget";

// The settings, in file order; each one optional.
struct ZevoSettings {
  std::optional<bool> UpdateNotification;
  std::optional<std::string> NamePrefix;
  std::optional<int64_t> Timeout;      // seconds
  std::optional<int64_t> PushTimeout;  // seconds
  std::optional<bool> Experimental;
  std::optional<std::string> PushTarget;
  bool operator==(const ZevoSettings&) const = default;
};

// The document: kind, apiversion, ZevoSettings.
class Preference {
 public:
  Preference();

  // Reading and writing the document, through the field tables of
  // preference.cpp.
  Status Decode(const config::YamlNode& node, const config::YamlDecoder& decoder);
  config::YamlValue Encode() const;

  std::string Kind;
  std::string APIVersion;
  ZevoSettings zevoSettings;
};

class PreferenceInfo : public Preference {
 public:
  // Reads the preference file: $GLOBALZEVOCONFIG when set; else
  // $CUSTOM_HOMEDIR (as it was when the program started) or the user's home
  // directory from the user database, joined with ".zevo/preference.yaml".
  // A missing file gives every default; an unreadable one is an error.
  static Result<PreferenceInfo> NewPreferenceInfo();
  static Result<PreferenceInfo> New() { return NewPreferenceInfo(); }

  const std::string& Filename() const { return Filename_; }

  bool GetUpdateNotification() const;  // default true
  std::string GetNamePrefix() const;   // default ""
  int64_t GetTimeout() const;          // default 1
  int64_t GetPushTimeout() const;      // default 240
  bool GetExperimental() const;        // default false
  std::string GetPushTarget() const;   // default "kube"

  // Validates and stores one setting (name in any letter case), then writes
  // the file; on a refused value nothing changes.
  Status SetConfiguration(std::string_view parameter, std::string_view value);
  // Makes one setting absent and writes the file.
  Status DeleteConfiguration(std::string_view parameter);
  // Whether the setting is present in the file.
  bool IsSet(std::string_view parameter) const;

 private:
  PreferenceInfo() = default;
  std::string Filename_;
};

// The six parameter names in ascending byte order.
std::vector<std::string> GetSupportedParameters();
// The parameters with their descriptions, for help texts.
std::string FormatSupportedParameters();

}  // namespace zevo::preference
