// Zip archives: starter projects unpacked into a component directory.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "pkg/util/download.h"

namespace zevo::util {

// Largest entry Unzip writes: 100 MiB.
inline constexpr uint64_t kMaxUnzipEntrySize = 100ull * 1024 * 1024;
// Largest total Unzip writes, all entries together: 512 MiB.
inline constexpr uint64_t kMaxUnzipTotalSize = 512ull * 1024 * 1024;
// Largest archive downloaded: 100 MiB.
inline constexpr uint64_t kMaxZipDownloadSize = 100ull * 1024 * 1024;

// Unpacks an archive into `destination`, dropping each entry name's first
// element (the archive's top folder). An entry that would land outside the
// destination ("..", a link leading out) fails with "<target>: illegal file
// path"; an entry larger than max_entry_size, or contents past max_total_size
// in all, fail naming the file and the cap. On any failure everything it
// wrote (files and the directories it made) is removed again. The paths
// written, in archive order.
Result<std::vector<std::string>> Unzip(const std::string& zip_file, const std::string& destination,
                                       uint64_t max_entry_size = kMaxUnzipEntrySize,
                                       uint64_t max_total_size = kMaxUnzipTotalSize);

// The caps of GetAndExtractZip: the archive downloaded, each entry, and all
// entries together.
struct ZipLimits {
  uint64_t max_download = kMaxZipDownloadSize;
  uint64_t max_entry = kMaxUnzipEntrySize;
  uint64_t max_total = kMaxUnzipTotalSize;
};

// Unpacks a zip named by a file://, http:// or https:// URL; a downloaded
// archive goes through a new temporary file that is removed afterwards,
// whatever happens (a download past its cap included).
Status GetAndExtractZip(const std::string& zip_url, const std::string& destination,
                        std::chrono::milliseconds timeout = kHTTPRequestTimeout,
                        const ZipLimits& limits = {});

}  // namespace zevo::util
