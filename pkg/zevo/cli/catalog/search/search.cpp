/*
 * Searches the catalog for component types or services that match a term. Complete runs the query
 * and stores the matches, Validate turns an empty result into an error that quotes the term, and
 * Run prints what was stored. The order matters, because Run neither queries nor checks for
 * emptiness. The two commands differ in their error handling and in that service matches are also
 * filtered for hidden classes.
 */
#include "pkg/zevo/cli/catalog/search/search.h"

#include <fmt/format.h>

#include "pkg/hvclient/hvclient.h"
#include "pkg/zevo/cli/catalog/util/util.h"
#include "pkg/zevo/util/cmdutil.h"

namespace zevo::cli::catalog::search {
namespace {

namespace domain = ::zevo::catalog;
using genericclioptions::OrExit;
using genericclioptions::TryNewContext;

// Like its service counterpart, it is called with the placeholder "%[1]s", which FillName replaces
// with the command path. The sample term follows the path, as it would on the command line.
std::string ComponentExample(const std::string& full_name) {
  return "# Search for a component\n" + full_name + " python";
}
std::string ServiceExample(const std::string& full_name) {
  return "# Search for a service\n" + full_name + " mysql";
}

}  // namespace

std::string SearchExample(const std::string& full_name) {
  return fmt::format(
      "{}\n\n{}\n",
      FillName(Examples(ComponentExample("%[1]s")), cmdutil::GetFullName(full_name, "component")),
      FillName(Examples(ServiceExample("%[1]s")), cmdutil::GetFullName(full_name, "service")));
}

Status SearchComponentOptions::Complete(const std::string&, Command& cmd, const Args& args) {
  context = OrExit(TryNewContext(cmd, {}));
  // ExactArgs(1) on the command guarantees the element that at(0) reads. The term is kept in a
  // field because Validate needs it for its message.
  searchTerm = args.at(0);
  auto found = domain::SearchComponent(*context->Client, searchTerm);
  // A failed query is passed on unchanged, which keeps it apart from a query that worked but
  // matched nothing; the latter is reported by Validate.
  if (!found) return std::unexpected(found.error());
  components = std::move(*found);
  return {};
}

Status SearchComponentOptions::Validate() {
  if (components.empty()) return Failf("no component matched the query: {}", searchTerm);
  return {};
}

Status SearchComponentOptions::Run() {
  util::DisplayComponents(components);
  return {};
}

std::unique_ptr<Command> NewCmdCatalogSearchComponent(const std::string& name,
                                                      const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<SearchComponentOptions>(name);
  cmd->short_help = "Search component type in catalog";
  cmd->long_help =
      "Search component type in catalog.\n\nThis searches for a partial match for the given "
      "search term in all the available\ncomponents.";
  cmd->example = FillName(Examples(ComponentExample("%[1]s")), full_name);
  cmd->args = ExactArgs(1);
  return cmd;
}

Status SearchServiceOptions::Complete(const std::string&, Command& cmd, const Args& args) {
  context = OrExit(TryNewContext(cmd, {}));
  searchTerm = args.at(0);
  auto found = domain::SearchService(*context->Client, searchTerm);
  // Here the underlying error is wrapped in a message about Service Catalog, with its own text
  // appended at the end.
  if (!found) {
    return Failf(
        "unable to list services because Service Catalog is not enabled in your cluster: {}",
        found.error().What());
  }
  // Hidden classes are removed before Validate looks at the list, so a term that matches hidden
  // services alone gives "no service matched the query".
  services = util::FilterHiddenServices(*found);
  return {};
}

Status SearchServiceOptions::Validate() {
  if (services.Items.empty()) return Failf("no service matched the query: {}", searchTerm);
  return {};
}

Status SearchServiceOptions::Run() {
  util::DisplayServices(services);
  return {};
}

std::unique_ptr<Command> NewCmdCatalogSearchService(const std::string& name,
                                                    const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<SearchServiceOptions>(name);
  cmd->short_help = "Search service type in catalog";
  cmd->long_help =
      "Search service type in catalog.\n\nThis searches for a partial match for the given "
      "search term in all the available\nservices from service catalog.";
  cmd->example = FillName(Examples(ServiceExample("%[1]s")), full_name);
  cmd->args = ExactArgs(1);
  return cmd;
}

// Only groups the two searches: it passes each one its full path, which that command puts into its
// own example.
std::unique_ptr<Command> NewCmdCatalogSearch(const std::string& name,
                                             const std::string& full_name) {
  auto cmd = std::make_unique<Command>(name);
  cmd->short_help = "Search available component & service types.";
  cmd->long_help =
      "Search available component & service types..\n\nThis searches for a partial match for "
      "the given search term in all the available\ncomponents & services.";
  cmd->example = SearchExample(full_name);
  cmd->AddCommand(
      NewCmdCatalogSearchComponent("component", cmdutil::GetFullName(full_name, "component")));
  cmd->AddCommand(
      NewCmdCatalogSearchService("service", cmdutil::GetFullName(full_name, "service")));
  return cmd;
}

}  // namespace zevo::cli::catalog::search
