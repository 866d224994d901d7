#include "pkg/config/local_config.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "lib/base/strings.h"
#include "lib/klog/klog.h"

namespace zevo::config {
namespace {

namespace tfs = testingutil::filesystem;

using Descriptions = std::map<std::string, std::string>;

// Name -> description, in ascending byte order of the name.
const Descriptions& SupportedLocalParameterDescriptions() {
  static const Descriptions kTable = {
      {"Application", "Application is the name of application the component needs to be part of"},
      {"CPU", "The minimum and maximum CPU a component can consume"},
      {"DebugPort", "The port on which the debugger will listen on the component"},
      {"Ignore", "Consider the .zevoignore file for push and watch"},
      {"MaxCPU", "The maximum CPU a component can consume"},
      {"MaxMemory", "The maximum memory a component can consume"},
      {"Memory", "The minimum and maximum memory a component can consume"},
      {"MinCPU", "The minimum CPU a component can consume"},
      {"MinMemory", "The minimum memory a component is provided"},
      {"Name", "The name of the component"},
      {"Ports", "Ports to be opened in the component"},
      {"Project", "Project is the name of the project the component is part of"},
      {"Ref", "Git ref to use for creating component from git source"},
      {"SourceLocation", "The path indicates the location of binary file or git source"},
      {"SourceType", "Type of component source - git/binary/local"},
      {"Storage", "Storage of the component"},
      {"Type", "The type of component"},
      {"URL", "URL to access the component"},
  };
  return kTable;
}

const std::set<std::string>& LowerCaseLocalParameters() {
  static const std::set<std::string> kSet = GetLowerCaseParameters(GetLocallySupportedParameters());
  return kSet;
}

Error UnknownParameter(std::string_view parameter) {
  return Errorf("unknown parameter :'{}' is not a parameter in local zevo config", parameter);
}

Result<std::string> GetLocalConfigFile(const std::string& context_dir) {
  return ComponentSettingsPath("LOCALZEVOCONFIG", context_dir, ".zevo/config.yaml");
}

// The scheme of `text` read as a URL (lower case, "" when none), or an error
// when the text is no URL at all.
Result<std::string> UrlScheme(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return Fail("invalid control character in URL");
  }
  std::string scheme;
  std::string_view rest = text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail("missing protocol scheme");
      scheme = ToLower(text.substr(0, i));
      rest = text.substr(i + 1);
    }
    break;
  }
  // Percent escapes must be complete.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') continue;
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (i + 2 >= rest.size() || !hex(rest[i + 1]) || !hex(rest[i + 2])) {
      return Fail("invalid URL escape");
    }
  }
  if (scheme.empty()) {
    auto slash = rest.find('/');
    auto colon = rest.find(':');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      return Fail("first path segment in URL cannot contain colon");
    }
  }
  return scheme;
}

}  // namespace

// ---- EnvVarList ----

std::vector<std::string> EnvVarList::ToStringSlice() const {
  std::vector<std::string> out;
  for (const auto& e : *this) out.push_back(e.Name + "=" + e.Value);
  return out;
}

EnvVarList EnvVarList::Merge(const EnvVarList& other) const {
  EnvVarList out;
  std::map<std::string, std::size_t> at;
  auto add = [&](const EnvVar& e) {
    if (auto it = at.find(e.Name); it != at.end()) {
      out[it->second].Value = e.Value;
    } else {
      at[e.Name] = out.size();
      out.push_back(e);
    }
  };
  for (const auto& e : *this) add(e);
  for (const auto& e : other) add(e);
  return out;
}

// ---- ComponentSettings ----

namespace {

template <auto Member>
Field<ComponentSettings> OptionalField(std::string_view name) {
  return {name, [](const ComponentSettings& s) { return (s.*Member).has_value(); },
          [](ComponentSettings& s) { (s.*Member).reset(); }};
}

}  // namespace

