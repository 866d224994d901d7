// Creating a classic component's objects: the git and the supervisor roads,
// and the build configuration, service, link secrets and environment they
// are made of.
#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "lib/klog/klog.h"
#include "lib/kube/redact.h"
#include "pkg/hvclient/component_internal.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/hvclient/internal.h"

namespace zevo::hvclient {

namespace {

// The objects a creation has made so far, so that a failure half-way says
// what it leaves in the project (nothing is rolled back).
class CreatedObjects {
 public:
  void Add(std::string_view kind, std::string_view name) {
    made_.push_back(fmt::format("{} {}", kind, name));
  }
  Status Fail(Error error) const {
    if (made_.empty()) return std::unexpected(std::move(error));
    std::string list;
    for (const auto& object : made_) list += (list.empty() ? "" : ", ") + object;
    return std::unexpected(
        error.Wrap(fmt::format("created {} (left in the project), then failed", list)));
  }

 private:
  std::vector<std::string> made_;
};

std::string UpperWithUnderscores(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return c == '-' ? '_' : static_cast<char>(std::toupper(c));
  });
  return out;
}

// The key of a link secret: COMPONENT_<NAME>_<KEY>.
std::string secretKeyName(std::string_view component_name, std::string_view key) {
  return fmt::format("COMPONENT_{}_{}", UpperWithUnderscores(component_name),
                     UpperWithUnderscores(key));
}

// The created configuration as JSON for the debug log, with environment
// values left out: they often hold passwords.
std::string WithoutEnvValues(const DeploymentConfig& dc) {
  json doc = dc.Json();
  kube::RedactSecretValues(doc);
  return doc.dump(2);
}

json ImageStreamFor(const ObjectMeta& meta) {
  return {{"apiVersion", kImageAPIVersion},
          {"kind", "ImageStream"},
          {"metadata", meta.ToJson()},
          {"spec", json::object()}};
}

}  // namespace

Result<std::vector<EnvVar>> GetInputEnvVarsFromStrings(const std::vector<std::string>& env_vars) {
  std::vector<EnvVar> out;
  for (const auto& entry : env_vars) {
    auto equals = entry.find('=');
    if (equals == std::string::npos) {
      return Fail("invalid syntax for env, please specify a VariableName=Value pair");
    }
    std::string name = entry.substr(0, equals);
    if (std::any_of(out.begin(), out.end(), [&](const EnvVar& v) { return v.Name == name; })) {
      return Failf("multiple values found for VariableName: {}", name);
    }
    out.push_back({.Name = std::move(name), .Value = entry.substr(equals + 1)});
  }
  return out;
}

Result<json> FindContainer(const json& containers, const std::string& name) {
  if (name.empty())
    return Fail("Invalid parameter for FindContainer, unable to find a blank container");
  if (containers.is_array()) {
    for (const auto& container : containers) {
      if (container.is_object() && container.value("name", "") == name) return container;
    }
  }
  return Fail("Unable to find container");
}

Status RequireOneContainer(const DeploymentConfig& dc, std::string_view name) {
  const std::size_t count = dc.ContainerCount();
  if (count != 1) {
    return Failf("expected exactly one container in Deployment Config {}, got {}", name, count);
  }
  return {};
}

Status updateEnvVar(DeploymentConfig& dc, const std::vector<EnvVar>& env) {
  if (auto one = RequireOneContainer(dc, dc.Name()); !one) return one;
  dc.MutableContainers()[0]["env"] = EnvVarsToJson(env);
  return {};
}

Result<ResourceRequirements> GetResourceRequirementsFromCmpSettings(
    const config::LocalConfig& settings) {
  ResourceRequirements out;
  struct Setting {
    std::string value;
    std::map<std::string, quantity::Quantity>* into;
    const char* resource;
    const char* failure;
  };
  for (const auto& setting : std::vector<Setting>{
           {settings.GetMinCPU(), &out.Requests, "cpu", "failed to parse the min cpu"},
           {settings.GetMaxCPU(), &out.Limits, "cpu", "failed to parse max cpu"},
           {settings.GetMinMemory(), &out.Requests, "memory", "failed to parse min memory"},
           {settings.GetMaxMemory(), &out.Limits, "memory", "failed to parse max memory"}}) {
    if (setting.value.empty()) continue;
    auto parsed = quantity::Quantity::Parse(setting.value);
    if (!parsed) return WrapFail(parsed.error(), setting.failure);
    setting.into->insert_or_assign(setting.resource, *parsed);
  }
  return out;
}

