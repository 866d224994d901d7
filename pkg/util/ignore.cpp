/*
 * Reads ignore rules for a directory and filters path lists by them. Rules start as text from
 * GetIgnoreRulesFromDirectory, can be anchored to a directory by GetAbsGlobExps, and are compiled
 * to globs when paths are matched. They are tried in order and the first match decides.
 */
#include "pkg/util/ignore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "lib/glob/glob.h"
#include "lib/klog/klog.h"
#include "pkg/testingutil/filesystem/filesystem.h"
#include "pkg/util/filepath.h"

namespace zevo::util {
namespace {

bool IsBlank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
}

// Applied to rules and paths alike, so that both sides of a match use the same separator.
std::string Slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace

Result<std::vector<std::string>> GetIgnoreRulesFromDirectory(const std::string& directory) {
  std::vector<std::string> rules = {".git"};
  struct stat st;
  std::string path = filepath::Join({directory, ".zevoignore"});
  if (::stat(path.c_str(), &st) != 0) {
    // Consulted only when the first file cannot be found by stat; the two are never merged. With
    // neither present, ".git" is the sole rule.
    path = filepath::Join({directory, ".gitignore"});
    if (::stat(path.c_str(), &st) != 0) return rules;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return Fail(testingutil::filesystem::SystemError("open", path, errno));
  std::string line;
  while (std::getline(file, line)) {
    // getline strips just the "\n", so a file with CRLF endings would otherwise leave "\r" in each
    // pattern.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (IsBlank(line) || line.starts_with("#") || line.starts_with(".git")) continue;
    rules.push_back(line);
  }
  // The loop ends on end of file and on a read error alike; bad() tells them apart. The stream
  // reports no errno of its own, hence the fixed EIO.
  if (file.bad()) return Fail(testingutil::filesystem::SystemError("read", path, EIO));
  return rules;
}

std::vector<std::string> GetAbsGlobExps(const std::string& directory,
                                        const std::vector<std::string>& rules) {
  std::vector<std::string> absolute;
  absolute.reserve(rules.size());
  // The directory is literal text, whatever glob characters its name holds.
  std::string literal = glob::Escape(directory);
  // Join also cleans the rule, so "bin/" loses its trailing slash and "/bin" is still placed under
  // the directory.
  for (const auto& rule : rules) absolute.push_back(filepath::Join({literal, rule}));
  return absolute;
}

namespace {

// Rules compiled once for many paths; a rule that does not compile keeps its
// error, which ends the matching of every path that reaches it.
using CompiledRules = std::vector<std::pair<std::string, Result<glob::Glob>>>;

CompiledRules Compile(const std::vector<std::string>& rules) {
  CompiledRules compiled;
  compiled.reserve(rules.size());
  for (const auto& rule : rules) compiled.emplace_back(rule, glob::Glob::Compile(Slashes(rule)));
  return compiled;
}

Result<bool> MatchCompiled(const std::string& path, const CompiledRules& rules) {
  std::string target = Slashes(path);
  for (const auto& [rule, pattern] : rules) {
    // Reached only if no earlier rule matched, so the order of the rules decides whether a path
    // gives true or an error.
    if (!pattern) return Fail(pattern.error());
    if (pattern->Match(target)) {
      klog::Infof(4, "ignoring path {} because of glob rule {}", path, rule);
      return true;
    }
  }
  return false;
}

}  // namespace

// Compiles the rules on each call; for many paths FilterIgnores does so once.
Result<bool> IsGlobExpMatch(const std::string& path, const std::vector<std::string>& rules) {
  return MatchCompiled(path, Compile(rules));
}

FilteredPaths FilterIgnores(const std::vector<std::string>& changed,
                            const std::vector<std::string>& deleted,
                            const std::vector<std::string>& rules) {
  CompiledRules compiled = Compile(rules);
  auto keep = [&](const std::vector<std::string>& paths) {
    std::vector<std::string> kept;
    for (const auto& path : paths) {
      auto matched = MatchCompiled(path, compiled);
      // Kept only when every rule was tried and none matched. An error drops the path just as a
      // match does, and the result carries no error. Order and duplicates are preserved.
      if (matched && !*matched) kept.push_back(path);
    }
    return kept;
  };
  return {keep(changed), keep(deleted)};
}

}  // namespace zevo::util
