#include "pkg/zevo/cli/plugins/plugins.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace zevo::cli::plugins {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

Status ExecVE(const std::string& path, const std::vector<std::string>& argv,
              const std::vector<std::string>& env) {
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  std::vector<char*> cenv;
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  std::fflush(nullptr);
  execve(path.c_str(), cargv.data(), cenv.data());
  return Failf("fork/exec {}: {}", path, std::strerror(errno));
}

}  // namespace

std::string LookPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return "";
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::string_view dirs(path);
  while (true) {
    auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = dir + "/" + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return "";
}

Status ExecHandler::Execute(const std::string& path, const std::vector<std::string>& args,
                            const std::vector<std::string>& env) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(path);
  argv.insert(argv.end(), args.begin(), args.end());
  return Exec(path, argv, env);
}

std::string ExecHandler::Lookup(const std::string& filename) {
  return LookPath(Prefix + "-" + filename);
}

ExecHandler NewExecHandler(std::string prefix) {
  ExecHandler handler;
  handler.Prefix = std::move(prefix);
  handler.Exec = ExecVE;
  return handler;
}

std::pair<std::string, std::vector<std::string>> FindBinary(PluginHandler& handler,
                                                            const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (const auto& arg : args) {
    if (arg.starts_with("-")) break;
    std::string word = arg;
    for (char& c : word) {
      if (c == '-') c = '_';
    }
    words.push_back(std::move(word));
  }
  for (size_t n = words.size(); n > 0; --n) {
    std::string name;
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) name += '-';
      name += words[i];
    }
    std::string path = handler.Lookup(name);
    if (!path.empty()) {
      return {path, std::vector<std::string>(words.begin(), words.begin() + static_cast<long>(n))};
    }
  }
  return {"", {}};
}

Status HandleCommand(PluginHandler& handler, const std::vector<std::string>& args) {
  auto [path, used] = FindBinary(handler, args);
  if (path.empty()) return {};
  std::vector<std::string> rest(args.begin() + static_cast<long>(used.size()), args.end());
  return handler.Execute(path, rest, Environ());
}

std::vector<std::string> Environ() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

}  // namespace zevo::cli::plugins
