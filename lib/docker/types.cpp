#include "lib/docker/types.h"

namespace zevo::docker {
namespace {

using nlohmann::json;

// Reads j[key] into out when present and not null.
template <class T>
void Get(const json& j, const char* key, T& out) {
  if (!j.is_object()) return;
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  it->get_to(out);
}

// Writes non-empty texts and lists only, as the engine's own client does, so
// that an unset field keeps the engine's default.
void PutText(json& j, const char* key, const std::string& value) {
  if (!value.empty()) j[key] = value;
}
template <class T>
void PutList(json& j, const char* key, const T& value) {
  if (!value.empty()) j[key] = value;
}

}  // namespace

void to_json(json& j, const PortBinding& v) {
  j = json{{"HostIp", v.HostIp}, {"HostPort", v.HostPort}};
}
void from_json(const json& j, PortBinding& v) {
  Get(j, "HostIp", v.HostIp);
  Get(j, "HostPort", v.HostPort);
}

void to_json(json& j, const Mount& v) {
  j = json::object();
  PutText(j, "Type", v.Type);
  PutText(j, "Source", v.Source);
  PutText(j, "Target", v.Target);
  if (v.ReadOnly) j["ReadOnly"] = true;
}
void from_json(const json& j, Mount& v) {
  Get(j, "Type", v.Type);
  Get(j, "Source", v.Source);
  Get(j, "Target", v.Target);
  Get(j, "ReadOnly", v.ReadOnly);
}

void from_json(const json& j, MountPoint& v) {
  Get(j, "Type", v.Type);
  Get(j, "Name", v.Name);
  Get(j, "Source", v.Source);
  Get(j, "Destination", v.Destination);
  Get(j, "Driver", v.Driver);
  Get(j, "Mode", v.Mode);
  Get(j, "RW", v.RW);
}

void to_json(json& j, const ContainerConfig& v) {
  j = json::object();
  PutText(j, "Hostname", v.Hostname);
  PutText(j, "User", v.User);
  j["AttachStdin"] = v.AttachStdin;
  j["AttachStdout"] = v.AttachStdout;
  j["AttachStderr"] = v.AttachStderr;
  if (!v.ExposedPorts.empty()) {
    json ports = json::object();
    for (const auto& port : v.ExposedPorts) ports[port] = json::object();
    j["ExposedPorts"] = std::move(ports);
  }
  j["Tty"] = v.Tty;
  j["OpenStdin"] = v.OpenStdin;
  PutList(j, "Env", v.Env);
  PutList(j, "Cmd", v.Cmd);
  j["Image"] = v.Image;
  PutText(j, "WorkingDir", v.WorkingDir);
  PutList(j, "Entrypoint", v.Entrypoint);
  PutList(j, "Labels", v.Labels);
}
void from_json(const json& j, ContainerConfig& v) {
  Get(j, "Hostname", v.Hostname);
  Get(j, "User", v.User);
  Get(j, "AttachStdin", v.AttachStdin);
  Get(j, "AttachStdout", v.AttachStdout);
  Get(j, "AttachStderr", v.AttachStderr);
  v.ExposedPorts.clear();
  if (auto it = j.find("ExposedPorts"); it != j.end() && it->is_object()) {
    for (const auto& [port, unused] : it->items()) v.ExposedPorts.push_back(port);
  }
  Get(j, "Tty", v.Tty);
  Get(j, "OpenStdin", v.OpenStdin);
  Get(j, "Env", v.Env);
  // The engine reports a command given as one text as that text.
  if (auto it = j.find("Cmd"); it != j.end() && it->is_string()) {
    v.Cmd = {it->get<std::string>()};
  } else {
    Get(j, "Cmd", v.Cmd);
  }
  Get(j, "Image", v.Image);
  Get(j, "WorkingDir", v.WorkingDir);
  if (auto it = j.find("Entrypoint"); it != j.end() && it->is_string()) {
    v.Entrypoint = {it->get<std::string>()};
  } else {
    Get(j, "Entrypoint", v.Entrypoint);
  }
  Get(j, "Labels", v.Labels);
}

void to_json(json& j, const HostConfig& v) {
  j = json::object();
  PutList(j, "Binds", v.Binds);
  PutText(j, "NetworkMode", v.NetworkMode);
  PutList(j, "PortBindings", v.PortBindings);
  if (v.AutoRemove) j["AutoRemove"] = true;
  j["Privileged"] = v.Privileged;
  j["PublishAllPorts"] = v.PublishAllPorts;
  PutList(j, "Mounts", v.Mounts);
}
void from_json(const json& j, HostConfig& v) {
  Get(j, "Binds", v.Binds);
  Get(j, "NetworkMode", v.NetworkMode);
  v.PortBindings.clear();
  if (auto it = j.find("PortBindings"); it != j.end() && it->is_object()) {
    for (const auto& [port, bindings] : it->items()) {
      auto& list = v.PortBindings[port];
      if (bindings.is_array()) bindings.get_to(list);
    }
  }
  Get(j, "AutoRemove", v.AutoRemove);
  Get(j, "Privileged", v.Privileged);
  Get(j, "PublishAllPorts", v.PublishAllPorts);
  Get(j, "Mounts", v.Mounts);
}

void to_json(json& j, const NetworkingConfig& v) {
  j = json::object();
  if (!v.EndpointsConfig.empty()) j["EndpointsConfig"] = v.EndpointsConfig;
}

void from_json(const json& j, ContainerCreateResponse& v) {
  Get(j, "Id", v.ID);
  Get(j, "Warnings", v.Warnings);
}

void from_json(const json& j, Container& v) {
  Get(j, "Id", v.ID);
  Get(j, "Names", v.Names);
  Get(j, "Image", v.Image);
  Get(j, "ImageID", v.ImageID);
  Get(j, "Command", v.Command);
  Get(j, "Created", v.Created);
  Get(j, "Labels", v.Labels);
  Get(j, "State", v.State);
  Get(j, "Status", v.Status);
  Get(j, "Mounts", v.Mounts);
}

void from_json(const json& j, ContainerState& v) {
  Get(j, "Status", v.Status);
  Get(j, "Running", v.Running);
  Get(j, "Paused", v.Paused);
  Get(j, "Restarting", v.Restarting);
  Get(j, "OOMKilled", v.OOMKilled);
  Get(j, "Dead", v.Dead);
  Get(j, "Pid", v.Pid);
  Get(j, "ExitCode", v.ExitCode);
  Get(j, "Error", v.Error);
  Get(j, "StartedAt", v.StartedAt);
  Get(j, "FinishedAt", v.FinishedAt);
}

void from_json(const json& j, ContainerJSON& v) {
  Get(j, "Id", v.ID);
  Get(j, "Name", v.Name);
  Get(j, "Image", v.Image);
  Get(j, "Created", v.Created);
  Get(j, "State", v.State);
  Get(j, "Config", v.Config);
  Get(j, "HostConfig", v.HostConfig);
  Get(j, "Mounts", v.Mounts);
}

void from_json(const json& j, ContainerWaitResponse& v) {
  Get(j, "StatusCode", v.StatusCode);
  if (auto it = j.find("Error"); it != j.end() && it->is_object()) Get(*it, "Message", v.Error);
}

void to_json(json& j, const ExecConfig& v) {
  j = json::object();
  PutText(j, "User", v.User);
  j["Privileged"] = v.Privileged;
  j["Tty"] = v.Tty;
  j["AttachStdin"] = v.AttachStdin;
  j["AttachStderr"] = v.AttachStderr;
  j["AttachStdout"] = v.AttachStdout;
  j["Detach"] = v.Detach;
  PutText(j, "DetachKeys", v.DetachKeys);
  PutList(j, "Env", v.Env);
  PutText(j, "WorkingDir", v.WorkingDir);
  j["Cmd"] = v.Cmd;
}

void to_json(json& j, const ExecStartCheck& v) { j = json{{"Detach", v.Detach}, {"Tty", v.Tty}}; }

void from_json(const json& j, ExecInspect& v) {
  Get(j, "ID", v.ExecID);
  Get(j, "ContainerID", v.ContainerID);
  Get(j, "Running", v.Running);
  v.ExitCode.reset();
  if (auto it = j.find("ExitCode"); it != j.end() && it->is_number_integer()) {
    v.ExitCode = it->get<int>();
  }
  Get(j, "Pid", v.Pid);
}

void from_json(const json& j, Volume& v) {
  Get(j, "Name", v.Name);
  Get(j, "Driver", v.Driver);
  Get(j, "Mountpoint", v.Mountpoint);
  Get(j, "CreatedAt", v.CreatedAt);
  Get(j, "Labels", v.Labels);
  Get(j, "Options", v.Options);
  Get(j, "Scope", v.Scope);
}

void to_json(json& j, const VolumeCreateBody& v) {
  j = json::object();
  PutText(j, "Name", v.Name);
  PutText(j, "Driver", v.Driver);
  PutList(j, "DriverOpts", v.DriverOpts);
  PutList(j, "Labels", v.Labels);
}

void from_json(const json& j, VolumeListResponse& v) {
  Get(j, "Volumes", v.Volumes);
  Get(j, "Warnings", v.Warnings);
}

void from_json(const json& j, ImageSummary& v) {
  Get(j, "Id", v.ID);
  Get(j, "ParentId", v.ParentID);
  Get(j, "RepoTags", v.RepoTags);
  Get(j, "RepoDigests", v.RepoDigests);
  Get(j, "Created", v.Created);
  Get(j, "Size", v.Size);
  Get(j, "Labels", v.Labels);
}

void from_json(const json& j, DistributionInspect& v) {
  if (auto it = j.find("Descriptor"); it != j.end() && it->is_object()) {
    Get(*it, "mediaType", v.Descriptor.MediaType);
    Get(*it, "digest", v.Descriptor.Digest);
    Get(*it, "size", v.Descriptor.Size);
  }
  v.Platforms.clear();
  if (auto it = j.find("Platforms"); it != j.end() && it->is_array()) {
    for (const auto& p : *it) {
      Platform platform;
      Get(p, "architecture", platform.Architecture);
      Get(p, "os", platform.OS);
      Get(p, "variant", platform.Variant);
      v.Platforms.push_back(std::move(platform));
    }
  }
}

std::string FiltersJSON(const Filters& filters) {
  json j = json::object();
  for (const auto& [key, values] : filters) {
    json set = json::object();
    for (const auto& value : values) set[value] = true;
    j[key] = std::move(set);
  }
  return j.dump();
}

}  // namespace zevo::docker