// ---- Single objects ----

Result<BuildConfig> Client::CreateBuildConfig(const ObjectMeta& meta, const std::string& image_name,
                                              const std::string& git_url,
                                              const std::string& git_ref,
                                              const std::vector<EnvVar>& env) const {
  auto reference = ParseImageName(image_name);
  if (!reference) return WrapFail(reference.error(), "unable to parse image name");
  auto stream = GetImageStream(reference->Namespace, reference->Name, reference->Tag);
  if (!stream)
    return WrapFail(stream.error(), "unable to retrieve image stream for CreateBuildConfig");
  const std::string image_ns = stream->Namespace();
  klog::Infof(4, "Using namespace: {} for the CreateBuildConfig function", image_ns);

  json git = {{"uri", git_url}};
  if (!git_ref.empty()) git["ref"] = git_ref;
  json source_strategy = {{"from",
                           {{"kind", "ImageStreamTag"},
                            {"name", reference->Name + ":" + reference->Tag},
                            {"namespace", image_ns}}}};
  if (!env.empty()) source_strategy["env"] = EnvVarsToJson(env);
  BuildConfig bc(json{
      {"apiVersion", kBuildAPIVersion},
      {"kind", "BuildConfig"},
      {"metadata", meta.ToJson()},
      {"spec",
       {{"source", {{"type", "Git"}, {"git", git}}},
        {"strategy", {{"sourceStrategy", source_strategy}}},
        {"output", {{"to", {{"kind", "ImageStreamTag"}, {"name", meta.Name + ":latest"}}}}}}}});
  auto created = KubeClient.Create(kBuildConfigs.In(Namespace), bc.Json());
  if (!created) {
    return WrapFail(created.error(), fmt::format("unable to create BuildConfig for {}", meta.Name));
  }
  return bc;
}

Result<Service> Client::CreateService(const ObjectMeta& meta,
                                      const std::vector<ContainerPort>& ports,
                                      const OwnerReference& owner) const {
  json service_ports = json::array();
  for (const auto& port : ports) {
    json entry = {{"port", port.container_port}, {"targetPort", port.container_port}};
    if (!port.name.empty()) entry["name"] = port.name;
    if (!port.protocol.empty()) entry["protocol"] = port.protocol;
    service_ports.push_back(std::move(entry));
  }
  ObjectMeta owned = meta;
  owned.OwnerReferences.push_back(owner);
  json service = {
      {"apiVersion", "v1"},
      {"kind", "Service"},
      {"metadata", owned.ToJson()},
      {"spec", {{"ports", service_ports}, {"selector", {{DeploymentConfigLabel, meta.Name}}}}}};
  auto created = KubeClient.Create(kube::kServices.In(Namespace), service);
  if (!created) {
    return WrapFail(created.error(), fmt::format("unable to create Service for {}", meta.Name));
  }
  return Service(std::move(*created));
}

Status Client::CreateSecret(const ObjectMeta& meta, const std::map<std::string, std::string>& data,
                            const OwnerReference& owner) const {
  ObjectMeta owned = meta;
  owned.OwnerReferences.push_back(owner);
  json secret = {{"apiVersion", "v1"},
                 {"kind", "Secret"},
                 {"metadata", owned.ToJson()},
                 {"type", "Opaque"},
                 {"stringData", data}};
  auto created = KubeClient.Create(kube::kSecrets.In(Namespace), secret);
  if (!created) {
    return WrapFail(created.error(), fmt::format("unable to create secret for {}", meta.Name));
  }
  return {};
}

