// Speed of the YAML readers on the files zevo reads on every command:
//   - a 570 KB kubeconfig of 100 clusters, each with its certificate
//     authority, client certificate and key data, read to JSON
//     (lib/yamljson) and parsed as a kubeconfig (lib/kube, base64 and all);
//   - a document holding one 20 MB scalar, read to JSON and as a settings
//     file (pkg/config);
//   - a command of the built binary (`zevo project list` against a server
//     that refuses the connection) with the large kubeconfig and with a small
//     one: the ratio of the two is what the large file costs a user.
// Files go to $ZEVO_BENCH_DIR (default: the temporary directory); $ZEVO_BIN
// names the binary (default: cmd/zevo/zevo beside this benchmark's folder).
#include <unistd.h>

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

void RunCommand(benchmark::State& state, const stdfs::path& kubeconfig) {
  const std::string home = (g_dir / "home").string();
  stdfs::create_directories(home);
  const std::string command =
      "HOME='" + home + "' CUSTOM_HOMEDIR='" + home + "' KUBECONFIG='" + kubeconfig.string() +
      "' ZEVO_UPDATE_CHECK_URL=http://127.0.0.1:1/VERSION '" + g_zevo + "' project list";
  for (auto _ : state) bench::RunShell(command);
}

void BM_CommandLargeKubeconfig(benchmark::State& state) { RunCommand(state, g_large_path); }
void BM_CommandSmallKubeconfig(benchmark::State& state) { RunCommand(state, g_small_path); }

// The readers are timed by the processor time they take, so that the
// figures say what the code costs and not how busy the machine was; the
// commands by the wall clock, as a user waits for them.
BENCHMARK(BM_KubeconfigToJson)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_KubeconfigLoad)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LargeScalarToJson)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LargeScalarSettingsFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CommandSmallKubeconfig)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_CommandLargeKubeconfig)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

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
  std::printf("ratio `project list`, large kubeconfig / small:  %.2fx\n",
              reporter.Ratio("BM_CommandLargeKubeconfig/min_time:2.000/real_time",
                             "BM_CommandSmallKubeconfig/min_time:2.000/real_time"));
  benchmark::Shutdown();
  std::error_code ec;
  stdfs::remove_all(g_dir, ec);
  return 0;
}
