// Peak memory and time of indexing a tree of 100,000 files in 10,000
// directories from scratch and writing its record, as a push does the first
// time. Each run is a process of its own (this program started again with
// --index DIR), so that only what the indexing holds counts: its peak
// resident size as the kernel reports it for the child (ru_maxrss), and the
// wall clock of the indexing and the write, taken inside the child. The same
// child started with --floor shows what the bare process holds. The tree is
// made under $ZEVO_BENCH_DIR (default: the temporary directory) and removed at
// the end.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_env.h"
#include "pkg/util/file_index.h"

namespace {

namespace stdfs = std::filesystem;
using namespace zevo;

constexpr int kRuns = 5;

void WriteFile(const stdfs::path& path, std::size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::string data(size, 'x');
  if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::exit(1);
  ::close(fd);
}

// The tree of the index benchmarks in devfile_bench.cpp.
void MakeTree(const stdfs::path& root) {
  for (int a = 0; a < 100; ++a) {
    for (int b = 0; b < 100; ++b) {
      stdfs::path dir = root / ("dir" + std::to_string(a)) / ("sub" + std::to_string(b));
      stdfs::create_directories(dir);
      for (int f = 0; f < 10; ++f) {
        WriteFile(dir / ("file" + std::to_string(f) + ".txt"), 64 + (a * 7 + b * 3 + f) % 512);
      }
    }
  }
  stdfs::create_directories(root / ".zevo");
}

// The child: indexes `root` from scratch and writes the record; prints the
// milliseconds it took.
int IndexChild(const std::string& root) {
  std::error_code ec;
  stdfs::remove(stdfs::path(root) / ".zevo/zevo-file-index.json", ec);
  const auto start = std::chrono::steady_clock::now();
  auto ret = util::RunIndexer(root, {});
  if (!ret) {
    std::fprintf(stderr, "%s\n", ret.error().What().c_str());
    return 1;
  }
  if (auto committed = ret->Commit(); !committed) {
    std::fprintf(stderr, "%s\n", committed.error().What().c_str());
    return 1;
  }
  const auto end = std::chrono::steady_clock::now();
  std::printf("%.3f\n", std::chrono::duration<double, std::milli>(end - start).count());
  return 0;
}

struct ChildRun {
  bool ok = false;
  double peak_mb = 0;  // resident
  double ms = 0;       // as the child printed it
};

// Runs this program with `args`, its standard output read back.
ChildRun RunChild(const std::vector<std::string>& args) {
  std::vector<std::string> all = {stdfs::canonical("/proc/self/exe").string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return {};
  }
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {};
  return {true, usage.ru_maxrss / 1024.0, std::atof(text.c_str())};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--index") == 0) return IndexChild(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "--floor") == 0) return 0;

  const stdfs::path base = bench::BenchDir("zevo-index-memory-" + std::to_string(::getpid()));
  const stdfs::path root = base / "index";
  MakeTree(root);
  std::vector<double> peaks, times;
  for (int i = 0; i < kRuns; ++i) {
    ChildRun run = RunChild({"--index", root.string()});
    if (!run.ok) {
      std::fprintf(stderr, "the indexing failed\n");
      break;
    }
    peaks.push_back(run.peak_mb);
    times.push_back(run.ms);
  }
  const ChildRun floor = RunChild({"--floor"});
  std::error_code ec;
  stdfs::remove_all(base, ec);
  if (peaks.empty() || !floor.ok) return 1;
  std::printf("index from scratch, 100,000 files, record written (median of %d runs):\n", kRuns);
  std::printf("  peak resident memory: %.1f MB (the bare process: %.1f MB)\n", Median(peaks),
              floor.peak_mb);
  std::printf("  time:                 %.0f ms\n", Median(times));
  return 0;
}
