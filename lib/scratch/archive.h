// Small archives made in memory for tests: what a server hands out (a
// starter project's zip) or what a container sends back (a tar stream).
#pragma once

#include <string>
#include <vector>

namespace zevo::scratch {

struct ArchiveEntry {
  enum Kind { kFile, kDir, kLink };
  std::string name;
  // A file's bytes, or a link's target.
  std::string content;
  Kind kind = kFile;
};

enum class ArchiveFormat { kTar, kZip };

// The archive's bytes; entries in the order given (files 0644, folders 0755,
// links 0777). A failure of the archive library ends the test program, since
// no test can go on without its input.
std::string WriteArchive(ArchiveFormat format, const std::vector<ArchiveEntry>& entries);

}  // namespace zevo::scratch
