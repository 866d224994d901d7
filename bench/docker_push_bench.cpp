// A devfile push to the local Docker engine after one changed file, against
// the bare equivalent a user could script with the same engine: `docker cp`
// of that file into the container and `docker exec` of the build command.
// Measured in one run on the same component:
//   - zevo: what `zevo push` runs on the devfile road once the command line
//     is read: the devfile parsed and checked, the environment file read, the
//     adapter made by the factory, and its push (containers checked, the
//     change found by the file index and copied, the build command run and
//     the run command restarted under the supervisor);
//   - bare: `docker cp FILE CONTAINER:/projects/...` then `docker exec
//     CONTAINER /bin/sh -c 'cd /projects && BUILD'`.
// Needs the engine and the devfile images of the local registry
// (ZEVO_TEST_RUNTIME_IMAGE, ZEVO_TEST_BOOTSTRAP_IMAGE, or ZEVO_TEST_REGISTRY
// to build them with scripts/services/docker/devfile-images.sh); without
// them it says so and measures nothing. The component is
// "zevotest-bench-<pid>" and is removed at the end.
#include <unistd.h>

#include <any>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/docker_bench_env.h"
#include "lib/docker/engine.h"
#include "pkg/devfile/adapters/adapters.h"
#include "pkg/devfile/devfile.h"
#include "pkg/envinfo/envinfo.h"
#include "pkg/log/log.h"

namespace {

namespace stdfs = std::filesystem;
using namespace zevo;

constexpr const char* kBuild = "cat src/d3/f7.txt > /dev/null";

stdfs::path g_base;
std::string g_component;
std::string g_container;
std::string g_changed = "src/d3/f7.txt";
std::FILE* g_output = nullptr;

// Each round writes the file anew, with a size of its own, so that the
// change is seen whatever the clock's resolution.
void ChangeFile(std::size_t round) {
  std::ofstream(g_base / g_changed, std::ios::trunc)
      << std::string(100 + round % 97, 'a' + round % 26) << "\n";
}

Status Push() {
  auto devfile = devfile::Parse((g_base / "devfile.yaml").string());
  if (!devfile) return std::unexpected(devfile.error());
  auto env = envinfo::EnvSpecificInfo::NewEnvSpecificInfo(g_base.string());
  if (!env) return std::unexpected(env.error());
  auto adapter = devfile::adapters::NewPlatformAdapter(g_component, *devfile, std::any{});
  if (!adapter) return std::unexpected(adapter.error());
  devfile::adapters::common::PushParameters params;
  params.Path = g_base.string();
  params.IgnoredFiles = {".git", ".zevo"};
  params.EnvSpecificInfo = std::make_shared<envinfo::EnvSpecificInfo>(std::move(*env));
  return (*adapter)->Push(params);
}

bool Setup() {
  bench::Component component;
  if (!bench::MakeComponent("zevo-bench-push-" + std::to_string(::getpid()),
                            "zevotest-bench-" + std::to_string(::getpid()), kBuild, &component)) {
    return false;
  }
  g_base = component.base;
  g_component = component.name;
  g_output = std::tmpfile();
  log::SetStreamsForTesting(g_output, g_output);
  if (auto pushed = Push(); !pushed) {
    log::SetStreamsForTesting(nullptr, nullptr);
    std::fprintf(stderr, "the first push failed: %s\n", pushed.error().What().c_str());
    return false;
  }
  g_container = bench::ComponentContainer(docker::Engine(), g_component);
  return !g_container.empty();
}

void Teardown() {
  log::SetStreamsForTesting(nullptr, nullptr);
  bench::RemoveComponent(g_component, g_base);
}

void BM_ZevoPush(benchmark::State& state) {
  static std::size_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ChangeFile(++round);
    std::fflush(g_output);
    const long before = std::ftell(g_output);
    state.ResumeTiming();
    if (auto pushed = Push(); !pushed) {
      static std::string message;
      message = pushed.error().What();
      state.SkipWithError(message.c_str());
      break;
    }
    state.PauseTiming();
    // Every round must have sent the file and run the commands.
    std::fflush(g_output);
    std::string printed(static_cast<std::size_t>(std::ftell(g_output) - before), '\0');
    std::fseek(g_output, before, SEEK_SET);
    if (std::fread(printed.data(), 1, printed.size(), g_output) != printed.size() ||
        printed.find("Executing devbuild command") == std::string::npos) {
      state.SkipWithError("a push did not run the build command");
      break;
    }
    std::fseek(g_output, 0, SEEK_END);
    state.ResumeTiming();
  }
}

void BM_DockerCpExec(benchmark::State& state) {
  static std::size_t round = 0;
  const std::string command = "docker cp '" + (g_base / g_changed).string() + "' " + g_container +
                              ":/projects/" + g_changed + " && docker exec " + g_container +
                              " /bin/sh -c 'cd /projects && " + kBuild + "'";
  for (auto _ : state) {
    state.PauseTiming();
    ChangeFile(++round);
    state.ResumeTiming();
    if (bench::RunShell(command) != 0) {
      state.SkipWithError("docker cp or docker exec failed");
      break;
    }
  }
}

BENCHMARK(BM_DockerCpExec)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();
BENCHMARK(BM_ZevoPush)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!Setup()) {
    Teardown();
    std::printf("docker push benchmark: not measured\n");
    return 0;
  }
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Teardown();
  const double ratio = reporter.Ratio("BM_ZevoPush/min_time:5.000/real_time",
                                      "BM_DockerCpExec/min_time:5.000/real_time");
  if (ratio >= 0) {
    std::printf("\nratio push after one changed file / docker cp + docker exec: %.2fx\n", ratio);
  }
  std::fflush(stdout);
  return 0;
}
