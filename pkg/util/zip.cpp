/*
 * Unpacks zip archives below a destination folder, from a local file or after a download to a
 * temporary file. Entries are read one after the other: the top folder is dropped from the name,
 * the target and any link are checked to lie inside the destination, and the content is copied
 * under a limit per entry and one for the whole archive. What gets created is noted along the way,
 * so that a failed run can be taken back by the caller of the unpacking loop. Errors travel up as
 * results, and the temporary file is deleted after success and failure alike.
 */
#include "pkg/util/zip.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

#include "lib/klog/klog.h"
#include "pkg/testingutil/filesystem/filesystem.h"
#include "pkg/util/filepath.h"
#include "pkg/util/util.h"
#include "pkg/util/zip_loader.h"

namespace zevo::util {
namespace {

using testingutil::filesystem::SystemError;

// Lets a unique_ptr free the reader on each of the many early returns of the unpacking loop.
struct ArchiveDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

// The library may have no text for an error and then returns null, which must not reach the
// formatter as a string.
Error ArchiveError(struct archive* a, std::string_view what) {
  const char* text = archive_error_string(a);
  return Errorf("{}: {}", what, text != nullptr ? text : "archive read error");
}

// The slash at the end of the prefix matters: without it "/dst-old/x" would count as inside
// "/dst". A root of "/" already ends in one. The root itself is not inside, so callers that allow
// it must compare separately. Both paths have to be cleaned beforehand, because only text is
// compared.
bool Inside(const std::string& target, const std::string& root) {
  std::string prefix = root == "/" ? root : root + "/";
  return target.starts_with(prefix);
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
// interrupted by a signal is simply repeated.
Status WriteAll(int fd, const char* data, size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SystemError("write", path, errno));
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

// Copies the entry's content into `target`, refusing content over the limit
// (the partial file is removed: a cut file would pass for a whole one).
Status ExtractFile(struct archive* a, struct archive_entry* entry, const std::string& target,
                   uint64_t max_entry_size, uint64_t& total_left, uint64_t max_total_size) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(SystemError("open", target, errno));
  // Shared exit for failures while the file is open: it closes the descriptor and removes the
  // partial file.
  auto fail = [&](Error error) {
    ::close(fd);
    ::unlink(target.c_str());
    return Fail(std::move(error));
  };
  uint64_t written = 0;
  // A link inside the destination is written as a file holding its target, as
  // the archive stores it.
  if (const char* link = archive_entry_symlink(entry); link != nullptr) {
    std::string_view text(link);
    if (auto status = WriteAll(fd, text.data(), text.size(), target); !status) {
      return fail(status.error());
    }
    written = text.size();
  }
  char buffer[65536];
  while (true) {
    la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
    if (n < 0) return fail(ArchiveError(a, target));
    if (n == 0) break;
    // Checked before writing, so the file does not grow past the limit. With a limit of 100000, a
    // first block of 65536 is written, and a second of 34465 is refused because the sum would be
    // 100001. Reaching the limit exactly is allowed.
    if (written + static_cast<uint64_t>(n) > max_entry_size) {
      return fail(Errorf("{}: file is larger than the limit of {} bytes", target, max_entry_size));
    }
    if (static_cast<uint64_t>(n) > total_left) {
      return fail(Errorf("{}: the archive unpacks to more than the limit of {} bytes", target,
                         max_total_size));
    }
    // The caller's counter is reduced through the reference, so the allowance is shared by all
    // entries. Since a block is compared with what is left first, the unsigned value cannot wrap
    // below zero.
    total_left -= static_cast<uint64_t>(n);
    if (auto status = WriteAll(fd, buffer, static_cast<size_t>(n), target); !status) {
      return fail(status.error());
    }
    written += static_cast<uint64_t>(n);
  }
  // A delayed write error can surface as late as close, so its result counts. errno is saved
  // first, because unlink may overwrite it.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(target.c_str());
    return Fail(SystemError("close", target, err));
  }
  return {};
}

std::string TempZipPattern() {
  std::time_t now = std::time(nullptr);
  struct tm local;
  ::localtime_r(&now, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  long offset = local.tm_gmtoff;
  std::string zone = "Z";
  if (offset != 0) {
    // The sign is split off first, because dividing a negative offset would put a minus into both
    // numbers. For example, 19800 seconds give "+05:30", and -12600 give "-03:30".
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    zone = fmt::format("{}{:02}:{:02}", sign, offset / 3600, (offset % 3600) / 60);
  }
  std::string name = "_" + std::string(stamp) + zone;
  // Colons from the time and the zone become hyphens, so "+05:30" ends up as "+05-30".
  for (char& c : name) {
    if (c == ':') c = '-';
  }
  return filepath::Join({testingutil::filesystem::SystemTempDir(), name + "-XXXXXX.zip"});
}

// What one unpacking made, so that a failure can take it back: the files in
// the order written and the directories it created (not those that were
// there).
struct Made {
  std::vector<std::string> files;
  std::vector<std::string> dirs;

  // Creates `dir` and its missing parents, noting each one it creates.
  Status MakeDirs(const std::string& dir) {
    std::vector<std::string> missing;
    // Walks upwards until something exists and collects what is missing, deepest first. This has
    // to happen before MkdirAll, after which new and old folders look the same. For "/d/a/b" with
    // only "/d" present it collects "/d/a/b" and "/d/a", which are then stored in reverse, parent
    // first.
    for (std::string d = dir; !d.empty() && d != "/" && d != "."; d = filepath::Dir(d)) {
      struct stat st;
      if (::lstat(d.c_str(), &st) == 0) break;
      missing.push_back(d);
    }
    testingutil::filesystem::DefaultFs fs;
    if (auto status = fs.MkdirAll(dir, 0777); !status) return status;
    dirs.insert(dirs.end(), missing.rbegin(), missing.rend());
    return {};
  }

  // Files go first and folders from the deepest up, since rmdir removes only empty ones. A folder
  // that holds anything else therefore stays. Errors are ignored; this is a best effort after a
  // failure that is already being reported.
  void Undo() {
    for (auto it = files.rbegin(); it != files.rend(); ++it) ::unlink(it->c_str());
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) ::rmdir(it->c_str());
  }
};

Result<std::vector<std::string>> UnzipInto(const std::string& zip_file,
                                           const std::string& destination, uint64_t max_entry_size,
                                           uint64_t max_total_size, Made& made) {
  std::unique_ptr<struct archive, ArchiveDeleter> reader(archive_read_new());
  struct archive* a = reader.get();
  // A null reader means that the archive library could not be loaded or that memory ran out; the
  // load error tells the two apart.
  if (a == nullptr) {
    std::string load_error = ArchiveLoadError();
    return Fail(Errorf("{}: {}", zip_file, load_error.empty() ? "out of memory" : load_error));
  }
  archive_read_support_format_zip(a);
  if (archive_read_open_filename(a, zip_file.c_str(), 65536) != ARCHIVE_OK) {
    return Fail(ArchiveError(a, zip_file));
  }
  std::string root = filepath::Clean(destination);
  std::vector<std::string> written;
  uint64_t total_left = max_total_size;
  struct archive_entry* entry = nullptr;
  while (true) {
    int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) break;
    // A warning still delivers a usable entry, so only the other codes end the run.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return Fail(ArchiveError(a, zip_file));
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr) raw = archive_entry_pathname_utf8(entry);
    if (raw == nullptr) return Fail(Errorf("{}: an entry has no readable name", zip_file));
    // Drop the archive's top folder.
    std::string name(raw);
    // "proj-main/src/a.c" becomes "src/a.c", and the entry "proj-main/" becomes empty and is
    // skipped. A name without a slash is kept as it is.
    if (auto slash = name.find('/'); slash != std::string::npos) name.erase(0, slash + 1);
    if (name.empty()) continue;

