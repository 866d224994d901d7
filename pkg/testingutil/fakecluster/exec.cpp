// Exec and port forwarding over WebSocket, and the per-container sandbox
// that stands for a container's file system. No command is ever run: the few
// file commands (tar, rm, mkdir, find) act on the sandbox, everything else gets a scripted answer.
#include <archive.h>
#include <archive_entry.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "pkg/testingutil/fakecluster/server.h"

namespace zevo::testingutil::fakecluster {
namespace fs = std::filesystem;

namespace {

// What a command leaves behind: both output streams and its exit code. The default, empty output
// with code 0, is also the answer to a command that is neither built in nor matched by a script.
struct Outcome {
  std::string out;
  std::string err;
  int code = 0;
};

// Splits on "/" and drops empty and "." parts, so "/a//./b/" gives {"a", "b"}. ".." is kept,
// because what it means depends on the links crossed before it; ResolveInRoot handles it and
// ContainsDotDot looks for it.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string part =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// Resolves a path inside the container as the container's kernel would, with
// the sandbox as its root: symbolic links are followed by hand (absolute
// targets start again at the sandbox root, ".." stops there), so the host
// path returned has no symbolic link in it that could lead outside.
// `follow_last` false leaves a final symbolic link itself.
std::optional<fs::path> ResolveInRoot(const fs::path& root, const std::string& working_dir,
                                      const std::string& path, bool follow_last) {
  // The work list of components still to walk. A relative path starts with those of the working
  // directory, and link targets are spliced in below.
  std::vector<std::string> pending;
  if (path.empty() || path[0] != '/') pending = Components(working_dir);
  for (auto& c : Components(path)) pending.push_back(c);
  std::vector<std::string> resolved;
  int links = 0;
  std::size_t index = 0;
  while (index < pending.size()) {
    std::string c = pending[index++];
    if (c == "..") {
      // At the root there is nothing to pop, so "/../../etc" resolves to "etc" below the sandbox
      // root.
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    fs::path host = root;
    for (const auto& r : resolved) host /= r;
    host /= c;
    const bool last = index == pending.size();
    std::error_code ec;
    if ((!last || follow_last) && fs::is_symlink(fs::symlink_status(host, ec))) {
      // Bounds the walk for links that point at each other: the 41st link followed gives no
      // result, which the rm and mkdir code reports as too many levels of symbolic links.
      if (++links > 40) return std::nullopt;
      std::string target = fs::read_symlink(host, ec).string();
      if (ec) return std::nullopt;
      // Components after the link must still be walked after its target. For "/data/link/x" with
      // link -> "../srv", resolved is {data} and rest is {x}; pending becomes {"..", "srv", "x"}
      // and the result is srv/x below the root.
      std::vector<std::string> rest(pending.begin() + static_cast<std::ptrdiff_t>(index),
                                    pending.end());
      pending = Components(target);
      if (target.empty() || target[0] != '/') {
        // Relative to the link's directory: keep what is resolved so far.
      } else {
        // An absolute target counts from the sandbox root, not the host's, so everything resolved
        // up to here is dropped.
        resolved.clear();
      }
      pending.insert(pending.end(), rest.begin(), rest.end());
      index = 0;
      continue;
    }
    // A component that does not exist is kept as it is, so a result does not mean the path exists.
    // MakeDirs and PrepareSandbox rely on this to get paths they have yet to create.
    resolved.push_back(c);
  }
  fs::path host = root;
  for (const auto& r : resolved) host /= r;
  return host;
}

// Compares whole components, so "a/../b" matches while "a..b" does not.
bool ContainsDotDot(const std::string& name) {
  for (const auto& c : Components(name)) {
    if (c == "..") return true;
  }
  return false;
}

// Joins with single spaces and no quoting, so word boundaries are lost. It serves for matching a
// script's command_contains and for the message in the exit status.
std::string JoinArgv(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) {
    if (!out.empty()) out += " ";
    out += a;
  }
  return out;
}

// Unpacks an archive held in memory below `dir`, which must already exist in the sandbox. Trouble
// with one member is noted and the next is tried, as tar does; an unreadable archive ends the
// loop. Either way the exit code is 2.
Outcome ExtractTar(const fs::path& root, const std::string& working_dir, const std::string& dir,
                   const std::string& data, bool verbose) {
  Outcome result;
  auto dest = ResolveInRoot(root, working_dir, dir, true);
  std::error_code ec;
  if (!dest || !fs::is_directory(*dest, ec)) {
    result.code = 2;
    result.err = fmt::format(
        "tar: {}: Cannot open: No such file or directory\ntar: Error is not recoverable: exiting "
        "now\n",
        dir);
    return result;
  }
  archive* in = archive_read_new();
  archive_read_support_format_all(in);
  archive_read_support_filter_all(in);
  archive* out = archive_write_disk_new();
  // Restores times and modes from the archive, and has libarchive refuse to extract through
  // symbolic links or to names with "..", next to the checks on names made below.
  archive_write_disk_set_options(out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                          ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                          ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  bool failed = false;
  bool stripped = false;
  if (archive_read_open_memory(in, data.data(), data.size()) != ARCHIVE_OK) {
    result.code = 2;
    result.err =
        "tar: This does not look like a tar archive\ntar: Exiting with failure status "
        "due to previous errors\n";
    archive_read_free(in);
    archive_write_free(out);
    return result;
  }
  archive_entry* entry = nullptr;
  int entries = 0;
  while (true) {
    int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      // A bad header before any entry means the input was no archive at all; after at least one
      // entry it is a damaged archive, and libarchive's own message is used.
      if (entries == 0) {
        result.err += "tar: This does not look like a tar archive\n";
      } else {
        result.err += fmt::format(
            "tar: {}\n", archive_error_string(in) ? archive_error_string(in) : "read error");
      }
      failed = true;
      break;
    }
    ++entries;
    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    // Member names must be relative before they are joined to the destination: with
    // std::filesystem, joining an absolute path replaces the left side. "//etc/hosts" becomes
    // "etc/hosts".
    while (!name.empty() && name[0] == '/') {
      name.erase(0, 1);
      // `stripped` spans the whole archive, so this notice appears once, however many members or
      // slashes are removed.
      if (!stripped) result.err += "tar: Removing leading `/' from member names\n";
      stripped = true;
    }
    if (ContainsDotDot(name)) {
      result.err += fmt::format("tar: {}: Member name contains '..'\n", name);
      failed = true;
      // Skipping the body needs no work here: the next call for a header passes over any data left
      // unread.
      continue;
    }
    if (name.empty()) continue;
    // A hard link names its target as another archive member. It gets the same stripping and ".."
    // check as the member name and is then placed below the destination, where that member was
    // written.
    if (const char* link = archive_entry_hardlink(entry)) {
      std::string target = link;
      while (!target.empty() && target[0] == '/') target.erase(0, 1);
      if (ContainsDotDot(target)) {
        result.err += fmt::format("tar: {}: Member name contains '..'\n", target);
        failed = true;
        continue;
      }
      archive_entry_set_hardlink(entry, (*dest / target).c_str());
    }
    archive_entry_set_pathname(entry, (*dest / name).c_str());
    // Lists the member's name in the archive, not the host path that the entry now carries.
    if (verbose) result.out += name + "\n";
    r = archive_write_header(out, entry);
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      result.err += fmt::format("tar: {}: Cannot open: {}\n", name,
                                archive_error_string(out) ? archive_error_string(out) : "error");
      failed = true;
      continue;
    }
    const void* buff = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    // Blocks come with their offset, so holes in sparse files are kept. The loop ends with
    // ARCHIVE_EOF when the member is complete, or with r still ARCHIVE_OK when a write failed.
    while ((r = archive_read_data_block(in, &buff, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(out, buff, size, offset) != ARCHIVE_OK) {
        result.err += fmt::format("tar: {}: Cannot write: {}\n", name,
                                  archive_error_string(out) ? archive_error_string(out) : "error");
        failed = true;
        break;
      }
    }
    // Only a read error gets here, since a failed write leaves r at ARCHIVE_OK. The rest of the
    // archive can't be read reliably, so extraction stops, while after a failed write it goes on
    // with the next member.
    if (r != ARCHIVE_EOF && r != ARCHIVE_OK) {
      result.err += "tar: Unexpected EOF in archive\n";
      failed = true;
      archive_write_finish_entry(out);
      break;
    }
    archive_write_finish_entry(out);
  }
  archive_read_free(in);
  // Closing the disk writer applies what it put off until now, such as directory times and modes
  // that later members would have disturbed.
  archive_write_close(out);
  archive_write_free(out);
  // Empty input has no entries either and stays a success.
  if (entries == 0 && !failed && !data.empty()) {
    // An archive that is only end-of-archive blocks is fine; garbage is not.
    bool zeros = std::all_of(data.begin(), data.end(), [](char c) { return c == 0; });
    if (!zeros) {
      result.err += "tar: This does not look like a tar archive\n";
      failed = true;
    }
  }
  if (failed) {
    result.err += "tar: Exiting with failure status due to previous errors\n";
    result.code = 2;
  }
  return result;
}

// Handles each operand on its own: a failure sets exit code 1 and the remaining paths are still
// removed.
Outcome RemovePaths(const fs::path& root, const std::string& working_dir,
                    const std::vector<std::string>& argv) {
  Outcome result;
  bool recursive = false, force = false;
  std::vector<std::string> paths;
  bool options_done = false;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // After "--" a word is a path even if it starts with "-". A lone "-" is a path as well,
    // because of the size check in the next branch.
    if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && a.size() > 1 && a[0] == '-') {
      for (char c : a.substr(1)) {
        if (c == 'r' || c == 'R') recursive = true;
        if (c == 'f') force = true;
      }
    } else {
      paths.push_back(a);
    }
  }
  for (const auto& p : paths) {
    // The last component is not followed, so rm on a symbolic link removes the link and leaves its
    // target.
    auto host = ResolveInRoot(root, working_dir, p, false);
    std::error_code ec;
    if (!host) {
      result.err += fmt::format("rm: cannot remove '{}': Too many levels of symbolic links\n", p);
      result.code = 1;
      continue;
    }
    // Compared after resolving, so "/", ".." from a top-level directory and "/tmp/.." are all
    // caught here, with or without -r and -f. The sandbox root thus outlives any rm.
    if (*host == root) {
      result.err +=
          "rm: it is dangerous to operate recursively on '/'\nrm: use "
          "--no-preserve-root to override this failsafe\n";
      result.code = 1;
      continue;
    }
    // Looks at the link itself, so a dangling link counts as existing and can be removed.
    auto status = fs::symlink_status(*host, ec);
    if (!fs::exists(status)) {
      if (!force) {
        result.err += fmt::format("rm: cannot remove '{}': No such file or directory\n", p);
        result.code = 1;
      }
      continue;
    }
    if (fs::is_directory(status) && !recursive) {
      result.err += fmt::format("rm: cannot remove '{}': Is a directory\n", p);
      result.code = 1;
      continue;
    }
    fs::remove_all(*host, ec);
    if (ec) {
      result.err += fmt::format("rm: cannot remove '{}': {}\n", p, ec.message());
      result.code = 1;
    }
  }
  // "rm -f" with no paths succeeds quietly; without -f a missing operand is an error.
  if (paths.empty() && !force) {
    result.err = "rm: missing operand\nTry 'rm --help' for more information.\n";
    result.code = 1;
  }
  return result;
}

