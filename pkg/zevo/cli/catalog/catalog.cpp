/*
 * Builds the parent command of the catalog group, which has no work of its own here: it sets the
 * help texts and usage template and attaches the list, search and describe subcommands.
 */
#include "pkg/zevo/cli/catalog/catalog.h"

#include <fmt/format.h>

#include "pkg/zevo/cli/catalog/describe/describe.h"
#include "pkg/zevo/cli/catalog/list/list.h"
#include "pkg/zevo/cli/catalog/search/search.h"
#include "pkg/zevo/util/cmdutil.h"

namespace zevo::cli::catalog {

std::unique_ptr<Command> NewCmdCatalog(const std::string& name, const std::string& full_name) {
  // Each full name is computed once and used twice, for the subcommand and for its part of the
  // example below, so the help text and the command are built from the same path.
  const std::string search_name = cmdutil::GetFullName(full_name, "search");
  const std::string list_name = cmdutil::GetFullName(full_name, "list");
  const std::string describe_name = cmdutil::GetFullName(full_name, "describe");
  auto cmd = std::make_unique<Command>(fmt::format("{} [options]", name));
  cmd->short_help = "Catalog related operations";
  cmd->long_help = "Catalog related operations";
  cmd->example =
      fmt::format("{}\n{}\n{}", list::ListExample(list_name), search::SearchExample(search_name),
                  describe::DescribeExample(describe_name));
  cmd->annotations["command"] = "main";
  cmd->SetUsageTemplate(cmdutil::CmdUsageTemplate);
  cmd->AddCommand(search::NewCmdCatalogSearch("search", search_name));
  cmd->AddCommand(list::NewCmdCatalogList("list", list_name));
  cmd->AddCommand(describe::NewCmdCatalogDescribe("describe", describe_name));
  return cmd;
}

}  // namespace zevo::cli::catalog
