// The tar stream that carries source files into a container: POSIX ustar
// headers, a pax extended header only where ustar cannot hold a value, entry
// names relative to the source directory, empty directories only, links
// kept as links, modification times rounded to the second.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/stream/stream.h"

namespace zevo::sync {

// Writes tar entries to a sink through a large buffer.
class TarWriter {
 public:
  explicit TarWriter(stream::Writer& sink, std::size_t buffer_size = 1 << 20);

  // A header for the local entry `st` named `name`; `link_target` for a link.
  Status WriteHeader(std::string_view name, const struct stat& st,
                     std::string_view link_target = {});
  // Copies exactly `size` bytes of the open file `fd` (named `path` in
  // errors) after its header: what a file gained meanwhile is left out, what
  // it lost is filled with zeros (the file has changed since it was indexed,
  // so the next push sends it again).
  Status WriteFileContent(int fd, const std::string& path, std::int64_t size);
  // The end-of-archive marker (two zero blocks, padded with zeros to a whole
  // 10240-byte record), then everything is flushed.
  Status Close();
  // Whether the last failure came from the sink (the reader went away)
  // rather than from the local files.
  bool SinkFailed() const { return sink_failed_; }

 private:
  Status Flush();
  Status Ensure(std::size_t bytes);
  Status Append(std::string_view data);
  Status PadBlock();
  Status Fill(std::uint64_t bytes);
  Status WritePax(std::string_view name,
                  const std::vector<std::pair<std::string, std::string>>& records);
  const std::string& UserName(uid_t uid);
  const std::string& GroupName(gid_t gid);

  stream::Writer& sink_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;  // bytes of the archive so far
  bool sink_failed_ = false;
  bool closed_ = false;
  std::map<uid_t, std::string> users_;
  std::map<gid_t, std::string> groups_;
};

// Archives `srcPath` into `writer`: the whole directory when `files` is
// empty, else each listed path (absolute, or relative to the working
// directory) below `srcPath`, in order; entries whose local path matches an
// ignore expression are left out with everything below them. A listed path
// that no longer exists is skipped; one outside `srcPath` is refused.
// Directories named .zevo are never archived. A listed directory brings its
// whole content, or, with `expandListedDirs` false (lists from the file
// index, which name every changed entry), its own entry only.
// `sink_failed` tells afterwards whether a failure came from the writer.
Status makeTar(const std::string& srcPath, const std::string& destPath, stream::Writer& writer,
               const std::vector<std::string>& files, const std::vector<std::string>& globExps,
               bool* sink_failed = nullptr, bool expandListedDirs = true);

// Whether the path exists (following links); false only when its status says
// it does not.
bool checkFileExist(const std::string& path);

}  // namespace zevo::sync
