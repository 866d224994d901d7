// What every benchmark shares: the directory its trees go to, the run of a
// standard tool as a process, and the reporter that keeps each benchmark's
// time for the ratios printed at the end.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern char** environ;

namespace zevo::bench {

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// `name` in $ZEVO_BENCH_DIR, or in the temporary directory when that is not
// set.
inline std::filesystem::path BenchDir(const std::string& name) {
  const std::string base = Env("ZEVO_BENCH_DIR");
  return (base.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(base)) /
         name;
}

// Runs `args` (the program looked up on the search path) with its standard
// output on /dev/null, and its standard error too unless `keep_stderr`; its
// exit status, -1 when it could not run or did not exit.
inline int Run(const std::vector<std::string>& args, bool keep_stderr = false) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!keep_stderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a shell command the same way.
inline int RunShell(const std::string& command, bool keep_stderr = false) {
  return Run({"/bin/sh", "-c", command}, keep_stderr);
}

// The console reporter (tabular when the output is not a terminal) that also
// keeps each benchmark's real time per iteration, by the run's name: the
// whole name ("BM_Find/min_time:2.000/real_time"), or, with
// `kFunctionAndArgs`, only the function and its arguments
// ("BM_WatchDetectToSynceddelay:0").
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  enum Key { kFullName, kFunctionAndArgs };
  explicit RatioReporter(Key key = kFullName)
      : ConsoleReporter(::isatty(1) ? OO_Defaults : OO_Tabular), key_(key) {}

  std::map<std::string, double> times;

  // The time of `ours` over that of `theirs`; -1 when either was not
  // measured.
  double Ratio(const std::string& ours, const std::string& theirs) const {
    auto a = times.find(ours), b = times.find(theirs);
    if (a == times.end() || b == times.end() || b->second <= 0) return -1.0;
    return a->second / b->second;
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      times[key_ == kFullName ? run.benchmark_name()
                              : run.run_name.function_name + run.run_name.args] =
          run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  Key key_;
};

}  // namespace zevo::bench
