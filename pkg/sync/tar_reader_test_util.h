// Test helpers: reading a tar stream back with libarchive, and a sync client
// whose "container" is a local directory.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <clocale>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "lib/stream/stream.h"
#include "pkg/sync/sync_client.h"

namespace zevo::sync::testing {

// One entry as read back, with its strings copied out, because libarchive reuses its entry object
// for the next header. The link stays empty unless the entry is a symlink.
struct TarEntry {
  std::string name;
  char type = 0;  // 'f' file, 'd' directory, 'l' symlink, 'o' other
  std::int64_t size = 0;
  unsigned mode = 0;
  std::int64_t mtime = 0;
  std::string link;
  std::string content;
  std::string uname;
};

// State behind the read callback. libarchive keeps a pointer into the buffer between calls, so
// this object has to outlive the archive handle.
struct ReaderSource {
  stream::Reader* reader;
  char buffer[1 << 16];
};

// Follows libarchive's callback contract: a positive count for bytes placed in the buffer, 0 for
// the end of the stream, -1 for a failed read.
inline la_ssize_t ReadCallback(struct archive*, void* data, const void** buffer) {
  auto* source = static_cast<ReaderSource*>(data);
  auto n = source->reader->Read(source->buffer);
  if (!n) return -1;
  *buffer = source->buffer;
  return static_cast<la_ssize_t>(*n);
}

// The read callback returns -1 without setting an error text, so libarchive may have none to give;
// the fallback keeps the message from being built from a null pointer.
inline std::string ErrorText(struct archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "the stream failed";
}

// Every entry of the tar stream, or an error text in `error`.
inline std::vector<TarEntry> ReadTar(stream::Reader& reader, std::string* error = nullptr) {
  std::vector<TarEntry> entries;
  // libarchive converts names through the locale; UTF-8 names need a UTF-8 one.
  static const bool locale_set = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  (void)locale_set;
  struct archive* a = archive_read_new();
  // Enables the tar format and no decompression filter, so the stream has to be plain tar.
  archive_read_support_format_tar(a);
  ReaderSource source{&reader, {}};
  // Opening already pulls bytes through the callback, so a failing reader can end here, with no
  // entries.
  if (archive_read_open(a, &source, nullptr, ReadCallback, nullptr) != ARCHIVE_OK) {
    if (error) *error = ErrorText(a);
    archive_read_free(a);
    return entries;
  }
  struct archive_entry* e;
  int r;
  while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    TarEntry entry;
    entry.name = archive_entry_pathname(e);
    auto ft = archive_entry_filetype(e);
    entry.type = ft == AE_IFREG ? 'f' : ft == AE_IFDIR ? 'd' : ft == AE_IFLNK ? 'l' : 'o';
    entry.size = archive_entry_size(e);
    // The mask covers the setuid, setgid and sticky bits, so a file of mode 04755 reads back as
    // 04755 and not as 0755.
    entry.mode = archive_entry_perm(e) | (archive_entry_mode(e) & 07000);
    entry.mtime = archive_entry_mtime(e);
    if (archive_entry_symlink(e)) entry.link = archive_entry_symlink(e);
    if (archive_entry_uname(e)) entry.uname = archive_entry_uname(e);
    char buf[8192];
    la_ssize_t n;
    // Reads until 0, the end of this entry's data; entries without data, such as directories,
    // leave the content empty.
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0)
      entry.content.append(buf, static_cast<std::size_t>(n));
    // A failure inside the content drops the entry being read, but those completed before it are
    // still returned.
    if (n < 0) {
      if (error) *error = ErrorText(a);
      break;
    }
    entries.push_back(std::move(entry));
  }
  // After a break on bad content r is still ARCHIVE_OK, so the error stored there is kept. Other
  // results than end of archive, warnings included, are reported, provided the caller passed in an
  // empty string.
  if (r != ARCHIVE_EOF && r != ARCHIVE_OK && error && error->empty()) *error = ErrorText(a);
  archive_read_free(a);
  return entries;
}

inline std::vector<TarEntry> ReadTar(const std::string& bytes, std::string* error = nullptr) {
  stream::StringReader reader(bytes);
  return ReadTar(reader, error);
}

// Every entry below `dir` as "path" (directory), "path -> target" (link) or
// "path = content" (file), sorted.
inline std::vector<std::string> Tree(const std::filesystem::path& dir) {
  std::vector<std::string> tree;
  // A missing directory gives the same empty list as an empty one.
  if (!std::filesystem::exists(dir)) return tree;
  for (auto it = std::filesystem::recursive_directory_iterator(dir);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    auto rel = it->path().lexically_relative(dir).string();
    // Links are tested first because is_directory follows them: a link to a directory would
    // otherwise be listed as "link/" without its target.
    if (it->is_symlink()) {
      tree.push_back(rel + " -> " + std::filesystem::read_symlink(it->path()).string());
    } else if (it->is_directory()) {
      tree.push_back(rel + "/");
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      tree.push_back(rel + " = " + content);
    }
  }
  // Directory iteration has no defined order, so sorting is what lets a test compare whole lists.
  std::sort(tree.begin(), tree.end());
  return tree;
}

