/*
 * Runs programs as child processes for tests and gathers what they write and how they end. Spawn
 * prepares pipes and strings, forks, feeds the input and hands the output ends to a Process;
 * Collect then reads both streams until they close or the run is cut off, and reaps the child.
 * RunProgram calls Collect on the caller's thread, StartProgram on a thread of its own, where mu_
 * guards the result and cv_ wakes the waiting calls. Changes to the environment map must come
 * before a run, since Spawn copies it then. RunOnTerminal is a separate path with its own loop
 * over a pseudo-terminal.
 */
#include "tests/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "lib/fsutil/files.h"

namespace zevo::testing {
namespace {

// The -1 left behind makes a second call harmless and tells the loop in Collect that this stream
// has ended.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Strings for execve (the arguments, or the environment) with the
// null-terminated pointer array over them that it takes.
class ExecStrings {
 public:
  explicit ExecStrings(std::vector<std::string> strings) : strings_(std::move(strings)) {
    // The pointers lead into the buffers of strings_, so that vector must not change after this
    // loop.
    for (auto& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  // A copy would keep pointers into the other object's strings. Argv and Environment can still
  // return by value, because the result is built directly in the caller's variable.
  ExecStrings(const ExecStrings&) = delete;
  ExecStrings& operator=(const ExecStrings&) = delete;

  const std::string& front() const { return strings_.front(); }
  char* const* get() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

ExecStrings Argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  return ExecStrings(std::move(argv));
}

ExecStrings Environment(const std::map<std::string, std::string>& env) {
  std::vector<std::string> lines;
  for (const auto& [k, v] : env) lines.push_back(k + "=" + v);
  return ExecStrings(std::move(lines));
}

}  // namespace

Sandbox::Sandbox() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zevo-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so tmpl holds the real directory name
  // afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  home_ = root_ + "/home";
  bin_ = root_ + "/bin";
  std::filesystem::create_directories(home_);
  std::filesystem::create_directories(bin_);
  env_["HOME"] = home_;
  // zevo takes its home from the user database unless this is set: point it
  // at the sandbox too, so that no test reads or writes the real settings.
  env_["CUSTOM_HOMEDIR"] = home_;
  // bin_ comes first, so a script from AddProgram hides a system tool of the same name.
  env_["PATH"] = bin_ + ":/usr/local/bin:/usr/bin:/bin";
  env_["TERM"] = "dumb";
  env_["LANG"] = "C.UTF-8";
  env_["TMPDIR"] = root_;
  env_["KUBECONFIG"] = home_ + "/.kube/config";
  // The update check never leaves the machine: a loopback port nothing listens on.
  env_["ZEVO_UPDATE_CHECK_URL"] = "http://127.0.0.1:1/VERSION";
  env_["ZEVO_DEVFILE_REGISTRIES"] = "http://127.0.0.1:1";
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_, ec);
}

std::string Sandbox::ZevoBin() {
  const char* bin = std::getenv("ZEVO_BIN");
  return bin != nullptr ? bin : "zevo";
}

std::string Sandbox::WriteFile(const std::string& path, const std::string& content, int mode) {
  std::filesystem::path p = path;
  if (p.is_relative()) p = std::filesystem::path(root_) / p;
  std::filesystem::create_directories(p.parent_path());
  {
    // The inner scope flushes and closes the file before its mode changes; a script still open for
    // writing could not be executed.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
  }
  // An explicit chmod gives the exact mode, whatever the umask took away at creation.
  chmod(p.c_str(), static_cast<mode_t>(mode));
  return p.string();
}

std::string Sandbox::AddProgram(const std::string& name, const std::string& script_body) {
  return WriteFile(bin_ + "/" + name, "#!/bin/sh\n" + script_body, 0755);
}

std::string Sandbox::ReadFile(const std::string& path) const {
  std::filesystem::path p = path;
  if (p.is_relative()) p = std::filesystem::path(root_) / p;
  // A missing file and an empty one look the same to the caller.
  return fsutil::ReadFile(p.string()).value_or("");
}

RunResult Sandbox::Run(const std::vector<std::string>& args, const std::string& input,
                       const std::string& cwd, std::chrono::seconds timeout) const {
  return RunProgram(ZevoBin(), args, {.input = input, .cwd = cwd, .timeout = timeout});
}

RunResult Sandbox::Run(const std::vector<std::string>& args, const RunOptions& options) const {
  return RunProgram(ZevoBin(), args, options);
}

RunResult Sandbox::RunProgram(const std::string& program, const std::vector<std::string>& args,
                              const std::string& input, const std::string& cwd,
                              std::chrono::seconds timeout) const {
  return RunProgram(program, args, {.input = input, .cwd = cwd, .timeout = timeout});
}

RunResult Sandbox::RunProgram(const std::string& program, const std::vector<std::string>& args,
                              const RunOptions& options) const {
  // Collected on this thread, so that `on_output` runs here; the program is
  // killed at the deadline.
  std::unique_ptr<Process> process = Spawn(program, args, options);
  process->Collect(process->out_fd_, process->err_fd_, options);
  // Collect has set done_ by now, so the zero timeout finds the condition met and Wait kills
  // nothing.
  return process->Wait(std::chrono::seconds(0));
}

std::unique_ptr<Process> Sandbox::Start(const std::vector<std::string>& args,
                                        const RunOptions& options) const {
  return StartProgram(ZevoBin(), args, options);
}

std::unique_ptr<Process> Sandbox::StartProgram(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const RunOptions& options) const {
  std::unique_ptr<Process> process = Spawn(program, args, options);
  Process* p = process.get();
  // The options are captured by value because the caller's object may be gone while the thread
  // runs. The raw pointer stays valid, since the destructor of Process joins the thread first.
  p->collector_ = std::thread([p, options] { p->Collect(p->out_fd_, p->err_fd_, options); });
  return process;
}

std::unique_ptr<Process> Sandbox::Spawn(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const RunOptions& options) const {
  const std::string& input = options.input;
  // Close-on-exec keeps these ends out of programs started at the same time from other threads; a
  // stray copy of a write end would hold back the end of file. The copies dup2 makes in the child
  // lack the flag and survive execve.
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::string dir = options.cwd.empty() ? root_ : options.cwd;

  // Built before fork: collector threads may be running, and a child forked from a threaded
  // process should not allocate memory before execve.
  ExecStrings argv = Argv(program, args);
  ExecStrings envp = Environment(env_);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A process group of its own lets kill(-pid) reach whatever the program starts as well.
    setpgid(0, 0);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Status 126 means the working directory could not be entered, 127 below that the program
    // could not be executed.
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (options.file_size_limit >= 0) {
      // Soft and hard limit are equal, so an unprivileged child cannot raise it again. Limits set
      // here survive execve and leave the test process alone.
      struct rlimit lim {
        static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)
      };
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (options.address_space_limit >= 0) {
      struct rlimit lim {
        static_cast<rlim_t>(options.address_space_limit),
            static_cast<rlim_t>(options.address_space_limit)
      };
      setrlimit(RLIMIT_AS, &lim);
    }
    execve(program.c_str(), argv.get(), envp.get());
    _exit(127);
  }
  // The parent must drop its copies of the child's ends, or reading the output would never meet
  // the end of file.
  CloseFd(in_pipe[0]);
  CloseFd(out_pipe[1]);
  CloseFd(err_pipe[1]);

