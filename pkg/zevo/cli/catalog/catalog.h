// The `catalog` command group: what can be deployed (list, search, describe).
#pragma once

#include <memory>
#include <string>

#include "lib/cli/command.h"

namespace zevo::cli::catalog {

inline constexpr std::string_view RecommendedCommandName = "catalog";

std::unique_ptr<Command> NewCmdCatalog(const std::string& name, const std::string& full_name);

}  // namespace zevo::cli::catalog