// "find DIR [-mindepth 1] [-print0]": every path below DIR (and DIR itself
// without -mindepth 1), parents before their entries, links not followed,
// each ended by a newline or by NUL with -print0.
Outcome FindPaths(const fs::path& root, const std::string& working_dir,
                  const std::vector<std::string>& argv) {
  Outcome result;
  std::string dir;
  bool print0 = false, skip_top = false;
  // Takes one directory, the first word without a leading "-". A second one, or any other option,
  // is refused as unrecognized, so a caller using more of find gets a failure and not a wrong
  // listing.
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == "-print0") {
      print0 = true;
    } else if (argv[i] == "-mindepth" && i + 1 < argv.size() && argv[i + 1] == "1") {
      skip_top = true;
      ++i;
    } else if (dir.empty() && !argv[i].starts_with("-")) {
      dir = argv[i];
    } else {
      result.err = fmt::format("find: unrecognized: {}\n", argv[i]);
      result.code = 1;
      return result;
    }
  }
  if (dir.empty()) dir = ".";
  const char end = print0 ? '\0' : '\n';
  // The starting path is resolved through links, a final one included. Links met below it are
  // listed but not entered.
  auto host = ResolveInRoot(root, working_dir, dir, true);
  std::error_code ec;
  if (!host || !fs::exists(fs::symlink_status(*host, ec))) {
    result.err = fmt::format("find: {}: No such file or directory\n", dir);
    result.code = 1;
    return result;
  }
  // Paths are shown as the caller wrote them, not as host paths: "find src" prints "src", then
  // "src/a" and so on.
  if (!skip_top) result.out += dir + end;
  // Depth first, names in byte order, each directory before its entries.
  auto walk = [&](auto&& self, const fs::path& at, const std::string& shown) -> void {
    std::vector<std::string> names;
    std::error_code here;
    for (auto it = fs::directory_iterator(at, here); !here && it != fs::directory_iterator();
         it.increment(here)) {
      names.push_back(it->path().filename().string());
    }
    // directory_iterator gives no fixed order; sorting makes the output the same on each run.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      result.out += shown + name + end;
      // Tests the entry itself and not what it points to, so a link to a directory is not
      // descended into and link cycles can't cause endless recursion.
      if (fs::is_directory(fs::symlink_status(at / name, here))) {
        self(self, at / name, shown + name + "/");
      }
    }
  };
  // A starting path that is a plain file has no entries, so the output is at most the path itself.
  if (fs::is_directory(fs::symlink_status(*host, ec))) {
    walk(walk, *host, dir.ends_with("/") ? dir : dir + "/");
  }
  return result;
}

