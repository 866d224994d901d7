#include "pkg/util/file_index.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "lib/klog/klog.h"
#include "pkg/util/file_index_record.h"
#include "pkg/util/file_index_scan.h"
#include "pkg/util/filepath.h"
#include "pkg/util/util.h"

namespace zevo::util {
namespace {

namespace tfs = testingutil::filesystem;

constexpr std::string_view kKind = "FileIndex";
constexpr std::string_view kAPIVersion = "v1";

std::string IndexEntry() {
  return std::string(fileIndexDirectory) + "/" + std::string(fileIndexName);
}

// The stored record as the indexing reads it: paths point into the file's
// text (or the arena, for paths written with escapes).
struct OldIndex {
  struct Value {
    std::int64_t size;
    FileTime mtime;
    bool seen;
  };
  std::string text;
  std::deque<std::string> arena;
  std::unordered_map<std::string_view, Value> files;
};

// Reads the record at `path` into `old`, in one pass: missing or damaged
// gives an empty record; a read failure is returned.
Status ReadOld(const std::string& path, OldIndex& old) {
  auto text = index_record::ReadText(path);
  if (!text) return std::unexpected(text.error());
  old.text = std::move(*text);
  std::string kind, api_version;
  index_record::Reader reader(old.text);
  std::size_t estimate =
      static_cast<std::size_t>(std::count(old.text.begin(), old.text.end(), '{'));
  old.files.reserve(estimate);
  bool ok = reader.Read(kind, api_version, old.arena,
                        [&](std::string_view key, const index_record::Entry& e) {
                          old.files[key] = OldIndex::Value{e.size, e.mtime, false};
                        });
  if (!ok) {
    klog::Infof(4, "the file index {} is damaged; indexing from scratch", path);
    old.files.clear();
    old.arena.clear();
  }
  return {};
}

std::string Serialize(std::vector<std::pair<std::string, FileData>>& files) {
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  index_record::Writer writer(kKind, kAPIVersion, files.size());
  for (const auto& [path, data] : files) writer.Add(path, data.Size, data.LastModifiedDate);
  return std::move(writer).Finish();
}

}  // namespace

FileIndex NewFileIndex() { return FileIndex{std::string(kKind), std::string(kAPIVersion), {}}; }

Result<std::string> resolveIndexFilePath(const std::string& path) {
  std::string clean = filepath::Clean(path);
  struct stat st;
  if (::stat(clean.c_str(), &st) != 0)
    return std::unexpected(tfs::SystemError("stat", clean, errno));
  if (S_ISDIR(st.st_mode)) return filepath::Join({clean, fileIndexDirectory, fileIndexName});
  if (S_ISREG(st.st_mode))
    return filepath::Join({filepath::Dir(clean), fileIndexDirectory, fileIndexName});
  return clean;
}

Result<FileIndex> readFileIndex(const std::string& path) {
  auto text = index_record::ReadText(path);
  if (!text) return std::unexpected(text.error());
  FileIndex index = NewFileIndex();
  if (text->empty()) return index;
  std::string kind, api_version;
  std::deque<std::string> arena;
  index_record::Reader reader(*text);
  bool ok = reader.Read(kind, api_version, arena,
                        [&](std::string_view key, const index_record::Entry& e) {
                          index.Files[std::string(key)] = FileData{e.size, e.mtime};
                        });
  if (!ok) return NewFileIndex();
  index.Kind = kind;
  index.APIVersion = api_version;
  return index;
}

Status write(const std::string& path, const FileIndex& index) {
  index_record::Writer writer(index.Kind, index.APIVersion, index.Files.size());
  for (const auto& [file, data] : index.Files) {
    writer.Add(file, data.Size, data.LastModifiedDate);
  }
  return index_record::WriteText(path, std::move(writer).Finish());
}

struct IndexerRet::State {
  std::string index_path;
  std::deque<index_scan::ScanDir> dirs;
  bool changed = false;

