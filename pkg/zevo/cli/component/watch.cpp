// `watch`: pushes the component again whenever its source changes.
#include <csignal>
#include <filesystem>
#include <memory>

#include "lib/interrupt/interrupt.h"
#include "lib/klog/klog.h"
#include "pkg/component/component.h"
#include "pkg/component/push.h"
#include "pkg/devfile/adapters/adapters.h"
#include "pkg/devfile/adapters/kubernetes/adapter.h"
#include "pkg/devfile/devfile.h"
#include "pkg/envinfo/envinfo.h"
#include "pkg/experimental/experimental.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/kclient/kclient.h"
#include "pkg/pushtarget/pushtarget.h"
#include "pkg/util/filepath.h"
#include "pkg/util/ignore.h"
#include "pkg/util/util.h"
#include "pkg/watch/watch.h"
#include "pkg/zevo/cli/application/flags.h"
#include "pkg/zevo/cli/component/component.h"
#include "pkg/zevo/cli/project/flags.h"
#include "pkg/zevo/genericclioptions/runnable.h"
#include "pkg/zevo/util/cmdutil.h"
#include "pkg/zevo/util/completion/completion.h"

namespace zevo::cli::component {
namespace {

namespace adapters = devfile::adapters;

class WatchOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  std::vector<std::string> ignores;
  int delay = 1;
  bool show = false;
  config::SrcType sourceType;
  std::string sourcePath;
  std::string componentContext;
  std::string componentName;
  std::string devfilePath = "./devfile.yaml";
  std::string namespace_;
  std::unique_ptr<adapters::PlatformAdapter> devfileHandler;
  std::optional<envinfo::EnvSpecificInfo> EnvSpecificInfo;
  std::unique_ptr<genericclioptions::Context> Context;
  // Found once by Complete: experimental mode is on and the devfile exists.
  bool devfileRoad = false;
};

Status WatchOptions::Complete(const std::string&, Command& cmd, const Args&) {
  // As for `push`: a relative --devfile is read in the --context directory,
  // so that the road and the devfile are those of the component watched.
  if (!componentContext.empty() && !std::filesystem::path(devfilePath).is_absolute()) {
    devfilePath =
        (std::filesystem::path(componentContext) / devfilePath).lexically_normal().string();
  }
  devfileRoad = experimental::IsExperimentalModeEnabled() && util::CheckPathExists(devfilePath);
  if (devfileRoad) {
    auto env = envinfo::EnvSpecificInfo::NewEnvSpecificInfo(componentContext);
    if (!env) return WrapFail(env.error(), "unable to retrieve configuration information");
    EnvSpecificInfo = std::move(*env);
    Context = genericclioptions::OrExit(genericclioptions::TryNewDevfileContext(cmd));
    // The --context directory itself is watched (the working directory
    // without one), as `push` synchronises it.
    auto abs = util::GetAbsPath(componentContext.empty() ? "." : componentContext);
    if (!abs) return WrapFail(abs.error(), "unable to get source path");
    sourcePath = *abs;
    genericclioptions::ApplyIgnore(ignores, sourcePath);
    componentName = EnvSpecificInfo->GetName();
    auto devfile = devfile::Parse(devfilePath);
    if (!devfile) return Fail(devfile.error());
    std::any platform_context;
    if (!pushtarget::IsPushTargetDocker()) {
      namespace_ = Context->KClient ? Context->KClient->Namespace : "";
      platform_context = adapters::kubernetes::KubernetesContext{namespace_};
    }
    auto adapter = adapters::NewPlatformAdapter(componentName, *devfile, platform_context);
    if (!adapter) return Fail(adapter.error());
    devfileHandler = std::move(*adapter);
    return {};
  }
  Context = genericclioptions::OrExit(
      genericclioptions::TryNewContext(cmd, {.create_app_if_needed = true}));
  sourceType = Context->LocalConfigInfo->GetSourceType();
  auto path = Context->LocalConfigInfo->GetOSSourcePath();
  if (!path) return WrapFail(path.error(), "unable to retrieve absolute path to source location");
  sourcePath = *path;
  genericclioptions::ApplyIgnore(ignores, sourcePath);
  return {};
}

Status WatchOptions::Validate() {
  if (delay < 0) {
    return Fail(
        "Delay cannot be lesser than 0 and delay=0 means changes will be pushed as soon as they "
        "are detected which can cause performance issues");
  }
  if (delay == 0) {
    klog::Infof(4,
                "delay=0 means changes will be pushed as soon as they are detected which can "
                "cause performance issues");
  }
  const std::string not_pushed =
      "component does not exist. Please use `zevo push` to create your component";
  if (devfileRoad) {
    if (devfileHandler->DoesComponentExist(componentName)) return {};
    return Fail(not_pushed);
  }
  const auto& local = *Context->LocalConfigInfo;
  if (sourceType != "binary" && sourceType != "local") {
    return Failf(
        "Watch is supported by binary and local components only and source type of "
        "component {} is {}",
        local.GetName(), sourceType);
  }
  std::error_code ec;
  if (!std::filesystem::exists(sourcePath, ec)) {
    return Fail(Errorf("stat {}: no such file or directory", sourcePath)
                    .Wrap("Cannot watch " + sourcePath));
  }
  auto exists = zevo::component::Exists(*Context->Client, local.GetName(), local.GetApplication());
  if (!exists) return Fail(exists.error());
  if (!*exists) return Fail(not_pushed);
  return {};
}

Status WatchOptions::Run() {
  std::vector<std::string> globs = util::GetAbsGlobExps(sourcePath, ignores);
  // Ctrl-C (and the other terminating signals) become a stop request that
  // the loop answers by returning; a second one ends the program at once,
  // the way out of a push that does not return.
  interrupt::InterruptScope signals({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
  watch::WatchParameters params;
  params.Path = sourcePath;
  params.FileIgnores = globs;
  params.PushDiffDelay = delay;
  params.Show = show;
  params.Stop = signals.Token();
  Error result;
  if (devfileRoad) {
    params.ComponentName = componentName;
    params.DevfileWatchHandler = [this](const adapters::common::PushParameters& p) {
      adapters::common::PushParameters with_env = p;
      with_env.EnvSpecificInfo = std::make_shared<const envinfo::EnvSpecificInfo>(*EnvSpecificInfo);
      return devfileHandler->Push(with_env);
    };
    result = watch::DevfileWatchAndPush(stdout, params);
  } else {
    params.ComponentName = Context->LocalConfigInfo->GetName();
    params.ApplicationName = Context->Application;
    // Each push made here indexes and records as `zevo push` does; the
    // loop's lists only tell that something changed.
    // The component directory holds the file index (.zevo beside config.yaml).
    std::string componentDir = componentContext;
    if (componentDir.empty()) {
      componentDir = util::filepath::Dir(Context->LocalConfigInfo->Filename());
      if (componentDir.ends_with(".zevo")) {
        componentDir.resize(componentDir.size() - std::string_view(".zevo").size());
      }
    }
    params.WatchHandler = [this, globs, componentDir](
                              hvclient::Client* client, const std::string& component,
                              const std::string& application, const std::string&, std::FILE*,
                              const std::vector<std::string>&, const std::vector<std::string>&,
                              bool force, const std::vector<std::string>&, bool show) -> Status {
      if (client == nullptr) return Fail("no cluster client");
      zevo::component::SourcePush source;
      source.ComponentName = component;
      source.ApplicationName = application;
      source.SourceType = sourceType;
      source.SourcePath = sourcePath;
      source.ComponentContext = componentDir;
      source.Globs = globs;
      source.Force = force;
      source.Show = show;
      auto done = zevo::component::PushSource(*client, source);
      if (!done) return std::unexpected(done.error());
      return {};
    };
    result = watch::WatchAndPush(Context->Client.get(), stdout, params);
  }
  // Ctrl-C ends a watch as the user meant it to: quietly, with success.
  if (result.Is(ErrorKind::kCancelled)) return {};
  return Fail(result.Wrap("Error while trying to watch " + sourcePath));
}

}  // namespace

std::unique_ptr<Command> NewCmdWatch(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<WatchOptions>(name);
  const bool experimental = experimental::IsExperimentalModeEnabledForCommandTree();
  cmd->use = experimental ? name + " [component name]" : name;
  cmd->short_help = "Watch for changes, update component on change";
  cmd->long_help = "Watch for changes, update component on change.";
  std::string example = "# Watch for changes in directory for current component\n" + full_name;
  if (experimental) {
    example += "\n\n# Watch for changes in directory for component called frontend\n" + full_name +
               " frontend";
  }
  cmd->example = Examples(example);
  cmd->args = MaximumNArgs(1);
  cmd->annotations["command"] = "component";
  cmd->SetUsageTemplate(cmdutil::CmdUsageTemplate);
  cmd->Flags().BoolVar(&o->show, "show-log", false, "If enabled, logs will be shown when built");
  cmd->Flags().StringSliceVar(&o->ignores, "ignore", {},
                              "Files or folders to be ignored via glob expressions.");
  cmd->Flags().IntVar(&o->delay, "delay", 1,
                      "Time in seconds between a detection of code change and push.delay=0 means "
                      "changes will be pushed as soon as they are detected which can cause "
                      "performance issues");
  if (experimental) {
    cmd->Flags().StringVar(&o->devfilePath, "devfile", "./devfile.yaml", "Path to a devfile.yaml");
  }
  genericclioptions::AddContextFlag(*cmd, &o->componentContext);
  application::AddApplicationFlag(*cmd);
  project::AddProjectFlag(*cmd);
  completion::RegisterCommandHandler(*cmd, completion::ComponentNameCompletionHandler);
  return cmd;
}

}  // namespace zevo::cli::component
