#include "pkg/envinfo/envinfo.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "lib/klog/klog.h"

namespace zevo::envinfo {
namespace {

namespace tfs = testingutil::filesystem;
using config::YamlValue;

const std::map<std::string, std::string>& SupportedLocalParameterDescriptions() {
  static const std::map<std::string, std::string> kTable = {
      {"CREATE", "Create parameter is the action to write devfile metadata to env.yaml"},
      {"URL", "URL to access the component"},
  };
  return kTable;
}

const std::set<std::string>& LowerCaseLocalParameters() {
  static const std::set<std::string> kSet =
      config::GetLowerCaseParameters(GetLocallySupportedParameters());
  return kSet;
}

Error UnknownParameter(std::string_view parameter) {
  return Errorf("unknown parameter :'{}' is not a parameter in envinfo", parameter);
}

Result<std::string> GetEnvInfoFile(const std::string& context_dir) {
  return config::ComponentSettingsPath("ENVINFO", context_dir, ".zevo/env/env.yaml");
}

}  // namespace

std::span<const config::Field<ComponentSettings>> ComponentSettings::Fields() {
  using CS = ComponentSettings;
  static const std::vector<config::Field<CS>> kFields = {
      {"Name", [](const CS&) { return true; }, [](CS& s) { s.Name.clear(); }},
      {"Namespace", [](const CS&) { return true; }, [](CS& s) { s.Namespace.clear(); }},
      {"URL", [](const CS& s) { return s.URL.has_value(); }, [](CS& s) { s.URL.reset(); }},
  };
  return kFields;
}

Status ComponentSettings::Decode(const YAML::Node& node, const config::YamlDecoder& d) {
  return d.Mapping(node, "ComponentSettings", [&](const std::string& key, const YAML::Node& v) {
    if (key == "Name") return d.Text(v, Name);
    if (key == "Namespace") return d.Text(v, Namespace);
    if (key == "Url") {
      return d.Seq<EnvInfoURL>(v, URL, [&](const YAML::Node& n, EnvInfoURL& e) {
        return d.Mapping(n, "EnvInfoURL", [&](const std::string& k, const YAML::Node& f) -> Status {
          if (k == "Name") return d.Text(f, e.Name);
          if (k == "Port") return d.Int(f, e.Port);
          if (k == "Secure") return d.Bool(f, e.Secure);
          if (k == "host") return d.Text(f, e.Host);
          if (k == "TLSSecret") return d.Text(f, e.TLSSecret);
          if (k == "ExposedPort") return d.Int(f, e.ExposedPort);
          return {};
        });
      });
    }
    return Status{};
  });
}

YamlValue ComponentSettings::Encode() const {
  YamlValue m = YamlValue::Map();
  if (!Name.empty()) m.Add("Name", YamlValue::Text(Name));
  if (!Namespace.empty()) m.Add("Namespace", YamlValue::Text(Namespace));
  if (URL) {
    YamlValue seq = YamlValue::Seq();
    for (const auto& u : *URL) {
      YamlValue e = YamlValue::Map();
      if (!u.Name.empty()) e.Add("Name", YamlValue::Text(u.Name));
      if (u.Port != 0) e.Add("Port", YamlValue::Int(u.Port));
      if (u.Secure) e.Add("Secure", YamlValue::Bool(u.Secure));
      if (!u.Host.empty()) e.Add("host", YamlValue::Text(u.Host));
      if (!u.TLSSecret.empty()) e.Add("TLSSecret", YamlValue::Text(u.TLSSecret));
      if (u.ExposedPort != 0) e.Add("ExposedPort", YamlValue::Int(u.ExposedPort));
      seq.Push(std::move(e));
    }
    m.Add("Url", std::move(seq));
  }
  return m;
}

std::vector<EnvInfoURL> EnvInfo::GetURL() const {
  return componentSettings.URL.value_or(std::vector<EnvInfoURL>{});
}

Status EnvInfo::Decode(const YAML::Node& node, const config::YamlDecoder& d) {
  return d.Mapping(node, "EnvInfo", [&](const std::string& key, const YAML::Node& v) {
    if (key == "ComponentSettings") {
      componentSettings = ComponentSettings{};
      return componentSettings.Decode(v, d);
    }
    return Status{};
  });
}

YamlValue EnvInfo::Encode() const {
  YamlValue doc = YamlValue::Map();
  YamlValue settings = componentSettings.Encode();
  if (!settings.Empty()) doc.Add("ComponentSettings", std::move(settings));
  return doc;
}

Result<EnvSpecificInfo> EnvSpecificInfo::NewEnvSpecificInfo(const std::string& context_dir) {
  return newEnvSpecificInfo(context_dir, std::make_shared<tfs::DefaultFs>());
}

Result<EnvSpecificInfo> EnvSpecificInfo::newEnvSpecificInfo(const std::string& context_dir,
                                                            std::shared_ptr<Filesystem> fs) {
  auto path = GetEnvInfoFile(context_dir);
  if (!path) return WrapFail(path.error(), "unable to get zevo envinfo file");
  EnvSpecificInfo info;
  info.Filename_ = *path;
  info.fs_ = std::move(fs);
  auto st = info.fs_->Stat(info.Filename_);
  if (!st && tfs::IsNotExist(st.error())) {
    info.envinfoFileExists_ = false;
    return info;
  }
  EnvInfo doc;
  if (auto s = config::GetFromFile(doc, info.Filename_); !s) return std::unexpected(s.error());
  info.componentSettings = doc.componentSettings;
  return info;
}

Status EnvSpecificInfo::writeToFile() const {
  EnvInfo doc;
  doc.componentSettings = componentSettings;
  return config::WriteToFile(doc, Filename_);
}

Status EnvSpecificInfo::SetComponentSettings(const ComponentSettings& settings) {
  componentSettings = settings;
  return writeToFile();
}

Status EnvSpecificInfo::SetConfiguration(std::string_view parameter, const EnvValue& value) {
  const std::string p = config::ToLower(parameter);
  if (!LowerCaseLocalParameters().contains(p)) return std::unexpected(UnknownParameter(parameter));
  if (p == "url") {
    const auto* url = std::get_if<EnvInfoURL>(&value);
    if (url == nullptr) return Failf("unable to set {}: the value must be a URL entry", p);
    if (!componentSettings.URL) componentSettings.URL.emplace();
    componentSettings.URL->push_back(*url);
  } else {
    const auto* settings = std::get_if<ComponentSettings>(&value);
    if (settings == nullptr)
      return Failf("unable to set {}: the value must be component settings", p);
    componentSettings.Name = settings->Name;
    componentSettings.Namespace = settings->Namespace;
  }
  return writeToFile();
}

bool EnvSpecificInfo::IsSet(std::string_view parameter) const {
  return config::IsSet(componentSettings, ComponentSettings::Fields(), parameter);
}

Status EnvSpecificInfo::DeleteConfiguration(std::string_view parameter) {
  const std::string p = config::ToLower(parameter);
  if (!LowerCaseLocalParameters().contains(p)) return std::unexpected(UnknownParameter(parameter));
  if (auto s = config::DeleteConfiguration(componentSettings, ComponentSettings::Fields(), p); !s) {
    return s;
  }
  return writeToFile();
}

Status EnvSpecificInfo::DeleteURL(std::string_view name) {
  if (auto& urls = componentSettings.URL) {
    std::erase_if(*urls, [&](const EnvInfoURL& u) { return u.Name == name; });
  }
  return writeToFile();
}

Status EnvSpecificInfo::DeleteEnvInfoFile() { return config::DeleteSettingsFile(*fs_, Filename_); }

Status EnvSpecificInfo::DeleteEnvDirIfEmpty() {
  return config::DeleteSettingsDirIfEmpty(*fs_, Filename_, "env");
}

std::vector<std::string> GetLocallySupportedParameters() {
  return config::ParameterNames(SupportedLocalParameterDescriptions());
}

}  // namespace zevo::envinfo
