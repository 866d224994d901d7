// Writing files so that a reader sees either the old contents or the new,
// never a mixture: the text goes to a temporary file beside the target, which
// is flushed to disk and then renamed over it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace zevo::fsutil {

// Creates `dir` and every missing parent with `mode` less the umask. Existing
// directories are left as they are; a path part that is no directory fails.
Status MakeDirs(const std::string& dir, mode_t mode);

// Replaces the contents of `path` with `data`. An existing file keeps its
// permission bits (and, where allowed, its owner); a new file gets 0666 less
// the umask. A symbolic link is followed and its target replaced, so the link
// stays. The parent directory must exist. On any failure the previous file is
// untouched and the temporary file is removed.
Status WriteFileAtomic(const std::string& path, std::string_view data);

}  // namespace zevo::fsutil
