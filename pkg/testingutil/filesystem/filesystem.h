// The file-system seam: the settings files, the devfile parser, the file
// index's .gitignore entry and the debug-info file go through `Filesystem`, so
// that tests can hand in the in-memory `FakeFs` (fake_fs.h) instead of the
// operating system (`DefaultFs`).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace zevo::testingutil::filesystem {

using TimePoint = std::chrono::system_clock::time_point;

// The system's record of one file: name (last path element), size, POSIX mode
// bits (type and permissions, as st_mode), modification time, directory flag.
struct FileInfo {
  std::string name;
  int64_t size = 0;
  mode_t mode = 0;
  TimePoint mod_time{};
  bool is_dir = false;
  uid_t uid = 0;  // the owner

  mode_t Perm() const { return mode & 07777; }
  bool IsRegular() const { return (mode & S_IFMT) == S_IFREG; }
  bool IsSymlink() const { return (mode & S_IFMT) == S_IFLNK; }
};

// An error of the operating system for operation `op` on `path`, worded
// "op path: reason", of kind ErrorKind::kSystem and carrying the errno as the
// number detail kErrnoDetail, so that IsNotExist and friends can tell
// failures apart.
Error SystemError(std::string_view op, std::string_view path, int err);
// The errno carried by an error made by SystemError anywhere in its chain; 0 when none.
int ErrnoOf(const Error& error);
// Whether the error says the path does not exist (ENOENT).
bool IsNotExist(const Error& error);
// Whether the error says the path already exists (EEXIST, ENOTEMPTY).
bool IsExist(const Error& error);
// Whether the error is a permission failure (EACCES, EPERM).
bool IsPermission(const Error& error);

// The answer of a walk function that skips the directory being visited (or,
// returned for a file, the rest of that file's directory): of kind
// ErrorKind::kSkipDir.
Error SkipDir();

// An open file.
class File {
 public:
  virtual ~File() = default;
  // Closes the file; closing a file that holds no open file fails with EINVAL.
  virtual Status Close() = 0;
  // The path the file was opened with.
  virtual std::string Name() const = 0;
  // Up to `count` entries of the directory, all when count <= 0.
  virtual Result<std::vector<FileInfo>> Readdir(int count) = 0;
  // Flushes the content to storage.
  virtual Status Sync() = 0;
  // Writes all bytes; the count written.
  virtual Result<size_t> Write(std::string_view bytes) = 0;
  virtual Result<size_t> WriteString(std::string_view text) = 0;
};

// Writes the whole content to an open file, then closes it: the write's error
// when it failed, else the close's result.
Status WriteAndClose(File& file, std::string_view content);

// Visit function of Walk: path, its information (null when it could not be
// read) and the error met there (null when none). Returning SkipDir() skips a
// directory; any other error ends the walk with that error.
using WalkFunc =
    std::function<Status(const std::string& path, const FileInfo* info, const Error* error)>;

// The file-system operations the program uses. Every error is the system's,
// unchanged (made with SystemError).
class Filesystem {
 public:
  virtual ~Filesystem() = default;

  // Sets access and modification time.
  virtual Status Chtimes(const std::string& path, TimePoint atime, TimePoint mtime) = 0;
  // Creates or truncates the file for reading and writing, mode 0666 less the umask.
  virtual Result<std::unique_ptr<File>> Create(const std::string& path) = 0;
  // Creates the directory and its missing parents; an existing directory is no error.
  virtual Status MkdirAll(const std::string& path, mode_t mode) = 0;
  // Opens the file (or directory) for reading.
  virtual Result<std::unique_ptr<File>> Open(const std::string& path) = 0;
  // Opens with open(2) flags (O_CREAT, O_TRUNC, ...) and creation mode.
  virtual Result<std::unique_ptr<File>> OpenFile(const std::string& path, int flags,
                                                 mode_t mode) = 0;
  // The directory's entries sorted by name.
  virtual Result<std::vector<FileInfo>> ReadDir(const std::string& dir) = 0;
  // The whole content of the file.
  virtual Result<std::string> ReadFile(const std::string& path) = 0;
  // Removes a file or an empty directory.
  virtual Status Remove(const std::string& path) = 0;
  // Removes a tree; a missing path is no error.
  virtual Status RemoveAll(const std::string& path) = 0;
  virtual Status Rename(const std::string& old_path, const std::string& new_path) = 0;
  // Information about the path, following links; a missing path gives an
  // error for which IsNotExist is true.
  virtual Result<FileInfo> Stat(const std::string& path) = 0;
  // The same without following a link at `path`: a link is reported itself.
  virtual Result<FileInfo> Lstat(const std::string& path) = 0;
  // A new directory named prefix + random text in `dir` (the system's
  // temporary directory when empty).
  virtual Result<std::string> TempDir(const std::string& dir, const std::string& prefix) = 0;
  // A new file named prefix + random text in `dir`, open for reading and writing.
  virtual Result<std::unique_ptr<File>> TempFile(const std::string& dir,
                                                 const std::string& prefix) = 0;
  // Visits root and every entry below it in lexical order (links are not followed).
  virtual Status Walk(const std::string& root, const WalkFunc& visit) = 0;
  // Creates the file with `mode` or truncates an existing one, and writes all of `content`.
  virtual Status WriteFile(const std::string& path, std::string_view content, mode_t mode) = 0;
};

// The operating system's file system. Stateless; safe to share between threads.
class DefaultFs final : public Filesystem {
 public:
  Status Chtimes(const std::string& path, TimePoint atime, TimePoint mtime) override;
  Result<std::unique_ptr<File>> Create(const std::string& path) override;
  Status MkdirAll(const std::string& path, mode_t mode) override;
  Result<std::unique_ptr<File>> Open(const std::string& path) override;
  Result<std::unique_ptr<File>> OpenFile(const std::string& path, int flags, mode_t mode) override;
  Result<std::vector<FileInfo>> ReadDir(const std::string& dir) override;
  Result<std::string> ReadFile(const std::string& path) override;
  Status Remove(const std::string& path) override;
  Status RemoveAll(const std::string& path) override;
  Status Rename(const std::string& old_path, const std::string& new_path) override;
  Result<FileInfo> Stat(const std::string& path) override;
  Result<FileInfo> Lstat(const std::string& path) override;
  Result<std::string> TempDir(const std::string& dir, const std::string& prefix) override;
  Result<std::unique_ptr<File>> TempFile(const std::string& dir,
                                         const std::string& prefix) override;
  Status Walk(const std::string& root, const WalkFunc& visit) override;
  Status WriteFile(const std::string& path, std::string_view content, mode_t mode) override;
};

// Lexical path cleaning: repeated "/" and "." elements go, ".." climbs, no
// trailing "/" ("a//b/../c/" -> "a/c", "" -> ".").
std::string CleanPath(std::string_view path);

// The system's temporary directory: $TMPDIR, or "/tmp" when unset or empty.
std::string SystemTempDir();

// Calls `visit` with the name of each entry of the operating system's
// directory `dir` but "." and "..", in the directory's own order, until it
// returns false.
Status ForEachEntryName(const std::string& dir, const std::function<bool(std::string_view)>& visit);

}  // namespace zevo::testingutil::filesystem
