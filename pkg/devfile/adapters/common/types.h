// Records that pass between the devfile adapters, file synchronisation,
// command execution and the cluster and container clients.
#pragma once

#include <optional>
#include <string>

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

}  // namespace zevo::devfile::adapters::common
