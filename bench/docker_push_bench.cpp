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
//     CONTAINER /bin/sh -c 'cd /projects && BUILD'`;
//   - zevo after a replaced container: the same push once the component's
//     container has been removed (as a crash and clean-up, or a user, leaves
//     it): a new container on the same project volume, whose whole folder is
//     made equal to the source (listed, cleared of what is not local, and the
//     whole tree sent).
// Each zevo push also tells whether it reconciled the whole folder: a file
// that no round touches is rewritten in the project volume only then (seen
// where the engine keeps the volume on this machine). A plain push must
// never do it, a push after a replacement always ("reconciled" is the share
// of pushes that did).
// Needs the engine and the devfile images of the local registry
// (ZEVO_TEST_RUNTIME_IMAGE, ZEVO_TEST_BOOTSTRAP_IMAGE, or ZEVO_TEST_REGISTRY
// to build them with scripts/services/docker/devfile-images.sh); without
// them it says so and measures nothing. The component is
// "zevotest-bench-<pid>" and is removed at the end.
#include <sys/stat.h>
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
// A file no round changes: rewritten in the container only by a push that
// reconciles the whole folder.
const std::string kUntouched = "src/d0/f0.txt";
std::string g_volume_dir;  // the project volume, as this machine sees it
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

// The status change time of the untouched file in the project volume.
struct timespec UntouchedStamp() {
  struct stat st {};
  if (::stat((g_volume_dir + "/" + kUntouched).c_str(), &st) != 0) return {};
  return st.st_ctim;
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
  g_volume_dir = bench::ProjectVolumeDir(docker::Engine(), g_component);
  if (g_volume_dir.empty() || UntouchedStamp().tv_sec == 0) {
    log::SetStreamsForTesting(nullptr, nullptr);
    std::fprintf(stderr, "the project volume is not readable here (%s)\n", g_volume_dir.c_str());
    return false;
  }
  return !g_container.empty();
}

void Teardown() {
  log::SetStreamsForTesting(nullptr, nullptr);
  bench::RemoveComponent(g_component, g_base);
}

// Whether the output written since `before` says the build command ran.
bool RanBuild(long before) {
  std::fflush(g_output);
  std::string printed(static_cast<std::size_t>(std::ftell(g_output) - before), '\0');
  std::fseek(g_output, before, SEEK_SET);
  const bool ran = std::fread(printed.data(), 1, printed.size(), g_output) == printed.size() &&
                   printed.find("Executing devbuild command") != std::string::npos;
  std::fseek(g_output, 0, SEEK_END);
  return ran;
}

// Pushes after one changed file; with `replace`, the component's container
// is removed before each round (untimed).
void ZevoPushes(benchmark::State& state, bool replace) {
  static std::size_t round = 0;
  int reconciled = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (replace) {
      docker::ContainerRemoveOptions force;
      force.Force = true;
      if (!docker::Engine().ContainerRemove(docker::Context::Background(), g_container, force)) {
        state.SkipWithError("the container could not be removed");
        break;
      }
    }
    ChangeFile(++round);
    std::fflush(g_output);
    const long before = std::ftell(g_output);
    const struct timespec stamp = UntouchedStamp();
    state.ResumeTiming();
    if (auto pushed = Push(); !pushed) {
      static std::string message;
      message = pushed.error().What();
      state.SkipWithError(message.c_str());
      break;
    }
    state.PauseTiming();
    // Every round must have sent the file and run the commands.
    if (!RanBuild(before)) {
      state.SkipWithError("a push did not run the build command");
      break;
    }
    const struct timespec now = UntouchedStamp();
    if (now.tv_sec != stamp.tv_sec || now.tv_nsec != stamp.tv_nsec) ++reconciled;
    if (replace) g_container = bench::ComponentContainer(docker::Engine(), g_component);
    state.ResumeTiming();
  }
  state.counters["reconciled"] = benchmark::Counter(reconciled, benchmark::Counter::kAvgIterations);
}

void BM_ZevoPush(benchmark::State& state) { ZevoPushes(state, false); }
void BM_ZevoPushReplacedContainer(benchmark::State& state) { ZevoPushes(state, true); }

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
// Last: it replaces the container the others use.
BENCHMARK(BM_ZevoPushReplacedContainer)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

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
  const double replaced = reporter.Ratio("BM_ZevoPushReplacedContainer/min_time:5.000/real_time",
                                         "BM_ZevoPush/min_time:5.000/real_time");
  if (replaced >= 0) {
    std::printf("ratio push after a replaced container / push after one changed file: %.2fx\n",
                replaced);
  }
  std::fflush(stdout);
  return 0;
}
