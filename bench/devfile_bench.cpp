// Speed of the push engine's local work against the standard tools doing
// the same job on the same tree, measured in one run:
//   - indexing an unchanged tree of 100,000 files in 10,000 directories
//     against `find DIR -printf '%s %T@\n'`;
//   - the same with 1% of the files touched (the new record written too);
//   - the tar stream of a 200 MB tree, through the bounded pipe to a consumer
//     thread, against `tar -cf - DIR | cat >/dev/null` (GNU tar skips reading
//     file contents when its output is /dev/null itself, hence the `cat`);
// (The memory of indexing the tree from scratch: index_memory_bench.cpp.)
// The trees are made under $ZEVO_BENCH_DIR (default: the temporary directory)
// and removed at the end.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_env.h"
#include "lib/stream/stream.h"
#include "pkg/sync/tar.h"
#include "pkg/util/file_index.h"

namespace {

namespace stdfs = std::filesystem;
using namespace zevo;

stdfs::path g_base;
stdfs::path g_index_tree;  // 100,000 files in 10,000 directories
stdfs::path g_tar_tree;    // 200 MB
std::vector<std::string> g_files;

void WriteFile(const stdfs::path& path, std::size_t size, char fill) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::string data(size, fill);
  if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::exit(1);
  ::close(fd);
}

void MakeTrees() {
  g_base = bench::BenchDir("zevo-bench-" + std::to_string(::getpid()));
  g_index_tree = g_base / "index";
  g_tar_tree = g_base / "tar";
  for (int a = 0; a < 100; ++a) {
    for (int b = 0; b < 100; ++b) {
      stdfs::path dir = g_index_tree / ("dir" + std::to_string(a)) / ("sub" + std::to_string(b));
      stdfs::create_directories(dir);
      for (int f = 0; f < 10; ++f) {
        stdfs::path file = dir / ("file" + std::to_string(f) + ".txt");
        WriteFile(file, 64 + (a * 7 + b * 3 + f) % 512, 'x');
        g_files.push_back(file.string());
      }
    }
  }
  stdfs::create_directories(g_index_tree / ".zevo");
  for (int d = 0; d < 20; ++d) {
    stdfs::path dir = g_tar_tree / ("pkg" + std::to_string(d));
    stdfs::create_directories(dir);
    for (int f = 0; f < 100; ++f)
      WriteFile(dir / ("blob" + std::to_string(f)), 100 * 1024 + f, 'a' + d % 26);
  }
}

void BM_Find(benchmark::State& state) {
  const std::string command = "find '" + g_index_tree.string() + "' -printf '%s %T@\\n'";
  for (auto _ : state) {
    if (bench::RunShell(command, /*keep_stderr=*/true) != 0) state.SkipWithError("find failed");
  }
}

void BM_IndexUnchanged(benchmark::State& state) {
  for (auto _ : state) {
    auto ret = util::RunIndexer(g_index_tree.string(), {});
    if (!ret || ret->NeedsCommit()) state.SkipWithError("unexpected changes");
  }
}

void BM_IndexTouched(benchmark::State& state) {
  // Kept across the calls Google Benchmark makes, so every round sets new times.
  static std::size_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    timespec times[2] = {{static_cast<time_t>(1'600'000'000 + round), 0},
                         {static_cast<time_t>(1'600'000'000 + round), 0}};
    for (std::size_t i = round % 100; i < g_files.size(); i += 100) {
      ::utimensat(AT_FDCWD, g_files[i].c_str(), times, 0);
    }
    state.ResumeTiming();
    auto ret = util::RunIndexer(g_index_tree.string(), {});
    if (!ret || ret->FilesChanged.size() != g_files.size() / 100) {
      static std::string message;
      message = ret ? "unexpected change count " + std::to_string(ret->FilesChanged.size())
                    : ret.error().What();
      state.SkipWithError(message.c_str());
      break;
    }
    if (!ret->Commit()) state.SkipWithError("commit failed");
  }
}

// The consumer side of a copy: reads the stream to its end, as an extraction would.
class Discard {
 public:
  explicit Discard(stream::Reader& reader) : reader_(reader) {}
  std::size_t Drain() {
    std::vector<char> buffer(1 << 20);
    std::size_t total = 0;
    for (;;) {
      auto n = reader_.Read(buffer);
      if (!n || *n == 0) return total;
      total += *n;
    }
  }

 private:
  stream::Reader& reader_;
};

void BM_TarStream(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    stream::Pipe pipe(4 << 20);
    Status produced;
    std::jthread producer([&] {
      produced = sync::makeTar(g_tar_tree.string(), "/projects/tar", pipe.writer(), {}, {});
      pipe.CloseWrite(produced);
    });
    bytes = Discard(pipe.reader()).Drain();
    producer.join();
    if (!produced) state.SkipWithError("tar failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}

void BM_GnuTar(benchmark::State& state) {
  const std::string command = "tar -cf - -C '" + g_tar_tree.parent_path().string() + "' tar | cat";
  for (auto _ : state) {
    if (bench::RunShell(command, /*keep_stderr=*/true) != 0) state.SkipWithError("tar failed");
  }
}

BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_IndexUnchanged)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_IndexTouched)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_GnuTar)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_TarStream)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Indexes the tree and writes its record, for the runs on an unchanged tree.
void CommitIndex() {
  auto ret = util::RunIndexer(g_index_tree.string(), {});
  if (!ret || !ret->Commit()) {
    std::fprintf(stderr, "the first indexing failed\n");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  MakeTrees();
  CommitIndex();
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratio index, unchanged tree / find:     %.2fx\n",
              reporter.Ratio("BM_IndexUnchanged/min_time:2.000/real_time",
                             "BM_Find/min_time:2.000/real_time"));
  std::printf("ratio index, 1%% of files touched / find: %.2fx\n",
              reporter.Ratio("BM_IndexTouched/min_time:2.000/real_time",
                             "BM_Find/min_time:2.000/real_time"));
  std::printf("ratio tar stream / GNU tar:             %.2fx\n",
              reporter.Ratio("BM_TarStream/min_time:2.000/real_time",
                             "BM_GnuTar/min_time:2.000/real_time"));
  std::fflush(stdout);
  std::error_code ec;
  stdfs::remove_all(g_base, ec);
  return 0;
}
