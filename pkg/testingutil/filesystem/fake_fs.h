// An in-memory Filesystem for tests. It behaves as the operating system does
// for the operations of the interface (missing parents, files versus
// directories, exclusive creation, sorted walks), with the same error values,
// so code tested against it runs unchanged on DefaultFs. Paths are cleaned;
// relative paths are taken relative to "/". It starts with "/" and "/tmp".
// Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "pkg/testingutil/filesystem/filesystem.h"

namespace zevo::testingutil::filesystem {

class FakeFs final : public Filesystem {
 public:
  FakeFs();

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
  // There are no links here: the same as Stat.
  Result<FileInfo> Lstat(const std::string& path) override;
  Result<std::string> TempDir(const std::string& dir, const std::string& prefix) override;
  Result<std::unique_ptr<File>> TempFile(const std::string& dir,
                                         const std::string& prefix) override;
  Status Walk(const std::string& root, const WalkFunc& visit) override;
  Status WriteFile(const std::string& path, std::string_view content, mode_t mode) override;

  // Internal: the tree and the lock shared with open files.
  struct Node;
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zevo::testingutil::filesystem
