// The Docker Engine API's objects, as far as callers of the engine client read
// or write them, with their JSON forms. Field names are the API's own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zevo::docker {

using Labels = std::map<std::string, std::string>;

// One binding of a container port to the host.
struct PortBinding {
  std::string HostIp;
  std::string HostPort;
  bool operator==(const PortBinding&) const = default;
};

// Container port ("8080/tcp") to its host bindings.
using PortMap = std::map<std::string, std::vector<PortBinding>>;
// The set of exposed container ports ("8080/tcp").
using PortSet = std::vector<std::string>;

// A mount requested in a host configuration.
struct Mount {
  std::string Type;  // "volume", "bind", "tmpfs"
  std::string Source;
  std::string Target;
  bool ReadOnly = false;
  bool operator==(const Mount&) const = default;
};

// A mount as the engine reports it on a container.
struct MountPoint {
  std::string Type;
  std::string Name;  // the volume's name for a volume mount
  std::string Source;
  std::string Destination;
  std::string Driver;
  std::string Mode;
  bool RW = false;
  bool operator==(const MountPoint&) const = default;
};

struct ContainerConfig {
  std::string Hostname;
  std::string User;
  bool AttachStdin = false;
  bool AttachStdout = false;
  bool AttachStderr = false;
  PortSet ExposedPorts;
  bool Tty = false;
  bool OpenStdin = false;
  std::vector<std::string> Env;  // NAME=value
  std::vector<std::string> Cmd;
  std::string Image;
  std::string WorkingDir;
  std::vector<std::string> Entrypoint;
  docker::Labels Labels;
  bool operator==(const ContainerConfig&) const = default;
};

struct HostConfig {
  std::vector<std::string> Binds;
  std::string NetworkMode;
  PortMap PortBindings;
  bool AutoRemove = false;
  bool Privileged = false;
  bool PublishAllPorts = false;
  std::vector<Mount> Mounts;
  bool operator==(const HostConfig&) const = default;
};

// Networks to connect a new container to: network name to its endpoint
// settings, passed through as the API's JSON.
struct NetworkingConfig {
  std::map<std::string, nlohmann::json> EndpointsConfig;
  bool operator==(const NetworkingConfig&) const = default;
};

struct ContainerCreateResponse {
  std::string ID;
  std::vector<std::string> Warnings;
  bool operator==(const ContainerCreateResponse&) const = default;
};

// A container as the engine lists it.
struct Container {
  std::string ID;
  std::vector<std::string> Names;
  std::string Image;
  std::string ImageID;
  std::string Command;
  std::int64_t Created = 0;
  docker::Labels Labels;
  std::string State;   // "running", "exited", ...
  std::string Status;  // "Up 3 seconds", ...
  std::vector<MountPoint> Mounts;

  // The value of the label `key`; empty when the container has none.
  std::string Label(const std::string& key) const {
    auto it = Labels.find(key);
    return it == Labels.end() ? std::string() : it->second;
  }
  bool operator==(const Container&) const = default;
};

struct ContainerState {
  std::string Status;
  bool Running = false;
  bool Paused = false;
  bool Restarting = false;
  bool OOMKilled = false;
  bool Dead = false;
  int Pid = 0;
  int ExitCode = 0;
  std::string Error;
  std::string StartedAt;
  std::string FinishedAt;
  bool operator==(const ContainerState&) const = default;
};

// A container as the engine inspects it.
struct ContainerJSON {
  std::string ID;
  std::string Name;
  std::string Image;
  std::string Created;
  ContainerState State;
  ContainerConfig Config;
  docker::HostConfig HostConfig;
  std::vector<MountPoint> Mounts;
  bool operator==(const ContainerJSON&) const = default;
};

struct ContainerWaitResponse {
  std::int64_t StatusCode = 0;
  std::string Error;  // the engine's message when waiting failed
  bool operator==(const ContainerWaitResponse&) const = default;
};

enum class WaitCondition { NotRunning, NextExit, Removed };

struct ExecConfig {
  std::string User;
  bool Privileged = false;
  bool Tty = false;
  bool AttachStdin = false;
  bool AttachStderr = false;
  bool AttachStdout = false;
  bool Detach = false;
  std::string DetachKeys;
  std::vector<std::string> Env;
  std::string WorkingDir;
  std::vector<std::string> Cmd;
  bool operator==(const ExecConfig&) const = default;
};

