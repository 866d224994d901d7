/*
 * Implements deletion along two roads, chosen once in Complete from experimental mode and the
 * presence of the devfile. The classic road looks the component up in Validate; Run then lists
 * what goes with it, asks, unlinks it from the application's other components, deletes it and,
 * with --all, removes the local configuration. The devfile road leaves Validate at once, and Run
 * hands over to DevFileRun, which deletes through a platform adapter and then, with --all, removes
 * the environment file. On both roads the platform comes before the local files, so a deletion
 * that fails for a reason other than "not found" leaves them in place.
 */
#include "pkg/zevo/cli/component/delete.h"

#include <any>
#include <map>

#include <fmt/format.h>

#include "lib/klog/klog.h"
#include "pkg/component/apply_config.h"
#include "pkg/component/component.h"
#include "pkg/config/local_config.h"
#include "pkg/devfile/adapters/adapters.h"
#include "pkg/devfile/adapters/kubernetes/adapter.h"
#include "pkg/devfile/devfile.h"
#include "pkg/experimental/experimental.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/kclient/kclient.h"
#include "pkg/log/log.h"
#include "pkg/pushtarget/pushtarget.h"
#include "pkg/storage/storage.h"
#include "pkg/url/url.h"
#include "pkg/util/file_index.h"
#include "pkg/util/filepath.h"
#include "pkg/util/util.h"
#include "pkg/zevo/cli/application/flags.h"
#include "pkg/zevo/cli/project/flags.h"
#include "pkg/zevo/util/cmdutil.h"
#include "pkg/zevo/util/completion/completion.h"

namespace zevo::cli::component {
namespace {

// Each %[1]s takes the full command name that NewCmdDelete passes to FillName: with "zevo delete"
// the second line reads "zevo delete frontend".
constexpr std::string_view kDeleteExample = R"(# Delete component named 'frontend'.
%[1]s frontend
%[1]s frontend --all)";

}  // namespace

// Tests devfilePath as it stands at the time of the call, so the answer is right for --context
// only after Complete has joined the two. Complete keeps the result in devfileRoad, and the later
// steps read that field instead of testing the disk again.
bool DeleteOptions::IsDevfileRoad() const {
  return experimental::IsExperimentalModeEnabled() && util::CheckPathExists(devfilePath);
}

Status DeleteOptions::Complete(const std::string& name, Command& cmd, const Args& args) {
  // --devfile is taken relative to --context: with context "app" and the default path, the file
  // looked for is devfile.yaml below app. The join overwrites the field, so it must happen once
  // and before the road is chosen.
  devfilePath = util::filepath::Join({componentContext, devfilePath});
  devfileRoad = IsDevfileRoad();
  if (devfileRoad) {
    auto env = envinfo::EnvSpecificInfo::NewEnvSpecificInfo(componentContext);
    if (!env) return std::unexpected(env.error());
    EnvSpecificInfo = std::make_shared<envinfo::EnvSpecificInfo>(std::move(*env));
    // This road deletes the component of the component directory only: a
    // name that is another component's is refused before anything goes.
    if (!args.empty() && args.front() != EnvSpecificInfo->GetName()) {
      // With an environment file that names "api", both "delete" and "delete api" go on, while
      // "delete web" stops here.
      return Failf(
          "cannot delete {}: the devfile component of {} is {}; run the command in the "
          "directory of {} or name that directory with --context",
          gofmt::Quote(args.front()),
          componentContext.empty() ? "this directory" : componentContext,
          gofmt::Quote(EnvSpecificInfo->GetName()), gofmt::Quote(args.front()));
    }
    Context = genericclioptions::OrExit(genericclioptions::TryNewDevfileContext(cmd));
    // Only the Kubernetes target has a namespace; for Docker the field stays empty and KClient is
    // not touched.
    if (!pushtarget::IsPushTargetDocker()) namespace_ = Context->KClient->Namespace;
    return {};
  }
  if (auto s = ComponentOptions::Complete(name, cmd, args); !s) return s;
  // Run uses this path to load the configuration and to remove the index file, so on the classic
  // road it must not stay empty.
  if (componentContext.empty()) componentContext = "./";
  return {};
}

// A component missing from the cluster is logged but is not an error: isCmpExists stays false, Run
// skips the cluster part, and --all can still remove the local configuration. A failed lookup, by
// contrast, ends the command.
Status DeleteOptions::Validate() {
  if (devfileRoad) return {};
  if (Context->Project.empty() || Context->Application.empty()) {
    return Fail(cmdutil::ThrowContextError());
  }
  auto exists = zevo::component::Exists(*Context->Client, componentName, Context->Application);
  if (!exists) return std::unexpected(exists.error());
  isCmpExists = *exists;
  if (!isCmpExists) log::Errorf("Component {} does not exist on the cluster", componentName);
  return {};
}