// Like RemovePaths, carries on after a failing operand and ends with exit code 1 if one failed.
Outcome MakeDirs(const fs::path& root, const std::string& working_dir,
                 const std::vector<std::string>& argv) {
  Outcome result;
  bool parents = false;
  std::vector<std::string> paths;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a.size() > 1 && a[0] == '-' && a != "--") {
      if (a.find('p') != std::string::npos || a == "--parents") parents = true;
    } else if (a != "--") {
      paths.push_back(a);
    }
  }
  if (paths.empty()) {
    result.err = "mkdir: missing operand\nTry 'mkdir --help' for more information.\n";
    result.code = 1;
  }
  for (const auto& p : paths) {
    // Follows a final link, so a link to an existing directory is judged by its target, both with
    // and without -p.
    auto host = ResolveInRoot(root, working_dir, p, true);
    std::error_code ec;
    if (!host) {
      result.err += fmt::format(
          "mkdir: cannot create directory '{}': Too many levels of symbolic "
          "links\n",
          p);
      result.code = 1;
      continue;
    }
    if (parents) {
      // With -p an existing directory is a success, but anything else at that path is an error.
      if (fs::exists(*host, ec) && !fs::is_directory(*host, ec)) {
        result.err += fmt::format("mkdir: cannot create directory '{}': File exists\n", p);
        result.code = 1;
        continue;
      }
      fs::create_directories(*host, ec);
    } else if (fs::exists(fs::symlink_status(*host, ec))) {
      // Without -p an existing path is an error, even when it is a directory.
      result.err += fmt::format("mkdir: cannot create directory '{}': File exists\n", p);
      result.code = 1;
      continue;
    } else if (!fs::is_directory(host->parent_path(), ec)) {
      result.err +=
          fmt::format("mkdir: cannot create directory '{}': No such file or directory\n", p);
      result.code = 1;
      continue;
    } else {
      fs::create_directory(*host, ec);
    }
    if (ec) {
      result.err += fmt::format("mkdir: cannot create directory '{}': {}\n", p, ec.message());
      result.code = 1;
    }
  }
  return result;
}

