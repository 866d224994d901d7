// Running commands in a component's container: the output is shown line by
// line when asked and kept for the error message; and the two devfile
// actions, build and run, turned into container commands.
#pragma once

#include <string>
#include <vector>

#include "lib/base/error.h"
#include "pkg/devfiletypes/devfile.h"
#include "pkg/devfiletypes/push.h"
#include "pkg/exec/exec_client.h"

namespace zevo::exec {

using devfile::adapters::common::ComponentInfo;
using devfile::parser::data::common::DevfileCommandAction;

// Runs `command` in the container through `client`, standard output and
// error interleaved in one stream of lines; the lines are printed on standard
// output when `show` is set or debug logging is on. On failure the collected
// output is printed as an error line and the client's error returned unchanged.
Status ExecuteCommand(ExecClient& client, const ComponentInfo& info,
                      const std::vector<std::string>& command, bool show);

// Runs the action's command text with /bin/sh -c, in its working directory
// when it has one; a status line shows the step.
Status ExecuteDevfileBuildAction(ExecClient& client, const DevfileCommandAction& action,
                                 const std::string& command_name, const ComponentInfo& info,
                                 bool show);

// Restarts the supervisor's "devrun" program (stop all, then start devrun).
Status ExecuteDevfileRunAction(ExecClient& client, const DevfileCommandAction& action,
                               const std::string& command_name, const ComponentInfo& info,
                               bool show);

// The text quoted for a POSIX shell as one word: 'it'\''s'.
std::string ShellQuote(std::string_view text);

// The path quoted for a POSIX shell as one word in which the variable
// references $NAME and ${NAME} still expand, and nothing else does: command
// substitution, backquotes, other parameter forms and quotes stay literal.
std::string ShellQuotePath(std::string_view path);

}  // namespace zevo::exec
