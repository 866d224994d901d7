#include "pkg/preference/preference.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "lib/klog/klog.h"
#include "pkg/config/field_table.h"
#include "pkg/testingutil/filesystem/filesystem.h"

namespace zevo::preference {
namespace {

// Read once, when the program starts.
const std::string kCustomHomeDir = [] {
  const char* v = std::getenv("CUSTOM_HOMEDIR");
  return std::string(v != nullptr ? v : "");
}();

Result<std::string> HomeDir() {
  const uid_t uid = ::getuid();
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  int err = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
  if (err != 0) return Failf("user: lookup userid {}: {}", uid, std::strerror(err));
  if (found == nullptr) return Failf("user: unknown userid {}", uid);
  return std::string(pw.pw_dir);
}

Result<std::string> GetPreferenceFile() {
  if (const char* env = std::getenv("GLOBALZEVOCONFIG")) return std::string(env);
  if (!kCustomHomeDir.empty()) {
    return testingutil::filesystem::CleanPath(kCustomHomeDir + "/.zevo/preference.yaml");
  }
  auto home = HomeDir();
  if (!home) return std::unexpected(home.error());
  return testingutil::filesystem::CleanPath(*home + "/.zevo/preference.yaml");
}

using config::FieldTable;
using config::Omit;
using config::Stored;
using ZS = ZevoSettings;
using Setter = std::function<Status(ZS&, std::string_view, const std::string_view&)>;

Error Refused(const Error& cause, std::string_view parameter, std::string_view value) {
  return cause.Wrap(fmt::format("unable to set {} to {}", parameter, value));
}

template <auto Member>
Setter Flag() {
  return [](ZS& s, std::string_view parameter, const std::string_view& value) -> Status {
    auto flag = config::ParseBool(config::ToLower(value));
    if (!flag) return std::unexpected(Refused(flag.error(), parameter, value));
    s.*Member = *flag;
    return {};
  };
}

template <auto Member>
Setter Seconds() {
  return [](ZS& s, std::string_view parameter, const std::string_view& value) -> Status {
    auto n = config::ParseInt(value);
    if (!n) return std::unexpected(Refused(n.error(), parameter, value));
    if (*n < 0) return Fail("cannot set timeout to less than 0");
    s.*Member = *n;
    return {};
  };
}

// The settings in file order; every one is a parameter.
const FieldTable<ZS>& SettingsFields() {
  static const std::string kTimeoutDescription = fmt::format(
      "Timeout (in seconds) for Halvoreen server connection check (Default: {})", DefaultTimeout);
  static const std::string kPushTimeoutDescription =
      fmt::format("PushTimeout (in seconds) for waiting for a Pod to come up (Default: {})",
                  DefaultPushTimeout);
  static const FieldTable<ZS> kTable(
      "ZevoSettings",
      {
          {.name = "UpdateNotification",
           .value = Stored<&ZS::UpdateNotification>(),
           .description = "Flag to control if an update notification is shown or not (Default: "
                          "true)",
           .set = Flag<&ZS::UpdateNotification>()},
          {.name = "NamePrefix",
           .value = Stored<&ZS::NamePrefix>(),
           .description =
               "Use this value to set a default name prefix (Default: current directory name)",
           .set = [](ZS& s, std::string_view, const std::string_view& value) -> Status {
             s.NamePrefix = std::string(value);
             return {};
           }},
          {.name = "Timeout",
           .value = Stored<&ZS::Timeout>(),
           .description = kTimeoutDescription,
           .set = Seconds<&ZS::Timeout>()},
          {.name = "PushTimeout",
           .value = Stored<&ZS::PushTimeout>(),
           .description = kPushTimeoutDescription,
           .set = Seconds<&ZS::PushTimeout>()},
          {.name = "Experimental",
           .value = Stored<&ZS::Experimental>(),
           .description =
               "Set this value to true to expose features in development/experimental mode",
           .set = Flag<&ZS::Experimental>()},
          {.name = "PushTarget",
           .value = Stored<&ZS::PushTarget>(),
           .description = "Set this value to 'kube' or 'docker' to tell zevo where to push "
                          "applications to. (Default: kube)",
           .set = [](ZS& s, std::string_view, const std::string_view& value) -> Status {
             std::string target = config::ToLower(value);
             if (target != DockerPushTarget && target != KubePushTarget) {
               return Failf("cannot set pushtarget to values other than '{}' or '{}'",
                            DockerPushTarget, KubePushTarget);
             }
             s.PushTarget = target;
             return {};
           }},
      });
  return kTable;
}

const FieldTable<Preference>& DocumentFields() {
  static const FieldTable<Preference> kTable(
      "Preference",
      {
          {.name = "kind", .value = Stored<&Preference::Kind>(Omit::kNever)},
          {.name = "apiversion", .value = Stored<&Preference::APIVersion>(Omit::kNever)},
          {.name = "ZevoSettings",
           .value = config::StoredRecord<&Preference::zevoSettings>(SettingsFields())},
      });
  return kTable;
}

}  // namespace

Preference::Preference()
    : Kind(std::string(kPreferenceKind)), APIVersion(std::string(kPreferenceAPIVersion)) {}

Status Preference::Decode(const config::YamlNode& node, const config::YamlDecoder& decoder) {
  return DocumentFields().Decode(*this, node, decoder);
}

config::YamlValue Preference::Encode() const { return DocumentFields().Encode(*this); }

Result<PreferenceInfo> PreferenceInfo::NewPreferenceInfo() {
  auto path = GetPreferenceFile();
  klog::Infof(4, "The path for preference file is {}", path ? *path : std::string());
  if (!path) return WrapFail(path.error(), "unable to get zevo preference file");
  PreferenceInfo info;
  info.Filename_ = *path;
  struct stat st {};
  if (::stat(info.Filename_.c_str(), &st) != 0 && errno == ENOENT) return info;
  Preference doc;
  if (auto s = config::GetFromFile(doc, info.Filename_); !s) return std::unexpected(s.error());
  static_cast<Preference&>(info) = doc;
  return info;
}

bool PreferenceInfo::GetUpdateNotification() const {
  return zevoSettings.UpdateNotification.value_or(true);
}
std::string PreferenceInfo::GetNamePrefix() const { return zevoSettings.NamePrefix.value_or(""); }
int64_t PreferenceInfo::GetTimeout() const { return zevoSettings.Timeout.value_or(DefaultTimeout); }
int64_t PreferenceInfo::GetPushTimeout() const {
  return zevoSettings.PushTimeout.value_or(DefaultPushTimeout);
}
bool PreferenceInfo::GetExperimental() const { return zevoSettings.Experimental.value_or(false); }
std::string PreferenceInfo::GetPushTarget() const {
  return zevoSettings.PushTarget.value_or(std::string(KubePushTarget));
}

Status PreferenceInfo::SetConfiguration(std::string_view parameter, std::string_view value) {
  const auto* row = SettingsFields().Parameter(config::ToLower(parameter));
  if (row == nullptr) {
    return Failf("unknown parameter :'{}' is not a parameter in zevo preference", parameter);
  }
  if (auto s = row->set(zevoSettings, parameter, value); !s) return s;
  if (auto w = config::WriteToFile(static_cast<const Preference&>(*this), Filename_); !w) {
    return WrapFail(w.error(), fmt::format("unable to set {}", parameter));
  }
  return {};
}

Status PreferenceInfo::DeleteConfiguration(std::string_view parameter) {
  const std::string p = config::ToLower(parameter);
  if (SettingsFields().Parameter(p) == nullptr) {
    return Failf("unknown parameter :'{}' is not a parameter in the zevo preference", parameter);
  }
  if (auto d = SettingsFields().Clear(zevoSettings, p); !d) return d;
  if (auto w = config::WriteToFile(static_cast<const Preference&>(*this), Filename_); !w) {
    return WrapFail(w.error(), fmt::format("unable to set {}", parameter));
  }
  return {};
}

bool PreferenceInfo::IsSet(std::string_view parameter) const {
  return SettingsFields().IsSet(zevoSettings, parameter);
}

std::vector<std::string> GetSupportedParameters() { return SettingsFields().ParameterNames(); }

std::string FormatSupportedParameters() {
  return SettingsFields().FormatParameters("Available Parameters");
}

}  // namespace zevo::preference