  // Feed the input (small in tests), then close so the child sees its end.
  size_t written = 0;
  // A child that exits without reading its input then makes write fail and ends the loop, instead
  // of killing the test process by signal. Output is read only after Spawn returns, which is why
  // the input has to stay small.
  signal(SIGPIPE, SIG_IGN);
  while (written < input.size()) {
    ssize_t n = write(in_pipe[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  CloseFd(in_pipe[1]);
  // The constructor is private and open to Sandbox as a friend, so make_unique could not call it.
  return std::unique_ptr<Process>(new Process(pid, out_pipe[0], err_pipe[0]));
}

Process::Process(int pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}

Process::~Process() {
  {
    std::lock_guard lock(mu_);
    // While done_ is false the child has not been reaped, so pid_ still names it.
    if (!done_) {
      kill_ = true;
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);  // in case it has not made its own group yet
    }
  }
  // Joined without holding mu_, which Collect needs in order to finish.
  if (collector_.joinable()) collector_.join();
}

// Reads until both streams close, the deadline passes, kill_ is set or poll fails, then reaps the
// child and publishes the result by setting done_ under the lock.
void Process::Collect(int out_fd, int err_fd, const RunOptions& options) {
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  int fds[2] = {out_fd, err_fd};
  // Starts as true when no text is asked for, so no signal is ever sent then.
  bool signalled = options.signal_when_output.empty();
  bool timed_out = false;
  while (fds[0] >= 0 || fds[1] >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    {
      std::lock_guard lock(mu_);
      if (kill_) break;
    }
    if (left.count() <= 0) {
      timed_out = true;
      kill(-pid_, SIGKILL);
      break;
    }
    pollfd pfds[2];
    nfds_t count = 0;
    int index[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) {
        pfds[count] = {fds[i], POLLIN, 0};
        // Maps a poll slot back to its stream: once standard output has closed, slot 0 holds
        // standard error and index[0] is 1.
        index[count++] = i;
      }
    }
    // Sleeping at most 100 ms bounds how long a kill_ set by another thread goes unnoticed, even
    // if a surviving descendant holds the pipes open.
    int ready = poll(pfds, count, static_cast<int>(std::min<long>(left.count(), 100)));
    if (ready < 0 && errno != EINTR) break;
    for (nfds_t k = 0; k < count; ++k) {
      if ((pfds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buf[8192];
      ssize_t n = read(pfds[k].fd, buf, sizeof buf);
      if (n > 0) {
        std::string out;
        {
          std::lock_guard lock(mu_);
          (index[k] == 0 ? result_.out : result_.err).append(buf, static_cast<size_t>(n));
          if (index[k] == 0 && options.on_output) out = result_.out;
          // Searching the whole output so far finds a text that was split over two reads.
          if (!signalled && result_.out.find(options.signal_when_output) != std::string::npos) {
            signalled = true;
            kill(pid_, options.send_signal);
          }
          cv_.notify_all();
        }
        // Called with a copy and without the lock, so the callback may itself call Out or Signal.
        if (index[k] == 0 && options.on_output) options.on_output(out);
      } else {
        CloseFd(fds[index[k]]);
      }
    }
  }
  CloseFd(fds[0]);
  CloseFd(fds[1]);
  // Waited for without reaping, so that Signal never reaches a reused pid.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  // Reaping and setting done_ share one locked section, so Signal sees either a pid not yet reaped
  // or done_.
  std::lock_guard lock(mu_);
  int wstatus = 0;
  while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) {
    result_.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    // A child killed by SIGKILL, signal 9, gives 137.
    result_.status = 128 + WTERMSIG(wstatus);
  }
  result_.timed_out = timed_out;
  done_ = true;
  cv_.notify_all();
}

bool Process::WaitFor(const std::string RunResult::*stream, const std::string& text,
                      std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The wait also ends when the program does, so the text is looked up once more to tell the two
  // outcomes apart.
  return cv_.wait_for(lock, timeout, [&] {
    return done_ || (result_.*stream).find(text) != std::string::npos;
  }) && (result_.*stream).find(text) != std::string::npos;
}

bool Process::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitFor(&RunResult::out, text, timeout);
}

bool Process::WaitForError(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitFor(&RunResult::err, text, timeout);
}

std::string Process::Out() const {
  std::lock_guard lock(mu_);
  return result_.out;
}

std::string Process::Err() const {
  std::lock_guard lock(mu_);
  return result_.err;
}

void Process::Signal(int signal) {
  std::lock_guard lock(mu_);
  if (!done_) kill(pid_, signal);
}

RunResult Process::Wait(std::chrono::seconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return done_; })) {
    kill_ = true;
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    // Collect stores its own timed_out, usually false here, when it finishes, so the flag is set
    // again after the second wait.
    result_.timed_out = true;
    cv_.wait(lock, [&] { return done_; });
    result_.timed_out = true;
  }
  lock.unlock();
  // After the join nothing writes result_ any more, so it is read without the lock. A second call
  // skips the join and returns the same result.
  if (collector_.joinable()) collector_.join();
  return result_;
}

