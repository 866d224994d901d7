// The Docker platform wrapper around the Docker component adapter.
#pragma once

#include "pkg/devfile/adapters/platform.h"

namespace zevo::devfile::adapters::docker {

// The Docker target's PlatformAdapter.
class Adapter final : public PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
};

}  // namespace zevo::devfile::adapters::docker