// A sync client whose container file system is the local directory `root`:
// "mkdir -p" and "rm -rf" run there, tar streams are unpacked there. Each
// operation can be made to fail.
class LocalContainer : public SyncClient {
 public:
  explicit LocalContainer(std::filesystem::path root) : root_(std::move(root)) {}

  // Consulted after the command is recorded and before it runs, so a refused command shows up in
  // the list but changes nothing on disk.
  std::function<bool(const std::vector<std::string>&)> fail_exec;  // true: fail this command
  bool fail_extract = false;
  bool stop_reading_early = false;
  std::function<void()> on_first_read;  // runs once, before the stream is read
  std::vector<std::vector<std::string>> commands;
  std::vector<std::string> targets;

  std::filesystem::path Local(const std::string& container_path) const {
    // Dropping the leading slash keeps the path under the root: "/projects/app" becomes
    // root/projects/app, whereas joining the absolute path would discard the root and reach the
    // host's own /projects.
    return root_ / std::filesystem::path(container_path).relative_path();
  }

  Status ExecCMDInContainer(const devfile::adapters::common::ComponentInfo&,
                            const std::vector<std::string>& command, stream::Writer* out,
                            stream::Writer*, stream::Reader*, bool) override {
    commands.push_back(command);
    if (fail_exec && fail_exec(command)) {
      if (out) (void)out->Write("rm: cannot remove: Device or resource busy\n");
      return Fail("command terminated with exit code 1");
    }
    // Commands matching none of these branches do nothing and still succeed.
    if (command.size() >= 3 && command[0] == "mkdir" && command[1] == "-p") {
      std::filesystem::create_directories(Local(command[2]));
    } else if (command.size() >= 2 && command[0] == "rm" && command[1] == "-rf") {
      for (std::size_t i = 2; i < command.size(); ++i)
        std::filesystem::remove_all(Local(command[i]));
    } else if (command.size() >= 2 && command[0] == "find") {
      // "find DIR -mindepth 1 -print0"
      std::string listing;
      // With an error code instead of exceptions, a missing directory yields an empty listing and
      // success.
      std::error_code ec;
      const auto base = Local(command[1]);
      for (auto it = std::filesystem::recursive_directory_iterator(base, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Names are rebuilt with the container's prefix, so root/projects/app/a is listed as
        // "/projects/app/a". The NUL after every name keeps names containing newlines intact.
        listing += command[1] + "/" + it->path().lexically_relative(base).string();
        listing += '\0';
      }
      if (out) (void)out->Write(listing);
    }
    return {};
  }

  Status ExtractProjectToComponent(const devfile::adapters::common::ComponentInfo&,
                                   const std::string& target, stream::Reader& tar) override {
    // Recorded before the failure switches are looked at, so failed attempts count too.
    targets.push_back(target);
    if (fail_extract) return Fail("Error response from daemon: no space left on device");

    if (stop_reading_early) {
      // Takes at most 100 bytes and reports success with the rest unread, which leaves the
      // producer with a reader that has gone away.
      char buf[100];
      (void)tar.Read(buf);
      return {};
    }
    // Runs the hook once the first bytes have arrived: the producer is then
    // inside the archive.
    struct HookedReader : stream::Reader {
      stream::Reader& inner;
      std::function<void()> hook;
      HookedReader(stream::Reader& r, std::function<void()> h) : inner(r), hook(std::move(h)) {}
      Result<std::size_t> Read(std::span<char> buffer) override {
        // The hook runs after the first non-empty read and before those bytes reach libarchive. It
        // is cleared before being called, so later reads cannot run it again.
        auto n = inner.Read(buffer);
        if (hook && n && *n > 0) {
          auto h = std::move(hook);
          hook = nullptr;
          h();
        }
        return n;
      }
    } hooked(tar, std::move(on_first_read));
    // A moved-from std::function has an unspecified state, so it is reset for the next extraction.
    on_first_read = nullptr;
    std::string error;
    auto entries = ReadTar(hooked, &error);
    // The stream is parsed completely before anything is unpacked, so a broken one leaves the
    // directory untouched.
    if (!error.empty()) return Fail("tar: " + error);
    auto base = Local(target);
    for (const auto& e : entries) {
      auto path = base / e.name;
      // The archive has headers for empty directories but not for the parents of files, so those
      // are made here.
      std::filesystem::create_directories(path.parent_path());
      if (e.type == 'd') {
        std::filesystem::create_directories(path);
      } else if (e.type == 'l') {
        // create_symlink fails on an existing path, so a link pushed a second time has to replace
        // the old one.
        std::filesystem::remove(path);
        std::filesystem::create_symlink(e.link, path);
      } else if (e.type == 'f') {
        // Replaces earlier content; modes and times from the entry are not applied, and entries of
        // type 'o' are skipped.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << e.content;
      }
    }
    return {};
  }

 private:
  std::filesystem::path root_;
};

}  // namespace zevo::sync::testing