TerminalResult Sandbox::RunOnTerminal(const std::vector<std::string>& args,
                                      const std::vector<TerminalAnswer>& answers,
                                      const std::string& cwd, std::chrono::seconds timeout) const {
  ExecStrings argv = Argv(ZevoBin(), args);
  ExecStrings envp = Environment(env_);
  std::string dir = cwd.empty() ? root_ : cwd;
  int master = -1;
  // The child gets the terminal as its standard input, output and error, in a new session.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    execve(argv.front().c_str(), argv.get(), envp.get());
    _exit(127);
  }
  TerminalResult result;
  std::size_t next = 0;
  std::size_t searched_from = 0;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto exit_status = [](int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  };
  while (true) {
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    // Checked before polling and at most one answer per round, so a prompt already on the screen
    // is answered even if nothing more arrives.
    if (next < answers.size()) {
      auto at = result.screen.find(answers[next].prompt, searched_from);
      if (at != std::string::npos) {
        const std::string& keys = answers[next].keys;
        if (write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) break;
        // Moving past the prompt keeps a repeated question from being answered by its first
        // appearance.
        searched_from = at + answers[next].prompt.size();
        ++next;
      }
    }
    pollfd fd = {master, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // the terminal's other end closed: the program is done
    result.screen.append(buf, static_cast<std::size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = exit_status(status);
  // The master side answers for the terminal's settings, also once the
  // program has gone.
  struct termios state {};
  result.terminal_restored = tcgetattr(master, &state) == 0 && (state.c_lflag & ECHO) &&
                             (state.c_lflag & ICANON) && (state.c_lflag & ISIG);
  close(master);
  return result;
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  // The bound is inclusive so that an empty last entry counts: for "/bin:" the second round starts
  // at 5, the size, and yields the current directory.
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t colon = dirs.find(':', at);
    if (colon == std::string::npos) colon = dirs.size();
    const std::string dir = dirs.substr(at, colon - at);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = colon + 1;
  }
  return "";
}

}  // namespace zevo::testing
