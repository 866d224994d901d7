// The file index's directory scan: a few threads read every directory of a
// tree with the status of each entry and decide which subdirectories to
// enter; the ordered walk over the result then meets entries, and failures,
// in walk order. Not part of pkg/util's interface.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/klog/klog.h"
#include "pkg/util/file_time.h"

namespace zevo::util::index_scan {

enum class Skip : std::uint8_t { kNone, kIgnored, kVcsOrZevo };

// One entry of a scanned directory. A tree of many files is held whole
// until its record is written, so an entry is kept small: its name lies in
// the directory's `names`.
struct ScanEntry {
  std::uint32_t name_begin = 0;
  std::uint32_t name_size = 0;
  std::int64_t size = 0;
  FileTime mtime;
  mode_t mode = 0;
  std::int32_t child = -1;  // the scanned directory, for a directory that is entered
  std::int32_t error = -1;  // index into the directory's errors (lstat or glob failure)
  Skip skip = Skip::kNone;
};

// What went wrong in a directory; most have nothing, so it is held apart.
struct ScanFailures {
  std::vector<Error> errors;  // of entries
  std::optional<Error> open_error;
};

struct ScanDir {
  std::string path;   // walk path
  std::string names;  // the entries' names, one after the other
  std::vector<ScanEntry> entries;
  std::unique_ptr<ScanFailures> failures;  // null when nothing failed

  ScanFailures& Failures() {
    if (!failures) failures = std::make_unique<ScanFailures>();
    return *failures;
  }
  // An entry's failure, recorded with it; its index for ScanEntry::error.
  std::int32_t AddError(Error error) {
    auto& errors = Failures().errors;
    errors.push_back(std::move(error));
    return static_cast<std::int32_t>(errors.size() - 1);
  }
  // The failure to read the directory itself; null when none.
  const Error* OpenError() const {
    return failures && failures->open_error ? &*failures->open_error : nullptr;
  }

  std::string_view Name(const ScanEntry& entry) const {
    return std::string_view(names).substr(entry.name_begin, entry.name_size);
  }
};

// `name` below the walk path `base` ("." is the root itself).
std::string JoinWalk(const std::string& base, std::string_view name);

// Scans the tree below `root` with a few threads: every directory's entries
// with their status, sorted by name, and the decision to enter or skip each
// subdirectory. Failures are recorded where they happen, so that the ordered
// walk afterwards meets them in walk order.
class Scanner {
 public:
  Scanner(std::string root, const std::vector<std::string>& rules) : rules_(rules) {
    dirs_.emplace_back();
    dirs_.back().path = std::move(root);
  }

  // Scans the whole tree; the first directory is the root.
  std::deque<ScanDir> Run();

 private:
  struct Scratch {
    std::vector<ScanEntry> entries;
    std::string names;
  };
  void Work();
  void ScanOne(ScanDir& dir, std::vector<std::string>& children, Scratch& scratch);

  const std::vector<std::string>& rules_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ScanDir> dirs_;
  std::vector<std::int32_t> queue_;
  std::size_t pending_ = 0;
};

// Calls visit(rel, entry) for every recorded entry in walk order; stops at the
// first failure met, in walk order.
template <class Visit>
Status WalkScan(const std::deque<ScanDir>& dirs, std::size_t index, std::string& rel,
                Visit& visit) {
  const ScanDir& dir = dirs[index];
  if (const Error* failed = dir.OpenError()) return std::unexpected(*failed);
  const std::size_t base = rel.size();
  for (const auto& entry : dir.entries) {
    if (entry.error >= 0)
      return std::unexpected(dir.failures->errors[static_cast<std::size_t>(entry.error)]);
    if (entry.skip == Skip::kIgnored) continue;
    if (entry.skip == Skip::kVcsOrZevo) {
      klog::Infof(4, ".zevo or .git directory detected, skipping it");
      continue;
    }
    rel.resize(base);
    if (base != 0) rel += '/';
    rel += dir.Name(entry);
    if (auto s = visit(std::string_view(rel), entry); !s) return s;
    if (entry.child >= 0) {
      if (auto s = WalkScan(dirs, static_cast<std::size_t>(entry.child), rel, visit); !s) return s;
    }
  }
  rel.resize(base);
  return {};
}

// Whether relative path `a` (plus "/" and more when `a_below`: a path below
// it) sorts before `b` (likewise) in byte order.
inline bool PathBefore(std::string_view a, bool a_below, std::string_view b, bool b_below) {
  const std::size_t n = std::min(a.size(), b.size());
  if (int c = a.substr(0, n).compare(b.substr(0, n)); c != 0) return c < 0;
  if (a.size() == b.size()) return !a_below && b_below;
  if (a.size() < b.size()) {
    return !a_below || '/' < static_cast<unsigned char>(b[n]);
  }
  return b_below && static_cast<unsigned char>(a[n]) < '/';
}

// Calls visit(rel, entry) for every recorded entry in byte order of the
// relative paths, the order of the record, without sorting them all: in a
// directory each entry sorts by its name and what lies below it by the name
// and "/", so "a-b" goes between "a" and "a/x". Entries that failed and
// directories that could not be read are passed over (a walk in walk order
// meets those first).
template <class Visit>
void WalkRecordOrder(const std::deque<ScanDir>& dirs, std::size_t index, std::string& rel,
                     Visit& visit) {
  const ScanDir& dir = dirs[index];
  if (dir.OpenError()) return;
  struct Item {
    std::uint32_t entry;
    bool below;
  };
  std::vector<Item> items;
  items.reserve(dir.entries.size() * 2);
  for (std::uint32_t i = 0; i < dir.entries.size(); ++i) {
    const ScanEntry& entry = dir.entries[i];
    if (entry.error >= 0 || entry.skip != Skip::kNone) continue;
    items.push_back({i, false});
    if (entry.child >= 0) items.push_back({i, true});
  }
  std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    return PathBefore(dir.Name(dir.entries[a.entry]), a.below, dir.Name(dir.entries[b.entry]),
                      b.below);
  });
  const std::size_t base = rel.size();
  for (const Item& item : items) {
    const ScanEntry& entry = dir.entries[item.entry];
    rel.resize(base);
    if (base != 0) rel += '/';
    rel += dir.Name(entry);
    if (item.below) {
      WalkRecordOrder(dirs, static_cast<std::size_t>(entry.child), rel, visit);
    } else {
      visit(std::string_view(rel), entry);
    }
  }
  rel.resize(base);
}

}  // namespace zevo::util::index_scan