std::span<const Field<ComponentSettings>> ComponentSettings::Fields() {
  using CS = ComponentSettings;
  static const std::vector<Field<CS>> kFields = {
      OptionalField<&CS::Type>("Type"),
      OptionalField<&CS::SourceLocation>("SourceLocation"),
      OptionalField<&CS::Ref>("Ref"),
      OptionalField<&CS::SourceType>("SourceType"),
      OptionalField<&CS::Ports>("Ports"),
      OptionalField<&CS::Application>("Application"),
      OptionalField<&CS::Project>("Project"),
      OptionalField<&CS::Name>("Name"),
      OptionalField<&CS::MinMemory>("MinMemory"),
      OptionalField<&CS::MaxMemory>("MaxMemory"),
      OptionalField<&CS::DebugPort>("DebugPort"),
      OptionalField<&CS::Storage>("Storage"),
      OptionalField<&CS::Ignore>("Ignore"),
      OptionalField<&CS::MinCPU>("MinCPU"),
      OptionalField<&CS::MaxCPU>("MaxCPU"),
      OptionalField<&CS::Envs>("Envs"),
      OptionalField<&CS::URL>("URL"),
  };
  return kFields;
}

Status ComponentSettings::Decode(const YAML::Node& node, const YamlDecoder& d) {
  return d.Mapping(node, "ComponentSettings", [&](const std::string& key, const YAML::Node& v) {
    if (key == "Type") return d.Text(v, Type);
    if (key == "SourceLocation") return d.Text(v, SourceLocation);
    if (key == "Ref") return d.Text(v, Ref);
    if (key == "SourceType") return d.Text(v, SourceType);
    if (key == "Ports") return d.Texts(v, Ports);
    if (key == "Application") return d.Text(v, Application);
    if (key == "Project") return d.Text(v, Project);
    if (key == "Name") return d.Text(v, Name);
    if (key == "MinMemory") return d.Text(v, MinMemory);
    if (key == "MaxMemory") return d.Text(v, MaxMemory);
    if (key == "DebugPort") return d.Int(v, DebugPort);
    if (key == "Ignore") return d.Bool(v, Ignore);
    if (key == "MinCPU") return d.Text(v, MinCPU);
    if (key == "MaxCPU") return d.Text(v, MaxCPU);
    if (key == "Storage") {
      return d.Seq<ComponentStorageSettings>(
          v, Storage, [&](const YAML::Node& n, ComponentStorageSettings& e) {
            return d.Mapping(n, "ComponentStorageSettings",
                             [&](const std::string& k, const YAML::Node& f) -> Status {
                               if (k == "Name") return d.Text(f, e.Name);
                               if (k == "Size") return d.Text(f, e.Size);
                               if (k == "Path") return d.Text(f, e.Path);
                               return {};
                             });
          });
    }
    if (key == "Envs") {
      std::optional<std::vector<EnvVar>> envs;
      auto s = d.Seq<EnvVar>(v, envs, [&](const YAML::Node& n, EnvVar& e) {
        return d.Mapping(n, "EnvVar", [&](const std::string& k, const YAML::Node& f) -> Status {
          if (k == "Name") return d.Text(f, e.Name);
          if (k == "Value") return d.Text(f, e.Value);
          return {};
        });
      });
      if (!s) return s;
      if (envs) {
        Envs = EnvVarList(envs->begin(), envs->end());
      } else {
        Envs.reset();
      }
      return Status{};
    }
    if (key == "Url") {
      return d.Seq<ConfigURL>(v, URL, [&](const YAML::Node& n, ConfigURL& e) {
        return d.Mapping(n, "ConfigURL", [&](const std::string& k, const YAML::Node& f) -> Status {
          if (k == "Name") return d.Text(f, e.Name);
          if (k == "Port") return d.Int(f, e.Port);
          if (k == "Secure") return d.Bool(f, e.Secure);
          return {};
        });
      });
    }
    return Status{};
  });
}