// "tar" with an extract mode: the directory to extract into, or nothing when
// the command is some other use of tar.
std::optional<std::pair<std::string, bool>> TarExtractDir(const std::vector<std::string>& argv) {
  // Recognizes an extract from standard input only. {"tar", "xf", "-", "-C", "/app"} gives
  // ("/app", false): "x" sets extract, and "f", the last letter of its word, takes "-" as the
  // file. When this returns nothing, ServeExec treats the command like any unknown one and looks
  // for a script.
  if (argv.empty() || argv[0] != "tar") return std::nullopt;
  bool extract = false, from_stdin = false, verbose = false;
  std::string dir;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == "-C" || a == "--directory") {
      if (i + 1 < argv.size()) dir = argv[++i];
      continue;
    }
    if (a.starts_with("--directory=")) {
      dir = a.substr(12);
      continue;
    }
    if (a == "-") {
      from_stdin = true;
      continue;
    }
    if (a == "--extract" || a == "-x") {
      extract = true;
      continue;
    }
    // Other long options are accepted and have no effect.
    if (a.starts_with("--")) continue;
    // Bundled letters, first word with or without "-": "xf", "-xvf", "xzf".
    std::string letters = a[0] == '-' ? a.substr(1) : (i == 1 ? a : "");
    // A bare word after the first would name a member to extract, which ExtractTar can't do, so
    // the command is not taken as an extract.
    if (letters.empty()) return std::nullopt;
    for (std::size_t k = 0; k < letters.size(); ++k) {
      char c = letters[k];
      if (c == 'x') extract = true;
      if (c == 'v') verbose = true;
      // Creating or listing is some other use of tar.
      if (c == 'c' || c == 't') return std::nullopt;
      if (c == 'f') {
        std::string file;
        // As in tar, "f" takes the rest of its word as the file name ("xf-"), or else the next
        // word. Letters after "f" are therefore never read as options.
        if (k + 1 < letters.size()) {
          file = letters.substr(k + 1);
        } else if (i + 1 < argv.size()) {
          file = argv[++i];
        }
        if (file != "-") return std::nullopt;
        from_stdin = true;
        break;
      }
    }
  }
  // "tar x" without "f -" is not recognized, as standard input has to be named.
  if (!extract || !from_stdin) return std::nullopt;
  if (dir.empty()) dir = ".";
  return std::make_pair(dir, verbose);
}

