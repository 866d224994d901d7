// The local component configuration: `.zevo/config.yaml` in the directory of
// a classic component, recording its type, name, application, project,
// source, ports, resource bounds, debug port, storage, environment and URLs.
// Every setter writes the whole file back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "pkg/testingutil/filesystem/filesystem.h"

namespace zevo::config {

// The settings file's reader and writer (settings_file.h).
class YamlNode;
class YamlDecoder;
class YamlValue;

inline constexpr std::string_view kLocalConfigKind = "LocalConfig";
inline constexpr std::string_view kLocalConfigAPIVersion = "zevo.halvoreen.io/v1alpha1";
inline constexpr int64_t kDefaultDebugPort = 5858;

// Where a component's source comes from: "git", "local" or "binary".
using SrcType = std::string;
inline constexpr std::string_view GIT = "git";
inline constexpr std::string_view LOCAL = "local";
inline constexpr std::string_view BINARY = "binary";

// Parameter names as `SetConfiguration` and friends take them.
inline constexpr std::string_view kTypeParameter = "Type";
inline constexpr std::string_view kApplicationParameter = "Application";
inline constexpr std::string_view kProjectParameter = "Project";
inline constexpr std::string_view kNameParameter = "Name";
inline constexpr std::string_view kStorageParameter = "Storage";
inline constexpr std::string_view kURLParameter = "URL";

// One storage entry; each key is left out of the file when empty.
struct ComponentStorageSettings {
  std::string Name;
  std::string Size;
  std::string Path;
  bool operator==(const ComponentStorageSettings&) const = default;
};

// One URL entry; each key is left out of the file when empty, 0 or false.
struct ConfigURL {
  std::string Name;
  int64_t Port = 0;
  bool Secure = false;
  bool operator==(const ConfigURL&) const = default;
};

// One environment variable; both keys are always written.
struct EnvVar {
  std::string Name;
  std::string Value;
  bool operator==(const EnvVar&) const = default;
};

// Environment variables in order.
struct EnvVarList : std::vector<EnvVar> {
  using std::vector<EnvVar>::vector;
  // Each variable as "name=value", in list order.
  std::vector<std::string> ToStringSlice() const;
  // One entry per name, in order of first appearance in this list followed
  // by `other`; the value is the last one given for the name (`other` wins).
  EnvVarList Merge(const EnvVarList& other) const;
};

// The settings of the file, in file order; every one is optional.
struct ComponentSettings {
  std::optional<std::string> Type{};
  std::optional<std::string> SourceLocation{};
  std::optional<std::string> Ref{};
  std::optional<SrcType> SourceType{};
  std::optional<std::vector<std::string>> Ports{};
  std::optional<std::string> Application{};
  std::optional<std::string> Project{};
  std::optional<std::string> Name{};
  std::optional<std::string> MinMemory{};
  std::optional<std::string> MaxMemory{};
  std::optional<int64_t> DebugPort{};
  std::optional<std::vector<ComponentStorageSettings>> Storage{};
  std::optional<bool> Ignore{};
  std::optional<std::string> MinCPU{};
  std::optional<std::string> MaxCPU{};
  // An empty list counts as absent and is not written.
  std::optional<EnvVarList> Envs{};
  std::optional<std::vector<ConfigURL>> URL{};
  bool operator==(const ComponentSettings&) const = default;
};

struct TypeMeta {
  std::string Kind;
  std::string APIVersion;
};

// The document of the file.
class LocalConfig {
 public:
  LocalConfig();

  std::string GetType() const;
  std::string GetSourceLocation() const;
  std::string GetRef() const;
  SrcType GetSourceType() const;
  std::vector<std::string> GetPorts() const;
  std::string GetApplication() const;
  std::string GetProject() const;
  std::string GetName() const;
  std::string GetMinMemory() const;
  std::string GetMaxMemory() const;
  // 5858 when unset.
  int64_t GetDebugPort() const;
  bool GetIgnore() const;
  std::string GetMinCPU() const;
  std::string GetMaxCPU() const;
  std::vector<ConfigURL> GetURL() const;
  std::vector<ComponentStorageSettings> GetStorage() const;
  EnvVarList GetEnvs() const;