    // Join also resolves "..", so the check sees the final place: with destination "/d", the name
    // "../x" becomes "/x" and is refused.
    std::string target = filepath::Join({destination, name});
    if (!Inside(target, root)) return Failf("{}: illegal file path", target);
    // A link is refused when it leads out of the destination.
    const char* link = archive_entry_symlink(entry);
    if (link == nullptr) link = archive_entry_hardlink(entry);
    if (link != nullptr) {
      std::string_view link_text(link);
      // A relative link counts from the folder of the entry: "../x" in "/d/a/l" leads to "/d/x". A
      // link to the destination itself is allowed.
      std::string resolved = filepath::IsAbs(link_text)
                                 ? filepath::Clean(link_text)
                                 : filepath::Join({filepath::Dir(target), link_text});
      if (resolved != root && !Inside(resolved, root)) {
        return Failf("{}: illegal file path", target);
      }
    }
    // Folders are listed as well as files, in archive order.
    written.push_back(target);

    if (archive_entry_filetype(entry) == AE_IFDIR) {
      if (auto status = made.MakeDirs(target); !status) return Fail(status.error());
      continue;
    }
    if (auto status = made.MakeDirs(filepath::Dir(target)); !status) {
      return Fail(status.error());
    }
    struct stat st;
    // Asked before ExtractFile creates the file, so that files which were there earlier are not
    // noted for removal. A second entry with the same name is not noted twice either.
    if (::lstat(target.c_str(), &st) != 0) made.files.push_back(target);
    if (auto status = ExtractFile(a, entry, target, max_entry_size, total_left, max_total_size);
        !status) {
      return Fail(status.error());
    }
  }
  return written;
}

}  // namespace