// Builds the Kubernetes Status object sent on the exec error channel. Clients read the exit code
// from the cause with reason "ExitCode", whose message is the number as text, such as "3".
std::string ExitStatusDoc(int code, const std::vector<std::string>& argv) {
  if (code == 0) return R"({"metadata":{},"status":"Success"})";
  json doc = {
      {"metadata", json::object()},
      {"status", "Failure"},
      {"message", fmt::format("command terminated with non-zero exit code: error executing "
                              "command [{}], exit code {}",
                              JoinArgv(argv), code)},
      {"reason", "NonZeroExitCode"},
      {"details", {{"causes", {{{"reason", "ExitCode"}, {"message", std::to_string(code)}}}}}}};
  return doc.dump();
}

// Finds where GNU tar stops reading its input: at the end of the 10240-byte
// record that holds the zero blocks ending the archive. It
// reads no further, so an archive padded to its record ends "tar xf -" even
// when stdin is never closed.
class ArchiveEnd {
 public:
  // Whether `data` (everything received so far) holds the whole last record.
  bool Reached(const std::string& data) {
    // Both members persist between calls, so each call must pass the same buffer, only grown at
    // its end; scanning then resumes where it stopped. If the first zero block is at 1536, end_ is
    // (1536 + 512 + 10239) / 10240 * 10240 = 10240.
    constexpr std::size_t kBlock = 512, kRecord = 20 * kBlock;
    while (!end_ && pos_ + kBlock <= data.size()) {
      std::string_view block(data.data() + pos_, kBlock);
      if (block.find_first_not_of('\0') == std::string_view::npos) {
        // The first zero block ends the archive (the second is only checked).
        end_ = (pos_ + kBlock + kRecord - 1) / kRecord * kRecord;
        break;
      }
      // Steps over the header and the body, rounded up to whole blocks: a 700-byte file takes 512
      // + 1024 = 1536 bytes. This may point past the data received so far, and the loop then waits
      // for a later call.
      pos_ += kBlock + (Size(block) + kBlock - 1) / kBlock * kBlock;
    }
    return end_ != 0 && data.size() >= end_;
  }

 private:
  // The size field of a header: octal, or base-256 when the first byte has its top bit.
  static std::uint64_t Size(std::string_view header) {
    // The size occupies 12 bytes at offset 124 of a tar header.
    std::string_view field = header.substr(124, 12);
    std::uint64_t size = 0;
    if (static_cast<unsigned char>(field[0]) & 0x80) {
      // Starts at the second byte, as the first only marks the encoding here. The rest is a
      // big-endian number.
      for (std::size_t i = 1; i < field.size(); ++i) {
        size = (size << 8) | static_cast<unsigned char>(field[i]);
      }
      return size;
    }
    for (char c : field) {
      // Padding and terminators (spaces, NUL) are passed over. "00000001274" is 512 + 128 + 56 + 4
      // = 700.
      if (c >= '0' && c <= '7') size = size * 8 + static_cast<std::uint64_t>(c - '0');
    }
    return size;
  }

  // Offset of the next header to look at, a multiple of 512.
  std::size_t pos_ = 0;
  // Length of input at which tar stops reading; 0 until the first zero block is found.
  std::size_t end_ = 0;
};

