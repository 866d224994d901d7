// The logger's command-line flags: "v", "vmodule", "logtostderr",
// "alsologtostderr", "stderrthreshold", "log_backtrace_at" and "log_dir".
#pragma once

#include "lib/cli/flag.h"

namespace zevo::klog {

// Registers the logger's flags in `set`; "v" and "vmodule" drive Verbosity()
// and SetVModule(). Lines always go to standard error: the file flags are
// accepted and kept, and write no files.
void InitFlags(cli::FlagSet& set);

}  // namespace zevo::klog
