// The bound on how far YAML aliases may expand a document, for code that walks
// yaml-cpp nodes itself. An alias is a second reference to a node, so a small
// document of nested aliases unfolds into a tree of astronomical size; every
// walk of outside YAML counts the nodes it visits against this budget.
// Internal header: it exposes yaml-cpp.
#pragma once

#include <cstddef>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "lib/base/error.h"

namespace zevo::yamljson {

// The message of a document past its budget.
inline constexpr std::string_view kExpansionError = "document expands too much (YAML aliases)";

// How many nodes a document of `source_size` bytes may unfold into: 100 times
// its size, at most a million, but never fewer than its own size (a document
// without aliases holds fewer nodes than bytes) nor than 1024.
std::size_t ExpansionBudget(std::size_t source_size);

// Walks `root` as a converter would, counting every node reached (aliases
// counted at each use); fails with kExpansionError once `budget` is passed.
// Stops at the budget, so the cost is bounded by it.
Status CheckExpansion(const YAML::Node& root, std::size_t budget);

}  // namespace zevo::yamljson
