/*
 * Registers the text flag "app" on a command through the shared flag helper of genericclioptions.
 */
#include "pkg/zevo/cli/application/flags.h"

#include "pkg/zevo/genericclioptions/context.h"

namespace zevo::cli::application {

void AddApplicationFlag(Command& cmd) {
  genericclioptions::AddCommonTextFlag(cmd, "app", "Application, defaults to active application");
}

}  // namespace zevo::cli::application
