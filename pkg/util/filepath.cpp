/*
 * Works out paths as text, leaving the actual normalising to CleanPath from the filesystem
 * helpers. Join, Abs and Dir build a raw string and pass it through Clean, while Rel cleans both
 * inputs first so that it can compare them element by element.
 */
#include "pkg/util/filepath.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "pkg/testingutil/filesystem/filesystem.h"

namespace zevo::util::filepath {

std::string Clean(std::string_view path) { return testingutil::filesystem::CleanPath(path); }

// Only leading empty elements are skipped, so {"", "a"} gives "a" and not "/a"; a later one merely
// doubles a "/", which Clean removes.
std::string Join(std::initializer_list<std::string_view> elements) {
  std::string joined;
  bool any = false;
  for (auto element : elements) {
    if (element.empty() && !any) continue;
    if (any) joined += '/';
    joined += element;
    any = true;
  }
  return any ? Clean(joined) : std::string();
}

bool IsAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

Result<std::string> Abs(std::string_view path) {
  if (IsAbs(path)) return Clean(path);
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) {
    return Fail(testingutil::filesystem::SystemError("getwd", "", errno));
  }
  return Join({buffer, path});
}

Result<std::string> Rel(std::string_view base_path, std::string_view target_path) {
  std::string base = Clean(base_path);
  std::string targ = Clean(target_path);
  if (targ == base) return std::string(".");
  // An empty base has no elements to climb out of.
  if (base == ".") base.clear();
  bool base_slashed = !base.empty() && base[0] == '/';
  bool targ_slashed = !targ.empty() && targ[0] == '/';
  auto refuse = [&] {
    return Fail("Rel: can't make " + std::string(target_path) + " relative to " +
                std::string(base_path));
  };
  if (base_slashed != targ_slashed) return refuse();
  size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  // Walks both paths past their common leading elements. It must end because equal paths returned
  // earlier: once one side runs out, its empty element differs from the other's.
  while (true) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (targ.compare(t0, ti - t0, base, b0, bi - b0) != 0) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // The name of the directory that ".." left is unknown, so there is no way back down into it.
  if (base.compare(b0, bi - b0, "..") == 0) return refuse();
  if (b0 != bl) {
    std::string out = "..";
    // One ".." for each base element left: from "/a/b/c" to "/a/d", "b/c" remains and the result
    // is "../../d".
    for (size_t i = b0; i < bl; ++i) {
      if (base[i] == '/') out += "/..";
    }
    if (t0 != tl) out += "/" + targ.substr(t0);
    return out;
  }
  return targ.substr(t0);
}

std::string Dir(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept so that the parent of "/a" is "/" and not ".".
  return Clean(path.substr(0, slash + 1));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace zevo::util::filepath
