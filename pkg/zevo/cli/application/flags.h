// The --app flag of the commands that act on a component, a service or an
// application. The Context reads its value back by name ("app").
#pragma once

#include "lib/cli/command.h"

namespace zevo::cli::application {

// Adds the local text flag "app" (default "") and announces it so that shell
// completion offers the application names of the current project.
void AddApplicationFlag(Command& cmd);

}  // namespace zevo::cli::application
