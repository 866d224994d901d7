#include "pkg/sync/tar.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/klog/klog.h"
#include "pkg/testingutil/filesystem/filesystem.h"
#include "pkg/util/file_index.h"
#include "pkg/util/filepath.h"
#include "pkg/util/ignore.h"
#include "pkg/util/util.h"

namespace zevo::sync {
namespace {

namespace tfs = testingutil::filesystem;
namespace fp = util::filepath;

constexpr std::size_t kBlock = 512;
constexpr std::size_t kRecord = 20 * kBlock;

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != 0; });
}

// Writes `value` as zero-padded octal filling `width - 1` digits and a NUL;
// false when it does not fit.
bool Octal(char* field, std::size_t width, std::uint64_t value) {
  std::size_t digits = width - 1;
  field[digits] = '\0';
  for (std::size_t i = digits; i-- > 0;) {
    field[i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  return value == 0;
}

// Splits a long name into the ustar prefix (up to 155 bytes) and name (up
// to 100 bytes) at a "/"; false when no split fits.
bool SplitUstarPath(std::string_view name, std::string_view& prefix, std::string_view& rest) {
  if (name.size() <= 100) {
    prefix = {};
    rest = name;
    return true;
  }
  std::size_t limit = std::min<std::size_t>(name.size() - 1, 155);
  std::size_t slash = name.rfind('/', limit);
  if (slash == std::string_view::npos || slash == 0) return false;
  prefix = name.substr(0, slash);
  rest = name.substr(slash + 1);
  return !rest.empty() && rest.size() <= 100 && prefix.size() <= 155;
}

void CopyField(char* field, std::size_t width, std::string_view value) {
  std::memcpy(field, value.data(), std::min(width, value.size()));
}

std::int64_t RoundedSeconds(const struct stat& st) {
  std::int64_t seconds = st.st_mtim.tv_sec;
  if (st.st_mtim.tv_nsec >= 500'000'000) ++seconds;
  return seconds;
}

// Names in an archive must stay below the directory they are unpacked into.
bool SafeName(std::string_view name) {
  if (name.empty() || name == "." || name.front() == '/') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string JoinName(std::string_view base, std::string_view name) {
  if (base.empty() || base == ".") return std::string(name);
  std::string joined(base);
  joined += '/';
  joined += name;
  return joined;
}

struct Context {
  TarWriter& tar;
  const std::vector<std::string>& globs;
  bool expand_dirs = true;  // a listed directory brings its whole content
  bool listed = false;      // the entry being archived is a listed one, not one below it
};

// Whether a name runs through a directory named .zevo.
bool BelowSettings(std::string_view name) {
  std::size_t start = 0;
  for (std::size_t slash; (slash = name.find('/', start)) != std::string_view::npos;
       start = slash + 1) {
    if (name.substr(start, slash - start) == util::fileIndexDirectory) return true;
  }
  return false;
}

// Entry names of a directory in ascending byte order.
Result<std::vector<std::string>> ReadNames(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::unexpected(tfs::SystemError("open", path, errno));
  std::vector<std::string> names;
  errno = 0;
  while (dirent* ent = ::readdir(dir)) {
    const char* n = ent->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    names.emplace_back(n);
    errno = 0;
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return std::unexpected(tfs::SystemError("readdirent", path, err));
  std::sort(names.begin(), names.end());
  return names;
}

// One entry: local path `path`, archive name `name`.
Status RecursiveTar(Context& ctx, const std::string& path, const std::string& name) {
  // An entry without status (it vanished, or a link that leads nowhere) is left out.
  if (!checkFileExist(path)) return {};
  struct stat st;
  auto ignored = util::IsGlobExpMatch(path, ctx.globs);
  if (!ignored) return std::unexpected(ignored.error());
  if (*ignored) return {};
  // The source directory itself may be a link to a directory: it is entered,
  // as the indexer enters it. Below it, links are kept as links.
  const bool root = name.empty();
  if ((root ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(tfs::SystemError(root ? "stat" : "lstat", path, errno));
  }

  if (S_ISDIR(st.st_mode)) {
    // The component's own settings (.zevo) stay local, at every depth, as the
    // index leaves them out: a copy sent once would never be kept current.
    if (!root && fp::Base(name) == util::fileIndexDirectory) return {};
    if (!ctx.expand_dirs && ctx.listed && !root) return ctx.tar.WriteHeader(name, st);
    auto names = ReadNames(path);
    if (!names) return std::unexpected(names.error());
    if (names->empty()) {
      if (!SafeName(name)) return {};  // the source directory itself has no entry
      return ctx.tar.WriteHeader(name, st);
    }
    const bool listed = ctx.listed;
    ctx.listed = false;
    for (const auto& entry : *names) {
      if (auto s = RecursiveTar(ctx, path + "/" + entry, JoinName(name, entry)); !s) return s;
    }
    ctx.listed = listed;
    return {};
  }
  if (!SafeName(name))
    return Failf("refusing to archive {} under the name {}", path, gofmt::Quote(name));
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
      ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
      if (n < 0) return std::unexpected(tfs::SystemError("readlink", path, errno));
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        break;
      }
      target.resize(target.size() * 2);
    }
    return ctx.tar.WriteHeader(name, st, target);
  }
  if (S_ISSOCK(st.st_mode)) {
    klog::Infof(4, "skipping socket {}: a tar archive cannot hold it", path);
    return {};
  }
  if (!S_ISREG(st.st_mode)) return ctx.tar.WriteHeader(name, st);  // devices, pipes: header only
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(tfs::SystemError("open", path, errno));
  struct stat now;
  Status result;
  if (::fstat(fd, &now) != 0) {
    result = std::unexpected(tfs::SystemError("stat", path, errno));
  } else if (!S_ISREG(now.st_mode)) {
    result = Failf("{} changed while it was being archived", path);
  } else {
    // The header carries the size read now, so the content that follows matches it.
    result = ctx.tar.WriteHeader(name, now);
    if (result) result = ctx.tar.WriteFileContent(fd, path, now.st_size);
  }
  ::close(fd);
  return result;
}

}  // namespace

TarWriter::TarWriter(stream::Writer& sink, std::size_t buffer_size)
    : sink_(sink), buffer_(std::max<std::size_t>(buffer_size, 64 * kBlock)) {}

Status TarWriter::Flush() {
  if (used_ == 0) return {};
  auto s = sink_.Write(std::string_view(buffer_.data(), used_));
  if (!s) {
    sink_failed_ = true;
    return s;
  }
  used_ = 0;
  return {};
}

Status TarWriter::Ensure(std::size_t bytes) {
  if (buffer_.size() - used_ >= bytes) return {};
  return Flush();
}

Status TarWriter::Append(std::string_view data) {
  while (!data.empty()) {
    if (used_ == buffer_.size()) {
      if (auto s = Flush(); !s) return s;
    }
    std::size_t n = std::min(data.size(), buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, data.data(), n);
    used_ += n;
    written_ += n;
    data.remove_prefix(n);
  }
  return {};
}

Status TarWriter::PadBlock() {
  std::size_t pad = (kBlock - written_ % kBlock) % kBlock;
  static const char kZeros[kBlock] = {};
  return Append(std::string_view(kZeros, pad));
}

const std::string& TarWriter::UserName(uid_t uid) {
  auto it = users_.find(uid);
  if (it != users_.end()) return it->second;
  std::string name;
  struct passwd pw, *found = nullptr;
  char buf[4096];
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr)
    name = found->pw_name;
  return users_.emplace(uid, std::move(name)).first->second;
}