Status DeleteOptions::Run() {
  klog::Infof(4, "component delete called");
  klog::Infof(4,
              "args: &component.DeleteOptions{{componentForceDeleteFlag:{}, "
              "componentDeleteAllFlag:{}, componentDeleteWaitFlag:{}, componentContext:\"{}\", "
              "isCmpExists:{}, componentName:\"{}\", devfilePath:\"{}\", namespace:\"{}\"}}",
              componentForceDeleteFlag, componentDeleteAllFlag, componentDeleteWaitFlag,
              componentContext, isCmpExists, componentName, devfilePath, namespace_);

  if (devfileRoad) return DevFileRun();

  if (isCmpExists) {
    hvclient::Client& client = *Context->Client;
    const std::string& app = Context->Application;
    // Shown before the question so that the user knows which URLs and storage go too. If the
    // details cannot be fetched, the command ends with nothing deleted.
    if (auto s = printDeleteComponentInfo(client, componentName, app, Context->Project); !s) {
      return s;
    }
    // With --force the && stops at its first operand and no question is asked. A "no" is returned
    // as an error, so the --all cleanup below is not reached either.
    if (!componentForceDeleteFlag &&
        !log::Proceed(
            fmt::format("Are you sure you want to delete {} from {}?", componentName, app))) {
      return Failf("Aborting deletion of component: {}", componentName);
    }
    // The directory's configuration is optional here: a null pointer is passed when the context
    // has none.
    auto components = zevo::component::List(
        &client, app, Context->LocalConfigInfo ? &*Context->LocalConfigInfo : nullptr);
    if (!components) return std::unexpected(components.error());
    auto cmp = zevo::component::GetComponent(client, componentName, app, Context->Project);
    if (!cmp) return std::unexpected(cmp.error());

    // Each entry pairs a linked component with the secrets to detach from it, so "backend" with
    // two secrets means two UnlinkSecret calls. This runs before Delete: the first failure returns
    // with the component still on the cluster, though links already removed stay removed.
    for (const auto& [linked, secrets] : zevo::component::UnlinkComponents(*cmp, *components)) {
      log::StatusGuard status(log::Spinner("Unlinking components"));
      for (const auto& secret : secrets) {
        if (auto s = client.UnlinkSecret(secret, linked, app); !s) {
          log::Error("Unlinking failed");
          status.End(false);
          return s;
        }
        status.End(true);
        log::Successf("Unlinked component {} from component {} for secret {}",
                      gofmt::Quote(componentName), gofmt::Quote(linked), gofmt::Quote(secret));
      }
    }
    if (auto s = zevo::component::Delete(client, componentDeleteWaitFlag, componentName, app); !s) {
      return s;
    }
    log::Successf("Component {} from application {} has been deleted", componentName, app);
  }

  if (!componentDeleteAllFlag) return {};
  // Loaded afresh from componentContext, and reached even when the component was not on the
  // cluster.
  auto lci = config::LocalConfigInfo::NewLocalConfigInfo(componentContext);
  if (!lci) return std::unexpected(lci.error());
  // The local files are the named component's only when the directory's
  // configuration describes it; another component's are left alone.
  if (!lci->ConfigFileExists() || lci->GetName() != componentName ||
      lci->GetApplication() != Context->Application) {
    // If the directory describes "backend" and "frontend" is deleted with --all, the files stay
    // and the command still succeeds.
    log::Warningf("The local configuration in {} is not that of component {}: it is kept",
                  componentContext, componentName);
    return {};
  }
  // A separate question from the one about the cluster: a "no" here returns an error although the
  // component itself may already be gone.
  if (!componentForceDeleteFlag &&
      !log::Proceed(
          fmt::format("Are you sure you want to delete local config for {}?", componentName))) {
    return Failf("Aborting deletion of config for component: {}", componentName);
  }
  // The files go first and the directory last, because it is removed only once it is empty.
  if (auto s = util::DeleteIndexFile(componentContext); !s) return s;
  if (auto s = util::DeletePath(lci->Filename()); !s) return s;
  if (auto s = lci->DeleteConfigDirIfEmpty(); !s) return s;
  log::Successf("Config for the Component {} has been deleted", componentName);
  return {};
}

Status DeleteOptions::DevFileRun() {
  // The component asked about, deleted and cleaned up is the one of the
  // component directory's environment file.
  const std::string name = EnvSpecificInfo->GetName();
  if (!componentForceDeleteFlag &&
      !log::Proceed(
          fmt::format("Are you sure you want to delete the devfile component: {}?", name))) {
    return Fail("Aborting deletion of component");
  }
  // Just one kind of error, kNotFound, lets the run continue; any other returns before the --all
  // part.
  if (auto s = DevfileComponentDelete(); !s) {
    // Not being there is what a deletion is after: --all may still clean up.
    if (!s.error().Is(ErrorKind::kNotFound)) {
      // The environment file stays: it is what names the component still on
      // the platform.
      return Failf("error occurred while deleting component, cause: {}", s.error().What());
    }
    log::Warningf("Component {} was not found on {}: nothing was deleted there", name,
                  pushtarget::IsPushTargetDocker() ? "the Docker engine" : "the cluster");
  }

  if (!componentDeleteAllFlag) return {};
  if (!componentForceDeleteFlag && !log::Proceed("Are you sure you want to delete env folder?")) {
    return Fail("Aborting deletion of env folder");
  }
  // Checked after the question and before the first removal, so a missing environment file is
  // reported as an error with nothing local touched.
  if (!EnvSpecificInfo->EnvInfoFileExists()) {
    return Fail("env folder doesn't exist for the component");
  }
  // The index file is looked for beside the devfile: for app/devfile.yaml that is app.
  if (auto s = util::DeleteIndexFile(util::filepath::Dir(devfilePath)); !s) return s;
  if (auto s = util::DeletePath(EnvSpecificInfo->Filename()); !s) return s;
  if (auto s = EnvSpecificInfo->DeleteEnvDirIfEmpty(); !s) return s;
  // The environment file lives in .zevo/env, inside the directory that also holds config.yaml. The
  // inner directory has to go before the outer one can be found empty.
  auto lci = config::LocalConfigInfo::NewLocalConfigInfo(componentContext);
  if (!lci) return std::unexpected(lci.error());
  if (auto s = lci->DeleteConfigDirIfEmpty(); !s) return s;
  log::Success("Successfully deleted env file");
  return {};
}

