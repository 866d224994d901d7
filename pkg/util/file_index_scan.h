// The file index's directory scan: a few threads read every directory of a
// tree with the status of each entry and decide which subdirectories to
// enter; the ordered walk over the result then meets entries, and failures,
// in walk order. Not part of pkg/util's interface.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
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

struct ScanEntry {
  std::string name;
  std::int64_t size = 0;
  FileTime mtime;
  mode_t mode = 0;
  Skip skip = Skip::kNone;
  std::int32_t child = -1;  // the scanned directory, for a directory that is entered
  std::int32_t error = -1;  // index into the directory's errors (lstat or glob failure)
};

struct ScanDir {
  std::string path;  // walk path
  std::vector<ScanEntry> entries;
  std::vector<Error> errors;
  std::optional<Error> open_error;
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
  void Work();
  void ScanOne(ScanDir& dir, std::vector<std::string>& children);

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
  if (dir.open_error) return std::unexpected(*dir.open_error);
  const std::size_t base = rel.size();
  for (const auto& entry : dir.entries) {
    if (entry.error >= 0) return std::unexpected(dir.errors[static_cast<std::size_t>(entry.error)]);
    if (entry.skip == Skip::kIgnored) continue;
    if (entry.skip == Skip::kVcsOrZevo) {
      klog::Infof(4, ".zevo or .git directory detected, skipping it");
      continue;
    }
    rel.resize(base);
    if (base != 0) rel += '/';
    rel += entry.name;
    if (auto s = visit(std::string_view(rel), entry); !s) return s;
    if (entry.child >= 0) {
      if (auto s = WalkScan(dirs, static_cast<std::size_t>(entry.child), rel, visit); !s) return s;
    }
  }
  rel.resize(base);
  return {};
}

}  // namespace zevo::util::index_scan
