// Detect-to-synced latency of the watch loop on the local Docker engine: the
// time from writing one file of a watched devfile component to its new
// content being visible in the component's container, with a delay of 0 and
// with the default delay of 1 second. Against the bare floor measured in the
// same run on the same container: one `docker cp` of that file (the command,
// as a user runs it) and the one engine request it makes to copy (a PUT of
// the file's tar archive).
// The watch runs as `zevo watch` runs it on the devfile road: the loop of
// pkg/watch on this machine's inotify with the Docker adapter's push as its
// handler. The content is seen through the component's project volume,
// read where the engine keeps it on this machine (polled every 100 us).
// After each round the benchmark waits until the push has finished
// (the build command run, the run command restarted) before the next write.
// Needs the engine, its volumes readable here, and the devfile images of the
// local registry (ZEVO_TEST_RUNTIME_IMAGE, ZEVO_TEST_BOOTSTRAP_IMAGE, or
// ZEVO_TEST_REGISTRY to build them); without them it says so and measures
// nothing. The component is "zevotest-bench-watch-<pid>", removed at the end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/docker_bench_env.h"
#include "lib/docker/engine.h"
#include "lib/fsutil/files.h"
#include "lib/stream/stream.h"
#include "pkg/devfile/adapters/adapters.h"
#include "pkg/devfile/devfile.h"
#include "pkg/envinfo/envinfo.h"
#include "pkg/log/log.h"
#include "pkg/sync/tar.h"
#include "pkg/watch/watch.h"