Result<std::vector<std::string>> Unzip(const std::string& zip_file, const std::string& destination,
                                       uint64_t max_entry_size, uint64_t max_total_size) {
  // Lives outside the unpacking function, so the record is still there after any of its early
  // returns.
  Made made;
  auto written = UnzipInto(zip_file, destination, max_entry_size, max_total_size, made);
  if (!written) made.Undo();
  return written;
}

Status GetAndExtractZip(const std::string& zip_url, const std::string& destination,
                        std::chrono::milliseconds timeout, const ZipLimits& limits) {
  if (zip_url.empty()) return Failf("Empty zip url: {}", zip_url);
  if (zip_url.find(".zip") == std::string::npos) return Failf("Invalid zip url: {}", zip_url);
  if (zip_url.starts_with("file://")) {
    // The local archive belongs to the caller and is left in place.
    auto unpacked = Unzip(zip_url.substr(6), destination, limits.max_entry, limits.max_total);
    if (!unpacked) return Fail(unpacked.error());
    return {};
  }
  if (!zip_url.starts_with("http://") && !zip_url.starts_with("https://")) {
    return Failf(
        "Invalid Zip URL: {} . Should either be prefixed with file://, http:// or https://",
        zip_url);
  }
  // A new file, created exclusively: a name someone else prepared is never used.
  std::string temp = TempZipPattern();
  // Replaces the X's in temp with the name actually created. The 4 is the length of ".zip", which
  // has to stay behind them.
  int fd = ::mkostemps(temp.data(), 4, O_CLOEXEC);
  if (fd < 0) return Fail(SystemError("open", temp, errno));
  FetchLimits fetch(timeout);
  fetch.max_bytes = limits.max_download;
  Status downloaded = DownloadInto(zip_url, fd, fetch);
  ::close(fd);
  Status result = downloaded;
  if (downloaded) {
    auto unpacked = Unzip(temp, destination, limits.max_entry, limits.max_total);
    if (!unpacked) result = Fail(unpacked.error());
  }
  // Runs whether or not the download or the unpacking worked. A failed deletion is only logged and
  // does not change the result.
  if (auto removed = DeletePath(temp); !removed) {
    klog::Errorf("Could not delete temporary directory for zip file. Error: {}",
                 removed.error().What());
  }
  return result;
}

}  // namespace zevo::util
