/*
 * Forwards delete, lookup and push calls to the component adapter that the wrapper owns, and adds
 * a prefix to push errors only.
 */
#include "pkg/devfile/adapters/platform.h"

#include <cstdlib>
#include <utility>

namespace zevo::devfile::adapters {

PlatformWrapper::PlatformWrapper(std::unique_ptr<common::ComponentAdapter> component_adapter)
    : componentAdapter(std::move(component_adapter)) {
  // Checked once at construction, so the methods below can use the pointer without testing it.
  if (!componentAdapter) std::abort();  // a wrapper always wraps an adapter
}

Status PlatformWrapper::Delete(const std::map<std::string, std::string>& labels) {
  return componentAdapter->Delete(labels);
}

bool PlatformWrapper::DoesComponentExist(const std::string& component_name) {
  return componentAdapter->DoesComponentExist(component_name);
}

Status PlatformWrapper::Push(const common::PushParameters& parameters) {
  if (Status pushed = componentAdapter->Push(parameters); !pushed) {
    return WrapFail(pushed.error(), "Failed to create the component");
  }
  return {};
}

}  // namespace zevo::devfile::adapters
