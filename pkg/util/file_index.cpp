/*
 * Finds what changed in a directory tree since the last push by comparing a fresh scan with the
 * stored JSON record. RunIndexer first settles .gitignore, then loads the record into an OldIndex,
 * scans the tree and walks that scan once, marking each recorded entry it meets; recorded entries
 * left unmarked become deletions. The scan stays in the returned IndexerRet, so Commit can write
 * the new record later without scanning again. Until Commit runs, the record on disk is untouched,
 * and a push that fails before it is compared with the old record next time.
 */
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

// One string serves both as the text searched for in .gitignore and as the text appended to it, so
// a second run finds what the first one added.
std::string IndexEntry() {
  return std::string(fileIndexDirectory) + "/" + std::string(fileIndexName);
}

// The stored record as the indexing reads it: paths point into the file's
// text (or the arena, for paths written with escapes).
struct OldIndex {
  struct Value {
    std::int64_t size;
    FileTime mtime;
    FileType type;
    // Set when the walk meets the entry; an entry still false after the walk is reported as
    // deleted.
    bool seen;
  };
  // The keys of `files` are views into this text, so it must stay unmodified and in place for as
  // long as the map is used.
  std::string text;
  // A deque, because adding at its end leaves earlier strings where they are and the views into
  // them valid; a growing vector could move them.
  std::deque<std::string> arena;
  std::unordered_map<std::string_view, Value> files;
  std::string target;
  bool damaged = false;
  std::vector<std::string> warnings;
};

