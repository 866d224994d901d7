// What the benchmarks on the local Docker engine share: the devfile images
// of the local registry, the clean-up of the supervisor volume of another
// bootstrap image, and the removal of a benchmark's component. Needs
// ZEVO_SOURCE_DIR defined by the build.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/docker/engine.h"

namespace zevo::bench {

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The standard output of a shell command.
inline std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// ZEVO_TEST_RUNTIME_IMAGE and ZEVO_TEST_BOOTSTRAP_IMAGE, or, when they are
// not set and ZEVO_TEST_REGISTRY is, the images devfile-images.sh pushes
// there. False when there are none.
inline bool DevfileImages(std::string* runtime, std::string* bootstrap) {
  *runtime = Env("ZEVO_TEST_RUNTIME_IMAGE");
  *bootstrap = Env("ZEVO_TEST_BOOTSTRAP_IMAGE");
  if ((runtime->empty() || bootstrap->empty()) && !Env("ZEVO_TEST_REGISTRY").empty()) {
    std::string out = Capture("bash '" + std::string(ZEVO_SOURCE_DIR) +
                              "/scripts/services/docker/devfile-images.sh'");
    for (std::size_t at = 0; at < out.size();) {
      std::size_t nl = out.find('\n', at);
      std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? out.size() : nl + 1;
      if (line.starts_with("ZEVO_TEST_RUNTIME_IMAGE=")) *runtime = line.substr(24);
      if (line.starts_with("ZEVO_TEST_BOOTSTRAP_IMAGE=")) *bootstrap = line.substr(26);
    }
  }
  return !runtime->empty() && !bootstrap->empty();
}

// The supervisor volume is made once per bootstrap image; one left by
// another tag would be handed back as it is and filled on every push, so it
// goes first when no component uses it.
inline void ClearStaleSupervisorVolumes(const docker::Engine& engine,
                                        const std::string& bootstrap) {
  const auto ctx = docker::Context::Background();
  docker::ContainerListOptions exited;
  exited.All = true;
  exited.Filters = {{"label", {"type=supervisord"}}, {"status", {"exited"}}};
  if (auto volumes = engine.VolumeList(ctx, {{"label", {"type=supervisord"}}})) {
    const std::string tag = bootstrap.substr(bootstrap.rfind(':') + 1);
    for (const auto& v : volumes->Volumes) {
      auto version = v.Labels.find("version");
      if (version != v.Labels.end() && version->second == tag) continue;
      if (auto old = engine.ContainerList(ctx, exited)) {
        for (const auto& c : *old) (void)engine.ContainerRemove(ctx, c.ID, {});
      }
      (void)engine.VolumeRemove(ctx, v.Name, false);
    }
  }
}

// Removes the containers and volumes labelled with the component `name`.
inline void RemoveComponent(const docker::Engine& engine, const std::string& name) {
  auto ctx = docker::Context::Background();
  docker::ContainerListOptions all;
  all.All = true;
  all.Filters = {{"label", {"component=" + name}}};
  if (auto containers = engine.ContainerList(ctx, all)) {
    for (const auto& c : *containers) {
      docker::ContainerRemoveOptions options;
      options.Force = true;
      (void)engine.ContainerRemove(ctx, c.ID, options);
    }
  }
  if (auto volumes = engine.VolumeList(ctx, {{"label", {"component=" + name}}})) {
    for (const auto& v : volumes->Volumes) (void)engine.VolumeRemove(ctx, v.Name, true);
  }
}

}  // namespace zevo::bench