const std::string& TarWriter::GroupName(gid_t gid) {
  auto it = groups_.find(gid);
  if (it != groups_.end()) return it->second;
  std::string name;
  struct group gr, *found = nullptr;
  char buf[4096];
  if (::getgrgid_r(gid, &gr, buf, sizeof buf, &found) == 0 && found != nullptr)
    name = found->gr_name;
  return groups_.emplace(gid, std::move(name)).first->second;
}

Status TarWriter::WritePax(std::string_view name,
                           const std::vector<std::pair<std::string, std::string>>& records) {
  std::string body;
  for (const auto& [key, value] : records) {
    // "%d %s=%s\n", where the length counts itself.
    std::size_t rest = 1 + key.size() + 1 + value.size() + 1;
    std::size_t length = rest + 1;
    while (std::to_string(length).size() + rest != length)
      length = std::to_string(length).size() + rest;
    body += std::to_string(length) + " " + key + "=" + value + "\n";
  }
  char header[kBlock] = {};
  std::string base = fp::Base(name);
  std::string pax_name = "PaxHeaders.0/";
  for (char c : base) pax_name += IsAscii(std::string_view(&c, 1)) ? c : '_';
  CopyField(header, 100, pax_name.substr(0, 100));
  Octal(header + 100, 8, 0644);
  Octal(header + 108, 8, 0);
  Octal(header + 116, 8, 0);
  Octal(header + 124, 12, body.size());
  Octal(header + 136, 12, 0);
  header[156] = 'x';
  std::memcpy(header + 257,
              "ustar\0"
              "00",
              8);
  std::memset(header + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  Octal(header + 148, 7, sum);
  header[155] = ' ';
  if (auto s = Append(std::string_view(header, kBlock)); !s) return s;
  if (auto s = Append(body); !s) return s;
  return PadBlock();
}

Status TarWriter::WriteHeader(std::string_view name, const struct stat& st,
                              std::string_view link_target) {
  std::vector<std::pair<std::string, std::string>> pax;
  char header[kBlock] = {};

  std::string_view prefix, rest;
  if (IsAscii(name) && SplitUstarPath(name, prefix, rest)) {
    CopyField(header, 100, rest);
    CopyField(header + 345, 155, prefix);
  } else {
    pax.emplace_back("path", std::string(name));
    std::string shortened;
    for (char c : name.substr(0, 100)) shortened += static_cast<unsigned char>(c) < 0x80 ? c : '_';
    CopyField(header, 100, shortened);
  }

  char typeflag = '0';
  std::uint64_t size = 0;
  if (S_ISDIR(st.st_mode)) {
    typeflag = '5';
  } else if (S_ISLNK(st.st_mode)) {
    typeflag = '2';
    if (link_target.size() <= 100 && IsAscii(link_target)) {
      CopyField(header + 157, 100, link_target);
    } else {
      pax.emplace_back("linkpath", std::string(link_target));
      // Readers that know pax take the record; the field keeps what fits.
      std::string shortened;
      for (char c : link_target.substr(0, 100))
        shortened += static_cast<unsigned char>(c) < 0x80 ? c : '_';
      CopyField(header + 157, 100, shortened);
    }
  } else if (S_ISCHR(st.st_mode)) {
    typeflag = '3';
  } else if (S_ISBLK(st.st_mode)) {
    typeflag = '4';
  } else if (S_ISFIFO(st.st_mode)) {
    typeflag = '6';
  } else {
    size = static_cast<std::uint64_t>(st.st_size);
  }
  header[156] = typeflag;

  Octal(header + 100, 8, st.st_mode & 07777);
  if (!Octal(header + 108, 8, st.st_uid)) {
    pax.emplace_back("uid", std::to_string(st.st_uid));
    Octal(header + 108, 8, 0);
  }
  if (!Octal(header + 116, 8, st.st_gid)) {
    pax.emplace_back("gid", std::to_string(st.st_gid));
    Octal(header + 116, 8, 0);
  }
  if (!Octal(header + 124, 12, size)) {
    pax.emplace_back("size", std::to_string(size));
    Octal(header + 124, 12, 0);
  }
  std::int64_t mtime = RoundedSeconds(st);
  if (mtime < 0 || !Octal(header + 136, 12, static_cast<std::uint64_t>(mtime))) {
    pax.emplace_back("mtime", std::to_string(mtime));
    Octal(header + 136, 12, 0);
  }
  std::memcpy(header + 257,
              "ustar\0"
              "00",
              8);
  const std::string& user = UserName(st.st_uid);
  const std::string& group = GroupName(st.st_gid);
  if (user.size() <= 32) {
    CopyField(header + 265, 32, user);
  } else {
    pax.emplace_back("uname", user);
  }
  if (group.size() <= 32) {
    CopyField(header + 297, 32, group);
  } else {
    pax.emplace_back("gname", group);
  }
  if (typeflag == '3' || typeflag == '4') {
    Octal(header + 329, 8, major(st.st_rdev));
    Octal(header + 337, 8, minor(st.st_rdev));
  }
  std::memset(header + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  Octal(header + 148, 7, sum);
  header[155] = ' ';

  if (!pax.empty()) {
    if (auto s = WritePax(name, pax); !s) return s;
  }
  return Append(std::string_view(header, kBlock));
}

Status TarWriter::WriteFileContent(int fd, const std::string& path, std::int64_t size) {
  std::uint64_t left = static_cast<std::uint64_t>(size);
  while (left > 0) {
    if (used_ == buffer_.size()) {
      if (auto s = Flush(); !s) return s;
    }
    std::size_t room = std::min<std::uint64_t>(buffer_.size() - used_, left);
    ssize_t n = ::read(fd, buffer_.data() + used_, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(tfs::SystemError("read", path, errno));
    }
    if (n == 0) {
      // The file shrank after its header was written: the entry is filled
      // with zeros to the size it announced. The file has changed since it
      // was indexed, so the next push sends it again.
      klog::Infof(4, "{} shrank while it was being archived: {} of {} bytes read", path,
                  static_cast<std::uint64_t>(size) - left, size);
      if (auto s = Fill(left); !s) return s;
      break;
    }
    used_ += static_cast<std::size_t>(n);
    written_ += static_cast<std::uint64_t>(n);
    left -= static_cast<std::uint64_t>(n);
  }
  // Whatever the file gained after its header was written (a log being
  // appended to) stays for the next push: the file has changed since it was
  // indexed.
  return PadBlock();
}

Status TarWriter::Fill(std::uint64_t bytes) {
  static const char kZeros[kBlock] = {};
  while (bytes > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kBlock));
    if (auto s = Append(std::string_view(kZeros, n)); !s) return s;
    bytes -= n;
  }
  return {};
}

