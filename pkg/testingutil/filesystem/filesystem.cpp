/*
 * Carries out the file operations through system calls and turns each failing errno into an Error,
 * from which the Is... functions read it back. Sorted listings, walks and recursive removal share
 * ReadDirNames, which collects all names and closes the directory before anything is done with
 * them. They look at entries with lstat, so symbolic links found in a tree are not followed.
 * CleanPath, SystemError and WriteAndClose don't depend on DefaultFs and serve the in-memory file
 * system as well.
 */
#include "pkg/testingutil/filesystem/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/fsutil/files.h"

namespace zevo::testingutil::filesystem {
namespace {

// Trailing slashes don't count: "/a/b/" gives "b". An empty path gives "." and a path of slashes
// alone gives "/".
std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Only avoids a doubled slash and cleans nothing else, so the caller's spelling of the directory
// is kept: "/tmp/" and "x" give "/tmp/x".
std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

TimePoint ToTimePoint(const struct timespec& ts) {
  // The cast drops whatever is finer than the clock's own tick.
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

FileInfo InfoFromStat(std::string name, const struct stat& st) {
  FileInfo info;
  info.name = std::move(name);
  info.size = st.st_size;
  info.mode = st.st_mode;
  info.mod_time = ToTimePoint(st.st_mtim);
  info.is_dir = S_ISDIR(st.st_mode);
  info.uid = st.st_uid;
  return info;
}

Result<FileInfo> Lstat(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Fail(SystemError("lstat", path, errno));
  return InfoFromStat(BaseName(path), st);
}

// An open operating-system file.
class OsFile final : public File {
 public:
  // Takes over the descriptor, which Close or else the destructor will close.
  OsFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  // Covers handles that were not closed; an error from close is lost here. After Close both fields
  // are reset, so nothing is closed twice.
  ~OsFile() override {
    if (dir_ != nullptr) ::closedir(dir_);
    if (fd_ >= 0) ::close(fd_);
  }

  Status Close() override {
    if (fd_ < 0) return Fail(SystemError("close", name_, EINVAL));
    if (dir_ != nullptr) {
      ::closedir(dir_);
      dir_ = nullptr;
    }
    int fd = fd_;
    // Cleared before the result of close is known. Even after a failed close the number must not
    // be used again, as it may already belong to another open file.
    fd_ = -1;
    if (::close(fd) != 0) return Fail(SystemError("close", name_, errno));
    return {};
  }

  std::string Name() const override { return name_; }

  Result<std::vector<FileInfo>> Readdir(int count) override {
    if (fd_ < 0) return Fail(SystemError("readdirent", name_, EINVAL));
    if (dir_ == nullptr) {
      // The stream owns the descriptor it is given and closedir closes it, so it gets a duplicate
      // and fd_ stays usable. The stream is kept between calls, which lets the next call go on
      // where this one stopped.
      int copy = ::dup(fd_);
      if (copy < 0) return Fail(SystemError("readdirent", name_, errno));
      dir_ = ::fdopendir(copy);
      if (dir_ == nullptr) {
        // Saved first, because close may change errno.
        int err = errno;
        ::close(copy);
        return Fail(SystemError("readdirent", name_, err));
      }
    }
    std::vector<FileInfo> infos;
    while (count <= 0 || static_cast<int>(infos.size()) < count) {
      // readdir returns null both at the end and on an error; only an errno cleared beforehand
      // tells the two apart.
      errno = 0;
      struct dirent* entry = ::readdir(dir_);
      if (entry == nullptr) {
        if (errno != 0) return Fail(SystemError("readdirent", name_, errno));
        break;
      }
      std::string_view entry_name = entry->d_name;
      if (entry_name == "." || entry_name == "..") continue;
      struct stat st;
      // Looks the name up relative to the open directory, so it still works if the directory was
      // renamed. Links are described themselves, not their targets.
      if (::fstatat(::dirfd(dir_), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed since it was listed
        return Fail(SystemError("lstat", JoinPath(name_, entry_name), errno));
      }
      infos.push_back(InfoFromStat(std::string(entry_name), st));
    }
    return infos;
  }

  Status Sync() override {
    if (fd_ < 0) return Fail(SystemError("sync", name_, EINVAL));
    if (::fsync(fd_) != 0) return Fail(SystemError("sync", name_, errno));
    return {};
  }

  Result<size_t> Write(std::string_view bytes) override {
    if (fd_ < 0) return Fail(SystemError("write", name_, EINVAL));
    size_t done = 0;
    // write may accept fewer bytes than asked for: if it takes 4 of 10, the next round sends the
    // other 6 from offset 4. An interrupted call is simply repeated.
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(SystemError("write", name_, errno));
      }
      done += static_cast<size_t>(n);
    }
    return done;
  }

  Result<size_t> WriteString(std::string_view text) override { return Write(text); }

 private:
  int fd_;
  DIR* dir_ = nullptr;
  std::string name_;
};

Result<std::unique_ptr<File>> OpenOs(const std::string& path, int flags, mode_t mode) {
  // Close-on-exec keeps the descriptor from leaking into programs this process starts.
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  return std::unique_ptr<File>(std::make_unique<OsFile>(fd, path));
}

// Directory entry names, sorted.
Result<std::vector<std::string>> ReadDirNames(const std::string& dir) {
  std::vector<std::string> names;
  Status read = ForEachEntryName(dir, [&](std::string_view name) {
    // Copies the name, since the view points into the directory stream's buffer.
    names.emplace_back(name);
    return true;
  });
  if (!read) return std::unexpected(read.error());
  std::sort(names.begin(), names.end());
  return names;
}

Status WalkTree(const std::string& path, const FileInfo& info, const WalkFunc& visit) {
  if (!info.is_dir) return visit(path, &info, nullptr);
  // Read before the directory is visited, so entries the visitor creates in it are not walked.
  auto names = ReadDirNames(path);
  // A directory that can't be listed is visited once, with both its info and the error. Its
  // children are left out, and the visitor's answer decides whether the walk goes on.
  Status visited = names ? visit(path, &info, nullptr) : visit(path, &info, &names.error());
  if (!names || !visited) return visited;
  for (const auto& name : *names) {
    std::string child = CleanPath(path + "/" + name);
    auto child_info = Lstat(child);
    if (!child_info) {
      Status status = visit(child, nullptr, &child_info.error());
      // No info is available for this child, so a skip request passes over it alone.
      if (!status && !status.error().Is(ErrorKind::kSkipDir)) return status;
      continue;
    }
    Status status = WalkTree(child, *child_info, visit);
    // A skip from a directory ends just that directory, whereas one from a file is returned and so
    // ends the rest of the directory containing it.
    if (!status && (!child_info->is_dir || !status.error().Is(ErrorKind::kSkipDir))) return status;
  }
  return {};
}

Status RemoveTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    // Here and below, a path that has vanished counts as removed, so a removal running at the same
    // time does no harm to the result.
    if (errno == ENOENT) return {};
    return Fail(SystemError("lstat", path, errno));
  }
  if (S_ISDIR(st.st_mode)) {
    auto names = ReadDirNames(path);
    if (!names) {
      if (IsNotExist(names.error())) return {};
      return Fail(names.error());
    }
    // The contents must go first, because rmdir only accepts an empty directory.
    for (const auto& name : *names) {
      if (auto status = RemoveTree(JoinPath(path, name)); !status) return status;
    }
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) {
      return Fail(SystemError("unlinkat", path, errno));
    }
    return {};
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Fail(SystemError("unlinkat", path, errno));
  }
  return {};
}

