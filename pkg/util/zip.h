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

// Unpacks an archive into `destination`, dropping each entry name's first
// element (the archive's top folder). An entry that would land outside the
// destination ("..", a link leading out) fails with "<target>: illegal file
// path"; an entry larger than max_entry_size fails and leaves no file behind.
// The paths written, in archive order.
Result<std::vector<std::string>> Unzip(const std::string& zip_file, const std::string& destination,
                                       uint64_t max_entry_size = kMaxUnzipEntrySize);

// Unpacks a zip named by a file://, http:// or https:// URL; a downloaded
// archive goes through a new temporary file that is removed afterwards.
Status GetAndExtractZip(const std::string& zip_url, const std::string& destination,
                        std::chrono::milliseconds timeout = kHTTPRequestTimeout);

}  // namespace zevo::util
