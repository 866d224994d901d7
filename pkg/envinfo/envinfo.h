// The environment file of a devfile component, `.zevo/env/env.yaml` in the
// component directory: the component's name, its namespace and its URL
// entries. Every setter writes the whole file back.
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
// The settings file's reader and writer (pkg/config/settings_file.h).
class YamlNode;
class YamlDecoder;
class YamlValue;
}  // namespace zevo::config

namespace zevo::envinfo {

// One URL entry; each key is left out of the file when empty, 0 or false.
struct EnvInfoURL {
  std::string Name;
  int64_t Port = 0;  // container port the URL leads to
  bool Secure = false;
  std::string Host;         // written under the key "host"
  std::string TLSSecret;    // a TLS secret brought by the user
  int64_t ExposedPort = 0;  // port on the developer's machine (Docker target)
  bool operator==(const EnvInfoURL&) const = default;
};

// The settings of the file, in file order.
struct ComponentSettings {
  std::string Name;       // left out when empty
  std::string Namespace;  // left out when empty
  // Left out when absent; a present empty list is written as "[]".
  std::optional<std::vector<EnvInfoURL>> URL;
  bool operator==(const ComponentSettings&) const = default;
};

// The document of the file: the single key "ComponentSettings".
class EnvInfo {
 public:
  std::string GetName() const { return componentSettings.Name; }
  std::string GetNamespace() const { return componentSettings.Namespace; }
  // The URL entries; empty when absent.
  std::vector<EnvInfoURL> GetURL() const;

  // Reading and writing the document, through the field tables of envinfo.cpp.
  Status Decode(const config::YamlNode& node, const config::YamlDecoder& decoder);
  config::YamlValue Encode() const;

  ComponentSettings componentSettings;
};

// A value for SetConfiguration: "create" takes ComponentSettings (name and
// namespace), "url" an EnvInfoURL.
using EnvValue = std::variant<ComponentSettings, EnvInfoURL>;

class EnvSpecificInfo : public EnvInfo {
 public:
  using Filesystem = testingutil::filesystem::Filesystem;

  // The environment file of `context_dir` (empty: the working directory), or
  // the file named by $ENVINFO when set. A missing file is no error.
  static Result<EnvSpecificInfo> NewEnvSpecificInfo(const std::string& context_dir);
  // As NewEnvSpecificInfo, testing for the file through `fs`.
  static Result<EnvSpecificInfo> newEnvSpecificInfo(const std::string& context_dir,
                                                    std::shared_ptr<Filesystem> fs);

  // Whether the file existed when this object was made.
  bool EnvInfoFileExists() const { return envinfoFileExists_; }
  const std::string& Filename() const { return Filename_; }

  ComponentSettings GetComponentSettings() const { return componentSettings; }
  // Replaces name, namespace and URL list; writes the file.
  Status SetComponentSettings(const ComponentSettings& settings);
  // "create": name and namespace replace the file's (URLs stay); "url":
  // the entry is appended. Writes the file.
  Status SetConfiguration(std::string_view parameter, const EnvValue& value);
  // "name" and "namespace" are always set, "url" when the list is present.
  bool IsSet(std::string_view parameter) const;
  // Clears one parameter and writes the file.
  Status DeleteConfiguration(std::string_view parameter);
  // Removes the URL entries of that name; writes the file in every case.
  Status DeleteURL(std::string_view name);
  // Removes the file; a missing file is no error.
  Status DeleteEnvInfoFile();
  // Removes the file's directory (`.zevo/env`) when it is empty.
  Status DeleteEnvDirIfEmpty();

 private:
  EnvSpecificInfo() = default;
  Status writeToFile() const;

  std::string Filename_;
  std::shared_ptr<Filesystem> fs_;
  bool envinfoFileExists_ = true;
};

// "CREATE" and "URL".
std::vector<std::string> GetLocallySupportedParameters();

}  // namespace zevo::envinfo
