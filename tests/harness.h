// Runs the built zevo binary ($ZEVO_BIN) as a process in a sandbox: a
// temporary directory with its own HOME (also CUSTOM_HOMEDIR), a bin directory
// first on PATH, and a small, fixed environment (TERM=dumb, KUBECONFIG and
// TMPDIR inside the sandbox). Captures standard output, standard error and the
// exit status. The one process runner of the process tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
  // When not negative, the child's address space is limited to this many
  // bytes (an allocation past it fails).
  long address_space_limit = -1;
  // When not empty, `send_signal` goes to the child once its standard output
  // holds this text (once only), as a user's Ctrl-C does.
  std::string signal_when_output{};
  int send_signal = SIGINT;
  // When set, called with all of standard output so far each time more of
  // it arrives, on the calling thread while the child runs (for Start, on
  // the thread that collects the output), so that a test
  // acts on what the program has shown (edits a file once a watcher says it
  // is watching, say).
  std::function<void(const std::string& out)> on_output{};
};

// A program started by Sandbox::Start that runs while the test goes on; what
// it writes is collected as it comes. Killed after its RunOptions timeout;
// destroying it kills it (with everything it started) and reaps it.
class Process {
 public:
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Whether standard output (error) holds `text` within `timeout`; false at
  // once when the program has ended without writing it.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  bool WaitForError(const std::string& text, std::chrono::milliseconds timeout);
  // What it has written so far.
  std::string Out() const;
  std::string Err() const;
  // Sends `signal` to the program; nothing once it has ended.
  void Signal(int signal);
  // Waits at most `timeout` for the end (killing it then); everything it
  // wrote and its exit status.
  RunResult Wait(std::chrono::seconds timeout);

 private:
  friend class Sandbox;
  Process(int pid, int out_fd, int err_fd);
  void Collect(int out_fd, int err_fd, const RunOptions& options);
  bool WaitFor(const std::string RunResult::*stream, const std::string& text,
               std::chrono::milliseconds timeout);

  int pid_;
  int out_fd_;
  int err_fd_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  RunResult result_;
  bool done_ = false;
  bool kill_ = false;
  std::thread collector_;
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
  // Starts zevo (or `program`) with `args` the same way, without waiting for it.
  std::unique_ptr<Process> Start(const std::vector<std::string>& args,
                                 const RunOptions& options = {}) const;
  std::unique_ptr<Process> StartProgram(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const RunOptions& options = {}) const;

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
  std::unique_ptr<Process> Spawn(const std::string& program, const std::vector<std::string>& args,
                                 const RunOptions& options) const;

  std::string root_;
  std::string home_;
  std::string bin_;
  std::map<std::string, std::string> env_;
};

// The path of the executable `name` in a directory of the test's own PATH;
// "" when there is none (a test that needs a standard tool skips then).
std::string FindProgram(const std::string& name);

}  // namespace zevo::testing
