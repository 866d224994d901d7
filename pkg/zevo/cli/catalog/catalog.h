// The `catalog` command group: what can be deployed (list, search, describe).
#pragma once

#include <memory>
#include <string>

#include "lib/cli/command.h"

namespace zevo::cli::catalog {

inline constexpr std::string_view RecommendedCommandName = "catalog";

NewCommandFunc NewCmdCatalog;

}  // namespace zevo::cli::catalog