Result<std::string> TempPattern(const std::string& dir, const std::string& prefix) {
  if (prefix.find('/') != std::string::npos) {
    return Fail(SystemError("createtemp", prefix, EINVAL).Wrap("pattern contains path separator"));
  }
  // The mkdtemp and mkostemp functions require the name to end in these six characters and replace
  // them.
  return JoinPath(dir.empty() ? SystemTempDir() : dir, prefix + "XXXXXX");
}

}  // namespace

// Works on the text alone and doesn't look at the disk, so ".." cancels the name before it even if
// that is a link. "/a/./b//../c" gives "/a/c", and "a/.." gives ".".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    i = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A leading ".." in a relative path has nothing to cancel and is kept, so "../../x" stays as
      // it is. In a rooted path it is dropped: "/../x" gives "/x".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

Error SystemError(std::string_view op, std::string_view path, int err) {
  return fsutil::SystemError(op, path, err);
}

int ErrnoOf(const Error& error) {
  // An error without an errno detail yields 0, which matches none of the checks below.
  return static_cast<int>(error.NumberDetail(kErrnoDetail).value_or(0));
}

bool IsNotExist(const Error& error) { return ErrnoOf(error) == ENOENT; }
bool IsExist(const Error& error) {
  int err = ErrnoOf(error);
  // ENOTEMPTY counts as well: the target exists and its contents are in the way.
  return err == EEXIST || err == ENOTEMPTY;
}
bool IsPermission(const Error& error) {
  int err = ErrnoOf(error);
  return err == EACCES || err == EPERM;
}

