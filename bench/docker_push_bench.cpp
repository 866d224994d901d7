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
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <any>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/docker_bench_env.h"
#include "lib/docker/engine.h"
#include "pkg/devfile/adapters/adapters.h"
#include "pkg/devfile/devfile.h"
#include "pkg/envinfo/envinfo.h"
#include "pkg/log/log.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using namespace zevo;

constexpr const char* kBuild = "cat src/d3/f7.txt > /dev/null";

stdfs::path g_base;
std::string g_component;
std::string g_container;
std::string g_changed = "src/d3/f7.txt";
std::FILE* g_output = nullptr;

// Runs a shell command with its output on /dev/null; its exit status.
int Run(const std::string& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
  docker::Engine engine;
  if (auto ping = engine.Ping(docker::Context::Background()); !ping) {
    std::fprintf(stderr, "no Docker engine answers: %s\n", ping.error().What().c_str());
    return false;
  }
  std::string runtime, bootstrap;
  if (!bench::DevfileImages(&runtime, &bootstrap)) {
    std::fprintf(stderr, "the devfile images are not available (see the header)\n");
    return false;
  }
  ::setenv("ZEVO_BOOTSTRAPPER_IMAGE", bootstrap.c_str(), 1);
  ::setenv("ZEVO_PUSH_TARGET", "docker", 1);

  const char* base = std::getenv("ZEVO_BENCH_DIR");
  g_base = stdfs::path(base && *base ? base : stdfs::temp_directory_path().c_str()) /
           ("zevo-bench-push-" + std::to_string(::getpid()));
  g_component = "zevotest-bench-" + std::to_string(::getpid());
  // A small application: 1,000 files of a few kilobytes in 50 directories.
  for (int d = 0; d < 50; ++d) {
    stdfs::path dir = g_base / "src" / ("d" + std::to_string(d));
    stdfs::create_directories(dir);
    for (int f = 0; f < 20; ++f) {
      std::ofstream(dir / ("f" + std::to_string(f) + ".txt"))
          << std::string(2000 + 37 * f, 'a' + d % 26) << "\n";
    }
  }
  std::ofstream(g_base / "devfile.yaml") << R"(apiVersion: 1.0.0
metadata:
  name: bench
components:
  - type: dockerimage
    alias: runtime
    image: )" << runtime << R"(
    memoryLimit: 64Mi
    mountSources: true
commands:
  - name: devbuild
    actions:
      - type: exec
        component: runtime
        command: ")" << kBuild << R"("
        workdir: /projects
  - name: devrun
    actions:
      - type: exec
        component: runtime
        command: "sleep 100000"
        workdir: /projects
)";
  bench::ClearStaleSupervisorVolumes(engine, bootstrap);
  g_output = std::tmpfile();
  log::SetStreamsForTesting(g_output, g_output);
  if (auto pushed = Push(); !pushed) {
    log::SetStreamsForTesting(nullptr, nullptr);
    std::fprintf(stderr, "the first push failed: %s\n", pushed.error().What().c_str());
    return false;
  }
  docker::ContainerListOptions options;
  options.Filters = {{"label", {"component=" + g_component}}};
  auto containers = engine.ContainerList(docker::Context::Background(), options);
  if (!containers || containers->size() != 1) return false;
  g_container = containers->front().ID;
  return true;
}

void Teardown() {
  log::SetStreamsForTesting(nullptr, nullptr);
  bench::RemoveComponent(docker::Engine(), g_component);
  std::error_code ec;
  stdfs::remove_all(g_base, ec);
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
    if (Run(command) != 0) {
      state.SkipWithError("docker cp or docker exec failed");
      break;
    }
  }
}

BENCHMARK(BM_DockerCpExec)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();
BENCHMARK(BM_ZevoPush)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}
  std::map<std::string, double> times;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (!run.error_occurred) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!Setup()) {
    Teardown();
    std::printf("docker push benchmark: not measured\n");
    return 0;
  }
  RatioReporter reporter(::isatty(1) ? benchmark::ConsoleReporter::OO_Defaults
                                     : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Teardown();
  auto a = reporter.times.find("BM_ZevoPush/min_time:5.000/real_time");
  auto b = reporter.times.find("BM_DockerCpExec/min_time:5.000/real_time");
  if (a != reporter.times.end() && b != reporter.times.end() && b->second > 0) {
    std::printf("\nratio push after one changed file / docker cp + docker exec: %.2fx\n",
                a->second / b->second);
  }
  std::fflush(stdout);
  return 0;
}
