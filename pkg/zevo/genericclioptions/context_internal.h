// Pieces shared by the sources of the context; not for other packages.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "pkg/config/local_config.h"
#include "pkg/zevo/genericclioptions/context.h"

namespace zevo::genericclioptions::internal {

// A failure that goes through the error exit.
std::unexpected<ContextFailure> ExitWith(Error error);
// A failure shown as a plain error line, status 1.
std::unexpected<ContextFailure> ErrorLine(std::string text);

// Ends `create` and `delete` outside the project group with `message` (taken
// as it is) when no usable project or namespace was found; every other
// command goes on.
ContextResult<void> CheckProjectCreateOrDeleteOnlyOnInvalidNamespace(cli::Command& cmd,
                                                                     std::string message);
// "<program> project create|set <project_name>", the hint ending the project
// messages. The program's name is appended, never substituted into a text
// that already holds a project name.
std::string ProjectHint(cli::Command& cmd);

// The "app" flag, else the configuration's application, else "app" when
// `create_app_if_needed`, else "".
std::string ResolveApp(cli::Command& cmd, bool create_app_if_needed,
                       const config::LocalConfigInfo& local);

// The Kubernetes client from the kubeconfig; its failure goes through the error exit.
ContextResult<std::shared_ptr<kclient::Client>> NewKClient();

}  // namespace zevo::genericclioptions::internal
