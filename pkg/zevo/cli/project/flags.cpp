#include "pkg/zevo/cli/project/flags.h"

#include "pkg/zevo/genericclioptions/context.h"

namespace zevo::cli::project {

void AddProjectFlag(Command& cmd) {
  genericclioptions::AddCommonTextFlag(cmd, "project", "Project, defaults to active project");
}

}  // namespace zevo::cli::project
