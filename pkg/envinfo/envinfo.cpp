#include "pkg/envinfo/envinfo.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "lib/klog/klog.h"
#include "pkg/config/field_table.h"

namespace zevo::envinfo {
namespace {

namespace tfs = testingutil::filesystem;

Error UnknownParameter(std::string_view parameter) {
  return Errorf("unknown parameter :'{}' is not a parameter in envinfo", parameter);
}

Result<std::string> GetEnvInfoFile(const std::string& context_dir) {
  return config::ComponentSettingsPath("ENVINFO", context_dir, ".zevo/env/env.yaml");
}

}  // namespace

namespace {

using config::FieldTable;
using config::Stored;
using CS = ComponentSettings;

const FieldTable<EnvInfoURL>& URLFields() {
  using U = EnvInfoURL;
  static const FieldTable<U> kTable(
      "EnvInfoURL", {
                        {.name = "Name", .value = Stored<&U::Name>()},
                        {.name = "Port", .value = Stored<&U::Port>()},
                        {.name = "Secure", .value = Stored<&U::Secure>()},
                        {.name = "Host", .key = "host", .value = Stored<&U::Host>()},
                        {.name = "TLSSecret", .value = Stored<&U::TLSSecret>()},
                        {.name = "ExposedPort", .value = Stored<&U::ExposedPort>()},
                    });
  return kTable;
}

// The settings in file order, with the parameters of the commands that write
// the file. "CREATE" is no field: it sets the name and the namespace.
const FieldTable<CS, EnvValue>& SettingsFields() {
  static const FieldTable<CS, EnvValue> kTable(
      "ComponentSettings",
      {
          {.name = "Name", .value = Stored<&CS::Name>()},
          {.name = "Namespace", .value = Stored<&CS::Namespace>()},
          {.name = "URL",
           .key = "Url",
           .value = config::StoredRecords<&CS::URL>(URLFields()),
           .description = "URL to access the component",
           .set = [](CS& cs, std::string_view p, const EnvValue& value) -> Status {
             const auto* url = std::get_if<EnvInfoURL>(&value);
             if (url == nullptr) return Failf("unable to set {}: the value must be a URL entry", p);
             if (!cs.URL) cs.URL.emplace();
             cs.URL->push_back(*url);
             return {};
           }},
          {.name = "CREATE",
           .description = "Create parameter is the action to write devfile metadata to env.yaml",
           .set = [](CS& cs, std::string_view p, const EnvValue& value) -> Status {
             const auto* settings = std::get_if<ComponentSettings>(&value);
             if (settings == nullptr) {
               return Failf("unable to set {}: the value must be component settings", p);
             }
             cs.Name = settings->Name;
             cs.Namespace = settings->Namespace;
             return {};
           }},
      });
  return kTable;
}

const FieldTable<EnvInfo>& DocumentFields() {
  static const FieldTable<EnvInfo> kTable(
      "EnvInfo", {
                     {.name = "ComponentSettings",
                      .value = config::StoredRecord<&EnvInfo::componentSettings>(SettingsFields())},
                 });
  return kTable;
}

}  // namespace

std::vector<EnvInfoURL> EnvInfo::GetURL() const {
  return componentSettings.URL.value_or(std::vector<EnvInfoURL>{});
}

Status EnvInfo::Decode(const config::YamlNode& node, const config::YamlDecoder& decoder) {
  return DocumentFields().Decode(*this, node, decoder);
}

config::YamlValue EnvInfo::Encode() const { return DocumentFields().Encode(*this); }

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
  const auto* row = SettingsFields().Parameter(p);
  if (row == nullptr) return std::unexpected(UnknownParameter(parameter));
  if (auto s = row->set(componentSettings, p, value); !s) return s;
  return writeToFile();
}

bool EnvSpecificInfo::IsSet(std::string_view parameter) const {
  return SettingsFields().IsSet(componentSettings, parameter);
}

Status EnvSpecificInfo::DeleteConfiguration(std::string_view parameter) {
  const std::string p = config::ToLower(parameter);
  if (SettingsFields().Parameter(p) == nullptr) return std::unexpected(UnknownParameter(parameter));
  if (auto s = SettingsFields().Clear(componentSettings, p); !s) return s;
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
  return SettingsFields().ParameterNames();
}

}  // namespace zevo::envinfo
