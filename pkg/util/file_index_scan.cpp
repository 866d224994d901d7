/*
 * Reads a directory tree on up to eight threads into a deque of ScanDir, one per directory
 * entered. Run queues the root, and each worker takes an index from the queue, lets ScanOne read
 * that directory without the lock, then takes the lock to append and queue the subdirectories
 * found. The mutex guards the queue, the growth of the deque and the count of unfinished
 * directories; the scan ends when that count reaches zero.
 */
#include "pkg/util/file_index_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "lib/fsutil/files.h"
#include "pkg/testingutil/filesystem/filesystem.h"
#include "pkg/util/ignore.h"

namespace zevo::util::index_scan {

namespace tfs = testingutil::filesystem;

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

// "." adds no prefix, so "." and "src" give "src"; "/" and "etc" give "/etc" without a second
// slash.
std::string JoinWalk(const std::string& base, std::string_view name) {
  if (base == ".") return std::string(name);
  std::string path;
  path.reserve(base.size() + 1 + name.size());
  path += base;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// Serves one call per Scanner, since the result is moved out. The calling thread works too: with 4
// hardware threads, 3 are started. The inner block joins them before dirs_ is moved.
std::deque<ScanDir> Scanner::Run() {
  queue_.push_back(0);
  pending_ = 1;
  unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  unsigned threads = std::min(8u, hw);
  {
    std::vector<std::jthread> workers;
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back([this] { Work(); });
    Work();
  }
  return std::move(dirs_);
}

void Scanner::Work() {
  Scratch scratch;
  for (;;) {
    std::int32_t index;
    ScanDir* dir;
    {
      std::unique_lock lock(mutex_);
      // An empty queue alone does not end the work: a directory still being read may add more.
      // pending_ counts those queued and those being read.
      ready_.wait(lock, [&] { return !queue_.empty() || pending_ == 0; });
      if (queue_.empty()) return;
      index = queue_.back();
      queue_.pop_back();
      // The lookup needs the lock because other workers append to the deque, but the pointer
      // outlives it: emplace_back does not move existing deque elements.
      dir = &dirs_[static_cast<std::size_t>(index)];
    }
    std::vector<std::string> children;
    ScanOne(*dir, children, scratch);
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0, k = 0; i < dir->entries.size(); ++i) {
      auto& entry = dir->entries[i];
      if (entry.child != -2) continue;
      entry.child = static_cast<std::int32_t>(dirs_.size());
      dirs_.emplace_back();
      dirs_.back().path = std::move(children[k++]);
      queue_.push_back(entry.child);
      ++pending_;
    }
    // The finished directory is taken off only after its children were counted; with two children,
    // 1 goes to 3 and then 2, so waiting workers do not leave early.
    if (--pending_ == 0 || !queue_.empty()) ready_.notify_all();
  }
}

void Scanner::ScanOne(ScanDir& dir, std::vector<std::string>& children, Scratch& scratch) {
  fsutil::UniqueFd opened(::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened) {
    dir.Failures().open_error = tfs::SystemError("open", dir.path, errno);
    return;
  }
  // The stream owns the descriptor from here on; closing it closes both.
  std::unique_ptr<DIR, DirCloser> stream(::fdopendir(opened.Get()));
  if (!stream) {
    dir.Failures().open_error = tfs::SystemError("open", dir.path, errno);
    return;
  }
  // Released only once fdopendir has succeeded; until then `opened` still owns the descriptor.
  const int fd = opened.Release();
  // Read into the worker's buffers, then copied at their exact size: a
  // vector grown per directory would leave a quarter to a half of it unused.
  std::vector<ScanEntry>& entries = scratch.entries;
  std::string& names = scratch.names;
  entries.clear();
  names.clear();
  // readdir returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared again after each entry, or a failed lstat would pass for a failed read.
  errno = 0;
  while (dirent* ent = ::readdir(stream.get())) {
    const char* name = ent->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    ScanEntry entry;
    const std::size_t name_size = std::strlen(name);
    entry.name_begin = static_cast<std::uint32_t>(names.size());
    entry.name_size = static_cast<std::uint32_t>(name_size);
    names.append(name, name_size);
    struct stat st;
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      entry.error = dir.AddError(tfs::SystemError("lstat", JoinWalk(dir.path, name), errno));
    } else {
      entry.size = st.st_size;
      // Recorded as it can be read back: a date past year 9999 is kept as the
      // last recordable one, here and in the record alike.
      entry.mtime = ClampToRecordable(FileTime(static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                               static_cast<std::int32_t>(st.st_mtim.tv_nsec)));
      entry.mode = st.st_mode;
    }
    entries.push_back(entry);
    errno = 0;
  }
  if (errno != 0) dir.Failures().open_error = tfs::SystemError("readdirent", dir.path, errno);
  // Closed after errno was examined, since closedir may change it.
  stream.reset();
  const std::string_view all = names;
  std::sort(entries.begin(), entries.end(), [all](const ScanEntry& a, const ScanEntry& b) {
    return all.substr(a.name_begin, a.name_size) < all.substr(b.name_begin, b.name_size);
  });
  dir.entries.assign(entries.begin(), entries.end());
  dir.names.assign(names);
  for (auto& entry : dir.entries) {
    if (entry.error >= 0 || !S_ISDIR(entry.mode)) continue;
    const std::string_view name = dir.Name(entry);
    std::string path = JoinWalk(dir.path, name);
    auto ignored = IsGlobExpMatch(path, rules_);
    if (!ignored) {
      entry.error = dir.AddError(ignored.error());
      continue;
    }
    // A matching rule comes before the name test. The root is never an entry, so its own name is
    // not tested.
    if (*ignored) {
      entry.skip = Skip::kIgnored;
    } else if (name == ".zevo" || name == ".git") {
      entry.skip = Skip::kVcsOrZevo;
    } else {
      entry.child = -2;  // to be scanned
      children.push_back(std::move(path));
    }
  }
}

}  // namespace zevo::util::index_scan