// What a builder image and the setup step that a classic component's
// container runs first ("go-init -pre .../q7b-setup") leave behind: the
// builder's application source directory, and the directory "src" below
// ZEVO_Q7B_SRC_BIN_PATH ("/tmp" when that is unset or empty), into which a
// push unpacks the source. Nothing for any other container.
std::vector<std::string> BuilderSetupDirs(const json& container) {
  const json args = Val(container, "args", json::array());
  const bool setup = std::any_of(args.begin(), args.end(), [](const json& a) {
    return a.is_string() && a.get<std::string>() == "/opt/zevo/bin/q7b-setup";
  });
  if (!setup) return {};
  std::string base;
  for (const auto& e : Val(container, "env", json::array())) {
    // With duplicate names the last entry decides, as it does in a container's environment.
    if (Val(e, "name", "") == "ZEVO_Q7B_SRC_BIN_PATH") base = Val(e, "value", "");
  }
  if (base.empty()) base = "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // A base of "/" is dropped to avoid "//src"; "/tmp/" has lost its slash above and gives
  // "/tmp/src".
  return {"/opt/app-root/src", (base == "/" ? "" : base) + "/src"};
}

}  // namespace

// Each pod has its own file systems, keyed by its uid: a pod made anew under
// an old name (a replaced bare pod, say) starts from the image, as a real one
// does. A pod that is gone has no sandbox of its own ("gone").
fs::path Server::SandboxRoot(const std::string& ns, const std::string& pod,
                             const std::string& container) const {
  std::string uid = "gone";
  // The uid is looked up on every call, so the path for the same names changes once the pod is
  // deleted or replaced. RemoveSandboxes takes the uid as an argument and so does not depend on
  // the pod still being in the store.
  if (auto object = store_.Get("/pods", ns, pod)) uid = Val((*object)["metadata"], "uid", "gone");
  return work_dir_ / "sandboxes" / ns / pod / uid / container;
}

void Server::RemoveSandboxes(const std::string& ns, const std::string& pod,
                             const std::string& uid) {
  // Joining an empty uid would name the pod's own directory, and remove_all would take the
  // sandboxes of every pod that had this name.
  if (uid.empty()) return;
  std::error_code ec;
  fs::remove_all(work_dir_ / "sandboxes" / ns / pod / uid, ec);
  fs::remove(work_dir_ / "sandboxes" / ns / pod, ec);  // only when no other pod of the name is left
}

fs::path Server::SandboxPath(const std::string& ns, const std::string& pod,
                             const std::string& container,
                             const std::string& container_path) const {
  // Gives the host path for a path in the container, taken from "/" and with links followed. If
  // there are too many links, the sandbox root is returned instead.
  auto resolved = ResolveInRoot(SandboxRoot(ns, pod, container), "/", container_path, true);
  return resolved.value_or(SandboxRoot(ns, pod, container));
}

void Server::PrepareSandbox(const std::string& ns, const std::string& pod,
                            const std::string& container) {
  fs::path root = SandboxRoot(ns, pod, container);
  std::error_code ec;
  // An existing root means the sandbox was set up before. It is left alone, so files from earlier
  // commands stay visible to later ones.
  if (fs::exists(root, ec)) return;
  fs::create_directories(root, ec);
  // Directories from the options exist in every container; the working directory, the mount points
  // and the builder's directories are added from the pod's spec.
  std::vector<std::string> dirs = options_.container_dirs;
  if (auto object = store_.Get("/pods", ns, pod)) {
    for (const auto& c : Val((*object)["spec"], "containers", json::array())) {
      if (Val(c, "name", "") != container) continue;
      if (c.contains("workingDir") && c["workingDir"].is_string()) {
        dirs.push_back(c["workingDir"].get<std::string>());
      }
      for (const auto& m : Val(c, "volumeMounts", json::array())) {
        if (m.contains("mountPath") && m["mountPath"].is_string()) {
          dirs.push_back(m["mountPath"].get<std::string>());
        }
      }
      for (auto& d : BuilderSetupDirs(c)) dirs.push_back(std::move(d));
    }
  }
  for (const auto& d : dirs) {
    // Resolved like a path used by a command, so these directories land inside the sandbox. Errors
    // are ignored and leave that directory absent.
    if (auto host = ResolveInRoot(root, "/", d, true)) fs::create_directories(*host, ec);
  }
}

