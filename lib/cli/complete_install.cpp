#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/cli/complete.h"

namespace zevo::cli {
namespace {

// The text quoted for a POSIX shell: in single quotes, with every single quote
// written as '\''; nothing in the path can run as shell code.
std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

// The text quoted for fish: in single quotes, where only a backslash and a
// single quote need one more backslash.
std::string FishQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += "'";
  return out;
}

struct RcFile {
  std::filesystem::path path;
  std::vector<std::string> lines;  // the hook lines for this shell; the last one is the hook
  bool whole_file = false;         // the file holds only the hook and is removed with it
};

// Fish reads the completions of a command from a file of its own, which asks
// the program for the candidates with the line up to the cursor in COMP_LINE,
// as bash's "complete -C" does (a space ends it when a new word begins).
RcFile FishHook(std::string_view program, std::string_view program_path,
                const std::filesystem::path& config) {
  std::string function = "__complete_" + std::string(program);
  return {
      config / "completions" / (std::string(program) + ".fish"),
      {"function " + function, "    set -lx COMP_LINE (commandline -cp)",
       "    set -l token (commandline -ct)", "    if test -z \"$token\"",
       "        set COMP_LINE \"$COMP_LINE \"", "    end", "    " + FishQuote(program_path), "end",
       "complete -f -c " + std::string(program) + " -a " + FishQuote("(" + function + ")")},
      true};
}

std::vector<RcFile> RcFiles(std::string_view program, std::string_view program_path,
                            std::string_view home) {
  std::string hook = "complete -C " + ShellQuote(program_path) + " " + std::string(program);
  std::vector<RcFile> files;
  files.push_back({std::filesystem::path(home) / ".bashrc", {hook}});
  auto zshrc = std::filesystem::path(home) / ".zshrc";
  if (std::filesystem::exists(zshrc)) {
    files.push_back({zshrc, {"autoload -U +X bashcompinit && bashcompinit", hook}});
  }
  // Only for a user of fish, whose configuration directory exists.
  auto fish = std::filesystem::path(home) / ".config" / "fish";
  if (std::error_code ec; std::filesystem::is_directory(fish, ec)) {
    files.push_back(FishHook(program, program_path, fish));
  }
  return files;
}

Result<std::vector<std::string>> ReadLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  if (!std::filesystem::exists(path)) return lines;
  std::ifstream in(path);
  if (!in) return Failf("cannot read {}", path.string());
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Replaces the file's contents through a temporary file beside it, so that a
// failed write leaves the old start-up file whole. A symbolic link is
// followed: the file it names is replaced, the link stays.
Status WriteLines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
  std::error_code ec;
  std::filesystem::path target = path;
  if (std::filesystem::is_symlink(path, ec)) {
    target = std::filesystem::canonical(path, ec);
    if (ec) return Failf("cannot resolve {}: {}", path.string(), ec.message());
  }
  std::filesystem::path temp = target;
  temp += ".zevo-tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return Failf("cannot write {}", temp.string());
    for (const auto& line : lines) out << line << "\n";
    out.close();
    if (!out) {
      std::filesystem::remove(temp, ec);
      return Failf("cannot write {}", temp.string());
    }
  }
  if (std::filesystem::exists(target, ec)) {
    std::filesystem::permissions(temp, std::filesystem::status(target, ec).permissions(), ec);
  }
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return Failf("cannot replace {}", target.string());
  }
  return {};
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

Status InstallCompletion(std::string_view program, std::string_view program_path,
                         std::string_view home) {
  for (const auto& rc : RcFiles(program, program_path, home)) {
    auto lines = ReadLines(rc.path);
    if (!lines) return std::unexpected(lines.error());
    if (Contains(*lines, rc.lines.back()))
      return Failf("already installed in {}", rc.path.string());
    if (rc.whole_file) {
      // A file the user wrote there already is kept; the hook goes after it.
      lines->insert(lines->end(), rc.lines.begin(), rc.lines.end());
      std::error_code ec;
      std::filesystem::create_directories(rc.path.parent_path(), ec);
      if (ec) return Failf("cannot create {}: {}", rc.path.parent_path().string(), ec.message());
    } else {
      for (const auto& hook : rc.lines) {
        if (!Contains(*lines, hook)) lines->push_back(hook);
      }
    }
    if (auto st = WriteLines(rc.path, *lines); !st) return st;
  }
  return {};
}

Status UninstallCompletion(std::string_view program, std::string_view program_path,
                           std::string_view home) {
  bool removed = false;
  for (const auto& rc : RcFiles(program, program_path, home)) {
    auto lines = ReadLines(rc.path);
    if (!lines) return std::unexpected(lines.error());
    const std::string& hook = rc.lines.back();
    if (!Contains(*lines, hook)) continue;
    if (rc.whole_file) {
      auto block = std::search(lines->begin(), lines->end(), rc.lines.begin(), rc.lines.end());
      if (block != lines->end()) lines->erase(block, block + std::ssize(rc.lines));
      std::erase(*lines, hook);
      if (lines->empty()) {
        std::error_code ec;
        if (!std::filesystem::remove(rc.path, ec) && ec) {
          return Failf("cannot remove {}: {}", rc.path.string(), ec.message());
        }
        removed = true;
        continue;
      }
      if (auto st = WriteLines(rc.path, *lines); !st) return st;
      removed = true;
      continue;
    }
    std::erase(*lines, hook);
    if (auto st = WriteLines(rc.path, *lines); !st) return st;
    removed = true;
  }
  if (!removed)
    return Failf("does not installed in {}", (std::filesystem::path(home) / ".bashrc").string());
  return {};
}

}  // namespace zevo::cli
