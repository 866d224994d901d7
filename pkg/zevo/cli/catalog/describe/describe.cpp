/*
 * Looks up one service class with its plans and prints them as a borderless, left-aligned table.
 * Complete builds the context and takes the service name, Validate fetches the class and plans
 * into the options object, and Run renders and writes them. The three must run in that order,
 * since each reads fields that the one before it filled. Rendering is kept apart from output: it
 * returns text or an error and writes nothing itself.
 */
#include "pkg/zevo/cli/catalog/describe/describe.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lib/base/terminal_text.h"
#include "lib/term/boxtable.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/log/log.h"
#include "pkg/zevo/util/cmdutil.h"

namespace zevo::cli::catalog::describe {
namespace {

using genericclioptions::OrExit;
using genericclioptions::TryNewContext;

// Callers here pass the placeholder "%[1]s" instead of a path; FillName puts the real command path
// in after Examples has processed the text.
std::string ServiceExample(const std::string& full_name) {
  return "# Describe a service\n" + full_name + " mysql-persistent";
}

}  // namespace

std::string DescribeExample(const std::string& full_name) {
  return FillName(Examples(ServiceExample("%[1]s")), cmdutil::GetFullName(full_name, "service"));
}

namespace {
// The service broker's text, escaped and cut before the table measures it.
std::string Shown(const std::string& text) { return EscapeTerminalText(text); }
}  // namespace

Result<std::string> RenderServiceDescription(const service::ServiceClass& service,
                                             const std::vector<service::ServicePlan>& plans,
                                             const std::string& service_name) {
  // Checked before the table is built, so a class without plans gives an error and Run writes no
  // partial description.
  if (plans.empty()) return Failf("no plans found for service {}", service_name);
  term::BoxTable table;
  table.SetBorder(false);
  table.SetAlignment(term::BoxTable::Align::kLeft);
  table.Append({"Name", Shown(service.Name)});
  table.Append({"Bindable", service.Bindable ? "true" : "false"});
  table.Append({"Operated by the broker", Shown(service.ServiceBrokerName)});
  table.Append({"Short Description", Shown(service.ShortDescription)});
  table.Append({"Long Description", Shown(service.LongDescription)});
  table.Append({"Versions Available", fmt::to_string(fmt::join(service.VersionsAvailable, ","))});
  table.Append({"Tags", fmt::to_string(fmt::join(service.Tags, ","))});
  table.Append({""});
  table.Append({"PLANS"});
  const std::vector<std::string> hyphens = {std::string(17, '-'), std::string(17, '-')};
  for (const auto& plan : plans) {
    std::vector<std::string> without_default, with_default, optional;
    for (const auto& p : plan.Parameters) {
      // Each parameter lands in exactly one group, and Required is tested first. A required "size"
      // with default "10" is shown as "size (default: '10')", a required one with an empty default
      // goes by its bare name, and an optional one is listed by name even if it has a default.
      if (!p.Required) {
        optional.push_back(p.Name);
      } else if (p.Default.empty()) {
        without_default.push_back(p.Name);
      } else {
        with_default.push_back(fmt::format("{} (default: '{}')", p.Name, p.Default));
      }
    }
    table.Append({std::string(23, '*'), std::string(53, '*')});
    table.Append({"Name", Shown(plan.Name)});
    table.Append(hyphens);
    table.Append({"Display Name", Shown(plan.DisplayName)});
    table.Append(hyphens);
    table.Append({"Short Description", Shown(plan.Description)});
    table.Append(hyphens);
    table.Append({"Required Params without a default value",
                  fmt::to_string(fmt::join(without_default, ", "))});
    table.Append(hyphens);
    table.Append(
        {"Required Params with a default value", fmt::to_string(fmt::join(with_default, ", "))});
    table.Append(hyphens);
    table.Append({"Optional Params", fmt::to_string(fmt::join(optional, ", "))});
    table.Append({"", ""});
  }
  return table.Render();
}

Status DescribeServiceOptions::Complete(const std::string&, Command& cmd, const Args& args) {
  // The context is created with ignore_missing_configuration set, unlike the list and search
  // commands, which pass default options.
  context = OrExit(TryNewContext(cmd, {.ignore_missing_configuration = true}));
  // at(0) relies on the ExactArgs(1) set on the command; with no argument it would throw.
  serviceName = args.at(0);
  return {};
}

// The lookup happens here and not in Complete, so a failed one is returned as a validation error
// and Run is left with rendering. The results are moved out of the found pair, which is not used
// again.
Status DescribeServiceOptions::Validate() {
  auto found = service::GetServiceClassAndPlans(*context->Client, serviceName);
  if (!found) return std::unexpected(found.error());
  service = std::move(found->first);
  plans = std::move(found->second);
  return {};
}

Status DescribeServiceOptions::Run() {
  auto text = RenderServiceDescription(service, plans, serviceName);
  if (!text) return std::unexpected(text.error());
  cmdutil::WriteOut(*text);
  return {};
}

std::unique_ptr<Command> NewCmdCatalogDescribeService(const std::string& name,
                                                      const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<DescribeServiceOptions>(name);
  cmd->short_help = "Describe a service";
  cmd->long_help =
      "Describe a service type.\n\nThis describes the service and the associated plans.";
  cmd->example = FillName(Examples(ServiceExample("%[1]s")), full_name);
  cmd->args = ExactArgs(1);
  return cmd;
}

// The example is built from this group's own path; DescribeExample appends "service" itself, so
// the caller must not pass the subcommand's path.
std::unique_ptr<Command> NewCmdCatalogDescribe(const std::string& name,
                                               const std::string& full_name) {
  auto cmd = std::make_unique<Command>(name);
  cmd->short_help = "Describe catalog item";
  cmd->long_help = "Describe the given catalog item from Halvoreen";
  cmd->example = DescribeExample(full_name);
  cmd->args = ExactArgs(1);
  cmd->AddCommand(
      NewCmdCatalogDescribeService("service", cmdutil::GetFullName(full_name, "service")));
  return cmd;
}

}  // namespace zevo::cli::catalog::describe