// Runs one exec session in a fixed order: prepare the sandbox, choose a built-in command or a
// script, read input, act, store the record, then answer. A script is used up when it is chosen,
// before any input arrives.
void Server::ServeExec(WsConn& conn, const std::string& protocol, const std::string& ns,
                       const std::string& pod, const std::string& container,
                       const std::vector<std::string>& argv, bool want_stdin, bool want_stdout,
                       bool want_stderr, bool tty) {
  // Must come first, because the built-in commands expect the sandbox root and the container's
  // working directory to exist.
  PrepareSandbox(ns, pod, container);
  const fs::path root = SandboxRoot(ns, pod, container);
  std::string working_dir = "/";
  if (auto object = store_.Get("/pods", ns, pod)) {
    for (const auto& c : Val((*object)["spec"], "containers", json::array())) {
      if (c.value("name", "") == container && c.contains("workingDir") &&
          c["workingDir"].is_string()) {
        working_dir = c["workingDir"].get<std::string>();
      }
    }
  }
  const bool v5 = protocol == "v5.channel.k8s.io";
  ExecRecord record;
  record.ns = ns;
  record.pod = pod;
  record.container = container;
  record.argv = argv;
  record.tty = tty;
  record.subprotocol = protocol;

  const auto tar = TarExtractDir(argv);
  const bool is_rm = !argv.empty() && argv[0] == "rm";
  const bool is_mkdir = !argv.empty() && argv[0] == "mkdir";
  const bool is_find = !argv.empty() && argv[0] == "find";
  std::optional<ExecScript> script;
  // The built-in file commands never consult the scripts, so a script for "rm" has no effect. For
  // tar this holds only for the extract form.
  if (!tar && !is_rm && !is_mkdir && !is_find) {
    std::lock_guard lock(mu_);
    for (auto it = exec_scripts_.begin(); it != exec_scripts_.end(); ++it) {
      // An empty pod or container in a script matches any. The first matching script in the list
      // wins, so a specific one must stand before a general one.
      if (!it->pod.empty() && it->pod != pod) continue;
      if (!it->container.empty() && it->container != container) continue;
      // The length check has to come first: std::equal would otherwise read past the end of argv.
      // An empty prefix matches every command.
      if (it->argv_prefix.size() > argv.size() ||
          !std::equal(it->argv_prefix.begin(), it->argv_prefix.end(), argv.begin())) {
        continue;
      }
      if (!it->command_contains.empty() &&
          JoinArgv(argv).find(it->command_contains) == std::string::npos) {
        continue;
      }
      // Copied before the entry may be erased. A script with times 2 serves two commands and is
      // erased on the second; one with times 0 is never used up.
      script = *it;
      if (it->times > 0 && --it->times == 0) exec_scripts_.erase(it);
      break;
    }
  }

  // Commands that read their input get all of it before they answer; rm and
  // mkdir answer at once, as the real ones do.
  bool connected = true;
  if (want_stdin && !is_rm && !is_mkdir && !is_find) {
    std::string message;
    ArchiveEnd archive_end;
    // A tar extract may also end by the archive's own end, for clients that keep stdin open. Other
    // commands wait for the close signal or a lost connection.
    while (!(tar && archive_end.Reached(record.stdin_data))) {
      if (!conn.Read(message)) {
        // The command still acts on the input received so far and is recorded, but no answer is
        // sent.
        connected = false;
        break;
      }
      if (message.empty()) continue;
      const unsigned char channel = static_cast<unsigned char>(message[0]);
      if (channel == 0) {
        // v4 has no close signal of its own: an empty stdin frame ends input.
        if (!v5 && message.size() == 1) break;
        // The first byte is the channel number and is not part of the input.
        record.stdin_data.append(message, 1, std::string::npos);
      } else if (channel == 255 && v5) {
        // In v5 a frame on channel 255 closes the channel named by its second byte, and only 0,
        // stdin, matters here. Frames on other channels, such as terminal resizes, are ignored.
        if (message.size() >= 2 && message[1] == 0) break;
      }
    }
  }

  Outcome outcome;
  if (tar) {
    outcome = ExtractTar(root, working_dir, tar->first, record.stdin_data, tar->second);
  } else if (is_rm) {
    outcome = RemovePaths(root, working_dir, argv);
  } else if (is_mkdir) {
    outcome = MakeDirs(root, working_dir, argv);
  } else if (is_find) {
    outcome = FindPaths(root, working_dir, argv);
  } else if (script) {
    outcome.out = script->stdout_data;
    outcome.err = script->stderr_data;
    outcome.code = script->exit_code;
  }
  record.exit_code = outcome.code;
  // A terminal has a single stream, so error output is appended to stdout. The record keeps only
  // the exit code, not the output.
  if (tty) {
    outcome.out += outcome.err;
    outcome.err.clear();
  }
  {
    // Kept before the answer goes out, so that a client that has its answer
    // finds the record.
    std::lock_guard lock(mu_);
    execs_.push_back(record);
  }
  if (connected) {
    auto send = [&](unsigned char channel, const std::string& data) {
      constexpr std::size_t kChunk = 32 * 1024;
      // Each frame repeats the channel byte: 70000 bytes go out as 32768, 32768 and 4464 bytes of
      // data. Empty data sends no frame at all.
      for (std::size_t at = 0; at < data.size(); at += kChunk) {
        std::string frame(1, static_cast<char>(channel));
        frame.append(data, at, kChunk);
        if (!conn.Write(frame)) return false;
      }
      return true;
    };
    bool ok = true;
    if (want_stdout) ok = send(1, outcome.out);
    if (ok && want_stderr) ok = send(2, outcome.err);
    // The status goes last on channel 3, since a client takes it as the end of the command. It is
    // sent even when neither output stream was asked for.
    if (ok) ok = send(3, ExitStatusDoc(outcome.code, argv));
    if (ok) conn.Close();
  }
}