Error SkipDir() { return Error(ErrorKind::kSkipDir, "skip this directory"); }

Status WriteAndClose(File& file, std::string_view content) {
  auto written = file.Write(content);
  // Closes even after a failed write. The write error takes precedence; otherwise an error from
  // close is reported, since it can be the first sign of lost data.
  auto closed = file.Close();
  if (!written) return Fail(written.error());
  return closed;
}

std::string SystemTempDir() {
  const char* dir = std::getenv("TMPDIR");
  // A variable that is set but empty is treated like an unset one.
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

Status DefaultFs::Chtimes(const std::string& path, TimePoint atime, TimePoint mtime) {
  auto to_timespec = [](TimePoint t) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    // Division rounds toward zero, so times before the epoch leave a negative remainder, which
    // utimensat rejects. For -1 ns, 0 s and -1 ns become -1 s and 999999999 ns.
    if (ts.tv_nsec < 0) {
      ts.tv_nsec += 1000000000;
      ts.tv_sec -= 1;
    }
    return ts;
  };
  struct timespec times[2] = {to_timespec(atime), to_timespec(mtime)};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    return Fail(SystemError("chtimes", path, errno));
  }
  return {};
}

Result<std::unique_ptr<File>> DefaultFs::Create(const std::string& path) {
  return OpenOs(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
}

Status DefaultFs::MkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  // Follows links, so a link to a directory is accepted as the directory.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(SystemError("mkdir", path, ENOTDIR));
  }
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  auto slash = trimmed.rfind('/');
  // Creates the parents first. "/a/b/" recurses with "/a", whose only slash is at 0, which ends
  // the recursion; so does a name without a slash.
  if (slash != std::string_view::npos && slash > 0) {
    if (auto status = MkdirAll(std::string(trimmed.substr(0, slash)), mode); !status) return status;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Someone else may have created the directory since the first check, which is as good as
    // success. The errno of mkdir is saved above because this lstat can overwrite it.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(SystemError("mkdir", path, err));
  }
  return {};
}

Result<std::unique_ptr<File>> DefaultFs::Open(const std::string& path) {
  return OpenOs(path, O_RDONLY, 0);
}

Result<std::unique_ptr<File>> DefaultFs::OpenFile(const std::string& path, int flags, mode_t mode) {
  return OpenOs(path, flags, mode);
}

