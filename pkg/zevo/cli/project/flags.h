// The --project flag of the commands that act on a component, a service or
// an application. The Context reads its value back by name ("project").
#pragma once

#include "lib/cli/command.h"

namespace zevo::cli::project {

// Adds the local text flag "project" (default "") and announces it so that
// shell completion offers project names.
void AddProjectFlag(Command& cmd);

}  // namespace zevo::cli::project
