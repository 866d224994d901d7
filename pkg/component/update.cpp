/*
 * Applies a component's local configuration to the cluster objects that already exist for it.
 * Update first gathers and checks its inputs: both source types, labels, image, ports, resources
 * and environment. It then creates storage claims and takes one of four roads, chosen by whether
 * the old and the new source are git or run under the supervisor. The roads share one params
 * value, which the git roads change to point at the built image. Deleting unwanted storage comes
 * last, and an error on the way returns at once and leaves the earlier cluster changes in place.
 */
#include "pkg/component/update.h"

#include <fmt/format.h>

#include "lib/klog/klog.h"
#include "pkg/component/component.h"
#include "pkg/component/create.h"
#include "pkg/component/push.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/labels/component.h"
#include "pkg/log/log.h"
#include "pkg/storage/storage.h"
#include "pkg/util/util.h"
#include "pkg/version/version.h"

namespace zevo::component {
namespace {

// Local and binary sources are handled alike on the cluster, so the three source types reduce to
// two kinds and the old/new pairs to four roads.
bool IsSupervisorSource(std::string_view type) {
  return type == config::LOCAL || type == config::BINARY;
}

// The three source types; anything else (a hand-edited file) would match no
// road and apply nothing.
Status CheckSourceType(std::string_view type, std::string_view where) {
  if (type == config::GIT || IsSupervisorSource(type)) return {};
  return Failf("unknown source type {:?} {}: it must be one of {}, {} or {}", type, where,
               config::GIT, config::LOCAL, config::BINARY);
}

// How the configuration errors name it: the component, its type and source,
// never the environment (whose values are often secrets).
std::string DescribeConfig(const config::LocalConfigInfo& componentConfig) {
  return fmt::format("{{Name:{} Type:{} SourceType:{} SourceLocation:{} Application:{}}}",
                     componentConfig.GetName(), componentConfig.GetType(),
                     componentConfig.GetSourceType(), componentConfig.GetSourceLocation(),
                     componentConfig.GetApplication());
}

}  // namespace

Status Update(hvclient::Client& client, config::LocalConfigInfo componentConfig,
              const std::string& newSource, stream::Writer& stdout) {
  // Ended with true on each road once its preparation has succeeded, before the build or the next
  // spinner starts.
  log::StatusGuard retrieving(log::Spinner("Retrieving component data"));
  const std::string name = componentConfig.GetName();
  const std::string app = componentConfig.GetApplication();
  const config::SrcType new_type = componentConfig.GetSourceType();
  const std::string ref = componentConfig.GetRef();
  const std::string type = componentConfig.GetType();
  const std::vector<std::string> ports = componentConfig.GetPorts();
  // GetEnvVars returns a copy, so a debug port added here reaches the cluster through env_vars but
  // is not stored in the component's settings.
  config::EnvVarList env = componentConfig.GetEnvVars();
  addDebugPortToEnv(env, componentConfig);

  // The configured type is checked before the first cluster request, so a bad settings file fails
  // without touching the cluster.
  if (Status known = CheckSourceType(new_type, "in the configuration of component " + name);
      !known) {
    return known;
  }
  // The old type is read from the cluster, not from the settings, because the settings already
  // hold the new one. The pair of them picks the road below.
  auto old_source = GetComponentSource(client, name, app);
  if (!old_source) {
    return WrapFail(old_source.error(), fmt::format("unable to get source of {} component", name));
  }
  const std::string& old_type = old_source->Type;
  if (Status known = CheckSourceType(old_type, "of component " + name + " on the cluster");
      !known) {
    return known;
  }
  auto dc_name = util::NamespaceHalvoreenObject(name, app);
  if (!dc_name) return WrapFail(dc_name.error(), "unable to create namespaced name");

  // Only a git source records its location. For local and binary the source type annotation is the
  // only one set here.
  std::map<std::string, std::string> annotations;
  if (new_type == config::GIT) {
    annotations[std::string(labels::kComponentVCSURIAnnotation)] = newSource;
  }
  annotations[std::string(labels::kComponentSourceTypeAnnotation)] = new_type;

  auto image = hvclient::ParseImageName(type);
  if (!image) return WrapFail(image.error(), "unable to parse image name");
  auto object_labels = labels::GetLabels(name, app, true);
  // Type labels are laid over the component's own, so where both have a key the type label wins.
  for (auto& [key, value] : labels::GetTypeLabels(image->Name, image->Tag)) {
    object_labels[key] = value;
  }
  const hvclient::ObjectMeta meta{
      .Name = *dc_name, .Labels = object_labels, .Annotations = annotations};

  auto dc = client.GetDeploymentConfigFromName(*dc_name);
  if (!dc) return WrapFail(dc.error(), fmt::format("unable to get DeploymentConfig {}", *dc_name));
  // At gives null when the path is absent. An empty array stands in for it, so that FindContainer
  // reports the missing container through the usual error return.
  const hvclient::json* containers = dc->At({"spec", "template", "spec", "containers"});
  auto container = hvclient::FindContainer(
      containers != nullptr ? *containers : hvclient::json::array(), *dc_name);
  if (!container) {
    return WrapFail(container.error(), fmt::format("Unable to find container {}", *dc_name));
  }
  // Ports of the running container are the starting point and are replaced as a whole, not merged,
  // when the configuration lists some. With 8080 on the cluster and 9090 configured, only 9090
  // remains; with none configured, 8080 stays.
  std::vector<hvclient::ContainerPort> container_ports = hvclient::ContainerPortsFromJson(
      container->contains("ports") ? &(*container)["ports"] : nullptr);
  if (!ports.empty()) {
    auto configured = util::GetContainerPortsFromStrings(ports);
    if (!configured) {
      return WrapFail(configured.error(),
                      fmt::format("failed to apply component config {} to component {}",
                                  DescribeConfig(componentConfig), *dc_name));
    }
    container_ports = std::move(*configured);
  }
  auto resources = hvclient::GetResourceRequirementsFromCmpSettings(componentConfig);
  if (!resources) return WrapFail(resources.error(), "failed to update component");
  // The conversion takes "NAME=value" texts, hence the detour through ToStringSlice. It also runs
  // before the storage changes, so a bad variable stops the update while no claim has been made.
  auto env_vars = hvclient::GetInputEnvVarsFromStrings(env.ToStringSlice());
  if (!env_vars) return Fail(env_vars.error());

  // Storage changes come only after everything above is known to be good:
  // claims are made now and mounted by the update below; the claims no
  // longer wanted are deleted only once the update has unmounted them.
  auto plan = storage::PlanPush(client, getStorageFromConfig(componentConfig), name, app, true);
  if (!plan) return WrapFail(plan.error(), "unable to get storage to mount and unmount");
  auto pushed = storage::CreatePlanned(client, *plan);
  if (!pushed) return WrapFail(pushed.error(), "unable to get storage to mount and unmount");

  // Built from the deployment configuration as read above and from the claims just created.
  // ImageMeta starts as the builder image named by the component type, which is what the
  // supervisor roads use unchanged.
  hvclient::UpdateComponentParams params{
      .CommonObjectMeta = meta,
      .ResourceLimits = *resources,
      .EnvVars = *env_vars,
      .ExistingDC = *dc,
      .DcRollOutWaitCond = hvclient::IsDCRolledOut,
      .ImageMeta = {.Name = image->Name,
                    .Tag = image->Tag,
                    .Namespace = image->Namespace,
                    .Ports = container_ports},
      .StorageToBeMounted = pushed->StorageToBeMounted,
      .StorageToBeUnMounted = pushed->StorageToBeUnMounted,
  };
  klog::Infof(4, "Updating component {}, from {} to {} ({}).", name, old_type, newSource, new_type);

  // Both types have passed CheckSourceType, so exactly one of the four branches runs.
  if (IsSupervisorSource(old_type) && new_type == config::GIT) {
    klog::Infof(4, "Creating BuildConfig {} using imageName: {} for updating", *dc_name, type);
    // The build configuration has to exist before Build can start a build from it, and its output
    // name is needed afterwards for the deployment.
    auto bc = client.CreateBuildConfig(meta, type, newSource, ref, *env_vars);
    if (!bc) {
      return WrapFail(bc.error(),
                      fmt::format("unable to update BuildConfig  for {} component", name));
    }
    retrieving.End(true);
    // The build runs before the deployment configuration is touched, so a failed build leaves the
    // component running from its old source.
    if (Status built = Build(client, name, app, true, stdout, false); !built) {
      return WrapFail(built.error(), fmt::format("unable to build the component {}", name));
    }
    log::StatusGuard applying(log::Spinner("Applying configuration"));
    klog::Infof(4, "Updating the DeploymentConfig {} image to {}", *dc_name, bc->OutputName());
    // From here the deployment must run the image the build produced, not the builder image that
    // params was filled with.
    params.ImageMeta.Name = bc->OutputName();
    // The last argument is true when the component moves over from the supervisor and false on the
    // git to git road.
    if (Status updated = client.UpdateDCToGit(params, true); !updated) {
      return WrapFail(
          updated.error(),
          fmt::format("unable to update DeploymentConfig image for {} component", name));
    }
    applying.End(true);
  } else if (old_type == config::GIT && IsSupervisorSource(new_type)) {
    retrieving.End(true);
    log::StatusGuard applying(log::Spinner("Applying configuration"));
    if (Status deleted = client.DeleteBuildConfig(meta); !deleted) {
      return WrapFail(deleted.error(),
                      fmt::format("unable to delete BuildConfig for {} component", name));
    }
    // The second argument tells local from binary, the one difference between the two that this
    // function passes on. The third is true because the component was built from git until now.
    if (Status updated = client.UpdateDCToSupervisor(params, new_type == config::LOCAL, true);
        !updated) {
      return WrapFail(updated.error(),
                      fmt::format("unable to update DeploymentConfig for {} component", name));
    }
    applying.End(true);
  } else if (old_type == config::GIT && new_type == config::GIT) {
    // The recorded ref goes with the repository, so that a new ref is what
    // gets built; with none recorded the cluster's stays.
    if (Status updated = client.UpdateBuildConfig(*dc_name, newSource, annotations, ref);
        !updated) {
      return WrapFail(updated.error(), fmt::format("unable to update the build config {}", name));
    }
    // Fetched after the update so that the output name comes from the build configuration as it
    // now stands.
    auto bc = client.GetBuildConfigFromName(*dc_name);
    if (!bc) return WrapFail(bc.error(), "unable to get the BuildConfig file");
    retrieving.End(true);
    if (Status built = Build(client, name, app, true, stdout, false); !built) {
      return WrapFail(built.error(), fmt::format("unable to build the component: {}", name));
    }
    klog::Infof(4, "Updating the DeploymentConfig {} image to {}", *dc_name, bc->OutputName());
    log::StatusGuard applying(log::Spinner("Applying configuration"));
    params.ImageMeta.Name = bc->OutputName();
    if (Status updated = client.UpdateDCToGit(params, false); !updated) {
      return WrapFail(
          updated.error(),
          fmt::format("unable to update DeploymentConfig image for {} component", name));
    }
    applying.End(true);
  } else if (IsSupervisorSource(old_type) && IsSupervisorSource(new_type)) {
    retrieving.End(true);
    log::StatusGuard applying(log::Spinner("Applying configuration"));
    if (Status updated = client.UpdateDCToSupervisor(params, new_type == config::LOCAL, false);
        !updated) {
      return WrapFail(updated.error(),
                      fmt::format("unable to update DeploymentConfig for {} component", name));
    }
    applying.End(true);
  }
  // Must follow the deployment update: until then the running component may still mount these
  // claims. An update that failed has already returned, so its claims are kept.
  if (Status deleted = storage::DeletePlanned(client, *plan); !deleted) {
    return WrapFail(deleted.error(), "unable to delete the storage no longer configured");
  }
  return {};
}

}  // namespace zevo::component