Status Client::createSecrets(const std::string& component_name, const ObjectMeta& meta,
                             const Service& service, const OwnerReference& owner) const {
  // The annotation names the port on each secret only; the caller's
  // metadata, used for the objects made later, does not carry it.
  ObjectMeta secret_meta = meta;
  for (int32_t port : service.PortNumbers()) {
    const std::string number = std::to_string(port);
    secret_meta.Name = meta.Name + "-" + number;
    secret_meta.Annotations[std::string(ComponentPortAnnotation)] = number;
    auto created = CreateSecret(secret_meta,
                                {{secretKeyName(component_name, "host"), meta.Name},
                                 {secretKeyName(component_name, "port"), number}},
                                owner);
    if (!created) {
      return WrapFail(created.error(),
                      fmt::format("unable to create Secret for {}", secret_meta.Name));
    }
  }
  return {};
}

namespace {

// The common start of both roads once the image is known: the container's
// environment from the arguments, then the component's image stream.
Result<std::vector<EnvVar>> InputEnvAndImageStream(const Client& client, const CreateArgs& args,
                                                   const ObjectMeta& meta, CreatedObjects& made) {
  auto env = GetInputEnvVarsFromStrings(args.EnvVars);
  if (!env) return WrapFail(env.error(), "error adding environment variables to the container");
  auto created = client.KubeClient.Create(kImageStreams.In(client.Namespace), ImageStreamFor(meta));
  if (!created) {
    return WrapFail(created.error(), fmt::format("unable to create ImageStream for {}", meta.Name));
  }
  made.Add("ImageStream", meta.Name);
  return env;
}

// The common end of both roads: the deployment configuration, the owner
// references of the claims it mounts, the service, the link secrets and,
// for the supervisor form, the data claim.
Status CreateDeploymentConfigAndDependents(const Client& client, const CreateArgs& args,
                                           const ObjectMeta& meta, const DeploymentConfig& dc,
                                           CreatedObjects& made, bool data_claim) {
  const std::string& name = meta.Name;
  auto created = client.KubeClient.Create(kDeploymentConfigs.In(client.Namespace), dc.Json());
  if (!created) {
    return made.Fail(
        created.error().Wrap(fmt::format("unable to create DeploymentConfig for {}", name)));
  }
  made.Add("DeploymentConfig", name);
  DeploymentConfig stored(std::move(*created));
  if (data_claim) klog::Infof(5, "Created new DeploymentConfig:\n{}\n", WithoutEnvValues(stored));
  const OwnerReference owner = DeploymentConfigOwnerReference(stored);

  for (const auto& [path, pvc] : args.StorageToBeMounted) {
    if (auto owned = updateStorageOwnerReference(client, pvc, {owner}); !owned) {
      return made.Fail(owned.error().Wrap("unable to update owner reference of storage"));
    }
  }
  const json* containers = stored.At({"spec", "template", "spec", "containers"});
  std::vector<ContainerPort> ports;
  if (containers != nullptr && containers->is_array() && !containers->empty()) {
    ports = ContainerPortsFromJson((*containers)[0].contains("ports") ? &(*containers)[0]["ports"]
                                                                      : nullptr);
  }
  // A service needs at least one port (the API server refuses one without);
  // a component that exposes none gets no service and no link secrets.
  if (!ports.empty()) {
    auto service = client.CreateService(meta, ports, owner);
    if (!service) return made.Fail(service.error());
    made.Add("Service", name);
    if (auto secrets = client.createSecrets(args.Name, meta, *service, owner); !secrets) {
      return made.Fail(secrets.error());
    }
  }
  if (data_claim) {
    auto claim = client.CreatePVC(AppRootVolumeName(name), "1Gi", meta.Labels, {owner});
    if (!claim)
      return made.Fail(claim.error().Wrap(fmt::format("unable to create PVC for {}", name)));
  }
  return {};
}

}  // namespace

// ---- The two roads ----

