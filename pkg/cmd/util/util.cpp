#include "pkg/cmd/util/util.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pkg/util/filepath.h"

namespace zevo::cmd::util {

namespace filepath = zevo::util::filepath;

Result<std::string> MakeAbs(const std::string& path, const std::string& base) {
  if (path.starts_with("/")) return path;
  std::string dir = base;
  if (dir.empty()) {
    std::string buffer(4096, '\0');
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) {
      return Failf("unable to read the working directory: {}", std::strerror(errno));
    }
    dir = buffer.c_str();
  }
  return filepath::Join({dir, path});
}

Result<std::string> MakeRelative(const std::string& path, const std::string& base) {
  if (path.empty()) return std::string();
  return filepath::Rel(base, path);
}

}  // namespace zevo::cmd::util