namespace {

namespace stdfs = std::filesystem;
using namespace zevo;
using Clock = std::chrono::steady_clock;

const std::string kChanged = "src/d3/f7.txt";

stdfs::path g_base;
std::string g_component;
std::string g_container;
std::string g_volume_dir;  // the project volume, as this machine sees it
std::FILE* g_output = nullptr;
std::unique_ptr<devfile::adapters::PlatformAdapter> g_adapter;
std::shared_ptr<const envinfo::EnvSpecificInfo> g_env;
std::size_t g_round = 0;

// A content of its own for each round, of a length of its own.
std::string Content(std::size_t round) {
  return std::to_string(round) + std::string(100 + round % 97, 'a' + round % 26) + "\n";
}

// One write of the whole file, as an editor saving in place does.
bool WriteChanged(const std::string& content) {
  int fd = ::open((g_base / kChanged).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  return ::close(fd) == 0 && ok;
}

// Waits (at most 30 s) until the container holds `content` in the file.
bool WaitVisible(const std::string& content) {
  const std::string path = g_volume_dir + "/" + kChanged;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  std::string seen(content.size() + 1, '\0');
  while (Clock::now() < deadline) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ssize_t n = ::pread(fd, seen.data(), seen.size(), 0);
      ::close(fd);
      if (n == static_cast<ssize_t>(content.size()) &&
          std::string_view(seen.data(), content.size()) == content) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return false;
}

// The pushes the watch has started and finished.
struct Pushes {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  int finished = 0;
  int failed = 0;
  std::string error;  // what the first failed push said
  Clock::time_point last{};
  bool ready = false;
  bool ended = false;
};

// The watch loop on a thread, as the watch command runs it.
class Watch {
 public:
  explicit Watch(int delay) {
    watch::WatchParameters params;
    params.ComponentName = g_component;
    params.Path = g_base.string();
    params.FileIgnores = {(g_base / ".git").string(), (g_base / ".zevo").string()};
    params.PushDiffDelay = delay;
    params.Stop = stop_.get_token();
    params.OnStarted = [this] {
      std::lock_guard lock(pushes_.mu);
      pushes_.ready = true;
      pushes_.cv.notify_all();
    };
    params.DevfileWatchHandler = [this](const devfile::adapters::common::PushParameters& p) {
      {
        std::lock_guard lock(pushes_.mu);
        ++pushes_.started;
        pushes_.last = Clock::now();
      }
      devfile::adapters::common::PushParameters with_env = p;
      with_env.EnvSpecificInfo = g_env;
      Status pushed = g_adapter->Push(with_env);
      std::lock_guard lock(pushes_.mu);
      ++pushes_.finished;
      if (!pushed && pushes_.failed++ == 0) pushes_.error = pushed.error().What();
      pushes_.last = Clock::now();
      pushes_.cv.notify_all();
      return pushed;
    };
    thread_ = std::thread([this, params] {
      (void)watch::DevfileWatchAndPush(g_output, params, g_output);
      std::lock_guard lock(pushes_.mu);
      pushes_.ended = true;
      pushes_.cv.notify_all();
    });
    std::unique_lock lock(pushes_.mu);
    pushes_.cv.wait(lock, [&] { return pushes_.ready || pushes_.ended; });
  }
  ~Watch() {
    stop_.request_stop();
    thread_.join();
  }
  bool ready() {
    std::lock_guard lock(pushes_.mu);
    return pushes_.ready && !pushes_.ended;
  }
  int started() {
    std::lock_guard lock(pushes_.mu);
    return pushes_.started;
  }
  std::string error() {
    std::lock_guard lock(pushes_.mu);
    return pushes_.ended && pushes_.error.empty() ? "the watch ended" : pushes_.error;
  }
  // Waits until no push runs and none has started or ended for 200 ms: a
  // change that came during a push has been pushed as well. False when a
  // push failed.
  bool WaitQuiet() {
    std::unique_lock lock(pushes_.mu);
    for (;;) {
      if (pushes_.failed > 0 || pushes_.ended) return false;
      const auto quiet_at = pushes_.last + std::chrono::milliseconds(200);
      if (pushes_.started == pushes_.finished && Clock::now() >= quiet_at) return true;
      pushes_.cv.wait_until(lock, std::max(quiet_at, Clock::now() + std::chrono::milliseconds(5)));
    }
  }

 private:
  std::stop_source stop_;
  Pushes pushes_;
  std::thread thread_;
};

// Gives the round begun at `start` its time, kept in `ms` for Report.
void Timed(benchmark::State& state, Clock::time_point start, std::vector<double>& ms) {
  const std::chrono::duration<double> took = Clock::now() - start;
  state.SetIterationTime(took.count());
  ms.push_back(took.count() * 1000);
}

// Adds the median and the slowest round to the mean Google Benchmark shows.
void Report(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["max_ms"] = ms.back();
}

void BM_WatchDetectToSynced(benchmark::State& state) {
  const int delay = static_cast<int>(state.range(0));
  Watch watch(delay);
  if (!watch.ready()) {
    state.SkipWithError("the watch did not start");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    const std::string content = Content(++g_round);
    const auto start = Clock::now();
    if (!WriteChanged(content) || !WaitVisible(content)) {
      state.SkipWithError("the change did not reach the container");
      break;
    }
    Timed(state, start, ms);
    if (!watch.WaitQuiet()) {
      static std::string message;
      message = "a push failed: " + watch.error();
      state.SkipWithError(message.c_str());
      break;
    }
  }
  Report(state, ms);
  // How many pushes each write made: a write in place is reported as a
  // change and then as its close, which should reach the loop together.
  if (!ms.empty()) state.counters["pushes_per_write"] = double(watch.started()) / ms.size();
}

// Rounds that each write the file anew and time `copy(content)`, which
// brings it into the container and waits until it is visible there: null
// when it is, or what failed.
template <class Copy>
void TimeCopies(benchmark::State& state, Copy copy) {
  std::vector<double> ms;
  for (auto _ : state) {
    const std::string content = Content(++g_round);
    if (!WriteChanged(content)) {
      state.SkipWithError("the file could not be written");
      break;
    }
    const auto start = Clock::now();
    if (const char* failed = copy(content)) {
      state.SkipWithError(failed);
      break;
    }
    Timed(state, start, ms);
  }
  Report(state, ms);
}

void BM_DockerCp(benchmark::State& state) {
  const std::vector<std::string> command = {"docker", "cp", (g_base / kChanged).string(),
                                            g_container + ":/projects/" + kChanged};
  TimeCopies(state, [&](const std::string& content) -> const char* {
    if (bench::Run(command) != 0 || !WaitVisible(content)) return "docker cp failed";
    return nullptr;
  });
}

// What docker cp sends to the engine to copy: the file's tar archive, put
// into its directory in the container.
void BM_EnginePutArchive(benchmark::State& state) {
  docker::Engine engine;
  const std::string path = (g_base / kChanged).string();
  const std::string dir = "/projects/" + stdfs::path(kChanged).parent_path().string();
  TimeCopies(state, [&](const std::string& content) -> const char* {
    stream::StringWriter archive;
    Status put;
    {
      sync::TarWriter tar(archive, 64 << 10);
      struct stat st {};
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        return "the file could not be read";
      }
      put = tar.WriteHeader(stdfs::path(kChanged).filename().string(), st);
      if (put) put = tar.WriteFileContent(fd, path, st.st_size);
      ::close(fd);
      if (put) put = tar.Close();
    }
    if (put) {
      stream::StringReader reader(archive.Take());
      put = engine.CopyToContainer(docker::Context::Background(), g_container, dir, reader, {});
    }
    if (!put) return "the copy failed";
    if (!WaitVisible(content)) return "the copy is not visible";
    return nullptr;
  });
}

BENCHMARK(BM_DockerCp)->Unit(benchmark::kMillisecond)->Iterations(40)->UseManualTime();
BENCHMARK(BM_EnginePutArchive)->Unit(benchmark::kMillisecond)->Iterations(40)->UseManualTime();
BENCHMARK(BM_WatchDetectToSynced)
    ->ArgName("delay")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40)
    ->UseManualTime();
