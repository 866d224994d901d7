#include "pkg/watch/watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "lib/klog/klog.h"
#include "pkg/util/ignore.h"

namespace zevo::watch {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kDirMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM |
                              IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

enum Op : unsigned { kCreate = 1, kWrite = 2, kRemove = 4, kRename = 8, kChmod = 16 };

std::string OpText(unsigned ops) {
  std::string out;
  for (auto [bit, name] : {std::pair{kCreate, "CREATE"},
                           {kWrite, "WRITE"},
                           {kRemove, "REMOVE"},
                           {kRename, "RENAME"},
                           {kChmod, "CHMOD"}}) {
    if (ops & bit) out += (out.empty() ? "" : "|") + std::string(name);
  }
  return out;
}

std::string MaxUserWatches() {
  std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
  std::string value;
  in >> value;
  return value.empty() ? "unknown" : value;
}

// The notifier: inotify watches on directories, by path.
class Notifier {
 public:
  Notifier() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~Notifier() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  Status Add(const std::string& path) {
    int wd = inotify_add_watch(fd_, path.c_str(), kDirMask);
    if (wd < 0) {
      const int err = errno;
      Error error(ErrorKind::kSystem,
                  err == ENOSPC
                      ? fmt::format("the limit of inotify watches is reached "
                                    "(fs.inotify.max_user_watches = {}); raise it or ignore large "
                                    "directories in .zevoignore",
                                    MaxUserWatches())
                      : std::string(std::strerror(err)));
      error.SetDetail(std::string(kErrnoDetail), std::int64_t{err});
      return Fail(std::move(error));
    }
    std::lock_guard lock(mu_);
    by_wd_[wd] = path;
    by_path_[path] = wd;
    return {};
  }
  void Remove(const std::string& path) {
    std::lock_guard lock(mu_);
    auto it = by_path_.find(path);
    if (it == by_path_.end()) return;
    inotify_rm_watch(fd_, it->second);
    by_wd_.erase(it->second);
    by_path_.erase(it);
  }
  std::optional<std::string> PathOf(int wd) {
    std::lock_guard lock(mu_);
    auto it = by_wd_.find(wd);
    if (it == by_wd_.end()) return std::nullopt;
    return it->second;
  }
  void Forget(int wd) {
    std::lock_guard lock(mu_);
    auto it = by_wd_.find(wd);
    if (it == by_wd_.end()) return;
    by_path_.erase(it->second);
    by_wd_.erase(it);
  }

 private:
  int fd_;
  std::mutex mu_;
  std::map<int, std::string> by_wd_;
  std::map<std::string, int> by_path_;
};

// Watches the directory `x` and every directory below it that no ignore rule
// matches. A regular file needs no watch of its own: its directory's watch
// reports it.
Status addRecursiveWatch(Notifier& notifier, const std::string& x,
                         const std::vector<std::string>& ignores) {
  std::error_code ec;
  auto st = fs::status(x, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return Failf("error introspecting path {}: {}", x, ec.message());
  }
  if (!fs::is_directory(st)) return {};
  std::vector<std::string> dirs;
  std::vector<std::string> stack = {x};
  while (!stack.empty()) {
    std::string dir = stack.back();
    stack.pop_back();
    if (dir != x) {
      auto matched = util::IsGlobExpMatch(dir, ignores);
      if (!matched) return WrapFail(matched.error(), "unable to addRecursiveWatch on " + dir);
      if (*matched) {
        klog::Infof(4, "ignoring watch on path {}", dir);
        continue;
      }
    }
    dirs.push_back(dir);
    std::vector<std::string> children;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) children.push_back(it->path().string());
    }
    std::sort(children.rbegin(), children.rend());
    for (auto& c : children) stack.push_back(std::move(c));
  }
  for (const std::string& dir : dirs) {
    if (!fs::exists(dir, ec)) continue;
    klog::Infof(4, "adding watch on path {}", dir);
    if (auto added = notifier.Add(dir); !added) {
      // Running out of watches is the one failure the user must hear of.
      if (added.error().NumberDetail(kErrnoDetail) == ENOSPC) return added;
      klog::Infof(4, "error adding watcher for path {}: {}", dir, added.error().What());
    }
  }
  return {};
}

