// What every devfile adapter shares: its context and the interfaces the
// platforms' component and storage adapters implement. The push records they
// pass on are in pkg/devfiletypes/push.h.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "pkg/devfile/parser/parser.h"
#include "pkg/devfiletypes/push.h"

namespace zevo::devfile::adapters::common {

// The component name and its parsed devfile, embedded in every adapter.
struct AdapterContext {
  std::string ComponentName;
  parser::DevfileObj Devfile;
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
