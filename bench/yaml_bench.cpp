// Speed of the YAML readers on the files zevo reads on every command:
//   - a 570 KB kubeconfig of 100 clusters, each with its certificate
//     authority, client certificate and key data, read to JSON
//     (lib/yamljson) and parsed as a kubeconfig (lib/kube, base64 and all);
//   - a document holding one 20 MB scalar, read to JSON and as a settings
//     file (pkg/config);
//   - a command of the built binary (`zevo project list` against a server
//     that refuses the connection) with the large kubeconfig and with a small
//     one, in pairs of runs taken in turn so that the machine's load falls
//     on both alike: the median of the pairs' ratios is what the large file
//     costs a user.
// Files go to $ZEVO_BENCH_DIR (default: the temporary directory); $ZEVO_BIN
// names the binary (default: cmd/zevo/zevo beside this benchmark's folder).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_env.h"
#include "lib/base/strings.h"
#include "lib/kube/kubeconfig.h"
#include "lib/yamljson/yamljson.h"
#include "pkg/config/settings_file.h"

namespace {

namespace stdfs = std::filesystem;
using namespace zevo;

stdfs::path g_dir;
std::string g_large_kubeconfig;  // text
std::string g_large_scalar;      // text
stdfs::path g_large_path, g_small_path, g_scalar_path;
std::string g_zevo;

// PEM-like text of about `size` bytes, base64 encoded as kubeconfigs hold it.
std::string Pem(std::mt19937& random, const char* kind, std::size_t size) {
  std::string body;
  body.reserve(size);
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  while (body.size() < size) {
    for (int i = 0; i < 64 && body.size() < size; ++i) body += kAlphabet[random() % 64];
    body += '\n';
  }
  return Base64Encode(std::string("-----BEGIN ") + kind + "-----\n" + body + "-----END " + kind +
                      "-----\n");
}

std::string Kubeconfig(int clusters, std::size_t data_size) {
  std::mt19937 random(7);
  std::string clusters_text = "clusters:\n", contexts = "contexts:\n", users = "users:\n";
  for (int i = 0; i < clusters; ++i) {
    std::string n = std::to_string(i);
    clusters_text +=
        "- cluster:\n    certificate-authority-data: " + Pem(random, "CERTIFICATE", data_size) +
        "\n    server: https://127.0.0.1:1\n" + "  name: cluster-" + n + "\n";
    contexts += "- context:\n    cluster: cluster-" + n + "\n    namespace: project-" + n +
                "\n    user: user-" + n + "\n  name: context-" + n + "\n";
    users += "- name: user-" + n +
             "\n  user:\n    client-certificate-data: " + Pem(random, "CERTIFICATE", data_size) +
             "\n    client-key-data: " + Pem(random, "RSA PRIVATE KEY", data_size * 5 / 4) + "\n";
  }
  return "apiVersion: v1\nkind: Config\npreferences: {}\ncurrent-context: context-0\n" +
         clusters_text + contexts + users;
}

void Write(const stdfs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void Setup() {
  g_dir = bench::BenchDir("zevo-yaml-bench-" + std::to_string(::getpid()));
  stdfs::create_directories(g_dir);
  g_large_kubeconfig = Kubeconfig(100, 1280);
  g_large_path = g_dir / "large-kubeconfig";
  g_small_path = g_dir / "small-kubeconfig";
  Write(g_large_path, g_large_kubeconfig);
  Write(g_small_path, Kubeconfig(1, 1280));
  std::string text(20u << 20, 'x');
  for (std::size_t i = 80; i < text.size(); i += 81) text[i] = ' ';
  g_large_scalar =
      "kind: Preference\napiversion: zevo.halvoreen.io/v1alpha1\nZevoSettings:\n"
      "  NamePrefix: " +
      text + "\n";
  g_scalar_path = g_dir / "preference.yaml";
  Write(g_scalar_path, g_large_scalar);
  g_zevo = bench::Env("ZEVO_BIN");
  if (g_zevo.empty()) {
    g_zevo =
        (stdfs::canonical("/proc/self/exe").parent_path().parent_path() / "cmd/zevo/zevo").string();
  }
}

void ReadToJson(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto json = yamljson::ToJSON(text, {.unique_keys = false});
    if (!json) {
      state.SkipWithError(json.error().What().c_str());
      return;
    }
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
}

void BM_KubeconfigToJson(benchmark::State& state) { ReadToJson(state, g_large_kubeconfig); }

void BM_KubeconfigLoad(benchmark::State& state) {
  for (auto _ : state) {
    // Parsed from the text: LoadFile keeps the last file it parsed.
    auto config = kube::ParseConfig(g_large_kubeconfig, g_large_path.string());
    if (!config) {
      state.SkipWithError(config.error().What().c_str());
      return;
    }
    benchmark::DoNotOptimize(config);
  }
  state.SetBytesProcessed(static_cast<int64_t>(g_large_kubeconfig.size() * state.iterations()));
}

void BM_LargeScalarToJson(benchmark::State& state) { ReadToJson(state, g_large_scalar); }

void BM_LargeScalarSettingsFile(benchmark::State& state) {
  for (auto _ : state) {
    auto node = config::ReadYamlFile(g_scalar_path.string());
    if (!node) {
      state.SkipWithError(node.error().What().c_str());
      return;
    }
    benchmark::DoNotOptimize(node);
  }
  state.SetBytesProcessed(static_cast<int64_t>(g_large_scalar.size() * state.iterations()));
}

// Milliseconds of wall clock of one `zevo project list` with `kubeconfig`,
// started directly (no shell) with a scratch home; its output is dropped.
double CommandMilliseconds(const stdfs::path& kubeconfig) {
  const std::string home = (g_dir / "home").string();
  stdfs::create_directories(home);
  std::vector<std::string> env = {
      "HOME=" + home, "CUSTOM_HOMEDIR=" + home, "KUBECONFIG=" + kubeconfig.string(),
      // The update check is sent nowhere.
      "ZEVO_UPDATE_CHECK_URL=http://127.0.0.1:1/VERSION", "PATH=/usr/bin:/bin"};
  std::vector<std::string> args = {g_zevo, "project", "list"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  if (rc == 0) ::waitpid(pid, nullptr, 0);
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct PairedCommand {
  double small_ms = -1, large_ms = -1, ratio = -1;
};

// `pairs` pairs of runs, the small and the large kubeconfig in turn (which
// goes first alternates), after one warm-up run of each.
PairedCommand RunPaired(int pairs) {
  CommandMilliseconds(g_small_path);
  CommandMilliseconds(g_large_path);
  std::vector<double> small, large, ratios;
  for (int i = 0; i < pairs; ++i) {
    double s, l;
    if (i % 2 == 0) {
      s = CommandMilliseconds(g_small_path);
      l = CommandMilliseconds(g_large_path);
    } else {
      l = CommandMilliseconds(g_large_path);
      s = CommandMilliseconds(g_small_path);
    }
    if (s <= 0 || l <= 0) return {};
    small.push_back(s);
    large.push_back(l);
    ratios.push_back(l / s);
  }
  return {Median(small), Median(large), Median(ratios)};
}

constexpr int kPairs = 41;
PairedCommand g_command;

// One iteration: all the pairs; the medians go to the counters and to
// g_command for the summary.
void BM_CommandPaired(benchmark::State& state) {
  for (auto _ : state) g_command = RunPaired(kPairs);
  if (g_command.ratio < 0) state.SkipWithError("the command could not be run");
  state.counters["small_ms"] = g_command.small_ms;
  state.counters["large_ms"] = g_command.large_ms;
  state.counters["ratio"] = g_command.ratio;
}

// The readers are timed by the processor time they take, so that the
// figures say what the code costs and not how busy the machine was; the
// commands by the wall clock, as a user waits for them.
BENCHMARK(BM_KubeconfigToJson)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_KubeconfigLoad)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LargeScalarToJson)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LargeScalarSettingsFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CommandPaired)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Keeps the processor time of each run too, for the throughputs.
class Reporter : public bench::RatioReporter {
 public:
  std::map<std::string, double> cpu_times;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (!run.error_occurred) cpu_times[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
    RatioReporter::ReportRuns(runs);
  }

