// Plugin dispatch: when the command words name no command, a program named
// "<prefix>-<words joined by ->" on the search path takes over the process.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/error.h"

namespace zevo::cli::plugins {

class PluginHandler {
 public:
  virtual ~PluginHandler() = default;
  // Replaces the running process by `path` with `args` after the path and the
  // environment `env`; returns only on failure.
  virtual Status Execute(const std::string& path, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) = 0;
  // The path of the plugin program for `filename` ("<prefix>-<filename>"); ""
  // when there is none.
  virtual std::string Lookup(const std::string& filename) = 0;
};

using ExecFunc = std::function<Status(const std::string& path, const std::vector<std::string>& argv,
                                      const std::vector<std::string>& env)>;

class ExecHandler : public PluginHandler {
 public:
  Status Execute(const std::string& path, const std::vector<std::string>& args,
                 const std::vector<std::string>& env) override;
  std::string Lookup(const std::string& filename) override;

  std::string Prefix;
  ExecFunc Exec;
};

// An ExecHandler with `prefix` that replaces the process with execve.
ExecHandler NewExecHandler(std::string prefix);

// Searches the directories of PATH for an executable regular file named
// `name`, as the shell does; relative directories (and "") are skipped, and a
// name holding "/" is no program name. "" when none is found.
std::string LookPath(const std::string& name);

// The words before the first argument beginning with "-" ("-" in each turned
// into "_"), tried longest run first: the found path and the words used.
std::pair<std::string, std::vector<std::string>> FindBinary(PluginHandler& handler,
                                                            const std::vector<std::string>& args);

// Runs the plugin the arguments name, if any: nothing when none is found; an
// error when the replacement failed.
Status HandleCommand(PluginHandler& handler, const std::vector<std::string>& args);

// The process environment as "KEY=value" texts.
std::vector<std::string> Environ();

}  // namespace zevo::cli::plugins