  std::vector<std::pair<std::string, FileData>> Entries() const {
    std::vector<std::pair<std::string, FileData>> files;
    std::string rel;
    auto collect = [&](std::string_view path, const index_scan::ScanEntry& e) -> Status {
      files.emplace_back(std::string(path), FileData{e.size, e.mtime});
      return {};
    };
    if (!dirs.empty()) (void)index_scan::WalkScan(dirs, 0, rel, collect);
    return files;
  }
};

IndexerRet::IndexerRet() : state_(std::make_unique<State>()) {}
IndexerRet::~IndexerRet() = default;
IndexerRet::IndexerRet(IndexerRet&&) noexcept = default;
IndexerRet& IndexerRet::operator=(IndexerRet&&) noexcept = default;

Status IndexerRet::Commit() const {
  if (!state_ || !NeedsCommit()) return {};
  auto files = state_->Entries();
  return index_record::WriteText(state_->index_path, Serialize(files));
}

FileIndex IndexerRet::NewIndex() const {
  FileIndex index = NewFileIndex();
  if (!state_) return index;
  for (auto& [path, data] : state_->Entries()) index.Files.emplace(std::move(path), data);
  return index;
}

Result<IndexerRet> RunIndexer(const std::string& directory,
                              const std::vector<std::string>& ignoreRules) {
  auto index_path = resolveIndexFilePath(directory);
  if (!index_path) return std::unexpected(index_path.error());
  auto ignore_file = CheckGitIgnoreFile(directory);
  if (!ignore_file) return std::unexpected(ignore_file.error());
  if (auto s = AddZevoFileIndex(*ignore_file); !s) return std::unexpected(s.error());

  OldIndex old;
  if (auto s = ReadOld(*index_path, old); !s) return std::unexpected(s.error());

  IndexerRet ret;
  ret.state_->index_path = *index_path;
  const std::string root = filepath::Clean(directory);
  ret.state_->dirs = index_scan::Scanner(root, ignoreRules).Run();

  const bool trace = klog::V(4);
  auto compare = [&](std::string_view rel, const index_scan::ScanEntry& entry) -> Status {
    auto it = old.files.find(rel);
    enum { kSame, kAdded, kModified, kResized } why = kSame;
    if (it == old.files.end()) {
      why = kAdded;
    } else {
      it->second.seen = true;
      if (it->second.mtime != entry.mtime) {
        why = kModified;
      } else if (it->second.size != entry.size) {
        why = kResized;
      }
    }
    if (why == kSame) return {};
    ret.FilesChanged.push_back(index_scan::JoinWalk(root, rel));
    if (trace) {
      const std::string& path = ret.FilesChanged.back();
      if (why == kAdded) klog::Infof(4, "file added: {}", path);
      if (why == kModified) klog::Infof(4, "last modified date changed: {}", path);
      if (why == kResized) klog::Infof(4, "size changed: {}", path);
    }
    return {};
  };
  std::string rel;
  if (auto s = index_scan::WalkScan(ret.state_->dirs, 0, rel, compare); !s) {
    return std::unexpected(s.error());
  }

  for (const auto& [path, value] : old.files) {
    if (value.seen) continue;
    klog::Infof(4, "Deleting file: {}", path);
    auto abs = GetAbsPath(filepath::Join({directory, path}));
    if (!abs) {
      return WrapFail(abs.error(),
                      fmt::format("unable to retrieve absolute path of file {}", path));
    }
    ret.FilesDeleted.push_back(std::move(*abs));
  }
  return ret;
}

Status DeleteIndexFile(const std::string& path) {
  auto index_path = resolveIndexFilePath(path);
  if (!index_path) {
    if (tfs::IsNotExist(index_path.error())) return {};
    return std::unexpected(index_path.error());
  }
  return DeletePath(*index_path);
}

Result<std::string> CheckGitIgnoreFile(const std::string& directory) {
  tfs::DefaultFs fs;
  return checkGitIgnoreFile(directory, fs);
}

Result<std::string> checkGitIgnoreFile(const std::string& directory, tfs::Filesystem& fs) {
  if (auto st = fs.Stat(directory); !st) return std::unexpected(st.error());
  std::string ignore_file = filepath::Join({directory, ".gitignore"});
  auto st = fs.Stat(ignore_file);
  if (!st && tfs::IsNotExist(st.error())) {
    auto file = fs.OpenFile(ignore_file, O_WRONLY | O_CREAT, 0600);
    if (!file) return WrapFail(file.error(), "failed to create .gitignore file");
    if (auto closed = (*file)->Close(); !closed)
      return WrapFail(closed.error(), "failed to create .gitignore file");
  }
  return ignore_file;
}

Status AddZevoFileIndex(const std::string& ignore_file) {
  tfs::DefaultFs fs;
  return addZevoFileIndex(ignore_file, fs);
}

Status addZevoFileIndex(const std::string& ignore_file, tfs::Filesystem& fs) {
  auto file = fs.OpenFile(ignore_file, O_RDWR | O_APPEND, 0);
  if (!file) return WrapFail(file.error(), "failed to open .gitignore file");
  struct Closer {
    tfs::File& f;
    ~Closer() { (void)f.Close(); }
  } closer{**file};
  auto text = fs.ReadFile(ignore_file);
  if (!text) return WrapFail(text.error(), "failed reading data from .gitignore file");
  const std::string entry = IndexEntry();
  if (text->find(entry) != std::string::npos) return {};
  if (auto n = (*file)->WriteString("\n" + entry); !n) {
    return WrapFail(n.error(), fmt::format("failed to Add {} to .gitignore file", fileIndexName));
  }
  return {};
}

}  // namespace zevo::util