Result<std::vector<FileInfo>> DefaultFs::ReadDir(const std::string& dir) {
  auto names = ReadDirNames(dir);
  if (!names) return Fail(names.error());
  std::vector<FileInfo> infos;
  infos.reserve(names->size());
  for (const auto& name : *names) {
    auto info = Lstat(JoinPath(dir, name));
    if (!info) return Fail(info.error());
    infos.push_back(std::move(*info));
  }
  return infos;
}

Result<std::string> DefaultFs::ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  std::string content;
  char buffer[65536];
  // Reads until read returns 0 instead of trusting a size, so files that grow or report no size
  // are read to their end.
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(SystemError("read", path, err));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

Status DefaultFs::Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  int unlink_err = errno;
  if (::rmdir(path.c_str()) == 0) return {};
  int rmdir_err = errno;
  // When rmdir says ENOTDIR the path isn't a directory, so the error from unlink is the one that
  // explains the failure. For a directory with contents rmdir's ENOTEMPTY is reported.
  return Fail(SystemError("remove", path, rmdir_err == ENOTDIR ? unlink_err : rmdir_err));
}

Status DefaultFs::RemoveAll(const std::string& path) {
  if (path.empty()) return {};
  if (path == "." || path.ends_with("/.")) return Fail(SystemError("RemoveAll", path, EINVAL));
  return RemoveTree(path);
}

Status DefaultFs::Rename(const std::string& old_path, const std::string& new_path) {
  if (::rename(old_path.c_str(), new_path.c_str()) != 0) {
    return Fail(SystemError("rename", old_path + " " + new_path, errno));
  }
  return {};
}

Result<FileInfo> DefaultFs::Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(SystemError("stat", path, errno));
  return InfoFromStat(BaseName(path), st);
}

// The qualified name is needed: a plain Lstat would find this member and call itself without end.
Result<FileInfo> DefaultFs::Lstat(const std::string& path) { return filesystem::Lstat(path); }

Result<std::string> DefaultFs::TempDir(const std::string& dir, const std::string& prefix) {
  auto pattern = TempPattern(dir, prefix);
  if (!pattern) return Fail(pattern.error());
  // The call writes the final name into this copy, while the pattern stays intact for the error
  // message.
  std::string name = *pattern;
  if (::mkdtemp(name.data()) == nullptr) return Fail(SystemError("mkdirtemp", *pattern, errno));
  return name;
}

Result<std::unique_ptr<File>> DefaultFs::TempFile(const std::string& dir,
                                                  const std::string& prefix) {
  auto pattern = TempPattern(dir, prefix);
  if (!pattern) return Fail(pattern.error());
  std::string name = *pattern;
  // Creates and opens the file in one step, so no other process can take the name in between.
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Fail(SystemError("open", *pattern, errno));
  return std::unique_ptr<File>(std::make_unique<OsFile>(fd, name));
}

Status DefaultFs::Walk(const std::string& root, const WalkFunc& visit) {
  auto info = Lstat(root);
  Status status = info ? WalkTree(root, *info, visit) : visit(root, nullptr, &info.error());
  if (!status && status.error().Is(ErrorKind::kSkipDir)) return {};
  return status;
}

Status DefaultFs::WriteFile(const std::string& path, std::string_view content, mode_t mode) {
  auto file = OpenOs(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!file) return Fail(file.error());
  return WriteAndClose(**file, content);
}

// The visitor returns false to stop early, which still counts as success. The name it gets is
// valid only during the call and must be copied to be kept.
Status ForEachEntryName(const std::string& dir,
                        const std::function<bool(std::string_view)>& visit) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return Fail(SystemError("open", dir, errno));
  while (true) {
    errno = 0;
    struct dirent* entry = ::readdir(handle);
    if (entry == nullptr) {
      // Taken before closedir, which may change errno; zero means that the end was reached.
      int err = errno;
      ::closedir(handle);
      if (err != 0) return Fail(SystemError("readdirent", dir, err));
      return {};
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!visit(name)) break;
  }
  ::closedir(handle);
  return {};
}

}  // namespace zevo::testingutil::filesystem