Status Client::NewAppQ7B(const CreateArgs& args, const ObjectMeta& meta) const {
  const std::string& name = meta.Name;
  CreatedObjects made;
  klog::Infof(4, "Using BuilderImage: {}", args.ImageName);
  auto reference = ParseImageName(args.ImageName);
  if (!reference) return WrapFail(reference.error(), "unable to parse image name");
  auto stream = GetImageStream(reference->Namespace, reference->Name, reference->Tag);
  if (!stream) return WrapFail(stream.error(), "unable to retrieve ImageStream for NewAppQ7B");
  klog::Infof(4, "Using imageNS: {}", stream->Namespace());
  auto image = GetImageStreamImage(*stream, reference->Tag);
  if (!image) return WrapFail(image.error(), fmt::format("unable to create q7b app for {}", name));

  std::vector<ContainerPort> ports;
  if (!args.Ports.empty()) {
    auto parsed = util::GetContainerPortsFromStrings(args.Ports);
    if (!parsed) {
      return WrapFail(parsed.error(), fmt::format("unable to get container ports from {}",
                                                  gofmt::List(args.Ports)));
    }
    ports = std::move(*parsed);
  } else {
    auto exposed = GetExposedPorts(*image);
    if (!exposed) {
      return WrapFail(exposed.error(), fmt::format("unable to get exposed ports for {}:{}",
                                                   reference->Name, reference->Tag));
    }
    ports = std::move(*exposed);
  }
  auto env = InputEnvAndImageStream(*this, args, meta, made);
  if (!env) return std::unexpected(env.error());
  if (args.SourcePath.empty())
    return made.Fail(Error("unable to create buildSource with empty gitURL"));
  auto bc = CreateBuildConfig(meta, args.ImageName, args.SourcePath, args.SourceRef, *env);
  if (!bc)
    return made.Fail(bc.error().Wrap(fmt::format("unable to deploy BuildConfig for {}", name)));
  made.Add("BuildConfig", name);

  DeploymentConfig dc =
      generateGitDeploymentConfig(meta, bc->OutputName(), ports, *env, args.Resources);
  if (auto mounted = addOrRemoveVolumeAndVolumeMount(dc, args.StorageToBeMounted, {}); !mounted) {
    return made.Fail(mounted.error().Wrap("failed to mount and unmount pvc to dc"));
  }
  return CreateDeploymentConfigAndDependents(*this, args, meta, dc, made, /*data_claim=*/false);
}

Status Client::BootstrapSupervisoredQ7B(const CreateArgs& args, const ObjectMeta& meta) const {
  const std::string& name = meta.Name;
  CreatedObjects made;
  auto reference = ParseImageName(args.ImageName);
  if (!reference) return WrapFail(reference.error(), "unable to create new q7b git build ");
  auto stream = GetImageStream(reference->Namespace, reference->Name, reference->Tag);
  if (!stream) return WrapFail(stream.error(), "Failed to bootstrap supervisored");
  const std::string image_ns = stream->Namespace();
  auto image = GetImageStreamImage(*stream, reference->Tag);
  if (!image) return WrapFail(image.error(), "unable to bootstrap supervisord");

  auto ports = util::GetContainerPortsFromStrings(args.Ports);
  if (!ports) {
    return WrapFail(ports.error(),
                    fmt::format("unable to get container ports from {}", gofmt::List(args.Ports)));
  }
  auto env = InputEnvAndImageStream(*this, args, meta, made);
  if (!env) return std::unexpected(env.error());
  auto paths = GetQ7BMetaInfoFromBuilderImg(*image);
  if (!paths) return made.Fail(paths.error().Wrap("unable to bootstrap supervisord"));

  std::vector<EnvVar> vars = injectQ7BPaths(*env, *paths);
  if (args.SourceType == "local") {
    vars = uniqueAppendOrOverwriteEnvVars(
        vars, {{.Name = std::string(EnvSrcBackupDir), .Value = paths->SrcBackupPath}});
  }
  DeploymentConfig dc = generateSupervisordDeploymentConfig(
      meta,
      {.Name = reference->Name, .Tag = reference->Tag, .Namespace = image_ns, .Ports = *ports},
      vars, json::array(), args.Resources);
  if (!vars.empty()) {
    if (auto set = updateEnvVar(dc, vars); !set) {
      return made.Fail(set.error().Wrap("unable to add env vars to the container"));
    }
  }
  if (auto added = addInitVolumesToDC(dc, name, paths->DeploymentDir); !added) {
    return made.Fail(added.error());
  }
  if (auto mounted = addOrRemoveVolumeAndVolumeMount(dc, args.StorageToBeMounted, {}); !mounted) {
    return made.Fail(mounted.error().Wrap("failed to mount and unmount pvc to dc"));
  }
  return CreateDeploymentConfigAndDependents(*this, args, meta, dc, made, /*data_claim=*/true);
}

}  // namespace zevo::hvclient
