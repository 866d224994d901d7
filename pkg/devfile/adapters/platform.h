// What the commands hold of a devfile component's platform: one interface for
// the Kubernetes and the Docker target, and the thin wrapper through which
// each target's component adapter is reached.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "lib/base/error.h"
#include "pkg/devfile/adapters/common/adapter.h"

namespace zevo::devfile::adapters {

// Pushes, finds and deletes a devfile component on the chosen push target.
class PlatformAdapter {
 public:
  virtual ~PlatformAdapter() = default;
  // Deletes the component's objects that `labels` select.
  virtual Status Delete(const std::map<std::string, std::string>& labels) = 0;
  // Whether the component exists on the platform; a failed lookup counts as absent.
  virtual bool DoesComponentExist(const std::string& component_name) = 0;
  // Creates or updates the component, syncs its source and runs its commands.
  virtual Status Push(const common::PushParameters& parameters) = 0;
};

// Forwards to one component adapter. Push failures read "Failed to create the
// component: <cause>"; Delete and DoesComponentExist pass through unchanged.
class PlatformWrapper : public PlatformAdapter {
 public:
  explicit PlatformWrapper(std::unique_ptr<common::ComponentAdapter> component_adapter);

  Status Delete(const std::map<std::string, std::string>& labels) override;
  bool DoesComponentExist(const std::string& component_name) override;
  Status Push(const common::PushParameters& parameters) override;

  // The wrapped adapter (never null).
  common::ComponentAdapter& ComponentAdapter() { return *componentAdapter; }

 private:
  std::unique_ptr<common::ComponentAdapter> componentAdapter;
};

}  // namespace zevo::devfile::adapters