Status DeleteOptions::DevfileComponentDelete() {
  auto devObj = devfile::Parse(devfilePath);
  if (!devObj) return std::unexpected(devObj.error());
  const std::string name = EnvSpecificInfo->GetName();
  // The adapter gets the name as a label to select by, for example component=api, so it must be
  // the name from the environment file.
  const std::map<std::string, std::string> labels = {{"component", name}};
  // Wrapped in std::any because the adapter factory takes one context argument for either
  // platform; the namespace in it is empty for Docker.
  std::any platformContext = devfile::adapters::kubernetes::KubernetesContext{namespace_};
  auto adapter = devfile::adapters::NewPlatformAdapter(name, *devObj, platformContext);
  if (!adapter) return std::unexpected(adapter.error());

  // Started only after the devfile is parsed and the adapter built, so failures in those steps
  // show no spinner.
  log::StatusGuard status(log::Spinnerf("Deleting devfile component {}", name));
  if (auto s = (*adapter)->Delete(labels); !s) return s;
  status.End(true);
  log::Success("Successfully deleted component");
  return {};
}

Status printDeleteComponentInfo(const hvclient::Client& client, const std::string& componentName,
                                const std::string& appName, const std::string& projectName) {
  auto cmp = zevo::component::GetComponent(client, componentName, appName, projectName);
  if (!cmp) return WrapFail(cmp.error(), "unable to get component description");

  if (!cmp->Spec.URL.empty()) {
    log::Info("This component has following urls that will be deleted with component");
    auto urls = url::ListPushed(client, cmp->ObjectMeta.Name, appName);
    if (!urls) return WrapFail(urls.error(), "Could not get url list");
    for (const auto& u : urls->Items) {
      log::Info("URL named", u.ObjectMeta.Name, "with host", u.Spec.Host, "having protocol",
                u.Spec.Protocol, "at port", u.Spec.Port);
    }
  }

  // The names printed come from the component's description, while the sizes are looked up by name
  // in this list. An empty list prints nothing.
  auto storages = storage::List(client, cmp->ObjectMeta.Name, appName);
  cmdutil::LogErrorAndExit(storages);
  if (!storages->Items.empty()) {
    log::Info("This component has following storages which will be deleted with the component");
    for (const auto& name : cmp->Spec.Storage) {
      const storage::Storage store = storages->Get(name);
      log::Info("Storage", store.ObjectMeta.Name, "of size", store.Spec.Size);
    }
  }
  return {};
}

std::unique_ptr<Command> NewCmdDelete(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<DeleteOptions>(name);
  cmd->use = fmt::format("{} <component_name>", name);
  cmd->short_help = "Delete component";
  cmd->long_help = "Delete component.";
  cmd->example = FillName(Examples(kDeleteExample), full_name);
  // The name is optional; more than one is refused, so a run deletes at most one component.
  cmd->args = MaximumNArgs(1);
  cmd->annotations["command"] = "component";
  cmd->SetUsageTemplate(cmdutil::CmdUsageTemplate);

  FlagSet& flags = cmd->Flags();
  // Without experimental mode the flag does not exist and devfilePath keeps the default set in the
  // class.
  if (experimental::IsExperimentalModeEnabledForCommandTree()) {
    flags.StringVar(&o->devfilePath, "devfile", "./devfile.yaml", "Path to a devfile.yaml");
  }
  // Answers every confirmation on both roads, including those for the local files that --all
  // removes.
  flags.BoolVarP(&o->componentForceDeleteFlag, "force", "f", false,
                 "Delete component without prompting");
  flags.BoolVarP(&o->componentDeleteAllFlag, "all", "a", false,
                 "Delete component and local config");
  flags.BoolVarP(&o->componentDeleteWaitFlag, "wait", "w", false,
                 "Wait for complete deletion of component and its dependent");
  genericclioptions::AddContextFlag(*cmd, &o->componentContext);
  project::AddProjectFlag(*cmd);
  application::AddApplicationFlag(*cmd);

  completion::RegisterCommandHandler(*cmd, completion::ComponentNameCompletionHandler);
  return cmd;
}

}  // namespace zevo::cli::component
