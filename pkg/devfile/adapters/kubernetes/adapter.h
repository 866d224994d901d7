// The Kubernetes platform: the context the commands hand to the adapter
// factory, and the platform wrapper around the Kubernetes component adapter.
#pragma once

#include <memory>
#include <string>

#include "pkg/devfile/adapters/platform.h"

namespace zevo::devfile::adapters::kubernetes {

// Where a devfile component lives on Kubernetes. An empty namespace keeps the
// kubeconfig's current one.
struct KubernetesContext {
  std::string Namespace;
};

// The Kubernetes target's PlatformAdapter.
class Adapter final : public PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
};

}  // namespace zevo::devfile::adapters::kubernetes
