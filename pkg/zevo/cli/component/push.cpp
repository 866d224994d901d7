#include "pkg/zevo/cli/component/push.h"

#include <any>
#include <filesystem>

#include <fmt/format.h>

#include "lib/base/strings.h"
#include "pkg/devfile/adapters/adapters.h"
#include "pkg/devfile/adapters/kubernetes/adapter.h"
#include "pkg/devfile/devfile.h"
#include "pkg/experimental/experimental.h"
#include "pkg/kclient/kclient.h"
#include "pkg/log/log.h"
#include "pkg/pushtarget/pushtarget.h"
#include "pkg/util/util.h"
#include "pkg/zevo/cli/component/component.h"
#include "pkg/zevo/cli/project/flags.h"
#include "pkg/zevo/util/cmdutil.h"
#include "pkg/zevo/util/completion/completion.h"

namespace zevo::cli::component {
namespace {

constexpr std::string_view kPushExample = R"(# Push source code to the current component
%[1]s

# Push data to the current component from the original source.
%[1]s

# Push source code in ~/mycode to component called my-component
%[1]s my-component --context ~/mycode)";

}  // namespace

std::shared_ptr<PushOptions> NewPushOptions() { return std::make_shared<PushOptions>(); }

std::string PushOptions::ResolvedDevfilePath() const {
  // The devfile belongs to the component directory: a relative --devfile is
  // read there, so that --context names every file the push uses.
  if (componentContext.empty() || std::filesystem::path(DevfilePath).is_absolute()) {
    return DevfilePath;
  }
  return (std::filesystem::path(componentContext) / DevfilePath).lexically_normal().string();
}

bool PushOptions::IsDevfileRoad() const {
  return experimental::IsExperimentalModeEnabled() && util::CheckPathExists(ResolvedDevfilePath());
}

Status PushOptions::Complete(const std::string&, Command& cmd, const Args&) {
  devfileRoad = IsDevfileRoad();
  if (devfileRoad) {
    if (auto s = InitEnvInfoFromContext(); !s) {
      return WrapFail(s.error(), "unable to retrieve configuration information");
    }
    Context = genericclioptions::OrExit(genericclioptions::TryNewDevfileContext(cmd));
    // An explicit --namespace wins; otherwise the namespace the Context
    // resolved (--project, the environment file, the kubeconfig).
    if (!pushtarget::IsPushTargetDocker() && namespace_.empty()) {
      namespace_ = Context->KClient->Namespace;
    }
    return {};
  }

  Context = genericclioptions::OrExit(
      genericclioptions::TryNewContext(cmd, {.create_app_if_needed = true}));
  if (auto s = SetSourceInfo(); !s) {
    return WrapFail(s.error(), "unable to set source information");
  }
  genericclioptions::ApplyIgnore(ignores, sourcePath);
  ResolveSrcAndConfigFlags();
  return ResolveProject(Context->LocalConfigInfo->GetProject());
}

Status PushOptions::Validate() {
  if (devfileRoad) return {};
  log::Info("Validation");
  return validateComponentCreate(/*refuse_source_only_for_new=*/true);
}

Status PushOptions::Run() {
  if (devfileRoad) return DevfilePush();
  return Push();
}

Status PushOptions::DevfilePush() {
  auto devObj = devfile::Parse(ResolvedDevfilePath());
  if (!devObj) return std::unexpected(devObj.error());

  // The component, its environment file and its source all come from the
  // component directory (--context, else the working directory).
  if (!EnvSpecificInfo) {
    if (auto s = InitEnvInfoFromContext(); !s) {
      return WrapFail(s.error(), "unable to get component name");
    }
  }
  const std::string componentName = EnvSpecificInfo->GetName();

  auto abs = util::GetAbsPath(componentContext.empty() ? "." : componentContext);
  if (!abs) return WrapFail(abs.error(), "unable to get source path");
  sourcePath = *abs;
  genericclioptions::ApplyIgnore(ignores, sourcePath);

  std::any platformContext;
  if (!pushtarget::IsPushTargetDocker()) {
    platformContext = devfile::adapters::kubernetes::KubernetesContext{namespace_};
  }
  auto adapter = devfile::adapters::NewPlatformAdapter(componentName, *devObj, platformContext);
  if (!adapter) return std::unexpected(adapter.error());

  devfile::adapters::common::PushParameters params;
  params.Path = sourcePath;
  params.IgnoredFiles = ignores;
  params.ForceBuild = forceBuild;
  params.Show = show;
  params.DevfileBuildCmd = AsciiLower(devfileBuildCommand);
  params.DevfileRunCmd = AsciiLower(devfileRunCommand);
  params.EnvSpecificInfo = std::make_shared<const envinfo::EnvSpecificInfo>(*EnvSpecificInfo);

  if (auto pushed = (*adapter)->Push(params); !pushed) {
    log::Errorf("Failed to start component with name {}.\nError: {}", componentName,
                pushed.error().What());
    cmdutil::Exit(1);
  }
  log::Infof("\nPushing devfile component {}", componentName);
  log::Success("Changes successfully pushed to component");
  return {};
}

std::unique_ptr<Command> NewCmdPush(const std::string& name, const std::string& full_name) {
  auto po = NewPushOptions();
  auto cmd = genericclioptions::NewLeafCommand(name, po);
  cmd->use = fmt::format("{} [component name]", name);
  cmd->short_help = "Push source code to a component";
  cmd->long_help = "Push source code to a component.";
  cmd->example = FillName(Examples(kPushExample), full_name);
  cmd->args = MaximumNArgs(1);
  cmd->annotations["command"] = "component";
  cmd->SetUsageTemplate(cmdutil::CmdUsageTemplate);

  FlagSet& flags = cmd->Flags();
  genericclioptions::AddContextFlag(*cmd, &po->componentContext);
  flags.BoolVar(&po->show, "show-log", false, "If enabled, logs will be shown when built");
  flags.StringSliceVar(&po->ignores, "ignore", {},
                       "Files or folders to be ignored via glob expressions.");
  flags.BoolVar(&po->pushConfig, "config", false,
                "Use config flag to only apply config on to cluster");
  flags.BoolVar(&po->pushSource, "source", false,
                "Use source flag to only push latest source on to cluster");
  flags.BoolVarP(&po->forceBuild, "force-build", "f", false,
                 "Use force-build flag to force building the component");
  // The devfile flags exist in experimental mode only.
  if (experimental::IsExperimentalModeEnabledForCommandTree()) {
    flags.StringVar(&po->DevfilePath, "devfile", "./devfile.yaml", "Path to a devfile.yaml");
    flags.StringVar(&po->namespace_, "namespace", "", "Namespace to push the component to");
    flags.StringVar(&po->devfileBuildCommand, "build-command", "",
                    "Devfile Build Command to execute");
    flags.StringVar(&po->devfileRunCommand, "run-command", "", "Devfile Run Command to execute");
  }
  project::AddProjectFlag(*cmd);

  completion::RegisterCommandHandler(*cmd, completion::ComponentNameCompletionHandler);
  completion::RegisterCommandFlagHandler(*cmd, "context", completion::FileCompletionHandler);
  return cmd;
}

}  // namespace zevo::cli::component
