// The fixed cost of starting zevo: whole-process runs of `zevo`, `zevo --help`
// and `zevo config view` (in a component folder), each paired with a run of
// /bin/true and interleaved with it (the order flips every pair), so that the
// machine's load weighs on both alike. Prints the medians of each command's
// time and of the per-pair ratio. HOME, the preference file and the
// kubeconfig are the run's own: update notifications are off, every public
// address points at loopback and nothing leaves the machine.
//
//   bench_startup [zevo binary] [pairs]    (ZEVO_BIN when no binary is given)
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
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Environment {
  std::vector<std::string> entries;
  std::vector<char*> pointers;

  void Set(const std::string& name, const std::string& value) {
    std::erase_if(entries, [&](const std::string& e) { return e.starts_with(name + "="); });
    entries.push_back(name + "=" + value);
  }
  char** Get() {
    pointers.clear();
    for (auto& e : entries) pointers.push_back(e.data());
    pointers.push_back(nullptr);
    return pointers.data();
  }
};

// One whole-process run with its output thrown away; the wall time in
// milliseconds, or a negative number when it could not be started.
double RunOnce(const std::vector<std::string>& argv, const std::string& cwd, char** env,
               int* status) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
  }
  auto end = std::chrono::steady_clock::now();
  if (status != nullptr) *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128;
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string zevo = argc > 1 ? argv[1] : (std::getenv("ZEVO_BIN") ? std::getenv("ZEVO_BIN") : "");
  int pairs = argc > 2 ? std::atoi(argv[2]) : 400;
  if (zevo.empty() || pairs <= 0) {
    std::fprintf(stderr, "usage: bench_startup <zevo binary> [pairs]\n");
    return 2;
  }
  zevo = fs::absolute(zevo).string();

  char dir_template[] = "/tmp/zevo-startup-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = dir_template;
  const fs::path component = root / "app";
  fs::create_directories(component / ".zevo");
  std::ofstream(component / ".zevo" / "config.yaml")
      << "kind: LocalConfig\napiversion: zevo.halvoreen.io/v1alpha1\nComponentSettings:\n"
         "  Type: nodejs\n  Application: app\n  Project: myproject\n  Name: web\n";

  Environment env;
  for (char** e = environ; *e != nullptr; ++e) env.entries.emplace_back(*e);
  for (const char* name : {"COMP_LINE", "ZEVO_LOG_LEVEL", "ZEVO_EXPERIMENTAL", "CUSTOM_HOMEDIR"}) {
    std::erase_if(env.entries,
                  [&](const std::string& e) { return e.starts_with(std::string(name) + "="); });
  }
  env.Set("HOME", root.string());
  env.Set("GLOBALZEVOCONFIG", (root / "preference.yaml").string());
  env.Set("KUBECONFIG", (root / "kubeconfig").string());
  env.Set("ZEVO_UPDATE_CHECK_URL", "http://127.0.0.1:1/VERSION");
  env.Set("ZEVO_DEVFILE_REGISTRIES", "http://127.0.0.1:1");
  char** envp = env.Get();

  int status = 0;
  RunOnce({zevo, "preference", "set", "UpdateNotification", "false", "-f"}, root.string(), envp,
          &status);
  if (status != 0) {
    std::fprintf(stderr, "bench_startup: could not switch update notifications off (exit %d)\n",
                 status);
    return 1;
  }

  struct Case {
    const char* name;
    std::vector<std::string> argv;
  };
  const std::vector<Case> cases = {
      {"zevo", {zevo}},
      {"zevo --help", {zevo, "--help"}},
      {"zevo config view", {zevo, "config", "view"}},
  };
  const std::vector<std::string> floor = {"/bin/true"};

  std::printf("Start-up against /bin/true, median of %d interleaved pairs\n", pairs);
  std::printf("%-18s %10s %10s %8s\n", "command", "zevo ms", "true ms", "ratio");
  int exit_code = 0;
  for (const auto& c : cases) {
    RunOnce(c.argv, component.string(), envp, &status);
    if (status != 0) {
      std::fprintf(stderr, "bench_startup: %s exits with %d\n", c.name, status);
      exit_code = 1;
      continue;
    }
    for (int i = 0; i < 20; ++i) {  // warm the page cache for both
      RunOnce(c.argv, component.string(), envp, nullptr);
      RunOnce(floor, component.string(), envp, nullptr);
    }
    std::vector<double> ratios, zevo_ms, true_ms;
    for (int i = 0; i < pairs; ++i) {
      double z = 0, t = 0;
      if (i % 2 == 0) {
        z = RunOnce(c.argv, component.string(), envp, nullptr);
        t = RunOnce(floor, component.string(), envp, nullptr);
      } else {
        t = RunOnce(floor, component.string(), envp, nullptr);
        z = RunOnce(c.argv, component.string(), envp, nullptr);
      }
      if (z <= 0 || t <= 0) continue;
      ratios.push_back(z / t);
      zevo_ms.push_back(z);
      true_ms.push_back(t);
    }
    if (ratios.empty()) {
      std::fprintf(stderr, "bench_startup: %s could not be run\n", c.name);
      exit_code = 1;
      continue;
    }
    std::printf("%-18s %10.2f %10.2f %7.2fx\n", c.name, Median(zevo_ms), Median(true_ms),
                Median(ratios));
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return exit_code;
}
