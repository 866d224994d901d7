#include "lib/fsutil/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace zevo::fsutil {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool UniqueFd::Close() {
  int fd = Release();
  return fd < 0 || ::close(fd) == 0;
}

std::string ErrnoText(int err) {
  const char* described = strerrordesc_np(err);
  std::string text = described != nullptr ? described : "errno " + std::to_string(err);
  // The system's wording, in the lower case people know from other tools.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Error SystemError(std::string_view op, std::string_view path, int err) {
  Error error(ErrorKind::kSystem, fmt::format("{} {}: {}", op, path, ErrnoText(err)));
  error.SetDetail(std::string(kErrnoDetail), std::int64_t{err});
  return error;
}

namespace {

// Follows symbolic links from `path` to the file they finally name.
Result<std::string> ResolveLinks(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current.string();
    std::error_code ec;
    fs::path target = fs::read_symlink(current, ec);
    if (ec) return std::unexpected(SystemError("readlink", current.string(), ec.value()));
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return std::unexpected(SystemError("open", path, ELOOP));
}

std::string RandomSuffix() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  return fmt::format("{:012x}", gen() & 0xffffffffffffULL);
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(SystemError("open", path, errno));
  std::string text;
  struct stat st {};
  if (::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    text.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(SystemError("read", path, errno));
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

Status MakeDirs(const std::string& dir, mode_t mode) {
  namespace fs = std::filesystem;
  if (dir.empty()) return {};
  fs::path full = fs::path(dir).lexically_normal();
  fs::path built;
  for (const auto& part : full) {
    built /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(built.c_str(), mode) == 0) continue;
    int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (err == EEXIST) err = ENOTDIR;
    return std::unexpected(SystemError("mkdir", built.string(), err));
  }
  return {};
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t new_mode,
                       Durability durability) {
  namespace fs = std::filesystem;
  auto target = ResolveLinks(path);
  if (!target) return std::unexpected(target.error());
  fs::path target_path = *target;
  fs::path dir = target_path.parent_path();
  if (dir.empty()) dir = ".";

  struct stat old {};
  bool exists = ::stat(target_path.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) {
    return std::unexpected(SystemError("open", target_path.string(), EISDIR));
  }

  // Created with `new_mode` so that the kernel applies the umask to a new file.
  std::string temp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    temp = (dir / ("." + target_path.filename().string() + ".tmp-" + RandomSuffix())).string();
    fd.Reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, new_mode));
    if (!fd && errno != EEXIST) return std::unexpected(SystemError("create", temp, errno));
  }
  if (!fd) return std::unexpected(SystemError("create", temp, EEXIST));

  auto fail = [&](std::string_view op, int err) -> Status {
    fd.Reset();
    ::unlink(temp.c_str());
    return std::unexpected(SystemError(op, target_path.string(), err));
  };

  if (exists) {
    if (::fchmod(fd.Get(), old.st_mode & 07777) != 0) return fail("chmod", errno);
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      // Keeping the owner needs privileges the process may lack; the file is
      // still the user's to read, so a refusal is not fatal.
      [[maybe_unused]] int ignored = ::fchown(fd.Get(), old.st_uid, old.st_gid);
    }
  }

  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd.Get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  const bool durable = durability == Durability::kDurable;
  if (durable && ::fsync(fd.Get()) != 0) return fail("sync", errno);
  if (!fd.Close()) return fail("close", errno);
  if (::rename(temp.c_str(), target_path.c_str()) != 0) return fail("rename", errno);

  // Make the rename itself durable; a failure here no longer endangers data.
  if (!durable) return {};
  if (UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir_fd) {
    ::fsync(dir_fd.Get());
  }
  return {};
}

}  // namespace zevo::fsutil