  // Megabytes per second of processor time for `bytes` read by `name`; -1
  // when it was not measured.
  double MegabytesPerSecond(const std::string& name, std::size_t bytes) const {
    auto found = cpu_times.find(name);
    if (found == cpu_times.end() || found->second <= 0) return -1;
    return static_cast<double>(bytes) / (1 << 20) / (found->second / 1000.0);  // ms
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Setup();
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf(
      "\nkubeconfig of 100 clusters (%zu KB), read to JSON: %.0f MB/s\n",
      g_large_kubeconfig.size() >> 10,
      reporter.MegabytesPerSecond("BM_KubeconfigToJson/min_time:1.000", g_large_kubeconfig.size()));
  std::printf(
      "the same, parsed as a kubeconfig:                %.0f MB/s\n",
      reporter.MegabytesPerSecond("BM_KubeconfigLoad/min_time:1.000", g_large_kubeconfig.size()));
  std::printf(
      "document with a 20 MB scalar, read to JSON:      %.0f MB/s\n",
      reporter.MegabytesPerSecond("BM_LargeScalarToJson/min_time:2.000", g_large_scalar.size()));
  std::printf("the same, read as a settings file:               %.0f MB/s\n",
              reporter.MegabytesPerSecond("BM_LargeScalarSettingsFile/min_time:2.000",
                                          g_large_scalar.size()));
  std::printf("`project list`, small / large kubeconfig:        %.1f / %.1f ms (medians)\n",
              g_command.small_ms, g_command.large_ms);
  std::printf("ratio `project list`, large kubeconfig / small:  %.2fx (median of %d pairs)\n",
              g_command.ratio, kPairs);
  benchmark::Shutdown();
  std::error_code ec;
  stdfs::remove_all(g_dir, ec);
  return 0;
}
