// Runs the built zevo binary as a user would: in a chosen directory, with a
// controlled environment and standard input, capturing both output streams
// and the exit status. Every run is bounded; a hung child is killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zevo::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::filesystem::path cwd;
  std::map<std::string, std::string> env;
  std::string input;
  // When set, the child may not write files larger than this many bytes.
  long file_size_limit = -1;
  std::chrono::seconds timeout{60};
};

inline ProcessResult RunZevo(const std::vector<std::string>& args, const ProcessOptions& opts) {
  const char* bin = std::getenv("ZEVO_BIN");
  ProcessResult result;
  if (bin == nullptr) {
    result.err = "ZEVO_BIN is not set";
    return result;
  }
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    result.err = "pipe failed";
    return result;
  }
  std::vector<std::string> argv_store{bin};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  for (const auto& [k, v] : opts.env) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (!opts.cwd.empty() && ::chdir(opts.cwd.c_str()) != 0) ::_exit(127);
    if (opts.file_size_limit >= 0) {
      struct rlimit lim {
        static_cast<rlim_t>(opts.file_size_limit), static_cast<rlim_t>(opts.file_size_limit)
      };
      ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ::execve(bin, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);
  if (!opts.input.empty()) {
    (void)!::write(in[1], opts.input.data(), opts.input.size());
  }
  ::close(in[1]);

  const auto deadline = std::chrono::steady_clock::now() + opts.timeout;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A temporary home with its own preference file; removed at the end.
class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/zevo-process-test-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "work");
  }
  ~TempHome() { std::filesystem::remove_all(root_); }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path work() const { return root_ / "work"; }
  std::filesystem::path preference() const { return home() / ".zevo" / "preference.yaml"; }

  // The environment of a plain run: no terminal colours, the preference
  // file under this home, nothing inherited from the caller.
  std::map<std::string, std::string> Env() const {
    return {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
            {"HOME", home().string()},
            {"TERM", "dumb"},
            {"GLOBALZEVOCONFIG", preference().string()},
            {"KUBECONFIG", (root_ / "kubeconfig").string()}};
  }

  // Runs zevo in `cwd` (created when missing) with the plain environment
  // and `input` on its standard input.
  ProcessResult Run(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                    const std::string& input = "") const {
    ProcessOptions o;
    o.cwd = cwd;
    o.env = Env();
    o.input = input;
    std::filesystem::create_directories(o.cwd);
    return RunZevo(args, o);
  }

 private:
  std::filesystem::path root_;
};

}  // namespace zevo::testing