YamlValue ComponentSettings::Encode() const {
  YamlValue m = YamlValue::Map();
  auto text = [&](const char* key, const std::optional<std::string>& v) {
    if (v) m.Add(key, YamlValue::Text(*v));
  };
  text("Type", Type);
  text("SourceLocation", SourceLocation);
  text("Ref", Ref);
  text("SourceType", SourceType);
  if (Ports) {
    YamlValue seq = YamlValue::Seq();
    for (const auto& p : *Ports) seq.Push(YamlValue::Text(p));
    m.Add("Ports", std::move(seq));
  }
  text("Application", Application);
  text("Project", Project);
  text("Name", Name);
  text("MinMemory", MinMemory);
  text("MaxMemory", MaxMemory);
  if (DebugPort) m.Add("DebugPort", YamlValue::Int(*DebugPort));
  if (Storage) {
    YamlValue seq = YamlValue::Seq();
    for (const auto& s : *Storage) {
      YamlValue e = YamlValue::Map();
      if (!s.Name.empty()) e.Add("Name", YamlValue::Text(s.Name));
      if (!s.Size.empty()) e.Add("Size", YamlValue::Text(s.Size));
      if (!s.Path.empty()) e.Add("Path", YamlValue::Text(s.Path));
      seq.Push(std::move(e));
    }
    m.Add("Storage", std::move(seq));
  }
  if (Ignore) m.Add("Ignore", YamlValue::Bool(*Ignore));
  text("MinCPU", MinCPU);
  text("MaxCPU", MaxCPU);
  if (Envs && !Envs->empty()) {
    YamlValue seq = YamlValue::Seq();
    for (const auto& e : *Envs) {
      seq.Push(std::move(YamlValue::Map()
                             .Add("Name", YamlValue::Text(e.Name))
                             .Add("Value", YamlValue::Text(e.Value))));
    }
    m.Add("Envs", std::move(seq));
  }
  if (URL) {
    YamlValue seq = YamlValue::Seq();
    for (const auto& u : *URL) {
      YamlValue e = YamlValue::Map();
      if (!u.Name.empty()) e.Add("Name", YamlValue::Text(u.Name));
      if (u.Port != 0) e.Add("Port", YamlValue::Int(u.Port));
      if (u.Secure) e.Add("Secure", YamlValue::Bool(u.Secure));
      seq.Push(std::move(e));
    }
    m.Add("Url", std::move(seq));
  }
  return m;
}

// ---- LocalConfig ----

LocalConfig::LocalConfig()
    : typeMeta{std::string(kLocalConfigKind), std::string(kLocalConfigAPIVersion)} {}

std::string LocalConfig::GetType() const { return componentSettings.Type.value_or(""); }
std::string LocalConfig::GetSourceLocation() const {
  return componentSettings.SourceLocation.value_or("");
}
std::string LocalConfig::GetRef() const { return componentSettings.Ref.value_or(""); }
SrcType LocalConfig::GetSourceType() const { return componentSettings.SourceType.value_or(""); }
std::vector<std::string> LocalConfig::GetPorts() const {
  return componentSettings.Ports.value_or(std::vector<std::string>{});
}
std::string LocalConfig::GetApplication() const {
  return componentSettings.Application.value_or("");
}
std::string LocalConfig::GetProject() const { return componentSettings.Project.value_or(""); }
std::string LocalConfig::GetName() const { return componentSettings.Name.value_or(""); }
std::string LocalConfig::GetMinMemory() const { return componentSettings.MinMemory.value_or(""); }
std::string LocalConfig::GetMaxMemory() const { return componentSettings.MaxMemory.value_or(""); }
int64_t LocalConfig::GetDebugPort() const {
  return componentSettings.DebugPort.value_or(kDefaultDebugPort);
}
bool LocalConfig::GetIgnore() const { return componentSettings.Ignore.value_or(false); }
std::string LocalConfig::GetMinCPU() const { return componentSettings.MinCPU.value_or(""); }
std::string LocalConfig::GetMaxCPU() const { return componentSettings.MaxCPU.value_or(""); }
std::vector<ConfigURL> LocalConfig::GetURL() const {
  return componentSettings.URL.value_or(std::vector<ConfigURL>{});
}
std::vector<ComponentStorageSettings> LocalConfig::GetStorage() const {
  return componentSettings.Storage.value_or(std::vector<ComponentStorageSettings>{});
}
EnvVarList LocalConfig::GetEnvs() const { return componentSettings.Envs.value_or(EnvVarList{}); }

