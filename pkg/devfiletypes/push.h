// Records that pass between the devfile adapters, file synchronisation,
// command execution and the cluster and container clients: the container a
// push goes to, what it is asked to do, and the volumes it makes. They stand
// below all of those (in the adapters' namespace, where they are made), so
// that the clients use them without the devfile engine above them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zevo::envinfo {
class EnvSpecificInfo;
}  // namespace zevo::envinfo

namespace zevo::devfile::adapters::common {

// Addresses a running container. For the Docker engine `ContainerName` holds
// the container identifier and `PodName` is empty.
struct ComponentInfo {
  std::string PodName{};
  std::string ContainerName{};

  bool operator==(const ComponentInfo&) const = default;
};

// One devfile volume of one container.
struct DevfileVolume {
  std::optional<std::string> Name;
  std::optional<std::string> ContainerPath;
  std::optional<std::string> Size;

  bool operator==(const DevfileVolume&) const = default;
};

// The platform's name of a volume (claim or Docker volume) and the devfile
// volume it serves.
struct Storage {
  std::string Name;
  DevfileVolume Volume;

  bool operator==(const Storage&) const = default;
};

// What a push is asked to do.
struct PushParameters {
  std::string Path;                            // absolute path of the source directory
  std::vector<std::string> WatchFiles;         // changed paths reported by the watch loop
  std::vector<std::string> WatchDeletedFiles;  // deleted paths reported by the watch loop
  std::vector<std::string> IgnoredFiles;       // ignore globs
  bool ForceBuild = false;                     // push every file and build whatever changed
  bool Show = false;                           // echo the output of the devfile commands
  std::string DevfileBuildCmd;                 // chosen build command (lower case); empty: default
  std::string DevfileRunCmd;                   // chosen run command (lower case); empty: default
  // The component's environment file (URLs, namespace); shared, never changed
  // by the push. Null for a push that carries none (the watch loop's).
  std::shared_ptr<const envinfo::EnvSpecificInfo> EnvSpecificInfo;
};

// What file synchronisation is asked to do.
struct SyncParameters {
  PushParameters PushParams;
  ComponentInfo CompInfo;        // the container that receives the source
  bool PodChanged = false;       // the component existed and its pod is a new one
  bool ComponentExists = false;  // the component existed before this push
  // Names the container instance that receives the source (a pod's UID and
  // the container, a Docker container's ID): when it is not the one the file
  // index was last pushed to, the whole source is sent and the sync folder
  // made equal to it. Empty: not known, only PodChanged tells.
  std::string TargetID;
};

}  // namespace zevo::devfile::adapters::common
