// Ignore rules: which local files a push, a file sync, a tar stream and the
// watch loop leave out. A rule is one glob pattern (lib/glob: "*" crosses
// "/"); a rule list always begins with ".git".
#pragma once

#include <string>
#include <vector>

#include "lib/base/error.h"

namespace zevo::util {

// ".git" followed by the rules of the directory's .zevoignore, or of its
// .gitignore when there is no .zevoignore (never both). Blank lines, lines
// beginning with "#" and lines beginning with ".git" are skipped; the others
// are kept as read (untrimmed). No ignore file gives ".git" alone.
Result<std::vector<std::string>> GetIgnoreRulesFromDirectory(const std::string& directory);

// Each rule joined below the directory and cleaned, in order.
std::vector<std::string> GetAbsGlobExps(const std::string& directory,
                                        const std::vector<std::string>& rules);

// Whether a rule matches the whole path ("\" read as "/" in both). The first
// rule that is not a valid pattern ends the call with its error.
Result<bool> IsGlobExpMatch(const std::string& path, const std::vector<std::string>& rules);

struct FilteredPaths {
  std::vector<std::string> changed;
  std::vector<std::string> deleted;
};
// The changed and deleted paths that no rule matches, in order; a path whose
// matching fails is left out as well.
FilteredPaths FilterIgnores(const std::vector<std::string>& changed,
                            const std::vector<std::string>& deleted,
                            const std::vector<std::string>& rules);

}  // namespace zevo::util