Status LocalConfig::Decode(const YAML::Node& node, const YamlDecoder& d) {
  return d.Mapping(node, "LocalConfig", [&](const std::string& key, const YAML::Node& v) {
    if (key == "kind") return d.Text(v, typeMeta.Kind);
    if (key == "apiversion") return d.Text(v, typeMeta.APIVersion);
    if (key == "ComponentSettings") {
      componentSettings = ComponentSettings{};
      return componentSettings.Decode(v, d);
    }
    return Status{};
  });
}

YamlValue LocalConfig::Encode() const {
  YamlValue doc = YamlValue::Map();
  doc.Add("kind", YamlValue::Text(typeMeta.Kind));
  doc.Add("apiversion", YamlValue::Text(typeMeta.APIVersion));
  YamlValue settings = componentSettings.Encode();
  if (!settings.Empty()) doc.Add("ComponentSettings", std::move(settings));
  return doc;
}

// ---- LocalConfigInfo ----

Result<LocalConfigInfo> LocalConfigInfo::NewLocalConfigInfo(const std::string& context_dir) {
  return newLocalConfigInfo(context_dir, std::make_shared<tfs::DefaultFs>());
}

Result<LocalConfigInfo> LocalConfigInfo::New() { return NewLocalConfigInfo(""); }

Result<LocalConfigInfo> LocalConfigInfo::newLocalConfigInfo(const std::string& context_dir,
                                                            std::shared_ptr<Filesystem> fs) {
  auto path = GetLocalConfigFile(context_dir);
  if (!path) return WrapFail(path.error(), "unable to get zevo config file");
  LocalConfigInfo info;
  info.Filename_ = *path;
  info.fs_ = std::move(fs);
  auto st = info.fs_->Stat(info.Filename_);
  if (!st && tfs::IsNotExist(st.error())) {
    info.configFileExists_ = false;
    return info;
  }
  LocalConfig doc;
  if (auto s = GetFromFile(doc, info.Filename_); !s) return std::unexpected(s.error());
  info.typeMeta = doc.typeMeta;
  info.componentSettings = doc.componentSettings;
  return info;
}

Status LocalConfigInfo::writeToFile() const {
  LocalConfig doc;
  doc.typeMeta = typeMeta;
  doc.componentSettings = componentSettings;
  return WriteToFile(doc, Filename_);
}

Status LocalConfigInfo::SetComponentSettings(const ComponentSettings& settings) {
  componentSettings = settings;
  return writeToFile();
}

EnvVarList LocalConfigInfo::GetEnvVars() const { return GetEnvs(); }

Status LocalConfigInfo::SetEnvVars(const EnvVarList& envs) {
  componentSettings.Envs = envs;
  return writeToFile();
}

