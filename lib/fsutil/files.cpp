#include "lib/fsutil/files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>

namespace zevo::fsutil {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool UniqueFd::Close() {
  int fd = Release();
  return fd < 0 || ::close(fd) == 0;
}

std::string ErrnoText(int err) {
  const char* described = strerrordesc_np(err);
  std::string text = described != nullptr ? described : "errno " + std::to_string(err);
  // The system's wording, in the lower case people know from other tools.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Error SystemError(std::string_view op, std::string_view path, int err) {
  Error error(ErrorKind::kSystem, fmt::format("{} {}: {}", op, path, ErrnoText(err)));
  error.SetDetail(std::string(kErrnoDetail), std::int64_t{err});
  return error;
}

namespace {

// Follows symbolic links from `path` to the file they finally name.
Result<std::string> ResolveLinks(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current.string();
    std::error_code ec;
    fs::path target = fs::read_symlink(current, ec);
    if (ec) return std::unexpected(SystemError("readlink", current.string(), ec.value()));
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return std::unexpected(SystemError("open", path, ELOOP));
}

// ---- temporary copies removed when a signal ends the process ----
//
// While an atomic write is under way, the signals that end a process by
// default (SIGINT, SIGTERM, SIGHUP, SIGQUIT, and SIGXFSZ of a file-size limit
// hit mid-write) first remove every temporary
// copy in flight: the copy of a kubeconfig holds a bearer token. A handler
// someone else installed before is still called; when it leaves the signal
// to end the process (it restores the default), the copies go first.

constexpr std::array<int, 5> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ};
constexpr std::size_t kTempSlots = 32;

struct TempSlot {
  std::atomic<bool> used{false};
  char path[PATH_MAX] = {};
};
TempSlot g_temps[kTempSlots];
struct sigaction g_previous[kEndingSignals.size()];
std::mutex g_handler_mu;
int g_writes_in_flight = 0;  // guarded by g_handler_mu
std::function<void()> g_before_rename_for_testing;

void RemoveTemps() {
  for (auto& slot : g_temps) {
    if (slot.used.load()) ::unlink(slot.path);
  }
}

extern "C" void RemoveTempsOnSignal(int signo, siginfo_t* info, void* context) {
  const int saved = errno;
  std::size_t i = 0;
  while (i < kEndingSignals.size() && kEndingSignals[i] != signo) ++i;
  if (i == kEndingSignals.size()) return;
  const struct sigaction& previous = g_previous[i];
  if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(signo, info, context);
  } else if (previous.sa_handler == SIG_IGN) {
    errno = saved;
    return;
  } else if (previous.sa_handler == SIG_DFL) {
    RemoveTemps();
    ::signal(signo, SIG_DFL);
    ::raise(signo);  // delivered once this handler returns
    errno = saved;
    return;
  } else {
    previous.sa_handler(signo);
  }
  struct sigaction now {};
  if (::sigaction(signo, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
      now.sa_handler == SIG_DFL) {
    RemoveTemps();
  }
  errno = saved;
}

// Holds a slot for one temporary copy while it exists, with the handlers
// installed; gives both up when it goes.
class TempGuard {
 public:
  TempGuard() {
    std::lock_guard lock(g_handler_mu);
    if (g_writes_in_flight++ > 0) return;
    struct sigaction action {};
    action.sa_sigaction = RemoveTempsOnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      ::sigaction(kEndingSignals[i], &action, &g_previous[i]);
    }
  }
  ~TempGuard() {
    Forget();
    std::lock_guard lock(g_handler_mu);
    if (--g_writes_in_flight > 0) return;
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      // Put the previous handler back unless someone replaced ours since.
      struct sigaction now {};
      if (::sigaction(kEndingSignals[i], nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) &&
          now.sa_sigaction == RemoveTempsOnSignal) {
        ::sigaction(kEndingSignals[i], &g_previous[i], nullptr);
      }
    }
  }
  TempGuard(const TempGuard&) = delete;
  TempGuard& operator=(const TempGuard&) = delete;

  // Records `path` so that an ending signal removes it; false when every
  // slot is taken (the copy is then removed only by the normal paths).
  void Remember(const std::string& path) {
    Forget();
    if (path.size() >= PATH_MAX) return;
    for (auto& s : g_temps) {
      bool expected = false;
      if (!s.used.load() && s.used.compare_exchange_strong(expected, true)) {
        // The handler may read the path only once it is whole: write it
        // while the slot reads as unused, then mark it used.
        s.used.store(false);
        std::memcpy(s.path, path.c_str(), path.size() + 1);
        s.used.store(true);
        slot_ = &s;
        return;
      }
    }
  }
  void Forget() {
    if (slot_ != nullptr) slot_->used.store(false);
    slot_ = nullptr;
  }

 private:
  TempSlot* slot_ = nullptr;
};

