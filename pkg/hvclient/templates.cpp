// The deployment configurations of classic components, built in memory: the
// git and the supervisor forms, the builder-path environment, and the init
// containers, data volume and mounts of the supervisor form.
#include "pkg/hvclient/templates.h"

#include <algorithm>

#include "pkg/hvclient/api.h"
#include "pkg/hvclient/images.h"
#include "pkg/util/filepath.h"

namespace zevo::hvclient {

namespace {

constexpr std::string_view kResolveNamesAnnotation =
    "alpha.image.policy.halvoreen.io/resolve-names";
constexpr std::string_view kDataVolumeMountInInit = "/mnt";
constexpr std::string_view kAppRootSubPath = "app-root";
constexpr std::string_view kDeploymentSubPath = "deployment";

json PortsToJson(const std::vector<ContainerPort>& ports) {
  json out = json::array();
  for (const auto& port : ports) out.push_back(ContainerPortToJson(port));
  return out;
}

// The part of both forms that does not depend on the form.
DeploymentConfig BaseDeploymentConfig(const ObjectMeta& meta) {
  const std::string& name = meta.Name;
  json doc = {{"apiVersion", kAppsAPIVersion},
              {"kind", "DeploymentConfig"},
              {"metadata", meta.ToJson()},
              {"spec",
               {{"strategy", {{"type", "Recreate"}}},
                {"replicas", 1},
                {"selector", {{DeploymentConfigLabel, name}}},
                {"template",
                 {{"metadata", {{"labels", {{DeploymentConfigLabel, name}}}}},
                  {"spec", {{"containers", json::array()}}}}}}}};
  return DeploymentConfig(std::move(doc));
}

void SetContainerBasics(json& container, const std::vector<ContainerPort>& ports,
                        const std::vector<EnvVar>& env) {
  if (!ports.empty()) container["ports"] = PortsToJson(ports);
  if (!env.empty()) container["env"] = EnvVarsToJson(env);
}

// Given requirements replace the container's; empty ones leave it without
// any, as an empty record is written.
void SetResources(json& container, const std::optional<ResourceRequirements>& resources) {
  if (!resources) return;
  json value = resources->ToJson();
  if (value.empty()) {
    container.erase("resources");
  } else {
    container["resources"] = std::move(value);
  }
}

}  // namespace

DeploymentConfig generateGitDeploymentConfig(const ObjectMeta& meta,
                                             const std::string& image_stream_tag,
                                             const std::vector<ContainerPort>& ports,
                                             const std::vector<EnvVar>& env,
                                             const std::optional<ResourceRequirements>& resources) {
  DeploymentConfig dc = BaseDeploymentConfig(meta);
  json container = {{"name", meta.Name}, {"image", ""}};
  SetContainerBasics(container, ports, env);
  SetResources(container, resources);
  dc.MutableContainers().push_back(std::move(container));
  dc.Json()["spec"]["triggers"] =
      json::array({{{"type", "ImageChange"},
                    {"imageChangeParams",
                     {{"automatic", false},
                      {"containerNames", {meta.Name}},
                      {"from", {{"kind", "ImageStreamTag"}, {"name", image_stream_tag}}}}}}});
  return dc;
}

DeploymentConfig generateSupervisordDeploymentConfig(
    const ObjectMeta& meta, const CommonImageMeta& image, const std::vector<EnvVar>& env,
    const json& env_from, const std::optional<ResourceRequirements>& resources) {
  const std::string image_ns =
      image.Namespace.empty() ? std::string(SharedImageNamespace) : image.Namespace;
  const std::string image_stream_tag = image.Name + ":" + image.Tag;
  DeploymentConfig dc = BaseDeploymentConfig(meta);
  dc.Json()["spec"]["template"]["metadata"]["annotations"] = {{kResolveNamesAnnotation, "*"}};

  json args = json::array();
  for (std::string_view arg : ClassicSupervisorArgs) args.push_back(arg);
  json container = {{"name", meta.Name}, {"image", " "}};
  SetContainerBasics(container, image.Ports, env);
  container["command"] = {ClassicSupervisorCommand};
  container["args"] = std::move(args);
  container["volumeMounts"] = {
      {{"name", SupervisordVolumeName}, {"mountPath", SupervisordMountPath}}};
  if (env_from.is_array() && !env_from.empty()) container["envFrom"] = env_from;
  SetResources(container, resources);
  dc.MutableContainers().push_back(std::move(container));
  dc.MutableVolumes().push_back({{"name", SupervisordVolumeName}, {"emptyDir", json::object()}});
  dc.Json()["spec"]["triggers"] = json::array(
      {{{"type", "ConfigChange"}},
       {{"type", "ImageChange"},
        {"imageChangeParams",
         {{"automatic", true},
          {"containerNames", {meta.Name, CopyFilesToVolumeInitContainerName}},
          {"from",
           {{"kind", "ImageStreamTag"}, {"name", image_stream_tag}, {"namespace", image_ns}}}}}}});
  return dc;
}

DeploymentConfig updateSupervisorDeploymentConfig(const SupervisorDUpdateParams& params) {
  DeploymentConfig dc = params.existingDc;
  dc.Json()["metadata"] = params.commonObjectMeta.ToJson();
  if (dc.ContainerCount() == 0) return dc;
  json& container = dc.MutableContainers()[0];
  // An empty list is left out, as the generators leave it out, so that an
  // update that changes nothing leaves the template equal.
  auto set = [&](const char* key, json value) {
    if (value.is_array() && !value.empty()) {
      container[key] = std::move(value);
    } else {
      container.erase(key);
    }
  };
  container["name"] = params.commonObjectMeta.Name;
  set("ports", PortsToJson(params.commonImageMeta.Ports));
  set("env", EnvVarsToJson(params.envVar));
  set("envFrom", params.envFrom);
  SetResources(container, params.resourceRequirements);
  return dc;
}

std::vector<EnvVar> injectQ7BPaths(const std::vector<EnvVar>& env, const Q7BPaths& paths) {
  return uniqueAppendOrOverwriteEnvVars(
      env, {
               {.Name = std::string(EnvQ7BScriptsURL), .Value = paths.ScriptsPath},
               {.Name = std::string(EnvQ7BScriptsProtocol), .Value = paths.ScriptsPathProtocol},
               {.Name = std::string(EnvQ7BSrcBinPath), .Value = paths.SrcOrBinPath},
               {.Name = std::string(EnvQ7BDeploymentDir), .Value = paths.DeploymentDir},
               {.Name = std::string(EnvQ7BWorkingDir), .Value = paths.WorkingDir},
               {.Name = std::string(EnvQ7BBuilderImage), .Value = paths.BuilderImgName},
           });
}

std::vector<EnvVar> uniqueAppendOrOverwriteEnvVars(const std::vector<EnvVar>& existing,
                                                   const std::vector<EnvVar>& added) {
  std::map<std::string, EnvVar> latest;
  for (const auto& var : existing) latest.insert_or_assign(var.Name, var);
  for (const auto& var : added) latest.insert_or_assign(var.Name, var);
  std::vector<EnvVar> out;
  for (const auto* list : {&existing, &added}) {
    for (const auto& var : *list) {
      auto it = latest.find(var.Name);
      if (it == latest.end()) continue;
      out.push_back(std::move(it->second));
      latest.erase(it);
    }
  }
  return out;
}

std::vector<EnvVar> deleteEnvVars(const std::vector<EnvVar>& env, std::string_view name) {
  std::vector<EnvVar> out = env;
  auto it = std::find_if(out.begin(), out.end(), [&](const EnvVar& v) { return v.Name == name; });
  if (it != out.end()) out.erase(it);
  return out;
}

// Seeds the data volume from the image's application root, once:
// - a ".delete-volume" marker in the seeded tree asks for a fresh seed;
// - an existing tree is kept; with a ".sync-volume" marker (unless
//   JUPYTER_SYNC_VOLUME says no) or JUPYTER_SYNC_VOLUME saying yes, the files
//   of the image missing from it are added with their attributes;
// - otherwise the tree is copied into a staging directory beside it through
//   a tar stream (listing each file) and renamed into place only when both
//   ends of the stream succeeded, so a half-copied tree never carries the
//   final name.
// Every expansion is quoted; file names are never parsed from text.
std::string_view CopyFilesToVolumeScript() {
  static constexpr std::string_view kScript = R"sh(set -e
src=/opt/app-root
dest=/mnt/app-root
if [ -f "$dest/.delete-volume" ]; then
  rm -rf "$dest"
fi
if [ -d "$dest" ]; then
  if [ -f "$dest/.sync-volume" ]; then
    case "${JUPYTER_SYNC_VOLUME:-}" in
      false|no|n|0) ;;
      *) JUPYTER_SYNC_VOLUME=yes ;;
    esac
  fi
  case "${JUPYTER_SYNC_VOLUME:-}" in
    true|yes|y|1)
      cd "$src"
      find . -exec sh -c 'for f do [ -e "$0/$f" ] || [ -h "$0/$f" ] || cp -Rp "$f" "$0/$f"; done' "$dest" {} +
      ;;
  esac
  exit 0