Status LocalConfigInfo::SetConfiguration(std::string_view parameter, const ConfigValue& value) {
  const std::string p = ToLower(parameter);
  if (!LowerCaseLocalParameters().contains(p)) return std::unexpected(UnknownParameter(parameter));
  auto& cs = componentSettings;

  if (p == "storage" || p == "url") {
    if (const auto* text = std::get_if<std::string>(&value)) {
      // An entry has several parts that one text cannot carry.
      return WrapFail(Errorf("{} entries are added with the \"zevo {}\" commands, not as a "
                             "configuration value",
                             p, p),
                      fmt::format("unable to set {} to {}", p, *text));
    }
    if (p == "storage") {
      const auto* entry = std::get_if<ComponentStorageSettings>(&value);
      if (entry == nullptr) return Failf("unable to set {}: the value must be a storage entry", p);
      if (!cs.Storage) cs.Storage.emplace();
      cs.Storage->push_back(*entry);
    } else {
      const auto* entry = std::get_if<ConfigURL>(&value);
      if (entry == nullptr) return Failf("unable to set {}: the value must be a URL entry", p);
      if (!cs.URL) cs.URL.emplace();
      cs.URL->push_back(*entry);
    }
    return writeToFile();
  }

  const auto* text_ptr = std::get_if<std::string>(&value);
  if (text_ptr == nullptr) return Failf("unable to set {}: the value must be a text", p);
  const std::string& text = *text_ptr;

  if (p == "application") {
    cs.Application = text;
  } else if (p == "cpu") {
    cs.MinCPU = text;
    cs.MaxCPU = text;
  } else if (p == "debugport") {
    auto port = ParseInt(text);
    if (!port) return std::unexpected(port.error());
    cs.DebugPort = *port;
  } else if (p == "ignore") {
    auto flag = ParseBool(ToLower(text));
    if (!flag) return WrapFail(flag.error(), fmt::format("unable to set {} to {}", p, text));
    cs.Ignore = *flag;
  } else if (p == "maxcpu") {
    cs.MaxCPU = text;
  } else if (p == "maxmemory") {
    cs.MaxMemory = text;
  } else if (p == "memory") {
    cs.MinMemory = text;
    cs.MaxMemory = text;
  } else if (p == "mincpu") {
    cs.MinCPU = text;
  } else if (p == "minmemory") {
    cs.MinMemory = text;
  } else if (p == "name") {
    cs.Name = text;
  } else if (p == "ports") {
    std::vector<std::string> ports;
    std::size_t start = 0;
    while (true) {
      auto comma = text.find(',', start);
      ports.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    cs.Ports = std::move(ports);
  } else if (p == "project") {
    cs.Project = text;
  } else if (p == "ref") {
    cs.Ref = text;
  } else if (p == "sourcelocation") {
    cs.SourceLocation = text;
  } else if (p == "sourcetype") {
    auto type = GetSrcType(text);
    if (!type) return WrapFail(type.error(), fmt::format("unable to set {} to {}", p, text));
    cs.SourceType = *type;
  } else if (p == "type") {
    cs.Type = text;
  }
  return writeToFile();
}

bool LocalConfigInfo::IsSet(std::string_view parameter) const {
  const std::string p = ToLower(parameter);
  const auto& cs = componentSettings;
  if (p == "cpu") return cs.MinCPU && cs.MaxCPU && *cs.MinCPU == *cs.MaxCPU;
  if (p == "memory") return cs.MinMemory && cs.MaxMemory && *cs.MinMemory == *cs.MaxMemory;
  return config::IsSet(cs, ComponentSettings::Fields(), p);
}

Status LocalConfigInfo::DeleteConfiguration(std::string_view parameter) {
  const std::string p = ToLower(parameter);
  if (!LowerCaseLocalParameters().contains(p)) return std::unexpected(UnknownParameter(parameter));
  auto& cs = componentSettings;
  if (p == "cpu") {
    cs.MinCPU.reset();
    cs.MaxCPU.reset();
  } else if (p == "memory") {
    cs.MinMemory.reset();
    cs.MaxMemory.reset();
  } else if (auto s = config::DeleteConfiguration(cs, ComponentSettings::Fields(), p); !s) {
    return s;
  }
  return writeToFile();
}

Status LocalConfigInfo::DeleteURL(std::string_view name) {
  if (auto& urls = componentSettings.URL) {
    std::erase_if(*urls, [&](const ConfigURL& u) { return u.Name == name; });
  }
  return writeToFile();
}

Status LocalConfigInfo::DeleteFromConfigurationList(std::string_view parameter,
                                                    std::string_view name) {
  const std::string p = ToLower(parameter);
  if (!LowerCaseLocalParameters().contains(p) || p != "storage") {
    return std::unexpected(UnknownParameter(parameter));
  }
  if (auto& storage = componentSettings.Storage) {
    std::erase_if(*storage, [&](const ComponentStorageSettings& s) { return s.Name == name; });
  }
  return writeToFile();
}

Result<ComponentStorageSettings> LocalConfigInfo::StorageCreate(const std::string& name,
                                                                const std::string& size,
                                                                const std::string& path) {
  ComponentStorageSettings entry{name, size, path};
  if (auto s = SetConfiguration("storage", entry); !s) return std::unexpected(s.error());
  return entry;
}

bool LocalConfigInfo::StorageExists(std::string_view name) const {
  for (const auto& s : GetStorage()) {
    if (s.Name == name) return true;
  }
  return false;
}

Result<std::vector<ComponentStorageSettings>> LocalConfigInfo::StorageList() const {
  return GetStorage();
}

Status LocalConfigInfo::ValidateStorage(std::string_view name, std::string_view path) const {
  for (const auto& s : GetStorage()) {
    if (s.Name == name) return Failf("there already is a storage with the name {}", name);
    if (s.Path == path) return Failf("there already is a storage mounted at {}", path);
  }
  return {};
}

Status LocalConfigInfo::StorageDelete(std::string_view name) {
  if (!StorageExists(name)) return Failf("storage named {} doesn't exists", name);
  return DeleteFromConfigurationList("storage", name);
}

std::string LocalConfigInfo::GetMountPath(std::string_view name) const {
  std::string path;
  for (const auto& s : GetStorage()) {
    if (s.Name == name) path = s.Path;
  }
  return path;
}

Result<std::string> LocalConfigInfo::GetOSSourcePath() const {
  const std::string location = GetSourceLocation();
  const std::string type = GetSourceType();
  std::string base = std::filesystem::path(Filename_).parent_path().string();
  if (base.empty()) base = ".";
  if (base.ends_with(".zevo")) base.resize(base.size() - 5);
  if (location.empty()) return Fail("Blank source location, does the .zevo directory exist?");
  if (type == GIT) {
    klog::Infof(4, "Git source type detected, not correcting SourcePath location");
    return location;
  }
  auto scheme = UrlScheme(location);
  if (scheme && *scheme != "https" && *scheme != "http") {
    std::string joined = tfs::CleanPath(base + "/" + location);
    if (!joined.starts_with("/")) {
      std::error_code ec;
      auto cwd = std::filesystem::current_path(ec);
      if (ec) return Failf("getwd: {}", ec.message());
      joined = tfs::CleanPath(cwd.string() + "/" + joined);
    }
    return joined;
  }
  return Failf("URL {} passed even though source type is: {}", location, type);
}

Status LocalConfigInfo::DeleteConfigFile() { return config::DeleteSettingsFile(*fs_, Filename_); }

Status LocalConfigInfo::DeleteConfigDirIfEmpty() {
  return config::DeleteSettingsDirIfEmpty(*fs_, Filename_, "config");
}

// ---- free functions ----

Result<SrcType> GetSrcType(std::string_view text) {
  std::string lower = ToLower(text);
  if (lower == GIT || lower == LOCAL || lower == BINARY) return lower;
  return Failf("Unsupported component source type: {}", text);
}

std::vector<std::string> GetLocallySupportedParameters() {
  return ParameterNames(SupportedLocalParameterDescriptions());
}

std::string FormatLocallySupportedParameters() {
  return FormatParameters("Available Local Parameters", SupportedLocalParameterDescriptions());
}

Result<EnvVar> NewEnvVarFromString(std::string_view text) {
  auto eq = text.find('=');
  if (eq == std::string_view::npos) return Fail("invalid environment variable format");
  return EnvVar{std::string(TrimSpace(text.substr(0, eq))),
                std::string(TrimSpace(text.substr(eq + 1)))};
}

Result<EnvVarList> NewEnvVarListFromSlice(const std::vector<std::string>& texts) {
  EnvVarList list;
  for (const auto& t : texts) {
    auto e = NewEnvVarFromString(t);
    if (!e) return std::unexpected(e.error());
    list.push_back(*e);
  }
  return list;
}

Result<EnvVarList> RemoveEnvVarsFromList(const EnvVarList& list,
                                         const std::vector<std::string>& names) {
  for (const auto& name : names) {
    bool found =
        std::any_of(list.begin(), list.end(), [&](const EnvVar& e) { return e.Name == name; });
    if (!found) return Failf("unable to find environment variable {} in the component", name);
  }
  EnvVarList out;
  for (const auto& e : list) {
    if (std::find(names.begin(), names.end(), e.Name) == names.end()) out.push_back(e);
  }
  return out;
}

}  // namespace zevo::config
