// The file index: the record of every file and directory of a component
// directory at the last push (size and modification time per relative path),
// kept in .zevo/zevo-file-index.json, and the indexing that finds what
// changed since.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "pkg/testingutil/filesystem/filesystem.h"
#include "pkg/util/file_time.h"

namespace zevo::util {

inline constexpr std::string_view fileIndexDirectory = ".zevo";
inline constexpr std::string_view fileIndexName = "zevo-file-index.json";

// The kind of an indexed entry ("Type" in the record; absent, kUnknown, in
// records written before kinds were kept).
enum class FileType : std::uint8_t { kUnknown, kFile, kDir, kSymlink, kOther };

struct FileData {
  std::int64_t Size = 0;
  FileTime LastModifiedDate{};  // compared as instants
  FileType Type = FileType::kUnknown;
  bool operator==(const FileData&) const = default;
};

struct FileIndex {
  std::string Kind;        // "FileIndex"
  std::string APIVersion;  // "v1"
  std::map<std::string, FileData> Files;
  // The container (and folder in it) the record was last pushed to; empty
  // when unknown.
  std::string Target = {};
};

// An empty record: kind "FileIndex", apiVersion "v1", no files.
FileIndex NewFileIndex();

// The record's path for a component directory (.zevo/zevo-file-index.json
// inside it), for a regular file (the same beside it), or the path itself for
// any other kind of entry. The status error (following links) unchanged.
Result<std::string> resolveIndexFilePath(const std::string& path);

// The record at `path`: a new empty record when the file does not exist or is
// not a valid record; the read error when it exists but cannot be read.
Result<FileIndex> readFileIndex(const std::string& path);

// Writes the record as compact JSON ("kind", "apiVersion", "Files" with keys in
// byte order, each "Size" then "LastModifiedDate" as RFC 3339 with nanoseconds
// in the local zone), replacing the file; a new file gets mode 0600. The
// directory is not created.
Status write(const std::string& path, const FileIndex& index);

// The result of an indexing. The new record is not written by the indexing:
// the caller commits it once everything that depends on it (the copy into
// the container, the commands run there) has succeeded, so that a failed push
// is sent again in full next time.
class IndexerRet {
 public:
  IndexerRet();
  ~IndexerRet();
  IndexerRet(IndexerRet&&) noexcept;
  IndexerRet& operator=(IndexerRet&&) noexcept;

  // Walk paths (the directory joined with the relative path) of entries added
  // or changed, in walk order.
  std::vector<std::string> FilesChanged;
  // Absolute paths of recorded entries no longer found, in no defined order.
  std::vector<std::string> FilesDeleted;
  // Walk paths of entries, also in FilesChanged, whose kind (file, directory,
  // symbolic link) is not the recorded one, or was not recorded: what the
  // last push left there must be removed before they are sent.
  std::vector<std::string> FilesRetyped;
  // The record could not be trusted whole (unreadable, or entries dropped):
  // what it lists says nothing sure about the container.
  bool Damaged = false;
  // What was wrong with the record, one line each, for the user.
  std::vector<std::string> Warnings;
  // The target the stored record was last pushed to (empty when none).
  std::string Target;

  // Whether the record differs from the one on disk.
  bool NeedsCommit() const {
    return !FilesChanged.empty() || !FilesDeleted.empty() || Damaged || target_changed_;
  }
  // The target the new record names once committed.
  void SetTarget(std::string target) {
    target_changed_ = target != Target;
    new_target_ = std::move(target);
  }
  // Writes the new record when it differs; nothing otherwise. Repeatable.
  Status Commit() const;
  // The new record (tests and tools; built on demand).
  FileIndex NewIndex() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
  std::string new_target_;
  bool target_changed_ = false;
  friend Result<IndexerRet> RunIndexer(const std::string&, const std::vector<std::string>&,
                                       const std::string&);
};

// Walks `directory` (entries in byte order of names, directories before
// their contents, links not followed, ".git", ".zevo" and directories matching
// `ignoreRules` skipped; files are recorded whatever the rules say), compares
// it with the stored record and returns what changed, with the new record
// ready to commit. Also makes sure .gitignore holds the record's entry.
Result<IndexerRet> RunIndexer(const std::string& directory,
                              const std::vector<std::string>& ignoreRules);
// The same for a source directory whose record (and .gitignore entry) is
// kept in another directory: a component whose source is a directory below
// the component directory.
Result<IndexerRet> RunIndexer(const std::string& directory,
                              const std::vector<std::string>& ignoreRules,
                              const std::string& recordDirectory);

// Removes the record of a component directory (or of the directory of a
// file); a missing directory or record is no error.
Status DeleteIndexFile(const std::string& path);

// The .gitignore of `directory`, created empty (0600) when missing.
Result<std::string> CheckGitIgnoreFile(const std::string& directory);
Result<std::string> checkGitIgnoreFile(const std::string& directory,
                                       testingutil::filesystem::Filesystem& fs);

// Appends "\n.zevo/zevo-file-index.json" to the ignore file unless the text
// holds it somewhere already.
Status AddZevoFileIndex(const std::string& ignore_file);
Status addZevoFileIndex(const std::string& ignore_file, testingutil::filesystem::Filesystem& fs);

}  // namespace zevo::util