fi
staging="$dest.setup-volume"
failed="$dest.setup-failed"
rm -rf "$staging" "$failed"
mkdir -p "$staging"
{ (cd "$src" && tar cf - .) || : > "$failed"; } | (cd "$staging" && tar xvf -)
if [ -e "$failed" ]; then
  rm -f "$failed"
  exit 1
fi
mv "$staging" "$dest"
)sh";
  return kScript;
}

bool isSubDir(std::string_view base, std::string_view other) {
  const std::string clean_base = util::filepath::Clean(base);
  const std::string clean_other = util::filepath::Clean(other);
  if (clean_base == clean_other) return true;
  // "base/*" with "*" not crossing "/": a direct child only.
  return clean_other != "/" && util::filepath::Dir(clean_other) == clean_base;
}

Status addInitVolumesToDC(DeploymentConfig& dc, const std::string& dc_name,
                          const std::string& deployment_dir) {
  if (dc.ContainerCount() == 0) {
    return Failf("DeploymentConfig {} doesn't have any Containers defined", dc.Name());
  }
  const std::string volume = AppRootVolumeName(dc_name);
  json& spec = dc.MutablePodSpec();
  json& containers = dc.MutableContainers();
  json& init = spec["initContainers"];
  if (!init.is_array()) init = json::array();

  // The volume is seeded before the supervisor tools are copied.
  init.push_back({{"name", CopyFilesToVolumeInitContainerName},
                  {"image", containers[0].value("image", "")},
                  {"command", {"sh", "-c"}},
                  {"args", {CopyFilesToVolumeScript()}},
                  {"volumeMounts", {{{"name", volume}, {"mountPath", kDataVolumeMountInInit}}}}});
  json copy_args = json::array();
  for (std::string_view arg : BootstrapCopyArgs) copy_args.push_back(arg);
  init.push_back(
      {{"name", SupervisordInitContainerName},
       {"image", GetBootstrapperImage()},
       {"command", {BootstrapCopyCommand}},
       {"args", std::move(copy_args)},
       {"volumeMounts", {{{"name", SupervisordVolumeName}, {"mountPath", SupervisordMountPath}}}}});

  dc.MutableVolumes().push_back(
      {{"name", volume}, {"persistentVolumeClaim", {{"claimName", volume}}}});

  auto add_mount = [&](const std::string& name, std::string_view path, std::string_view sub_path) {
    for (auto& container : dc.MutableContainers()) {
      json& mounts = container["volumeMounts"];
      if (!mounts.is_array()) mounts = json::array();
      mounts.push_back({{"name", name}, {"mountPath", path}, {"subPath", sub_path}});
    }
  };
  add_mount(volume, AppRootPath, kAppRootSubPath);
  if (!deployment_dir.empty() && !isSubDir(AppRootPath, deployment_dir)) {
    add_mount(AppRootVolumeName(dc.Name()), deployment_dir, kDeploymentSubPath);
  }
  return {};
}

}  // namespace zevo::hvclient