Status TarWriter::Close() {
  if (closed_) return {};
  closed_ = true;
  // Two zero blocks, then zeros to the end of the 10240-byte record, as GNU tar
  // writes it: a reader that cannot see the end of its input (an exec stream
  // that cannot close stdin) stops at the end of the record.
  static const char kZeros[kRecord] = {};
  if (auto s = Append(std::string_view(kZeros, 2 * kBlock)); !s) return s;
  if (auto s = Append(std::string_view(kZeros, (kRecord - written_ % kRecord) % kRecord)); !s)
    return s;
  return Flush();
}

bool checkFileExist(const std::string& path) {
  struct stat st;
  return !(::stat(path.c_str(), &st) != 0 && errno == ENOENT);
}

Status makeTar(const std::string& srcPath, const std::string& destPath, stream::Writer& writer,
               const std::vector<std::string>& files, const std::vector<std::string>& globExps,
               bool* sink_failed, bool expandListedDirs) {
  TarWriter tar(writer);
  const std::string src = fp::Clean(srcPath);
  const std::string dest = fp::Clean(destPath);
  klog::Infof(4, "makeTar arguments: srcPath: {}, destPath: {}, files: {}", src, dest,
              gofmt::List(files));
  Context ctx{tar, globExps, expandListedDirs};
  auto run = [&]() -> Status {
    if (files.empty()) return RecursiveTar(ctx, src, "");
    for (const auto& file : files) {
      if (!checkFileExist(file)) continue;
      auto abs = util::GetAbsPath(file);
      if (!abs) return std::unexpected(abs.error());
      klog::Infof(4, "Got abs path: {}", *abs);
      klog::Infof(4, "Making {} relative to {}", *abs, src);
      auto rel = fp::Rel(src, *abs);
      if (!rel) return std::unexpected(rel.error());
      if (*rel == ".." || rel->starts_with("../") || fp::IsAbs(*rel)) {
        return Failf("{} is not below the source directory {}", file, src);
      }
      klog::Infof(4, "makeTar srcFile: {}", fp::Join({fp::Base(src), *rel}));
      klog::Infof(4, "makeTar destFile: {}", *rel);
      const std::string name = *rel == "." ? std::string() : *rel;
      if (BelowSettings(name)) continue;
      ctx.listed = true;
      if (auto s = RecursiveTar(ctx, name.empty() ? src : src + "/" + name, name); !s) return s;
    }
    return {};
  };
  Status result = run();
  // After a failure no end-of-archive marker is written: the archive is
  // incomplete, and the reading side must not take it for a whole one.
  if (result) result = tar.Close();
  if (sink_failed != nullptr) *sink_failed = tar.SinkFailed();
  return result;
}

}  // namespace zevo::sync