void Write(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// The rules as the devfile sync expects them: relative to the pushed directory.
std::vector<std::string> RelativeRules(const std::vector<std::string>& rules,
                                       const std::string& dir) {
  std::vector<std::string> out;
  std::string prefix = dir + "/";
  for (const std::string& rule : rules) {
    out.push_back(rule.rfind(prefix, 0) == 0 ? rule.substr(prefix.size()) : rule);
  }
  return out;
}

struct Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> changed;
  std::vector<std::string> deleted;
  std::unordered_set<std::string> changed_set;  // the entries of `changed`
  // The kernel dropped events (its queue overflowed): what changed is not
  // known, so the next push compares the whole tree.
  bool full_sync = false;
  // While a push runs: the paths that changed or went meanwhile, which stay
  // listed for the next push even when this one took them.
  bool pushing = false;
  std::unordered_set<std::string> touched;
  std::unordered_set<std::string> touched_deleted;
  Clock::time_point last_change{};
  bool pending = false;
  uint64_t events = 0;  // events seen so far
  std::optional<Error> error;
};

}  // namespace

const Error& ErrUserRequestedWatchExit() {
  static const Error error(ErrorKind::kCancelled,
                           "safely exiting from filesystem watch based on user request");
  return error;
}

Error WatchAndPush(hvclient::Client* client, std::FILE* out, const WatchParameters& given,
                   std::FILE* err) {
  WatchParameters params = given;
  while (params.Path.size() > 1 && params.Path.back() == '/') params.Path.pop_back();
  klog::Infof(4, "starting WatchAndPush, path: {}, component: {}, ignores {}", params.Path,
              params.ComponentName, gofmt::List(params.FileIgnores));
  Shared shared;
  Notifier notifier;
  if (!notifier.ok()) {
    return Errorf("error setting up filesystem watcher: {}", std::strerror(errno));
  }
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return Errorf("error setting up filesystem watcher: {}", std::strerror(errno));

  std::error_code ec;
  const bool single_file = !fs::is_directory(params.Path, ec) && fs::exists(params.Path, ec);
  // A single file is watched through its directory, so that a file replaced
  // by a new one (as editors and build tools do) is still seen.
  // It is also the directory every push sends from.
  const std::string root = single_file ? fs::path(params.Path).parent_path().string() : params.Path;

  auto record = [&](Error e, bool replace) {
    if (replace || !shared.error) shared.error = std::move(e);
    shared.cv.notify_all();
  };

  auto handle = [&](const std::string& path, unsigned ops) {
    std::lock_guard lock(shared.mu);
    if (single_file && path != params.Path) return;
    klog::Infof(4, "filesystem watch event: {}: {}", path, OpText(ops));
    const bool removal = ops & (kRemove | kRename);
    if (removal && !single_file && path == root) {
      // The watched directory itself is gone: no watch is left to wait on.
      record(
          Errorf("{}: file doesn't exist: the watched directory was removed or moved", params.Path),
          false);
      return;
    }
    bool ignored = false;
    bool is_dir = false;
    if (!removal) {
      struct stat st {};
      if (lstat(path.c_str(), &st) != 0) {
        klog::Infof(4, "Failed getting details of the changed file {}. Ignoring the change", path);
        klog::Infof(4, "Ignoring event for file {} as details about the file couldn't be fetched",
                    path);
        ignored = true;
      } else {
        is_dir = S_ISDIR(st.st_mode);
        if (is_dir && (ops & kWrite)) ignored = true;
      }
    }
    bool already = shared.changed_set.contains(path);
    auto matched = util::IsGlobExpMatch(path, params.FileIgnores);
    klog::Infof(4, "Matching {} with {}. Matched {}, err: {}", path,
                gofmt::List(params.FileIgnores), matched.value_or(false),
                matched ? "<nil>" : matched.error().What());
    if (!matched) {
      record(matched.error().Wrap("unable to watch changes"), true);
      return;
    }
    if (!already && !*matched && !ignored && !removal) {
      shared.changed.push_back(path);
      shared.changed_set.insert(path);
    }
    if (shared.pushing && !*matched && !ignored && !removal) shared.touched.insert(path);
    shared.last_change = Clock::now();
    shared.pending = true;
    ++shared.events;
    if (removal) {
      notifier.Remove(path);
      // A listed path that goes away is deleted rather than copied: a push
      // that failed after sending it (a failing build command) has left it
      // in the container, and it must not stay there. Deletions come before
      // copies, so a path removed and made again is copied anew.
      if (!*matched && !path.empty()) {
        if (already) {
          shared.changed.erase(std::find(shared.changed.begin(), shared.changed.end(), path));
          shared.changed_set.erase(path);
        }
        std::string rel = fs::path(path).lexically_relative(params.Path).generic_string();
        if (single_file) rel = fs::path(path).filename().string();
        // "." is the watched directory itself: never a path to delete.
        if (rel.empty() || rel.rfind("..", 0) == 0) {
          record(Errorf("failed to propagate delete of file {} as its relative to {} couldn't be "
                        "found",
                        path, params.Path),
                 true);
          return;
        }
        if (rel != "." &&
            std::find(shared.deleted.begin(), shared.deleted.end(), rel) == shared.deleted.end()) {
          shared.deleted.push_back(rel);
        }
        if (shared.pushing && rel != ".") shared.touched_deleted.insert(rel);
      }
    } else if (is_dir && !*matched) {
      if (auto st = addRecursiveWatch(notifier, path, params.FileIgnores); !st) {
        record(st.error(), false);
      }
    }
    shared.cv.notify_all();
  };

  std::jthread events([&](std::stop_token stop) {
    alignas(inotify_event) char buf[64 * 1024];
    while (!stop.stop_requested()) {
      struct pollfd fds[2] = {{notifier.fd(), POLLIN, 0}, {wake, POLLIN, 0}};
      int n = poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        std::lock_guard lock(shared.mu);
        record(Errorf("error watching filesystem for changes: {}", std::strerror(errno)), true);
        return;
      }
      if (fds[1].revents & POLLIN) return;
      ssize_t len = read(notifier.fd(), buf, sizeof buf);
      if (len <= 0) continue;
      for (char* p = buf; p < buf + len;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + ev->len;
        if (ev->mask & IN_Q_OVERFLOW) {
          // Events were lost: directories made meanwhile may have no watch
          // yet, and what changed is not known. Watches are added again and
          // the next push compares the whole tree.
          klog::Infof(4, "the kernel's event queue overflowed; the next push syncs everything");
          if (!single_file) {
            if (auto st = addRecursiveWatch(notifier, root, params.FileIgnores); !st) {
              std::lock_guard lock(shared.mu);
              record(st.error(), false);
            }
          }
          std::lock_guard lock(shared.mu);
          shared.full_sync = true;
          shared.pending = true;
          shared.last_change = Clock::now();
          ++shared.events;
          shared.cv.notify_all();
          continue;
        }
        if (ev->mask & IN_IGNORED) {
          notifier.Forget(ev->wd);
          continue;
        }
        auto dir = notifier.PathOf(ev->wd);
        if (!dir) continue;
        std::string path = ev->len > 0 ? *dir + "/" + ev->name : *dir;
        unsigned ops = 0;
        if (ev->mask & (IN_CREATE | IN_MOVED_TO)) ops |= kCreate;
        if (ev->mask & (IN_MODIFY | IN_CLOSE_WRITE)) ops |= kWrite;
        if (ev->mask & (IN_DELETE | IN_DELETE_SELF)) ops |= kRemove;
        if (ev->mask & (IN_MOVED_FROM | IN_MOVE_SELF)) ops |= kRename;
        if (ev->mask & IN_ATTRIB) ops |= kChmod;
        // A watched directory reports its own removal once its parent has
        // reported it as an entry; only the root's own removal matters.
        if (ev->len == 0 && path != root) continue;
        handle(path, ops);
      }
    }
  });
  std::stop_callback on_stop(params.Stop, [&] {
    std::lock_guard lock(shared.mu);
    record(ErrUserRequestedWatchExit(), true);
  });
  auto finish = [&](Error e) {
    uint64_t one = 1;
    (void)!write(wake, &one, sizeof one);
    events.request_stop();
    events.join();
    close(wake);
    return e;
  };

  if (auto st = addRecursiveWatch(notifier, root,
                                  single_file ? std::vector<std::string>{} : params.FileIgnores);
      !st) {
    return finish(Errorf("error watching source path {}: {}", params.Path, st.error().What()));
  }
  if (params.OnStarted) params.OnStarted();

  const auto delay = std::chrono::seconds(params.PushDiffDelay);
  // After a failed push the same changes are tried again with the next burst,
  // or after this pause when nothing new comes.
  const auto retry_after = std::max<Clock::duration>(delay, std::chrono::seconds(1));
  bool wait_message_due = true;
  Clock::time_point retry_at{};
  bool retrying = false;
  uint64_t events_at_failure = 0;
  std::unique_lock lock(shared.mu);
  while (true) {
    if (shared.error) {
      Error e = *shared.error;
      lock.unlock();
      return finish(std::move(e));
    }
    if (wait_message_due) {
      Write(out, "Waiting for something to change in " + params.Path + "\n");
      wait_message_due = false;
    }
    const auto now = Clock::now();
    const bool has_work = !shared.changed.empty() || !shared.deleted.empty() || shared.full_sync;
    const bool quiet = params.PushDiffDelay == 0 || now > shared.last_change + delay;
    const bool retry_ok = !retrying || shared.events != events_at_failure || now >= retry_at;
    if (shared.pending && has_work && quiet && retry_ok) {
      // What this push takes; events that come while it runs are kept for
      // the next one (the lock is not held meanwhile, so the event reader
      // keeps draining the kernel's queue).
      const std::vector<std::string> changed = shared.changed;
      const std::vector<std::string> deleted = shared.deleted;
      const bool full_sync = shared.full_sync;
      shared.full_sync = false;
      shared.pushing = true;
      lock.unlock();
      for (const std::string& f : changed) Write(out, "File " + f + " changed\n");
      Write(out, "Pushing files...\n");
      struct stat st {};
      if (stat(params.Path.c_str(), &st) != 0) {
        Error e = Errorf("{}: file doesn't exist: {}", params.Path, std::strerror(errno));
        return finish(std::move(e));
      }
      Status pushed;
      if (params.DevfileWatchHandler) {
        devfile::adapters::common::PushParameters p;
        p.Path = root;
        // After lost events the lists are empty: the push then compares the
        // whole tree with the file index, as a plain push does.
        if (!full_sync) {
          p.WatchFiles = changed;
          p.WatchDeletedFiles = deleted;
        }
        p.IgnoredFiles = RelativeRules(params.FileIgnores, root);
        klog::Infof(4, "Copying files {} to pod", gofmt::List(changed));
        pushed = params.DevfileWatchHandler(p);
      } else if (params.WatchHandler) {
        std::vector<std::string> files =
            single_file ? std::vector<std::string>{params.Path} : changed;
        klog::Infof(4, "Copying files {} to pod", gofmt::List(files));
        pushed =
            params.WatchHandler(client, params.ComponentName, params.ApplicationName, root, out,
                                files, deleted, full_sync, params.FileIgnores, params.Show);
      }
      lock.lock();
      shared.pushing = false;
      if (!pushed) {
        // Shown at every level, and kept: the same changes go with the next push.
        Write(err, "Error from Push: " + pushed.error().What() + "\n");
        retry_at = Clock::now() + retry_after;
        retrying = true;
        events_at_failure = shared.events;
        shared.full_sync = shared.full_sync || full_sync;
        shared.touched.clear();
        shared.touched_deleted.clear();
      } else {
        retrying = false;
        // Only what was pushed is done; what came meanwhile waits its turn.
        std::unordered_set<std::string> sent(changed.begin(), changed.end());
        std::erase_if(shared.changed, [&](const std::string& path) {
          if (!sent.contains(path) || shared.touched.contains(path)) return false;
          shared.changed_set.erase(path);
          return true;
        });
        std::unordered_set<std::string> gone(deleted.begin(), deleted.end());
        std::erase_if(shared.deleted, [&](const std::string& rel) {
          return gone.contains(rel) && !shared.touched_deleted.contains(rel);
        });
        shared.pending = !shared.changed.empty() || !shared.deleted.empty() || shared.full_sync;
        wait_message_due = true;
        shared.touched.clear();
        shared.touched_deleted.clear();
      }
      continue;
    }
    // Sleep until something can change the decision: an event, an error, the
    // end of the quiet time or of the retry pause. Never a busy wait.
    const uint64_t seen = shared.events;
    auto woken = [&] { return shared.error.has_value() || shared.events != seen; };
    if (!shared.pending || !has_work) {
      shared.cv.wait(lock, woken);
    } else if (!retry_ok) {
      shared.cv.wait_until(lock, retry_at, woken);
    } else {
      shared.cv.wait_until(lock, shared.last_change + delay + std::chrono::milliseconds(1), woken);
    }
  }
}

Error DevfileWatchAndPush(std::FILE* out, const WatchParameters& params, std::FILE* err) {
  return WatchAndPush(nullptr, out, params, err);
}

}  // namespace zevo::watch
