// The adapter factory: the PlatformAdapter of a devfile component for the
// push target (ZEVO_PUSH_TARGET, else the preference PushTarget).
#pragma once

#include <any>
#include <memory>
#include <string>

#include "lib/base/error.h"
#include "pkg/devfile/adapters/platform.h"
#include "pkg/devfile/parser/parser.h"

namespace zevo::devfile::adapters {

// Docker target: the Docker component adapter on a new engine client; the
// platform context is not looked at. Kubernetes target: `platformContext`
// must hold a kubernetes::KubernetesContext ("Error retrieving context for
// Kubernetes" otherwise); the adapter gets a new client from the kubeconfig,
// in the context's namespace when that is not empty. A client's own error is
// returned unchanged. Nothing is sent to a cluster or engine.
Result<std::unique_ptr<PlatformAdapter>> NewPlatformAdapter(const std::string& componentName,
                                                            const parser::DevfileObj& devObj,
                                                            const std::any& platformContext);

}  // namespace zevo::devfile::adapters
