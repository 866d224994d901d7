#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/strings.h"
#include "lib/cli/command.h"
#include "lib/klog/klog.h"
#include "lib/term/tabwriter.h"
#include "pkg/application/application.h"
#include "pkg/component/component.h"
#include "pkg/log/log.h"
#include "pkg/machineoutput/machineoutput.h"
#include "pkg/util/util.h"
#include "pkg/zevo/cli/application/flags.h"
#include "pkg/zevo/cli/component/component.h"
#include "pkg/zevo/cli/project/flags.h"
#include "pkg/zevo/genericclioptions/runnable.h"
#include "pkg/zevo/util/cmdutil.h"
#include "pkg/zevo/util/completion/completion.h"

namespace zevo::cli::component {
namespace {

namespace domain = ::zevo::component;
using genericclioptions::OrExit;

// The list tables: the columns of every component, and the directory it was
// found in when the list comes from a walk of paths.
void PrintTable(const domain::ComponentList& list, bool with_context) {
  term::TabWriter w(
      [](std::string_view text) {
        std::FILE* out = log::GetStdout();
        std::fwrite(text.data(), 1, text.size(), out);
        std::fflush(out);
        return true;
      },
      5, 2, 3, ' ', term::TabWriter::kTabIndent);
  std::string header = "APP \t NAME \t PROJECT \t TYPE \t SOURCETYPE \t STATE";
  if (with_context) header += " \t CONTEXT";
  w.Write(header + "\n");
  for (const auto& c : list.Items) {
    std::string row = c.Spec.App + " \t " + c.ObjectMeta.Name + " \t " + c.ObjectMeta.Namespace +
                      " \t " + c.Spec.Type + " \t " + c.Spec.SourceType + " \t " + c.Status.State;
    if (with_context) row += " \t " + c.Status.Context;
    w.Write(row + "\n");
  }
  w.Flush();
}

class ListOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string&, Command& cmd, const Args&) override {
    kubeconfigExists_ = util::CheckKubeConfigExist();
    if (kubeconfigExists_) {
      klog::Infof(4, "New Context");
      Context = OrExit(genericclioptions::TryNewContext(cmd, {}));
    } else {
      klog::Infof(4, "New Config Context");
      Context = OrExit(genericclioptions::TryNewConfigContext(cmd));
    }
    return {};
  }

  Status Validate() override {
    std::string project;
    std::string application;
    if (kubeconfigExists_) {
      project = Context->Project;
      application = Context->Application;
    } else if (Context->LocalConfigInfo) {
      project = Context->LocalConfigInfo->GetProject();
      application = Context->LocalConfigInfo->GetApplication();
    }
    if (allAppsFlag || !pathFlag.empty() || (!project.empty() && !application.empty())) return {};
    return std::unexpected(cmdutil::ThrowContextError());
  }

  Status Run() override {
    hvclient::Client* client = Context->Client.get();
    const config::LocalConfigInfo* local =
        Context->LocalConfigInfo ? &*Context->LocalConfigInfo : nullptr;

    if (!pathFlag.empty()) {
      auto found = domain::ListIfPathGiven(client, SplitString(pathFlag, ':'));
      if (!found) return std::unexpected(found.error());
      if (log::IsJSON()) {
        machineoutput::OutputSuccess(found->ToJson());
      } else {
        PrintTable(*found, true);
      }
      return {};
    }

    domain::ComponentList list;
    if (allAppsFlag) {
      auto apps = ::zevo::application::ListInProject(client);
      if (!apps) return std::unexpected(apps.error());
      std::vector<domain::Component> items;
      if (apps->empty() && local != nullptr && local->ConfigFileExists()) {
        auto own = domain::List(client, local->GetApplication(), local);
        if (!own) return std::unexpected(own.error());
        items = std::move(own->Items);
      }
      for (const auto& app : *apps) {
        auto of_app = domain::List(client, app, local);
        if (!of_app) return std::unexpected(of_app.error());
        for (auto& c : of_app->Items) items.push_back(std::move(c));
      }
      list = domain::GetMachineReadableFormatForList(std::move(items));
    } else {
      auto of_app = domain::List(client, Context->Application, local);
      if (!of_app) return WrapFail(of_app.error(), "failed to fetch components list");
      list = std::move(*of_app);
    }

    if (klog::V(4)) klog::Infof(4, "the components are {}", list.ToJson().dump());
    if (log::IsJSON()) {
      machineoutput::OutputSuccess(list.ToJson());
      return {};
    }
    if (list.Items.empty()) {
      log::Error("There are no components deployed.");
      return {};
    }
    PrintTable(list, false);
    return {};
  }

  std::string pathFlag;
  bool allAppsFlag = false;
  std::string componentContext;
  std::unique_ptr<genericclioptions::Context> Context;

 private:
  bool kubeconfigExists_ = false;
};

}  // namespace

std::unique_ptr<Command> NewCmdList(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<ListOptions>(name);
  cmd->short_help = "List all components in the current application";
  cmd->long_help = "List all components in the current application.";
  cmd->example = Examples("# List all components in the application\n" + full_name);
  cmd->args = NoArgs();
  cmd->annotations["machineoutput"] = "json";
  cmd->annotations["command"] = "component";
  cmd->SetUsageTemplate(cmdutil::CmdUsageTemplate);
  cmd->Flags().StringVar(&o->pathFlag, "path", "",
                         "path of the directory to scan for zevo component directories");
  cmd->Flags().BoolVar(&o->allAppsFlag, "all-apps", false,
                       "list all components from all applications for the current set project");
  completion::RegisterCommandFlagHandler(*cmd, "path", completion::FileCompletionHandler);
  genericclioptions::AddContextFlag(*cmd, &o->componentContext);
  project::AddProjectFlag(*cmd);
  application::AddApplicationFlag(*cmd);
  return cmd;
}

}  // namespace zevo::cli::component