void Server::ServePortForward(WsConn& conn, const std::string& ns, const std::string& pod,
                              const std::vector<int>& ports) {
  // Each port has a data channel (2i) and an error channel (2i+1); the first
  // frame on each carries the port, little-endian.
  for (std::size_t i = 0; i < ports.size(); ++i) {
    // For port 8080 (0x1f90) as the second port, channels 2 and 3 each get a frame of the channel
    // byte, 0x90 and 0x1f.
    for (int channel : {static_cast<int>(2 * i), static_cast<int>(2 * i + 1)}) {
      std::string frame;
      frame.push_back(static_cast<char>(channel));
      frame.push_back(static_cast<char>(ports[i] & 0xff));
      frame.push_back(static_cast<char>((ports[i] >> 8) & 0xff));
      if (!conn.Write(frame)) return;
    }
  }
  // Ports led to a local service are spliced to it; the others echo.
  std::vector<std::pair<unsigned char, int>> spliced;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    int target = 0;
    {
      // Held for the lookup only, so a slow connect below does not block other users of mu_.
      std::lock_guard lock(mu_);
      auto it = port_targets_.find(PortTargetKey(ns, pod, ports[i]));
      if (it != port_targets_.end()) target = it->second;
    }
    if (target == 0) continue;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(target));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      // Saved at once, because close may change errno before the message is built.
      const int err = errno;
      if (fd >= 0) ::close(fd);
      // The failure is reported on this port's error channel, the odd one. The whole session then
      // ends, including ports already connected, whose sockets are closed here.
      std::string frame(1, static_cast<char>(2 * i + 1));
      frame += fmt::format("error forwarding port {} to pod {}: dial tcp 127.0.0.1:{}: connect: {}",
                           ports[i], pod, target, std::strerror(err));
      (void)conn.Write(frame);
      conn.Close();
      for (auto& s : spliced) ::close(s.second);
      return;
    }
    spliced.emplace_back(static_cast<unsigned char>(2 * i), fd);
  }
  // One port with a target is enough to take this path. The callback covers the ports without one:
  // it returns a data frame unchanged as its echo, and an empty string for error channels, unknown
  // channels and frames with no payload.
  if (!spliced.empty()) {
    conn.Splice(spliced, [&](std::string_view message) -> std::string {
      const unsigned channel = static_cast<unsigned char>(message[0]);
      if (channel % 2 != 0 || channel / 2 >= ports.size() || message.size() == 1) return "";
      return std::string(message);
    });
    return;
  }
  // Every forwarded port leads to an echo service.
  std::string message;
  while (!stopping_ && conn.Read(message)) {
    if (message.empty()) continue;
    const unsigned channel = static_cast<unsigned char>(message[0]);
    // Only even channels carry data, and half the channel number is the index into ports. With two
    // ports, channels 0 and 2 are echoed; 1, 3 and anything from 4 up are dropped.
    if (channel % 2 != 0 || channel / 2 >= ports.size() || message.size() == 1) continue;
    // Sent back whole, as the channel byte at the front already names the right port.
    if (!conn.Write(message)) return;
  }
}

}  // namespace zevo::testingutil::fakecluster
