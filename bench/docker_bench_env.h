// What the benchmarks on the local Docker engine share: the devfile images
// of the local registry, the clean-up of the supervisor volume of another
// bootstrap image, the component they push (its tree, its devfile, its
// container, its project volume) and its removal. Needs ZEVO_SOURCE_DIR defined by the build and
// the tests library (its engine probe finds the images, its devfile).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_env.h"
#include "lib/docker/engine.h"
#include "tests/docker_engine.h"

namespace zevo::bench {

// A supervisor volume is made once per bootstrap image tag; those of other
// tags go first when no component uses them, so that runs do not pile them
// up.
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

// A benchmark's component: a small application of 1,000 files of a few
// kilobytes in 50 directories and its devfile (one runtime container whose
// devbuild runs `build` and whose devrun sleeps), in `dir` of BenchDir.
struct Component {
  std::filesystem::path base;  // the component's directory
  std::string name;
};

// Readies the Docker road for a component named `name`: checks that the
// engine answers and the devfile images are there (false, said on standard
// error, when not), points zevo at the bootstrap image and the push target
// "docker", makes the component and clears stale supervisor volumes.
inline bool MakeComponent(const std::string& dir, const std::string& name, const std::string& build,
                          Component* component) {
  // The tests' probe finds the images: it runs the image script of this tree.
  ::setenv("ZEVO_SOURCE_DIR", ZEVO_SOURCE_DIR, 0);
  const testing::DockerEngine probe;
  if (!probe.Ready()) {
    std::fprintf(stderr, "%s\n", probe.Unavailable().c_str());
    return false;
  }
  const std::string& runtime = probe.RuntimeImage();
  const std::string& bootstrap = probe.BootstrapImage();
  ::setenv("ZEVO_BOOTSTRAPPER_IMAGE", bootstrap.c_str(), 1);
  ::setenv("ZEVO_PUSH_TARGET", "docker", 1);
  component->base = BenchDir(dir);
  component->name = name;
  for (int d = 0; d < 50; ++d) {
    std::filesystem::path sub = component->base / "src" / ("d" + std::to_string(d));
    std::filesystem::create_directories(sub);
    for (int f = 0; f < 20; ++f) {
      std::ofstream(sub / ("f" + std::to_string(f) + ".txt"))
          << std::string(2000 + 37 * f, 'a' + d % 26) << "\n";
    }
  }
  std::ofstream(component->base / "devfile.yaml") << testing::RuntimeDevfile(
      {.name = "bench", .image = runtime, .build = build, .run = "sleep 100000"});
  ClearStaleSupervisorVolumes(docker::Engine(), bootstrap);
  return true;
}

// The running container of component `name`; "" unless there is exactly one.
inline std::string ComponentContainer(const docker::Engine& engine, const std::string& name) {
  docker::ContainerListOptions options;
  options.Filters = {{"label", {"component=" + name}}};
  auto containers = engine.ContainerList(docker::Context::Background(), options);
  return containers && containers->size() == 1 ? containers->front().ID : "";
}

// Where this machine sees the project volume of component `name` (the
// engine's mount point); "" when there is not exactly one.
inline std::string ProjectVolumeDir(const docker::Engine& engine, const std::string& name) {
  auto volumes = engine.VolumeList(docker::Context::Background(),
                                   {{"label", {"component=" + name, "type=projects"}}});
  return volumes && volumes->Volumes.size() == 1 ? volumes->Volumes.front().Mountpoint : "";
}

// Removes the containers and volumes labelled with the component `name`, and
// its directory `base`.
inline void RemoveComponent(const std::string& name, const std::filesystem::path& base) {
  docker::Engine engine;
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
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
}

}  // namespace zevo::bench
