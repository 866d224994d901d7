#include "pkg/zevo/cli/component/common_push.h"

#include <filesystem>

#include <fmt/format.h>

#include "lib/klog/klog.h"
#include "pkg/component/apply_config.h"
#include "pkg/component/component.h"
#include "pkg/component/create.h"
#include "pkg/component/push.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/log/log.h"
#include "pkg/project/project.h"
#include "pkg/util/file_index.h"
#include "pkg/util/filepath.h"
#include "pkg/util/ignore.h"
#include "pkg/util/util.h"
#include "pkg/zevo/util/cmdutil.h"

namespace zevo::cli::component {

void CommonPushOptions::AddContextFlag(Command& cmd) {
  genericclioptions::AddContextFlag(cmd, &componentContext);
}

Result<config::LocalConfigInfo*> CommonPushOptions::LocalConfig() {
  if (!Context || !Context->LocalConfigInfo) {
    return Fail("the local configuration of the component was not read");
  }
  return &*Context->LocalConfigInfo;
}

Status CommonPushOptions::InitConfigFromContext() {
  if (!Context) Context = std::make_unique<genericclioptions::Context>();
  auto read = config::LocalConfigInfo::NewLocalConfigInfo(componentContext);
  if (!read) {
    Context->LocalConfigInfo.reset();
    return std::unexpected(read.error());
  }
  Context->LocalConfigInfo = std::move(*read);
  return {};
}

Status CommonPushOptions::InitEnvInfoFromContext() {
  auto read = envinfo::EnvSpecificInfo::NewEnvSpecificInfo(componentContext);
  if (!read) return std::unexpected(read.error());
  EnvSpecificInfo = std::make_shared<envinfo::EnvSpecificInfo>(std::move(*read));
  return {};
}

void CommonPushOptions::ResolveSrcAndConfigFlags() {
  if (!pushConfig && !pushSource) {
    pushConfig = true;
    pushSource = true;
  }
}

Status CommonPushOptions::ResolveProject(const std::string& project) {
  hvclient::Client& client = *Context->Client;
  auto exists = project::Exists(client, project);
  if (!exists) {
    return WrapFail(exists.error(),
                    fmt::format("failed to check if project with name {} exists", project));
  }
  if (!*exists) {
    if (auto created = project::Create(client, project, true); !created) {
      return WrapFail(created.error(),
                      fmt::format("project {} does not exist. Failed creating it. Please try after "
                                  "creating project using `zevo project create <project_name>`",
                                  project));
    }
  }
  client.Namespace = project;
  return {};
}

Status CommonPushOptions::SetSourceInfo() {
  auto local = LocalConfig();
  if (!local) return std::unexpected(local.error());
  sourceType = (*local)->GetSourceType();
  klog::Infof(4, "SourceLocation: {}", (*local)->GetSourceLocation());
  auto path = (*local)->GetOSSourcePath();
  if (!path) return WrapFail(path.error(), "unable to retrieve absolute path to source location");
  sourcePath = *path;
  klog::Infof(4, "Source Path: {}", sourcePath);
  return {};
}

Status CommonPushOptions::ValidateComponentCreate() {
  return validateComponentCreate(/*refuse_source_only_for_new=*/false);
}

Status CommonPushOptions::validateComponentCreate(bool refuse_source_only_for_new) {
  auto local = LocalConfig();
  if (!local) return std::unexpected(local.error());
  const config::LocalConfigInfo& lci = **local;
  log::StatusGuard status(log::Spinner("Checking component"));

  auto exists = zevo::component::Exists(*Context->Client, lci.GetName(), lci.GetApplication());
  if (!exists) {
    return WrapFail(exists.error(),
                    fmt::format("failed to check if component of name {} exists in application {}",
                                lci.GetName(), lci.GetApplication()));
  }
  doesComponentExist = *exists;

  // A local source is recorded relative to the component directory; the
  // check must look where the push will read, not relative to the shell's
  // directory (they differ under --context).
  config::ComponentSettings settings = lci.GetComponentSettings();
  if (lci.GetSourceType() == config::LOCAL && !lci.GetSourceLocation().starts_with('/')) {
    if (auto path = lci.GetOSSourcePath(); path) settings.SourceLocation = *path;
  }
  if (auto valid = zevo::component::ValidateComponentCreateRequest(*Context->Client, settings,
                                                                   componentContext);
      !valid) {
    status.End(false);
    log::Italic("\nRun 'zevo catalog list components' for a list of supported component types");
    return Failf("Invalid component type {}, {}", lci.GetType(), valid.error().Innermost());
  }
  if (refuse_source_only_for_new && !doesComponentExist && pushSource && !pushConfig) {
    return Failf(
        "Component {} does not exist and hence cannot push only source. Please use `zevo push` "
        "without any flags or with both `--source` and `--config` flags",
        lci.GetName());
  }
  status.End(true);
  return {};
}

Status CommonPushOptions::createCmpIfNotExistsAndApplyCmpConfig(stream::Writer& out) {
  if (!pushConfig) return {};
  auto local = LocalConfig();
  if (!local) return std::unexpected(local.error());
  const config::LocalConfigInfo& lci = **local;
  log::Info("\nConfiguration changes");

  if (!doesComponentExist) {
    if (auto created =
            zevo::component::CreateComponent(*Context->Client, lci, componentContext, out);
        !created) {
      log::Errorf(
          "Failed to create component with name {}. Please use `zevo config view` to view "
          "settings used to create component. Error: {}",
          lci.GetName(), created.error().What());
      cmdutil::Exit(1);
    }
  }
  // A component made just now only gets its URLs; an existing one is
  // brought to the configuration first.
  cmdutil::LogErrorAndExit(zevo::component::ApplyConfig(Context->Client.get(), nullptr, &lci,
                                                        nullptr, out, doesComponentExist),
                           "Failed to update config to component deployed.");
  return {};
}

Status CommonPushOptions::Push() {
  auto local = LocalConfig();
  if (!local) return std::unexpected(local.error());
  const config::LocalConfigInfo& lci = **local;
  const std::string cmpName = lci.GetName();
  const std::string appName = lci.GetApplication();
  sourceType = lci.GetSourceType();

  if (componentContext.empty()) {
    // The component directory holds .zevo/config.yaml.
    std::string dir = util::filepath::Dir(lci.Filename());
    if (dir.ends_with(".zevo")) dir.resize(dir.size() - std::string_view(".zevo").size());
    componentContext = dir;
  }

  stream::FdWriter out(1);
  if (auto s = createCmpIfNotExistsAndApplyCmpConfig(out); !s) return s;
  if (!pushSource) return {};
  log::Infof("\nPushing to component {} of type {}", cmpName, sourceType);

  // The source as the configuration names it now: the changes are looked
  // for, and the upload reads, below the same path with the same ignore rules.
  auto path = lci.GetOSSourcePath();
  if (!path) return WrapFail(path.error(), "unable to retrieve OS source path to source location");
  sourcePath = *path;
  const std::vector<std::string> globs = util::GetAbsGlobExps(sourcePath, ignores);

  Status pushed;
  if (sourceType == "local" || sourceType == "binary") {
    klog::Infof(4, "Copying {} {} to pod", sourceType == "local" ? "directory" : "binary file",
                sourcePath);
    zevo::component::SourcePush source;
    source.ComponentName = cmpName;
    source.ApplicationName = appName;
    source.SourceType = sourceType;
    source.SourcePath = sourcePath;
    source.ComponentContext = componentContext;
    source.Globs = globs;
    source.Force = forceBuild;
    source.Exists = doesComponentExist;
    source.Show = show;
    auto done = zevo::component::PushSource(*Context->Client, source);
    if (!done) {
      pushed = std::unexpected(done.error());
    } else if (!*done) {
      return {};  // nothing changed; said so
    }
  }
  if (!pushed) {
    return WrapFail(pushed.error(), fmt::format("Failed to push component: {}", cmpName));
  }
  log::Success("Changes successfully pushed to component");
  return {};
}

}  // namespace zevo::cli::component