// Whether a recorded path names an entry below the indexed directory: not
// empty, not absolute, no "." or ".." element, no empty element.
bool InsideTree(std::string_view key) {
  if (key.empty() || key.front() == '/' || key.back() == '/') return false;
  std::size_t start = 0;
  // Checks whole elements: "a/../b" gives "a", then "..", and is refused, while "..a" passes.
  // "a//b" is refused for its empty middle element. The last element ends at the key's size, which
  // puts `start` one past it and ends the loop.
  while (start <= key.size()) {
    std::size_t slash = key.find('/', start);
    if (slash == std::string_view::npos) slash = key.size();
    std::string_view part = key.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

// The casts in both directions rely on FileType and EntryType listing the same kinds in the same
// order; a kind added to one must be added at the same place in the other.
FileType ToFileType(index_record::EntryType type) { return static_cast<FileType>(type); }
index_record::EntryType ToEntryType(FileType type) {
  return static_cast<index_record::EntryType>(type);
}

// Reads the record at `path` into `old`, in one pass: missing gives an empty
// record; a damaged one an empty record marked damaged, entries that cannot
// be used are dropped (and the record marked damaged); a read failure is
// returned.
Status ReadOld(const std::string& path, OldIndex& old) {
  auto text = index_record::ReadText(path);
  if (!text) return std::unexpected(text.error());
  old.text = std::move(*text);
  // A missing or zero-length record is not damage: no warning is given, and every scanned entry
  // will count as added.
  if (old.text.empty()) return {};
  std::string kind, api_version;
  index_record::Reader reader(old.text);
  // Each file's object opens one brace, besides the outer object and "Files": three files give an
  // estimate of 5. A brace inside a path only makes the reservation larger.
  std::size_t estimate =
      static_cast<std::size_t>(std::count(old.text.begin(), old.text.end(), '{'));
  old.files.reserve(estimate);
  std::size_t outside = 0, undated = 0;
  bool ok = reader.Read(
      kind, api_version, old.arena,
      [&](std::string_view key, const index_record::Entry& e) {
        // The path is checked before the date, so an entry with both faults is counted once, as
        // outside.
        if (!InsideTree(key)) {
          ++outside;
          return;
        }
        if (!e.valid) {
          ++undated;
          return;
        }
        // If a path is listed twice, the later values replace the earlier ones.
        old.files[key] = OldIndex::Value{e.size, e.mtime, ToFileType(e.type), false};
      },
      &old.target);
  // The reader hands over entries as it goes, so those before the broken spot are already in the
  // map and have to be thrown away. Success is returned all the same: a damaged record leads to a
  // full indexing, not to a failed one.
  if (!ok) {
    klog::Infof(4, "the file index {} is damaged; indexing from scratch", path);
    old.files.clear();
    old.arena.clear();
    old.target.clear();
    old.damaged = true;
    old.warnings.push_back(
        fmt::format("the file index {} cannot be read; all files are sent again", path));
    return {};
  }
  // The usable entries stay in the map and are still compared; the damaged flag alone is enough to
  // make NeedsCommit true, so that the record gets rewritten.
  if (outside != 0) {
    old.damaged = true;
    old.warnings.push_back(fmt::format(
        "the file index {} lists {} path(s) outside the component directory; they are dropped "
        "and all files are sent again",
        path, outside));
  }
  if (undated != 0) {
    old.damaged = true;
    old.warnings.push_back(fmt::format(
        "the file index {} has {} entry(ies) with a date that cannot be read; they are dropped "
        "and all files are sent again",
        path, undated));
  }
  return {};
}

}  // namespace

FileIndex NewFileIndex() { return FileIndex{std::string(kKind), std::string(kAPIVersion), {}}; }

Result<std::string> resolveIndexFilePath(const std::string& path) {
  std::string clean = filepath::Clean(path);
  struct stat st;
  if (::stat(clean.c_str(), &st) != 0)
    return std::unexpected(tfs::SystemError("stat", clean, errno));
  // With a directory /src/app, both "/src/app" and the regular file "/src/app/main.go" lead to
  // /src/app/.zevo/zevo-file-index.json.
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
  bool ok = reader.Read(
      kind, api_version, arena,
      [&](std::string_view key, const index_record::Entry& e) {
        if (!InsideTree(key) || !e.valid) return;
        // The key is copied into an owned string, since the text and the arena it may point into
        // end with this function.
        index.Files[std::string(key)] = FileData{e.size, e.mtime, ToFileType(e.type)};
      },
      &index.Target);
  // A fresh index is returned because the reader may have filled in some files or the target
  // before it failed.
  if (!ok) return NewFileIndex();
  // These replace the defaults even when the record lacks them, so a record without "kind" gives
  // an empty Kind, which the writer then leaves out again.
  index.Kind = kind;
  index.APIVersion = api_version;
  return index;
}

Status write(const std::string& path, const FileIndex& index) {
  index_record::Writer writer(index.Kind, index.APIVersion, index.Files.size());
  // The map iterates in byte order of paths, the order the writer expects from its callers.
  for (const auto& [file, data] : index.Files) {
    writer.Add(file, data.Size, data.LastModifiedDate, ToEntryType(data.Type));
  }
  return index_record::WriteText(path, std::move(writer).Finish(index.Target));
}

// What outlives RunIndexer: the scan and the record's path, from which Commit and NewIndex build
// the new record.
struct IndexerRet::State {
  std::string index_path;
  std::deque<index_scan::ScanDir> dirs;
  bool changed = false;

  std::vector<std::pair<std::string, FileData>> Entries() const {
    std::vector<std::pair<std::string, FileData>> files;
    std::string rel;
    auto collect = [&](std::string_view path, const index_scan::ScanEntry& e) -> Status {
      files.emplace_back(std::string(path),
                         FileData{e.size, e.mtime, ToFileType(index_record::TypeOfMode(e.mode))});
      return {};
    };
    if (!dirs.empty()) (void)index_scan::WalkScan(dirs, 0, rel, collect);
    return files;
  }
};

IndexerRet::IndexerRet() : state_(std::make_unique<State>()) {}
// The destructor and the moves are defaulted here, where State is complete, as the unique_ptr
// needs the whole type to delete it.
IndexerRet::~IndexerRet() = default;
IndexerRet::IndexerRet(IndexerRet&&) noexcept = default;
IndexerRet& IndexerRet::operator=(IndexerRet&&) noexcept = default;

Status IndexerRet::Commit() const {
  // The state is null only in an object that has been moved from. Nothing is reset after a write,
  // so a repeated call writes the same record again.
  if (!state_ || !NeedsCommit()) return {};
  // Written as it is made, in pieces of about this size, from the scan in the
  // record's order: neither the entries nor the text are ever all in memory
  // a second time.
  constexpr std::size_t kPiece = 64 << 10;
  return index_record::WriteStreamed(
      state_->index_path, [&](const std::function<Status(std::string_view)>& sink) -> Status {
        index_record::Writer writer(kKind, kAPIVersion);
        // Keeps the first failure of the sink. `add` cannot stop the walk, so once this is set the
        // remaining entries are passed over.
        Status written;
        auto add = [&](std::string_view path, const index_scan::ScanEntry& e) {
          if (!written) return;
          writer.Add(path, e.size, e.mtime, index_record::TypeOfMode(e.mode));
          if (writer.Pending().size() >= kPiece) {
            written = sink(writer.Pending());
            // Pending() is a view of the writer's buffer, so the buffer may be cleared only after
            // the sink has returned.
            writer.TakePending();
          }
        };
        std::string rel;
        // Record order is not walk order. For a directory "a" holding "b" beside a file "a.txt",
        // the walk gives a, a/b, a.txt, but byte order of full paths gives a, a.txt, a/b, because
        // '.' sorts before '/'.
        if (!state_->dirs.empty()) index_scan::WalkRecordOrder(state_->dirs, 0, rel, add);
        if (!written) return written;
        // Sends what is left in the buffer along with the closing braces and the target; a record
        // below kPiece goes out whole in this one call.
        return sink(std::move(writer).Finish(new_target_));
      });
}

FileIndex IndexerRet::NewIndex() const {
  FileIndex index = NewFileIndex();
  if (!state_) return index;
  for (auto& [path, data] : state_->Entries()) index.Files.emplace(std::move(path), data);
  index.Target = new_target_;
  return index;
}

Result<IndexerRet> RunIndexer(const std::string& directory,
                              const std::vector<std::string>& ignoreRules) {
  return RunIndexer(directory, ignoreRules, directory);
}

Result<IndexerRet> RunIndexer(const std::string& directory,
                              const std::vector<std::string>& ignoreRules,
                              const std::string& recordDirectory) {
  auto index_path = resolveIndexFilePath(recordDirectory);
  if (!index_path) return std::unexpected(index_path.error());
  auto ignore_file = CheckGitIgnoreFile(recordDirectory);
  if (!ignore_file) return std::unexpected(ignore_file.error());
  // Done before the scan: adding the entry changes .gitignore, and a scan made earlier would
  // record its old size and date, making it look modified on the next run.
  if (auto s = AddZevoFileIndex(*ignore_file); !s) return std::unexpected(s.error());

  OldIndex old;
  if (auto s = ReadOld(*index_path, old); !s) return std::unexpected(s.error());

  IndexerRet ret;
  ret.state_->index_path = *index_path;
  ret.Target = old.target;
  // Without a call to SetTarget, the new record keeps the target of the old one.
  ret.new_target_ = old.target;
  ret.Damaged = old.damaged;
  ret.Warnings = std::move(old.warnings);
  const std::string root = filepath::Clean(directory);
  ret.state_->dirs = index_scan::Scanner(root, ignoreRules).Run();
  if (old.files.empty()) {
    // From scratch every entry is a change: the list is made once at its size.
    std::size_t entries = 0;
    for (const auto& dir : ret.state_->dirs) entries += dir.entries.size();
    ret.FilesChanged.reserve(entries);
  }

  const bool trace = klog::V(4);
  auto compare = [&](std::string_view rel, const index_scan::ScanEntry& entry) -> Status {
    auto it = old.files.find(rel);
    // One reason per entry, tested in the order kind, date, size. Any difference in date counts,
    // an older one too, so a file restored from a backup is sent again.
    enum { kSame, kAdded, kModified, kResized, kRetyped } why = kSame;
    if (it == old.files.end()) {
      why = kAdded;
    } else {
      // Marked before the comparison, so that an unchanged entry is not taken for a deleted one.
      it->second.seen = true;
      const FileType type = ToFileType(index_record::TypeOfMode(entry.mode));
      const FileType recorded = it->second.type;
      if (recorded != FileType::kUnknown && recorded != type) {
        why = kRetyped;
      } else if (it->second.mtime != entry.mtime) {
        why = kModified;
      } else if (it->second.size != entry.size) {
        why = kResized;
      }
      // A record written before kinds were kept cannot tell a changed entry
      // from one that changed kind: such an entry is replaced.
      if (recorded == FileType::kUnknown && why != kSame) why = kRetyped;
    }
    if (why == kSame) return {};
    ret.FilesChanged.push_back(index_scan::JoinWalk(root, rel));
    if (why == kRetyped) ret.FilesRetyped.push_back(ret.FilesChanged.back());
    if (trace) {
      const std::string& path = ret.FilesChanged.back();
      if (why == kAdded) klog::Infof(4, "file added: {}", path);
      if (why == kModified) klog::Infof(4, "last modified date changed: {}", path);
      if (why == kResized) klog::Infof(4, "size changed: {}", path);
      if (why == kRetyped) klog::Infof(4, "kind changed: {}", path);
    }
    return {};
  };
  std::string rel;
  if (auto s = index_scan::WalkScan(ret.state_->dirs, 0, rel, compare); !s) {
    return std::unexpected(s.error());
  }

  for (const auto& [path, value] : old.files) {
    // Unseen means gone from the tree or no longer scanned, as when a new ignore rule matches its
    // directory. A removed directory is listed together with each of its recorded entries.
    if (value.seen) continue;
    klog::Infof(4, "Deleting file: {}", path);
    // Recorded paths are relative to the indexed directory, not to `recordDirectory`, which may be
    // a different one.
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
    // If the path itself does not exist there is no record to remove, which counts as success.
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
  // Checked first, so that a missing directory is reported as such and not as a failure to create
  // .gitignore.
  if (auto st = fs.Stat(directory); !st) return std::unexpected(st.error());
  std::string ignore_file = filepath::Join({directory, ".gitignore"});
  auto st = fs.Stat(ignore_file);
  if (!st && tfs::IsNotExist(st.error())) {
    // Without O_TRUNC, a .gitignore that appears between the check and this call keeps its
    // content.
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
  // Opened for writing only to add the entry: closing a file opened so is a
  // change to whoever watches the directory, and a watch session that pushes
  // would then push again after every push.
  auto file = fs.OpenFile(ignore_file, O_RDONLY, 0);
  if (!file) return WrapFail(file.error(), "failed to open .gitignore file");
  (void)(*file)->Close();
  auto text = fs.ReadFile(ignore_file);
  if (!text) return WrapFail(text.error(), "failed reading data from .gitignore file");
  const std::string entry = IndexEntry();
  if (text->find(entry) != std::string::npos) return {};
  file = fs.OpenFile(ignore_file, O_WRONLY | O_APPEND, 0);
  if (!file) return WrapFail(file.error(), "failed to open .gitignore file");
  // Closes the file on both ways out below; it is declared after `file`, so it runs while the
  // handle still exists.
  struct Closer {
    tfs::File& f;
    ~Closer() { (void)f.Close(); }
  } closer{**file};
  // The leading newline keeps the entry off a last line that has no line end: "bin" becomes "bin",
  // then the entry on its own line. A file that does end in a newline gains a blank line.
  if (auto n = (*file)->WriteString("\n" + entry); !n) {
    return WrapFail(n.error(), fmt::format("failed to Add {} to .gitignore file", fileIndexName));
  }
  return {};
}

}  // namespace zevo::util
