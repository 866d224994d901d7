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
#include "pkg/testingutil/filesystem/filesystem.h"

namespace zevo::preference {
namespace {

using config::YamlValue;

// Read once, when the program starts.
const std::string kCustomHomeDir = [] {
  const char* v = std::getenv("CUSTOM_HOMEDIR");
  return std::string(v != nullptr ? v : "");
}();

const std::map<std::string, std::string>& SupportedParameterDescriptions() {
  static const std::map<std::string, std::string> kTable = {
      {"Experimental",
       "Set this value to true to expose features in development/experimental mode"},
      {"NamePrefix",
       "Use this value to set a default name prefix (Default: current directory name)"},
      {"PushTarget",
       "Set this value to 'kube' or 'docker' to tell zevo where to push applications "
       "to. (Default: kube)"},
      {"PushTimeout", fmt::format("PushTimeout (in seconds) for waiting for a Pod to come up "
                                  "(Default: {})",
                                  DefaultPushTimeout)},
      {"Timeout", fmt::format("Timeout (in seconds) for Halvoreen server connection check "
                              "(Default: {})",
                              DefaultTimeout)},
      {"UpdateNotification",
       "Flag to control if an update notification is shown or not (Default: "
       "true)"},
  };
  return kTable;
}

const std::set<std::string>& LowerCaseParameters() {
  static const std::set<std::string> kSet =
      config::GetLowerCaseParameters(GetSupportedParameters());
  return kSet;
}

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

template <auto Member>
config::Field<ZevoSettings> OptionalField(std::string_view name) {
  return {name, [](const ZevoSettings& s) { return (s.*Member).has_value(); },
          [](ZevoSettings& s) { (s.*Member).reset(); }};
}

}  // namespace

std::span<const config::Field<ZevoSettings>> ZevoSettings::Fields() {
  using ZS = ZevoSettings;
  static const std::vector<config::Field<ZS>> kFields = {
      OptionalField<&ZS::UpdateNotification>("UpdateNotification"),
      OptionalField<&ZS::NamePrefix>("NamePrefix"),
      OptionalField<&ZS::Timeout>("Timeout"),
      OptionalField<&ZS::PushTimeout>("PushTimeout"),
      OptionalField<&ZS::Experimental>("Experimental"),
      OptionalField<&ZS::PushTarget>("PushTarget"),
  };
  return kFields;
}

Status ZevoSettings::Decode(const YAML::Node& node, const config::YamlDecoder& d) {
  return d.Mapping(node, "ZevoSettings", [&](const std::string& key, const YAML::Node& v) {
    if (key == "UpdateNotification") return d.Bool(v, UpdateNotification);
    if (key == "NamePrefix") return d.Text(v, NamePrefix);
    if (key == "Timeout") return d.Int(v, Timeout);
    if (key == "PushTimeout") return d.Int(v, PushTimeout);
    if (key == "Experimental") return d.Bool(v, Experimental);
    if (key == "PushTarget") return d.Text(v, PushTarget);
    return Status{};
  });
}

YamlValue ZevoSettings::Encode() const {
  YamlValue m = YamlValue::Map();
  if (UpdateNotification) m.Add("UpdateNotification", YamlValue::Bool(*UpdateNotification));
  if (NamePrefix) m.Add("NamePrefix", YamlValue::Text(*NamePrefix));
  if (Timeout) m.Add("Timeout", YamlValue::Int(*Timeout));
  if (PushTimeout) m.Add("PushTimeout", YamlValue::Int(*PushTimeout));
  if (Experimental) m.Add("Experimental", YamlValue::Bool(*Experimental));
  if (PushTarget) m.Add("PushTarget", YamlValue::Text(*PushTarget));
  return m;
}

Preference::Preference()
    : Kind(std::string(kPreferenceKind)), APIVersion(std::string(kPreferenceAPIVersion)) {}

Status Preference::Decode(const YAML::Node& node, const config::YamlDecoder& d) {
  return d.Mapping(node, "Preference", [&](const std::string& key, const YAML::Node& v) {
    if (key == "kind") return d.Text(v, Kind);
    if (key == "apiversion") return d.Text(v, APIVersion);
    if (key == "ZevoSettings") {
      zevoSettings = ZevoSettings{};
      return zevoSettings.Decode(v, d);
    }
    return Status{};
  });
}

YamlValue Preference::Encode() const {
  YamlValue doc = YamlValue::Map();
  doc.Add("kind", YamlValue::Text(Kind));
  doc.Add("apiversion", YamlValue::Text(APIVersion));
  YamlValue settings = zevoSettings.Encode();
  if (!settings.Empty()) doc.Add("ZevoSettings", std::move(settings));
  return doc;
}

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
  const std::string p = config::ToLower(parameter);
  if (!LowerCaseParameters().contains(p)) {
    return Failf("unknown parameter :'{}' is not a parameter in zevo preference", parameter);
  }
  auto refused = [&](const Error& cause) {
    return WrapFail(cause, fmt::format("unable to set {} to {}", parameter, value));
  };
  ZevoSettings& s = zevoSettings;
  if (p == "timeout" || p == "pushtimeout") {
    auto n = config::ParseInt(value);
    if (!n) return refused(n.error());
    if (*n < 0) return Fail("cannot set timeout to less than 0");
    (p == "timeout" ? s.Timeout : s.PushTimeout) = *n;
  } else if (p == "nameprefix") {
    s.NamePrefix = std::string(value);
  } else if (p == "pushtarget") {
    std::string target = config::ToLower(value);
    if (target != DockerPushTarget && target != KubePushTarget) {
      return Failf("cannot set pushtarget to values other than '{}' or '{}'", DockerPushTarget,
                   KubePushTarget);
    }
    s.PushTarget = target;
  } else {
    auto flag = config::ParseBool(config::ToLower(value));
    if (!flag) return refused(flag.error());
    (p == "experimental" ? s.Experimental : s.UpdateNotification) = *flag;
  }
  if (auto w = config::WriteToFile(static_cast<const Preference&>(*this), Filename_); !w) {
    return WrapFail(w.error(), fmt::format("unable to set {}", parameter));
  }
  return {};
}

Status PreferenceInfo::DeleteConfiguration(std::string_view parameter) {
  const std::string p = config::ToLower(parameter);
  if (!LowerCaseParameters().contains(p)) {
    return Failf("unknown parameter :'{}' is not a parameter in the zevo preference", parameter);
  }
  if (auto d = config::DeleteConfiguration(zevoSettings, ZevoSettings::Fields(), p); !d) return d;
  if (auto w = config::WriteToFile(static_cast<const Preference&>(*this), Filename_); !w) {
    return WrapFail(w.error(), fmt::format("unable to set {}", parameter));
  }
  return {};
}

bool PreferenceInfo::IsSet(std::string_view parameter) const {
  return config::IsSet(zevoSettings, ZevoSettings::Fields(), parameter);
}

std::vector<std::string> GetSupportedParameters() {
  return config::ParameterNames(SupportedParameterDescriptions());
}

std::string FormatSupportedParameters() {
  return config::FormatParameters("Available Parameters", SupportedParameterDescriptions());
}

}  // namespace zevo::preference