// The process's umask, read without changing it (another thread may be
// creating files).
mode_t CurrentUmask() {
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned int mask = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::sscanf(line, "Umask: %o", &mask) == 1) {
        found = true;
        break;
      }
    }
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask);
  }
  return 022;
}

std::string RandomSuffix() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  return fmt::format("{:012x}", gen() & 0xffffffffffffULL);
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(SystemError("open", path, errno));
  std::string text;
  struct stat st {};
  if (::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    text.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(SystemError("read", path, errno));
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

Status MakeDirs(const std::string& dir, mode_t mode) {
  namespace fs = std::filesystem;
  if (dir.empty()) return {};
  fs::path full = fs::path(dir).lexically_normal();
  fs::path built;
  for (const auto& part : full) {
    built /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(built.c_str(), mode) == 0) continue;
    int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (err == EEXIST) err = ENOTDIR;
    return std::unexpected(SystemError("mkdir", built.string(), err));
  }
  return {};
}

void SetBeforeRenameHookForTesting(std::function<void()> hook) {
  g_before_rename_for_testing = std::move(hook);
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t new_mode,
                       Durability durability, Privacy privacy) {
  return WriteFileAtomicStreamed(
      path, [data](const ChunkSink& sink) { return sink(data); }, new_mode, durability, privacy);
}

Status WriteFileAtomicStreamed(const std::string& path,
                               const std::function<Status(const ChunkSink&)>& produce,
                               mode_t new_mode, Durability durability, Privacy privacy) {
  namespace fs = std::filesystem;
  auto target = ResolveLinks(path);
  if (!target) return std::unexpected(target.error());
  fs::path target_path = *target;
  fs::path dir = target_path.parent_path();
  if (dir.empty()) dir = ".";

  struct stat old {};
  bool exists = ::stat(target_path.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) {
    return std::unexpected(SystemError("open", target_path.string(), EISDIR));
  }

  // The copy is the owner's alone while it is written (it may hold a
  // credential); it gets the file's mode once it is complete.
  mode_t final_mode = exists ? (old.st_mode & 07777) : (new_mode & ~CurrentUmask() & 07777);
  if (privacy == Privacy::kOwnerOnly) final_mode &= ~mode_t{077};
  TempGuard guard;
  std::string temp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    temp = (dir / ("." + target_path.filename().string() + ".tmp-" + RandomSuffix())).string();
    guard.Remember(temp);
    fd.Reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) return std::unexpected(SystemError("create", temp, errno));
  }
  if (!fd) return std::unexpected(SystemError("create", temp, EEXIST));

  auto fail = [&](std::string_view op, int err) -> Status {
    fd.Reset();
    ::unlink(temp.c_str());
    return std::unexpected(SystemError(op, target_path.string(), err));
  };

  if (exists) {
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      // Keeping the owner needs privileges the process may lack; the file is
      // still the user's to read, so a refusal is not fatal.
      [[maybe_unused]] int ignored = ::fchown(fd.Get(), old.st_uid, old.st_gid);
    }
  }

  const ChunkSink sink = [&](std::string_view data) -> Status {
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(fd.Get(), data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(SystemError("write", target_path.string(), errno));
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  };
  if (auto produced = produce(sink); !produced) {
    fd.Reset();
    ::unlink(temp.c_str());
    return produced;
  }
  if (g_before_rename_for_testing) g_before_rename_for_testing();
  if (::fchmod(fd.Get(), final_mode) != 0) return fail("chmod", errno);
  const bool durable = durability == Durability::kDurable;
  if (durable && ::fsync(fd.Get()) != 0) return fail("sync", errno);
  if (!fd.Close()) return fail("close", errno);
  if (::rename(temp.c_str(), target_path.c_str()) != 0) return fail("rename", errno);
  guard.Forget();

  // Make the rename itself durable; a failure here no longer endangers data.
  if (!durable) return {};
  if (UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir_fd) {
    ::fsync(dir_fd.Get());
  }
  return {};
}

}  // namespace zevo::fsutil