struct ExecStartCheck {
  bool Detach = false;
  bool Tty = false;
  bool operator==(const ExecStartCheck&) const = default;
};

struct ExecInspect {
  std::string ExecID;
  std::string ContainerID;
  bool Running = false;
  std::optional<int> ExitCode;  // none while the command runs
  int Pid = 0;
  bool operator==(const ExecInspect&) const = default;
};

struct Volume {
  std::string Name{};
  std::string Driver{};
  std::string Mountpoint{};
  std::string CreatedAt{};
  docker::Labels Labels{};
  std::map<std::string, std::string> Options{};
  std::string Scope{};
  bool operator==(const Volume&) const = default;
};

struct VolumeCreateBody {
  std::string Name;
  std::string Driver;
  std::map<std::string, std::string> DriverOpts;
  docker::Labels Labels;
  bool operator==(const VolumeCreateBody&) const = default;
};

struct VolumeListResponse {
  std::vector<Volume> Volumes;
  std::vector<std::string> Warnings;
  bool operator==(const VolumeListResponse&) const = default;
};

struct ImageSummary {
  std::string ID;
  std::string ParentID;
  std::vector<std::string> RepoTags;
  std::vector<std::string> RepoDigests;
  std::int64_t Created = 0;
  std::int64_t Size = 0;
  docker::Labels Labels;
  bool operator==(const ImageSummary&) const = default;
};

struct Descriptor {
  std::string MediaType;
  std::string Digest;
  std::int64_t Size = 0;
  bool operator==(const Descriptor&) const = default;
};

struct Platform {
  std::string Architecture;
  std::string OS;
  std::string Variant;
  bool operator==(const Platform&) const = default;
};

struct DistributionInspect {
  docker::Descriptor Descriptor;
  std::vector<Platform> Platforms;
  bool operator==(const DistributionInspect&) const = default;
};

// List filters: key ("label", "status", ...) to the values that must match.
using Filters = std::map<std::string, std::vector<std::string>>;

struct ContainerListOptions {
  bool All = false;  // stopped containers too
  int Limit = 0;
  docker::Filters Filters;
};

struct ContainerRemoveOptions {
  bool RemoveVolumes = false;
  bool RemoveLinks = false;
  bool Force = false;
};

struct ContainerStartOptions {};

struct CopyToContainerOptions {
  bool AllowOverwriteDirWithFile = false;
  bool CopyUIDGID = false;
};

struct ImageListOptions {
  bool All = false;
  docker::Filters Filters;
};

struct ImagePullOptions {
  std::string RegistryAuth;  // base64url-encoded credentials; empty for none
  std::string Platform;
};

// JSON forms, in the API's field names. Parsing is lenient: missing and null
// fields keep their defaults.
void to_json(nlohmann::json& j, const PortBinding& v);
void from_json(const nlohmann::json& j, PortBinding& v);
void to_json(nlohmann::json& j, const Mount& v);
void from_json(const nlohmann::json& j, Mount& v);
void from_json(const nlohmann::json& j, MountPoint& v);
void to_json(nlohmann::json& j, const ContainerConfig& v);
void from_json(const nlohmann::json& j, ContainerConfig& v);
void to_json(nlohmann::json& j, const HostConfig& v);
void from_json(const nlohmann::json& j, HostConfig& v);
void to_json(nlohmann::json& j, const NetworkingConfig& v);
void from_json(const nlohmann::json& j, ContainerCreateResponse& v);
void from_json(const nlohmann::json& j, Container& v);
void from_json(const nlohmann::json& j, ContainerState& v);
void from_json(const nlohmann::json& j, ContainerJSON& v);
void from_json(const nlohmann::json& j, ContainerWaitResponse& v);
void to_json(nlohmann::json& j, const ExecConfig& v);
void to_json(nlohmann::json& j, const ExecStartCheck& v);
void from_json(const nlohmann::json& j, ExecInspect& v);
void from_json(const nlohmann::json& j, Volume& v);
void to_json(nlohmann::json& j, const VolumeCreateBody& v);
void from_json(const nlohmann::json& j, VolumeListResponse& v);
void from_json(const nlohmann::json& j, ImageSummary& v);
void from_json(const nlohmann::json& j, DistributionInspect& v);

// The filters' JSON in the form every engine version accepts:
// {"label": {"a=b": true}}.
std::string FiltersJSON(const Filters& filters);

}  // namespace zevo::docker
