// libarchive is opened the first time an archive is read, not when the
// program starts: only the creation of a component from a starter project
// reads one, and libarchive brings its XML, Unicode and compression
// libraries along. The program is not linked with it; these definitions of
// the entry points the zip reader uses stand in for the library's and
// forward to its own, resolved once. Without the library no reader is made
// and ArchiveLoadError() says why.
#include <archive.h>
#include <archive_entry.h>

#include "lib/dynload/dynload.h"
#include "pkg/util/zip_loader.h"

#ifndef ZEVO_LIBARCHIVE_SONAME
#define ZEVO_LIBARCHIVE_SONAME "libarchive.so.13"
#endif

namespace zevo::util {
namespace {

dynload::LazyLibrary& ArchiveLibrary() {
  static dynload::LazyLibrary library(ZEVO_LIBARCHIVE_SONAME);
  return library;
}

}  // namespace

std::string ArchiveLoadError() { return ArchiveLibrary().LoadError(); }

}  // namespace zevo::util

namespace {

// The library's own definition of `name`, looked up on the first call.
#define ZEVO_ARCHIVE_REAL(name) \
  static const auto real = zevo::util::ArchiveLibrary().Resolve<decltype(&name)>(#name)

}  // namespace

extern "C" {

struct archive*(archive_read_new)(void) {
  ZEVO_ARCHIVE_REAL(archive_read_new);
  return real != nullptr ? real() : nullptr;
}

int(archive_read_free)(struct archive* a) {
  ZEVO_ARCHIVE_REAL(archive_read_free);
  return real != nullptr ? real(a) : ARCHIVE_FATAL;
}

int(archive_read_support_format_zip)(struct archive* a) {
  ZEVO_ARCHIVE_REAL(archive_read_support_format_zip);
  return real != nullptr ? real(a) : ARCHIVE_FATAL;
}

int(archive_read_open_filename)(struct archive* a, const char* filename, size_t block_size) {
  ZEVO_ARCHIVE_REAL(archive_read_open_filename);
  return real != nullptr ? real(a, filename, block_size) : ARCHIVE_FATAL;
}

int(archive_read_next_header)(struct archive* a, struct archive_entry** entry) {
  ZEVO_ARCHIVE_REAL(archive_read_next_header);
  return real != nullptr ? real(a, entry) : ARCHIVE_FATAL;
}

la_ssize_t(archive_read_data)(struct archive* a, void* buffer, size_t size) {
  ZEVO_ARCHIVE_REAL(archive_read_data);
  return real != nullptr ? real(a, buffer, size) : ARCHIVE_FATAL;
}

const char*(archive_error_string)(struct archive* a) {
  ZEVO_ARCHIVE_REAL(archive_error_string);
  return real != nullptr ? real(a) : "libarchive could not be loaded";
}

__LA_MODE_T(archive_entry_filetype)(struct archive_entry* entry) {
  ZEVO_ARCHIVE_REAL(archive_entry_filetype);
  return real != nullptr ? real(entry) : 0;
}

const char*(archive_entry_pathname)(struct archive_entry* entry) {
  ZEVO_ARCHIVE_REAL(archive_entry_pathname);
  return real != nullptr ? real(entry) : nullptr;
}

const char*(archive_entry_pathname_utf8)(struct archive_entry* entry) {
  ZEVO_ARCHIVE_REAL(archive_entry_pathname_utf8);
  return real != nullptr ? real(entry) : nullptr;
}

const char*(archive_entry_hardlink)(struct archive_entry* entry) {
  ZEVO_ARCHIVE_REAL(archive_entry_hardlink);
  return real != nullptr ? real(entry) : nullptr;
}

const char*(archive_entry_symlink)(struct archive_entry* entry) {
  ZEVO_ARCHIVE_REAL(archive_entry_symlink);
  return real != nullptr ? real(entry) : nullptr;
}

}  // extern "C"
