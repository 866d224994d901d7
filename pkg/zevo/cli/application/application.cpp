/*
 * Builds the delete, describe and list commands for applications, plus the parent command that
 * groups them. Each of the three pairs a command with an options object that holds its state
 * between steps: Complete creates the context and, for delete and describe, settles the
 * application name; Validate checks them; Run does the work through the context's client. The
 * order matters, because Validate and Run dereference the `context` pointer that Complete sets.
 * Describe and list can answer as JSON or as text, and they choose between the two at run time.
 */
#include "pkg/zevo/cli/application/application.h"

#include <fmt/format.h>

#include "lib/term/tabwriter.h"
#include "pkg/application/application.h"
#include "pkg/component/component.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/log/log.h"
#include "pkg/machineoutput/machineoutput.h"
#include "pkg/service/service.h"
#include "pkg/zevo/cli/project/delete_summary.h"
#include "pkg/zevo/cli/project/flags.h"
#include "pkg/zevo/util/cmdutil.h"
#include "pkg/zevo/util/completion/completion.h"
#include "pkg/zevo/util/component_info.h"

namespace zevo::cli::application {
namespace {

namespace app = ::zevo::application;
using genericclioptions::OrExit;
using genericclioptions::TryNewContext;

// Separator shared by the describe output: it closes the header, each component and each service.
constexpr std::string_view kRule = "--------------------------------------";

// Takes the full command name because the text is used twice, in the command's own help and in the
// parent's combined examples. With "x app delete" the second line reads "x app delete myapp".
std::string DeleteExample(const std::string& full_name) {
  return "# Delete the application\n" + full_name + " myapp";
}
std::string DescribeExample(const std::string& full_name) {
  return "# Describe 'webapp' application\n" + full_name + " webapp";
}
std::string ListExample(const std::string& full_name) {
  return "# List all applications in the current project\n" + full_name +
         "\n\n# List all applications in the specified project\n" + full_name +
         " --project myproject";
}

// The check every Validate of this group starts with.
Status CheckContext(const genericclioptions::Context& ctx, const std::string* app_name) {
  // A null `app_name` means the command needs no application, so only the project is checked; an
  // empty string means one is needed but none was found.
  if (ctx.Project.empty() || (app_name != nullptr && app_name->empty())) {
    return std::unexpected(cmdutil::ThrowContextError());
  }
  return {};
}

std::unique_ptr<genericclioptions::Context> NewContext(Command& cmd) {
  return OrExit(TryNewContext(cmd, {}));
}

}  // namespace

// ---- the deletion summary ----

Status printDeleteAppInfo(hvclient::Client& client, const std::string& appName,
                          const std::string& projectName) {
  return project::PrintApplicationDeleteInfo(
      client, appName, projectName,
      {.storage = "The component has following storages which will be deleted with the component",
       .services = "This application has following service(s) that will be deleted"});
}

// ---- delete ----

Status DeleteOptions::Complete(const std::string&, Command& cmd, const Args& args) {
  context = NewContext(cmd);
  appName = context->Application;
  // An explicit argument wins over the application from the context. With "web" in the context and
  // `myapp` as argument, `appName` becomes "myapp" while `context->Application` still says "web",
  // so later steps must read `appName`.
  if (args.size() == 1) appName = args[0];
  return {};
}

Status DeleteOptions::Validate() {
  if (auto st = CheckContext(*context, &appName); !st) return st;
  auto exists = app::Exists(appName, context->Client.get());
  // `!exists` has to be tested first, since the result holds no value to dereference when the
  // lookup failed. A failed lookup and an absent application both end with this message; the
  // lookup's own error text isn't passed on.
  if (!exists || !*exists) return Fail(appName + " app does not exists");
  return {};
}

Status DeleteOptions::Run() {
  hvclient::Client& client = *context->Client;
  // The summary comes before the question so that the user sees what will go, and it is printed
  // with `force` too. If it can't be produced, the command ends here with nothing deleted.
  if (auto st = printDeleteAppInfo(client, appName, context->Project); !st) return st;
  // `force` short-circuits the condition, so the prompt isn't shown at all. Declining counts as a
  // normal outcome: the command returns success, not an error.
  if (!force && !log::Proceed(fmt::format("Are you sure you want to delete the application: {} "
                                          "from project: {}",
                                          appName, context->Project))) {
    log::Infof("Aborting deletion of application: {}", appName);
    return {};
  }
  if (auto st = app::Delete(client, appName); !st) return st;
  log::Infof("Deleted application: {} from project: {}", appName, context->Project);
  return {};
}

std::unique_ptr<Command> NewCmdDelete(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<DeleteOptions>(name);
  cmd->short_help = "Delete the given application";
  cmd->example = Examples(DeleteExample(full_name));
  cmd->args = MaximumNArgs(1);
  // The flag is bound to the field of the options object, which is where Run reads it.
  cmd->Flags().BoolVarP(&o->force, "force", "f", false, "Delete application without prompting");
  project::AddProjectFlag(*cmd);
  completion::RegisterCommandHandler(*cmd, completion::AppCompletionHandler);
  return cmd;
}

// ---- describe ----

Status DescribeOptions::Complete(const std::string&, Command& cmd, const Args& args) {
  context = NewContext(cmd);
  appName = context->Application;
  if (args.size() == 1) appName = args[0];
  return {};
}

// Checks only that the names are set, not that the application exists as delete does; Run deals
// with a name that has nothing deployed.
Status DescribeOptions::Validate() { return CheckContext(*context, &appName); }

Status DescribeOptions::Run() {
  hvclient::Client& client = *context->Client;
  const std::string& project = context->Project;
  // Returns before any of the text below is written, so the two formats never mix.
  if (log::IsJSON()) {
    auto described = app::GetMachineReadableFormat(client, appName, project);
    if (!described) return std::unexpected(described.error());
    machineoutput::OutputSuccess(described->ToJson());
    return {};
  }
  auto components = ::zevo::component::List(&client, appName, nullptr);
  if (!components) return std::unexpected(components.error());
  std::vector<::zevo::service::Service> services;
  if (auto listed = ::zevo::service::ListWithDetailedStatus(client, appName)) {
    // `services` stays empty when this branch isn't taken, and a missing service catalog is
    // tolerated that way: the components are still described with a count of 0 services. Any other
    // listing error ends the command.
    services = std::move(listed->Items);
  } else if (!::zevo::service::IsServiceCatalogMissing(listed.error())) {
    return std::unexpected(listed.error());
  }
  // Both lists must be empty; an application with only services still gets the full output.
  if (components->Items.empty() && services.empty()) {
    cmdutil::WriteOut(
        fmt::format("Application {} has no components or services deployed.", appName));
    return {};
  }
  cmdutil::WriteOut(fmt::format("Application Name: {} has {} component(s) and {} service(s):\n{}\n",
                                appName, components->Items.size(), services.size(), kRule));
  for (const auto& listed : components->Items) {
    const std::string& name = listed.ObjectMeta.Name;
    // The listing supplies just the name here; the details are fetched again per component. The
    // header is already printed by now, and the dereference below relies on the next call not
    // coming back after a failed fetch.
    auto described = ::zevo::component::GetComponent(client, name, appName, project);
    cmdutil::LogErrorAndExit(described);
    cmdutil::PrintComponentInfo(client, name, *described, appName, project);
    cmdutil::WriteOut(fmt::format("{}\n", kRule));
  }
  for (const auto& svc : services) {
    cmdutil::WriteOut(fmt::format("Service Name: {}\nType: {}\nStatus: {}\n{}\n",
                                  svc.ObjectMeta.Name, svc.Spec.Type, svc.Status.Status, kRule));
  }
  return {};
}

std::unique_ptr<Command> NewCmdDescribe(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<DescribeOptions>(name);
  cmd->use = name + " [application_name]";
  cmd->short_help = "Describe the given application";
  cmd->example = Examples(DescribeExample(full_name));
  cmd->args = MaximumNArgs(1);
  // Set on the commands whose Run has a JSON branch, describe and list; delete has none.
  cmd->annotations["machineoutput"] = "json";
  project::AddProjectFlag(*cmd);
  completion::RegisterCommandHandler(*cmd, completion::AppCompletionHandler);
  return cmd;
}

// ---- list ----

Status ListOptions::Complete(const std::string&, Command& cmd, const Args&) {
  context = NewContext(cmd);
  return {};
}

// Null because listing covers the whole project and needs no application name.
Status ListOptions::Validate() { return CheckContext(*context, nullptr); }

Status ListOptions::Run() {
  hvclient::Client& client = *context->Client;
  const std::string& project = context->Project;
  auto names = app::ListInProject(&client);
  if (!names) return Fail("unable to get list of applications: " + names.error().What());
  if (log::IsJSON()) {
    std::vector<app::App> apps;
    // Everything is collected before anything is output, so an error on one application returns
    // without a partial list.
    for (const std::string& n : *names) {
      auto described = app::GetMachineReadableFormat(client, n, project);
      if (!described) return std::unexpected(described.error());
      apps.push_back(std::move(*described));
    }
    machineoutput::OutputSuccess(app::GetMachineReadableFormatForList(std::move(apps)).ToJson());
    return {};
  }
  // Reached for text output only: in JSON mode an empty project still yields a list document,
  // built from an empty vector.
  if (names->empty()) {
    log::Infof("There are no applications deployed in the project '{}'", project);
    return {};
  }
  log::Infof("The project '{}' has the following applications:", project);
  auto w = cmdutil::StdoutTable();
  w.Write("NAME\n");
  for (const std::string& n : *names) w.Write(n + "\n");
  w.Flush();
  return {};
}

std::unique_ptr<Command> NewCmdList(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<ListOptions>(name);
  cmd->short_help = "List all applications in the current project";
  cmd->example = Examples(ListExample(full_name));
  cmd->args = NoArgs();
  cmd->annotations["machineoutput"] = "json";
  project::AddProjectFlag(*cmd);
  return cmd;
}

// ---- group ----

std::unique_ptr<Command> NewCmdApplication(const std::string& name, const std::string& full_name) {
  // Each full name goes both to its sub-command and to the combined example below, which keeps the
  // two help texts the same.
  const std::string delete_name = cmdutil::GetFullName(full_name, "delete");
  const std::string describe_name = cmdutil::GetFullName(full_name, "describe");
  const std::string list_name = cmdutil::GetFullName(full_name, "list");

  auto cmd = std::make_unique<Command>(name);
  cmd->short_help = "Perform application operations";
  cmd->long_help = "Performs application operations related to your Halvoreen project.";
  cmd->example = Examples(DeleteExample(delete_name) + "\n\n" + DescribeExample(describe_name) +
                          "\n\n" + ListExample(list_name));
  cmd->aliases = {"application"};
  cmd->annotations["command"] = "main";
  cmd->SetUsageTemplate(cmdutil::CmdUsageTemplate);
  cmd->AddCommand(NewCmdDelete("delete", delete_name));
  cmd->AddCommand(NewCmdDescribe("describe", describe_name));
  cmd->AddCommand(NewCmdList("list", list_name));
  return cmd;
}

}  // namespace zevo::cli::application
