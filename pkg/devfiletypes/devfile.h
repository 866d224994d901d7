// The field types that the devfile versions share. They stand below the
// parser, so that file synchronisation and command execution read a
// devfile's projects and commands without it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zevo::devfile::parser::data::common {

using DevfileProjectType = std::string;
using DevfileComponentType = std::string;
using DevfileCommandType = std::string;

struct DevfileMetadata {
  std::optional<std::string> GenerateName;
  std::optional<std::string> Name;
  bool operator==(const DevfileMetadata&) const = default;
};

struct DevfileProjectSource {
  DevfileProjectType Type;
  std::string Location;
  std::optional<std::string> Branch;
  std::optional<std::string> CommitId;
  std::optional<std::string> SparseCheckoutDir;
  std::optional<std::string> StartPoint;
  std::optional<std::string> Tag;
  bool operator==(const DevfileProjectSource&) const = default;
};

struct DevfileProject {
  std::optional<std::string> ClonePath;
  std::string Name;
  DevfileProjectSource Source;
  bool operator==(const DevfileProject&) const = default;
};

struct DevfileComponentVelkPlugin {
  std::optional<std::string> Id;
  std::optional<std::string> Reference;
  std::optional<std::string> RegistryUrl;
  bool operator==(const DevfileComponentVelkPlugin&) const = default;
};

struct DockerimageVolume {
  std::optional<std::string> Name;
  std::optional<std::string> ContainerPath;
  bool operator==(const DockerimageVolume&) const = default;
};

struct DockerimageEnv {
  std::optional<std::string> Name;
  std::optional<std::string> Value;
  bool operator==(const DockerimageEnv&) const = default;
};

struct DockerimageEndpoint {
  std::optional<std::string> Name;
  std::optional<std::int32_t> Port;
  bool operator==(const DockerimageEndpoint&) const = default;
};

struct DevfileComponentDockerimage {
  std::optional<std::string> Image;
  std::optional<std::string> MemoryLimit;
  std::vector<std::string> Command;
  std::vector<std::string> Args;
  std::vector<DockerimageVolume> Volumes;
  std::vector<DockerimageEnv> Env;
  std::vector<DockerimageEndpoint> Endpoints;
  bool operator==(const DevfileComponentDockerimage&) const = default;
};

// One component of the devfile; the keys of both embedded records stand in
// the component's own object.
struct DevfileComponent {
  std::optional<std::string> Alias{};
  bool MountSources = false;
  DevfileComponentType Type{};
  DevfileComponentVelkPlugin VelkPlugin{};
  DevfileComponentDockerimage Dockerimage{};
  bool operator==(const DevfileComponent&) const = default;
};

struct DevfileCommandAction {
  std::optional<std::string> Command{};
  std::optional<std::string> Component{};
  std::optional<std::string> Reference{};
  std::optional<std::string> ReferenceContent{};
  std::optional<DevfileCommandType> Type{};
  std::optional<std::string> Workdir{};
  bool operator==(const DevfileCommandAction&) const = default;
};

struct DevfileCommandPreviewUrl {
  std::optional<std::int32_t> Port;
  std::optional<std::string> Path;
  bool operator==(const DevfileCommandPreviewUrl&) const = default;
};

struct DevfileCommand {
  std::vector<DevfileCommandAction> Actions;
  std::map<std::string, std::string> Attributes;
  std::string Name;
  DevfileCommandPreviewUrl PreviewUrl;
  bool operator==(const DevfileCommand&) const = default;
};

}  // namespace zevo::devfile::parser::data::common
