#include "pkg/zevo/cli/project/project.h"

#include <fmt/format.h>

#include "lib/term/tabwriter.h"
#include "pkg/application/application.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/log/log.h"
#include "pkg/machineoutput/machineoutput.h"
#include "pkg/project/project.h"
#include "pkg/zevo/cli/project/delete_summary.h"
#include "pkg/zevo/util/cmdutil.h"
#include "pkg/zevo/util/completion/completion.h"

namespace zevo::cli::project {
namespace {

namespace domain = ::zevo::project;
using genericclioptions::OrExit;
using genericclioptions::TryNewContext;

std::string CreateExample(const std::string& full_name) {
  return "# Create a new project\n" + full_name + " myproject";
}
std::string DeleteExample(const std::string& full_name) {
  return "# Delete a project\n" + full_name + " myproject";
}
std::string GetExample(const std::string& full_name) {
  return "# Get the active project\n" + full_name;
}
std::string ListExample(const std::string& full_name) {
  return "# List all the projects\n" + full_name;
}
std::string SetExample(const std::string& full_name) {
  return "# Set the active project\n" + full_name + " myproject";
}

std::unique_ptr<genericclioptions::Context> NewContext(Command& cmd) {
  return OrExit(TryNewContext(cmd, {}));
}

// The namespace the kubeconfig's current context names, "" when it names none
// (or the kubeconfig cannot be read: nothing is then worth keeping).
std::string KubeconfigProject(const hvclient::Client& client) {
  auto raw = client.KubeConfig.RawConfig();
  if (!raw) return "";
  auto context = raw->contexts.find(raw->current_context);
  if (context == raw->contexts.end()) return "";
  return context->second.namespace_;
}

// After `deleted` is gone, the project the kubeconfig is left on: `before`
// (its project when the command started) when that still exists, none when
// it named none, else the first project the user can still see, else none.
// Writes the kubeconfig.
Result<std::string> LeaveOnExistingProject(hvclient::Client& client, const std::string& deleted,
                                           const std::string& before) {
  std::string target;
  if (!before.empty() && before != deleted) {
    auto exists = domain::Exists(client, before);
    if (!exists) return std::unexpected(exists.error());
    if (*exists) target = before;
  }
  if (target.empty() && !before.empty()) {
    auto projects = domain::List(client);
    if (!projects) return std::unexpected(projects.error());
    for (const auto& p : projects->Items) {
      if (p.ObjectMeta.Name != deleted) {
        target = p.ObjectMeta.Name;
        break;
      }
    }
  }
  if (auto st = domain::SetCurrent(client, target); !st) return std::unexpected(st.error());
  return target;
}

void SayCurrentProject(const std::string& target, const std::string& before) {
  if (target.empty()) {
    log::Info(
        "No project is set now. You can create a project using `zevo project create "
        "<project_name>`");
  } else if (target == before) {
    log::Infof("The current project is: {}", target);
  } else {
    log::Infof("Switched to project : {}", target);
  }
}

}  // namespace

// ---- create ----

Status ProjectCreateOptions::Complete(const std::string&, Command& cmd, const Args& args) {
  projectName = args.at(0);
  context = NewContext(cmd);
  return {};
}

Status ProjectCreateOptions::Run() {
  const std::string success = fmt::format("Project '{}' is ready for use", projectName);
  log::StatusGuard spinner(wait ? log::Spinner("Waiting for project to come up") : nullptr);
  if (auto st = domain::Create(*context->Client, projectName, wait); !st) return st;
  spinner.End(true);
  log::Successf("{}", success);
  if (auto st = domain::SetCurrent(*context->Client, projectName); !st) return st;
  if (log::IsJSON()) {
    domain::MachineReadableSuccessOutput(projectName, success);
  } else {
    log::Successf("New project created and now using project: {}", projectName);
  }
  return {};
}

std::unique_ptr<Command> NewCmdProjectCreate(const std::string& name,
                                             const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<ProjectCreateOptions>(name);
  cmd->short_help = "Create a new project";
  cmd->example = Examples(CreateExample(full_name));
  cmd->args = ExactArgs(1);
  cmd->annotations["machineoutput"] = "json";
  cmd->Flags().BoolVarP(&o->wait, "wait", "w", false, "Wait until the project is ready");
  return cmd;
}

// ---- set ----

Status ProjectSetOptions::Complete(const std::string&, Command& cmd, const Args& args) {
  context = NewContext(cmd);
  projectName = args.at(0);
  return {};
}

Status ProjectSetOptions::Validate() {
  auto exists = domain::Exists(*context->Client, projectName);
  if (!exists || !*exists) return Fail("The project " + projectName + " does not exist");
  return {};
}

Status ProjectSetOptions::Run() {
  const std::string current = context->Project;
  if (auto st = domain::SetCurrent(*context->Client, projectName); !st) return st;
  if (projectShortFlag) {
    cmdutil::WriteOut(projectName);
  } else if (projectName == current) {
    log::Infof("Already on project : {}", projectName);
  } else {
    log::Infof("Switched to project : {}", projectName);
  }
  return {};
}

std::unique_ptr<Command> NewCmdProjectSet(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<ProjectSetOptions>(name);
  cmd->short_help = "Set the current active project";
  cmd->long_help = "Set the active project";
  cmd->example = Examples(SetExample(full_name));
  cmd->args = ExactArgs(1);
  cmd->Flags().BoolVarP(&o->projectShortFlag, "short", "q", false,
                        "If true, display only the project name");
  return cmd;
}

// ---- get ----

Status ProjectGetOptions::Complete(const std::string&, Command& cmd, const Args&) {
  context = NewContext(cmd);
  return {};
}

Status ProjectGetOptions::Run() {
  if (projectShortFlag) {
    cmdutil::WriteOut(context->Project);
  } else {
    log::Infof("The current project is: {}", context->Project);
  }
  return {};
}

std::unique_ptr<Command> NewCmdProjectGet(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<ProjectGetOptions>(name);
  cmd->short_help = "Get the active project";
  cmd->example = Examples(GetExample(full_name));
  cmd->args = NoArgs();
  cmd->Flags().BoolVarP(&o->projectShortFlag, "short", "q", false,
                        "If true, display only the project name");
  return cmd;
}

// ---- list ----

Status ProjectListOptions::Complete(const std::string&, Command& cmd, const Args&) {
  context = NewContext(cmd);
  return {};
}

Status ProjectListOptions::Run() {
  auto projects = domain::List(*context->Client);
  if (!projects) return std::unexpected(projects.error());
  if (log::IsJSON()) {
    machineoutput::OutputSuccess(domain::ToJson(*projects));
    return {};
  }
  if (projects->Items.empty()) {
    return Fail(
        "You are not a member of any projects. You can request a project to be created using the "
        "`zevo project create <project_name>` command");
  }
  auto w = cmdutil::StdoutTable();
  w.Write("ACTIVE \t NAME\n");
  for (const auto& p : projects->Items) {
    w.Write(std::string(p.Active ? "*" : " ") + " \t " + p.ObjectMeta.Name + "\n");
  }
  w.Flush();
  return {};
}

std::unique_ptr<Command> NewCmdProjectList(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<ProjectListOptions>(name);
  cmd->short_help = "List all the projects";
  cmd->example = Examples(ListExample(full_name));
  cmd->args = NoArgs();
  cmd->annotations["machineoutput"] = "json";
  return cmd;
}

// ---- delete ----

Status ProjectDeleteOptions::Complete(const std::string&, Command& cmd, const Args& args) {
  projectName = args.at(0);
  context = NewContext(cmd);
  return {};
}

Status ProjectDeleteOptions::Validate() {
  // Nobody can answer the question in machine-readable mode, and deleting a
  // project unasked is not what a missing --force means.
  if (log::IsJSON() && !projectForceDeleteFlag) {
    return Fail(fmt::format(
        "deleting a project in machine readable output mode needs the --force flag: use `zevo "
        "project delete {} -f -o json` to delete it without prompting",
        projectName));
  }
  auto exists = domain::Exists(*context->Client, projectName);
  if (!exists || !*exists) {
    return Fail("The project " + projectName +
                " does not exist. Please check the list of projects using `zevo project list`");
  }
  return {};
}

Status ProjectDeleteOptions::Run() {
  hvclient::Client& client = *context->Client;
  const std::string before = KubeconfigProject(client);
  // The summary lists what the named project holds. Only the client points
  // at it: the kubeconfig changes once the user has confirmed.
  client.Namespace = projectName;
  if (auto st = printDeleteProjectInfo(client, projectName); !st) return st;
  if (!log::IsJSON() && !projectForceDeleteFlag &&
      !log::Proceed(fmt::format("Are you sure you want to delete project {}", projectName))) {
    return Fail("Aborting deletion of project: " + projectName);
  }
  // A deletion that fails half-way leaves the named project current, so that
  // the user sees what is left of it.
  if (auto st = domain::SetCurrent(client, projectName); !st) return st;
  const std::string success = "Deleted project : " + projectName;
  if (auto st = domain::Delete(client, projectName); !st) return st;
  auto target = LeaveOnExistingProject(client, projectName, before);
  if (!target) return std::unexpected(target.error());
  if (log::IsJSON()) {
    domain::MachineReadableSuccessOutput(projectName, success);
  } else {
    log::Success(success);
    SayCurrentProject(*target, before);
  }
  return {};
}

std::unique_ptr<Command> NewCmdProjectDelete(const std::string& name,
                                             const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<ProjectDeleteOptions>(name);
  cmd->short_help = "Delete a project";
  cmd->long_help = "Delete a project and all resources deployed in the project being deleted";
  cmd->example = Examples(DeleteExample(full_name));
  cmd->args = ExactArgs(1);
  cmd->annotations["machineoutput"] = "json";
  cmd->Flags().BoolVarP(&o->projectForceDeleteFlag, "force", "f", false,
                        "Delete project without prompting");
  return cmd;
}

// ---- the deletion summary ----

Status printDeleteProjectInfo(hvclient::Client& client, const std::string& projectName) {
  auto apps = ::zevo::application::ListInProject(&client);
  if (!apps) return WrapFail(apps.error(), "failed to get application list");
  if (apps->empty()) return {};
  log::Info("This project contains the following applications, which will be deleted");
  const DeleteSummaryHeadings headings{
      .storage = "This component has following storages which will be deleted with the component",
      .services = "This application has following service that will be deleted",
  };
  for (const std::string& app : *apps) {
    log::Info("Application", app);
    if (auto st = PrintApplicationDeleteInfo(client, app, projectName, headings); !st) return st;
  }
  return {};
}

// ---- group ----

std::unique_ptr<Command> NewCmdProject(const std::string& name, const std::string& full_name) {
  const std::string create_name = cmdutil::GetFullName(full_name, "create");
  const std::string set_name = cmdutil::GetFullName(full_name, "set");
  const std::string list_name = cmdutil::GetFullName(full_name, "list");
  const std::string delete_name = cmdutil::GetFullName(full_name, "delete");
  const std::string get_name = cmdutil::GetFullName(full_name, "get");

  auto create = NewCmdProjectCreate("create", create_name);
  auto set = NewCmdProjectSet("set", set_name);
  auto list = NewCmdProjectList("list", list_name);
  auto del = NewCmdProjectDelete("delete", delete_name);
  auto get = NewCmdProjectGet("get", get_name);
  completion::RegisterCommandHandler(*set, completion::ProjectNameCompletionHandler);
  completion::RegisterCommandHandler(*del, completion::ProjectNameCompletionHandler);

  auto cmd = std::make_unique<Command>(name + " [options]");
  cmd->short_help = "Perform project operations";
  cmd->long_help = "Perform project operations";
  cmd->example = Examples(SetExample(set_name) + "\n\n" + CreateExample(create_name) + "\n\n" +
                          ListExample(list_name) + "\n\n" + DeleteExample(delete_name) + "\n\n" +
                          GetExample(get_name));
  cmd->annotations["command"] = "main";
  cmd->SetUsageTemplate(cmdutil::CmdUsageTemplate);
  cmd->AddCommand(std::move(create));
  cmd->AddCommand(std::move(set));
  cmd->AddCommand(std::move(list));
  cmd->AddCommand(std::move(del));
  cmd->AddCommand(std::move(get));
  return cmd;
}

}  // namespace zevo::cli::project
