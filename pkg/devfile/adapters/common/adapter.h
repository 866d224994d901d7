// What every devfile adapter shares: the push records and the interfaces the
// platforms' component and storage adapters implement.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "pkg/devfile/adapters/common/types.h"
#include "pkg/devfile/parser/parser.h"

namespace zevo::envinfo {
class EnvSpecificInfo;
}  // namespace zevo::envinfo

namespace zevo::devfile::adapters::common {

// The component name and its parsed devfile, embedded in every adapter.
struct AdapterContext {
  std::string ComponentName;
  parser::DevfileObj Devfile;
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

// Pushes, finds and deletes a devfile component on one platform.
class ComponentAdapter {
 public:
  virtual ~ComponentAdapter() = default;
  // Deletes the component's objects selected by `labels`.
  virtual Status Delete(const std::map<std::string, std::string>& labels) = 0;
  // Whether the component runs on the platform.
  virtual bool DoesComponentExist(const std::string& component_name) = 0;
  // Creates or updates the component and brings its source and commands up to date.
  virtual Status Push(const PushParameters& parameters) = 0;
};

// Creates the volumes of a devfile component on one platform.
class StorageAdapter {
 public:
  virtual ~StorageAdapter() = default;
  virtual Status Create(const std::vector<Storage>& storages) = 0;
};

}  // namespace zevo::devfile::adapters::common
