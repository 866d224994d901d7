/*
 * Decides whether a log line is wanted and writes it to standard error. V compares the level with
 * an atomic global first and takes the mutex only when that refuses, to go through the per-file
 * patterns. Write formats its line without the lock and holds it just for the output. Write does
 * not ask V, so a caller that wants filtering must call V first.
 */
#include "lib/klog/klog.h"

#include <fnmatch.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

namespace zevo::klog {
namespace {

std::atomic<int> g_verbosity{0};
std::mutex g_mutex;  // guards the vmodule table and serialises writes
struct ModuleLevel {
  std::string pattern;
  int level;
};
std::vector<ModuleLevel> g_modules;
std::string g_vmodule_text;

// Drops the directories and everything from the first dot: "lib/a/push.test.cpp" gives "push".
std::string_view BaseName(std::string_view file) {
  auto slash = file.rfind('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  auto dot = file.find('.');
  if (dot != std::string_view::npos) file = file.substr(0, dot);
  return file;
}

bool ParseLevel(std::string_view text, int& level) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), level);
  return ec == std::errc() && ptr == text.data() + text.size() && level >= 0 && level <= 9;
}

}  // namespace

bool SetVerbosity(std::string_view text) {
  int level = 0;
  if (!ParseLevel(text, level)) return false;
  g_verbosity = level;
  return true;
}

void SetVerbosity(int level) { g_verbosity = level; }
int Verbosity() { return g_verbosity; }

bool SetVModule(std::string_view spec) {
  std::vector<ModuleLevel> parsed;
  size_t start = 0;
  // The <= lets a trailing comma yield one more, empty item: for "a=1," start becomes 4, the size,
  // and that item fails the spec. An empty spec skips the loop and clears the table.
  while (start <= spec.size() && !spec.empty()) {
    size_t comma = spec.find(',', start);
    std::string_view item =
        spec.substr(start, comma == std::string_view::npos ? spec.npos : comma - start);
    size_t eq = item.find('=');
    int level = 0;
    if (eq == std::string_view::npos || eq == 0 || !ParseLevel(item.substr(eq + 1), level))
      return false;
    parsed.push_back({std::string(item.substr(0, eq)), level});
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Reached only when each item has parsed, so a bad spec leaves the old table and text as they
  // were.
  std::lock_guard lock(g_mutex);
  g_modules = std::move(parsed);
  g_vmodule_text = std::string(spec);
  return true;
}

std::string VModule() {
  std::lock_guard lock(g_mutex);
  return g_vmodule_text;
}

bool V(int level, const std::source_location& where) {
  // Patterns can only add lines: what the global verbosity admits is not refused by a lower
  // pattern.
  if (level <= g_verbosity) return true;
  std::lock_guard lock(g_mutex);
  if (g_modules.empty()) return false;
  std::string base(BaseName(where.file_name()));
  for (const auto& m : g_modules) {
    // The first matching pattern decides, even if a later one allows more: "push*=2,push_a=6"
    // gives push_a level 2.
    if (fnmatch(m.pattern.c_str(), base.c_str(), 0) == 0) return level <= m.level;
  }
  return false;
}

void Write(int level, const std::source_location& where, std::string_view text) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  localtime_r(&tv.tv_sec, &local);
  std::string_view file = where.file_name();
  auto slash = file.rfind('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  // The header follows the common "Lmmdd hh:mm:ss.uuuuuu pid file:line] " form.
  std::string line =
      fmt::format("{}{:02}{:02} {:02}:{:02}:{:02}.{:06} {:>7} {}:{}] {}",
                  level == kWarningLevel ? 'W'
                  : level < 0            ? 'E'
                                         : 'I',
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  tv.tv_usec, static_cast<long>(getpid()), file, where.line(), text);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(g_mutex);
  // One write under the mutex keeps lines from different threads whole.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace zevo::klog