  // Reading and writing the document (kind, apiversion, ComponentSettings),
  // through the field tables of local_config.cpp.
  Status Decode(const YamlNode& node, const YamlDecoder& decoder);
  YamlValue Encode() const;

  TypeMeta typeMeta;
  ComponentSettings componentSettings;
};

// A value for SetConfiguration: text for most parameters, an entry record
// for "storage" and "url".
using ConfigValue = std::variant<std::string, ComponentStorageSettings, ConfigURL>;

// The local configuration of one component directory.
class LocalConfigInfo : public LocalConfig {
 public:
  using Filesystem = testingutil::filesystem::Filesystem;

  // The configuration of `context_dir` (empty: the working directory), or
  // of the file named by $LOCALZEVOCONFIG when set. A missing file is no
  // error; an unreadable or malformed one is.
  static Result<LocalConfigInfo> NewLocalConfigInfo(const std::string& context_dir);
  // The configuration of the working directory.
  static Result<LocalConfigInfo> New();
  // As NewLocalConfigInfo, testing for the file through `fs`.
  static Result<LocalConfigInfo> newLocalConfigInfo(const std::string& context_dir,
                                                    std::shared_ptr<Filesystem> fs);

  // Whether the file existed when this object was made.
  bool ConfigFileExists() const { return configFileExists_; }
  const std::string& Filename() const { return Filename_; }

  ComponentSettings GetComponentSettings() const { return componentSettings; }
  Status SetComponentSettings(const ComponentSettings& settings);
  EnvVarList GetEnvVars() const;
  Status SetEnvVars(const EnvVarList& envs);

  // Sets one parameter of the table (any letter case) and writes the file.
  Status SetConfiguration(std::string_view parameter, const ConfigValue& value);
  // Whether the parameter holds a value ("cpu"/"memory": both bounds present
  // and equal).
  bool IsSet(std::string_view parameter) const;
  // Clears one parameter and writes the file.
  Status DeleteConfiguration(std::string_view parameter);
  // Removes the URL entries of that name and writes the file.
  Status DeleteURL(std::string_view name);
  // Removes the storage entries of that name and writes the file; only the
  // parameter "storage" is accepted.
  Status DeleteFromConfigurationList(std::string_view parameter, std::string_view name);

  Result<ComponentStorageSettings> StorageCreate(const std::string& name, const std::string& size,
                                                 const std::string& path);
  bool StorageExists(std::string_view name) const;
  Result<std::vector<ComponentStorageSettings>> StorageList() const;
  // Refuses a name or mount path some entry already uses.
  Status ValidateStorage(std::string_view name, std::string_view path) const;
  Status StorageDelete(std::string_view name);
  // The Path of the last storage entry named `name`, or "".
  std::string GetMountPath(std::string_view name) const;

  // The source location made absolute against the component directory.
  Result<std::string> GetOSSourcePath() const;
  // Removes the file; a missing file is no error.
  Status DeleteConfigFile();
  // Removes the file's directory when it is empty.
  Status DeleteConfigDirIfEmpty();

 private:
  LocalConfigInfo() = default;
  Status writeToFile() const;

  std::string Filename_;
  std::shared_ptr<Filesystem> fs_;
  bool configFileExists_ = true;
};

// Case-insensitive "git", "local" or "binary" in lower case; else
// "Unsupported component source type: <text>".
Result<SrcType> GetSrcType(std::string_view text);
// The parameter names in ascending byte order.
std::vector<std::string> GetLocallySupportedParameters();
// The parameters with their descriptions, for help texts.
std::string FormatLocallySupportedParameters();

// "name=value" split at the first "=", both sides trimmed.
Result<EnvVar> NewEnvVarFromString(std::string_view text);
Result<EnvVarList> NewEnvVarListFromSlice(const std::vector<std::string>& texts);
// The list without the named variables; every name must be present.
Result<EnvVarList> RemoveEnvVarsFromList(const EnvVarList& list,
                                         const std::vector<std::string>& names);

}  // namespace zevo::config