BENCHMARK(BM_WatchDetectToSynced)
    ->ArgName("delay")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseManualTime();

bool Setup() {
  bench::Component component;
  if (!bench::MakeComponent("zevo-bench-watch-" + std::to_string(::getpid()),
                            "zevotest-bench-watch-" + std::to_string(::getpid()),
                            "cat " + kChanged + " > /dev/null", &component)) {
    return false;
  }
  g_base = component.base;
  g_component = component.name;
  stdfs::create_directories(g_base / ".zevo" / "env");
  std::ofstream(g_base / ".zevo" / "env" / "env.yaml")
      << "ComponentSettings:\n  Name: " << g_component << "\n";

  auto devfile = devfile::Parse((g_base / "devfile.yaml").string());
  auto env = envinfo::EnvSpecificInfo::NewEnvSpecificInfo(g_base.string());
  if (!devfile || !env) {
    std::fprintf(stderr, "the component could not be read\n");
    return false;
  }
  g_env = std::make_shared<const envinfo::EnvSpecificInfo>(std::move(*env));
  auto adapter = devfile::adapters::NewPlatformAdapter(g_component, *devfile, std::any{});
  if (!adapter) {
    std::fprintf(stderr, "no adapter: %s\n", adapter.error().What().c_str());
    return false;
  }
  g_adapter = std::move(*adapter);
  g_output = std::tmpfile();
  log::SetStreamsForTesting(g_output, g_output);
  devfile::adapters::common::PushParameters params;
  params.Path = g_base.string();
  params.IgnoredFiles = {".git", ".zevo"};
  params.EnvSpecificInfo = g_env;
  if (auto pushed = g_adapter->Push(params); !pushed) {
    log::SetStreamsForTesting(nullptr, nullptr);
    std::fprintf(stderr, "the first push failed: %s\n", pushed.error().What().c_str());
    return false;
  }
  docker::Engine engine;
  g_container = bench::ComponentContainer(engine, g_component);
  if (g_container.empty()) return false;
  g_volume_dir = bench::ProjectVolumeDir(engine, g_component);
  const std::string first = fsutil::ReadFile((g_base / kChanged).string()).value_or("");
  if (g_volume_dir.empty() || first.empty() || !WaitVisible(first)) {
    log::SetStreamsForTesting(nullptr, nullptr);
    std::fprintf(stderr, "the project volume is not readable here (%s)\n", g_volume_dir.c_str());
    return false;
  }
  return true;
}

void Teardown() {
  log::SetStreamsForTesting(nullptr, nullptr);
  g_adapter.reset();
  bench::RemoveComponent(g_component, g_base);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!Setup()) {
    Teardown();
    std::printf("watch benchmark: not measured\n");
    return 0;
  }
  bench::RatioReporter reporter(bench::RatioReporter::kFunctionAndArgs);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Teardown();
  for (const char* delay : {"delay:0", "delay:1"}) {
    const std::string watch = std::string("BM_WatchDetectToSynced") + delay;
    if (double ratio = reporter.Ratio(watch, "BM_DockerCp"); ratio >= 0) {
      std::printf("\nratio watch (%s) detect-to-synced / docker cp: %.2fx", delay, ratio);
    }
    if (double ratio = reporter.Ratio(watch, "BM_EnginePutArchive"); ratio >= 0) {
      std::printf("\nratio watch (%s) detect-to-synced / the engine's archive put: %.2fx", delay,
                  ratio);
    }
  }
  std::printf("\n");
  std::fflush(stdout);
  return 0;
}
