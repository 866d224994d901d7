// Runs the built zevo binary ($ZEVO_BIN) as a process in a sandbox: a
// temporary directory with its own HOME (also CUSTOM_HOMEDIR), a bin directory
// first on PATH, and a small, fixed environment (TERM=dumb, KUBECONFIG and
// TMPDIR inside the sandbox). Captures standard output, standard error and the
// exit status. The one process runner of the process tests.
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zevo::testing {

struct RunResult {
  int status = -1;  // exit status; 128 + signal when killed by one
  std::string out;
  std::string err;
  bool timed_out = false;
};

// The outcome of a run on a pseudo-terminal: everything the program drew.
struct TerminalResult {
  int status = -1;  // exit status; 128 + signal when killed by one
  std::string screen;
  bool timed_out = false;
  // Whether the program left the terminal with echo, line editing and the
  // signal keys on, as it was given to it.
  bool terminal_restored = false;
};

// One answer typed on the terminal once `prompt` has appeared on the screen
// after the previous answer's prompt.
struct TerminalAnswer {
  std::string prompt;
  std::string keys;
};

struct RunOptions {
  std::string input{};               // fed on standard input, then closed
  std::string cwd{};                 // Root() when empty
  std::chrono::seconds timeout{60};  // the child is killed after it
  // When not negative, the child may not write files larger than this many
  // bytes (a write past it fails as on a full disk).
  long file_size_limit = -1;
  // When not empty, `send_signal` goes to the child once its standard output
  // holds this text (once only), as a user's Ctrl-C does.
  std::string signal_when_output{};
  int send_signal = SIGINT;
  // When set, called with all of standard output so far each time more of
  // it arrives, on the calling thread while the child runs, so that a test
  // acts on what the program has shown (edits a file once a watcher says it
  // is watching, say).
  std::function<void(const std::string& out)> on_output{};
};

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& Root() const { return root_; }  // the temporary directory
  const std::string& Home() const { return home_; }  // $HOME
  const std::string& Bin() const { return bin_; }    // first on $PATH

  void SetEnv(const std::string& key, const std::string& value) { env_[key] = value; }
  void UnsetEnv(const std::string& key) { env_.erase(key); }

  // Writes `content` to `path` (relative to Root() unless absolute), creating
  // directories; returns the absolute path.
  std::string WriteFile(const std::string& path, const std::string& content, int mode = 0644);
  // Writes an executable shell script named `name` into Bin().
  std::string AddProgram(const std::string& name, const std::string& script_body);

  // Runs zevo with `args`, feeding `input` on standard input, in `cwd`
  // (Root() when empty). Killed after `timeout`.
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "",
                const std::string& cwd = "",
                std::chrono::seconds timeout = std::chrono::seconds(60)) const;
  RunResult Run(const std::vector<std::string>& args, const RunOptions& options) const;
  // Runs any program the same way.
  RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input = "", const std::string& cwd = "",
                       std::chrono::seconds timeout = std::chrono::seconds(60)) const;
  RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                       const RunOptions& options) const;

  // Runs zevo with `args` on a new pseudo-terminal (its standard input,
  // output and error), in `cwd` (Root() when empty), typing the answers in
  // order; killed after `timeout`.
  TerminalResult RunOnTerminal(const std::vector<std::string>& args,
                               const std::vector<TerminalAnswer>& answers,
                               const std::string& cwd = "",
                               std::chrono::seconds timeout = std::chrono::seconds(30)) const;

  // The contents of `path` (relative to Root() unless absolute); "" when it
  // cannot be read.
  std::string ReadFile(const std::string& path) const;

  // The zevo binary under test.
  static std::string ZevoBin();

 private:
  std::string root_;
  std::string home_;
  std::string bin_;
  std::map<std::string, std::string> env_;
};

}  // namespace zevo::testing
