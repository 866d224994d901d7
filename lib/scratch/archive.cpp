/*
 * Builds a zip or tar in memory with libarchive and returns its bytes. The library hands finished
 * blocks to a callback that appends them to a string owned by WriteArchive. The order is fixed:
 * format and block size are set before opening, each header comes before its data, and closing
 * comes before the string is returned.
 */
#include "lib/scratch/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <cstdlib>

namespace zevo::scratch {
namespace {

// Any code but ARCHIVE_OK aborts, warnings included. The message is read from the handle, so it
// must not have been freed yet.
void Check(archive* a, int rc, const char* what) {
  if (rc == ARCHIVE_OK) return;
  std::fprintf(stderr, "test archive: %s: %s\n", what, archive_error_string(a));
  std::abort();
}

// The returned count tells libarchive how much was taken; the full size means nothing is left to
// resend.
la_ssize_t Append(archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

}  // namespace

std::string WriteArchive(ArchiveFormat format, const std::vector<ArchiveEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  Check(a,
        format == ArchiveFormat::kZip ? archive_write_set_format_zip(a)
                                      : archive_write_set_format_pax_restricted(a),
        "format");
  // A zip ends at its directory (no padding to a whole block, as a file
  // or a memory buffer gets); a tar keeps the usual padding.
  if (format == ArchiveFormat::kZip) {
    Check(a, archive_write_set_bytes_in_last_block(a, 1), "block size");
  }
  // `out` reaches Append as its user pointer and has to outlive the close, which still writes.
  Check(a, archive_write_open(a, &out, nullptr, Append, nullptr), "open");
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    switch (e.kind) {
      case ArchiveEntry::kDir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case ArchiveEntry::kLink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        archive_entry_set_perm(entry, 0777);
        break;
      case ArchiveEntry::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size belongs in the header, so it must be known before the header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
    }
    Check(a, archive_write_header(a, entry), e.name.c_str());
    // archive_write_data returns a byte count, which Check would take for an error, so only a
    // negative result is passed on, as ARCHIVE_FATAL.
    if (e.kind == ArchiveEntry::kFile && !e.content.empty() &&
        archive_write_data(a, e.content.data(), e.content.size()) < 0) {
      Check(a, ARCHIVE_FATAL, e.name.c_str());
    }
    archive_entry_free(entry);
  }
  // Closing writes the last block and the archive's ending; without it `out` would be cut short.
  Check(a, archive_write_close(a), "close");
  archive_write_free(a);
  return out;
}

}  // namespace zevo::scratch
