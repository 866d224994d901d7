#include "pkg/component/component.h"

#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "lib/klog/klog.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/labels/component.h"
#include "pkg/storage/storage.h"
#include "pkg/testingutil/filesystem/filesystem.h"
#include "pkg/url/url.h"
#include "pkg/util/util.h"

namespace zevo::component {
namespace {

using application::labels::kApplicationLabel;
using labels::kComponentLabel;
using labels::kComponentSourceTypeAnnotation;
using labels::kComponentTypeLabel;
using labels::kComponentVCSURIAnnotation;

// The program's own variables in a component's container (the builder paths,
// the source backup directory) all carry this in their names.
constexpr std::string_view kOwnEnvMarker = "ZEVO";

std::string generateSecretName(const std::string& component_name,
                               const std::string& application_name, const std::string& port) {
  return component_name + "-" + application_name + "-" + port;
}

Component NewComponent(const std::string& name, const std::string& ns) {
  Component component;
  component.TypeMeta = {std::string(kComponentKind), machineoutput::kAPIVersion};
  component.ObjectMeta = {name, ns};
  return component;
}

// The state from the result of reading the deployment configuration.
template <class T>
State StateOf(const Result<T>& read) {
  if (read) return std::string(StateTypePushed);
  return std::string(read.error().IsNotFound() ? StateTypeNotPushed : StateTypeUnknown);
}

// Linked components (name -> ports) and services of the component, from the
// secrets it takes its environment from.
Status FillLinks(const hvclient::Client& client, const std::string& component_name,
                 const std::string& application_name, const std::string& project_name,
                 ComponentStatus& status) {
  auto secret_names = GetComponentLinkedSecretNames(client, component_name, application_name);
  if (!secret_names) return WrapFail(secret_names.error(), "unable to list linked secrets");
  status.LinkedServices.reserve(5);
  for (const auto& secret_name : *secret_names) {
    auto secret = client.GetSecret(secret_name, project_name);
    if (!secret) {
      return WrapFail(secret.error(),
                      fmt::format("unable to get info about secret {}", secret_name));
    }
    auto secret_labels = secret->Labels();
    auto instance = secret_labels.find(std::string(kComponentLabel));
    if (instance == secret_labels.end()) {
      status.LinkedServices.push_back(secret_name);
      continue;
    }
    auto annotations = secret->Annotations();
    auto port = annotations.find(std::string(hvclient::ComponentPortAnnotation));
    if (port != annotations.end())
      status.LinkedComponents[instance->second].push_back(port->second);
  }
  return {};
}

}  // namespace

bool validateSourceType(std::string_view source_type) {
  return source_type == config::GIT || source_type == config::LOCAL ||
         source_type == config::BINARY;
}

Result<std::string> GetComponentType(const hvclient::Client& client,
                                     const std::string& component_name,
                                     const std::string& application_name) {
  std::string selector = fmt::format("{}={},{}={}", kComponentLabel, component_name,
                                     kApplicationLabel, application_name);
  auto types = client.GetDeploymentConfigLabelValues(std::string(kComponentTypeLabel), selector);
  if (!types) {
    return WrapFail(types.error(),
                    fmt::format("unable to get type of {} component", component_name));
  }
  if (types->empty()) return Failf("unable to find type of {} component", component_name);
  for (const auto& type : *types) {
    if (type != types->front()) {
      return Failf("data mismatch: {} component has objects with different types", component_name);
    }
  }
  return types->front();
}

Result<ComponentSource> GetComponentSource(const hvclient::Client& client,
                                           const std::string& component_name,
                                           const std::string& application_name) {
  auto name = util::NamespaceHalvoreenObject(component_name, application_name);
  if (!name) return WrapFail(name.error(), "unable to create namespaced name");
  auto dc = client.GetDeploymentConfigFromName(*name);
  if (!dc) {
    return WrapFail(dc.error(),
                    fmt::format("unable to get source path for component {}", component_name));
  }
  auto annotations = dc->Annotations();
  ComponentSource source;
  if (auto it = annotations.find(std::string(kComponentSourceTypeAnnotation));
      it != annotations.end()) {
    source.Type = it->second;
  }
  if (!validateSourceType(source.Type)) {
    return Failf("unsupported component source type {}", source.Type);
  }
  if (source.Type == config::GIT) {
    if (auto it = annotations.find(std::string(kComponentVCSURIAnnotation));
        it != annotations.end()) {
      source.Path = it->second;
    }
  }
  klog::Infof(4, "Source for component {} is {} ({})", component_name, source.Path, source.Type);
  return source;
}

Result<Component> GetComponent(const hvclient::Client& client, const std::string& component_name,
                               const std::string& application_name,
                               const std::string& project_name) {
  auto type = GetComponentType(client, component_name, application_name);
  if (!type) return WrapFail(type.error(), "unable to get source type");
  auto source = GetComponentSource(client, component_name, application_name);
  if (!source) return WrapFail(source.error(), "unable to get source path");

  Component component = NewComponent(component_name, client.Namespace);
  component.Spec.App = application_name;
  component.Spec.Type = *type;
  component.Spec.Source = source->Path;
  component.Spec.SourceType = source->Type;

  auto urls = url::ListPushed(client, component_name, application_name);
  if (!urls) return WrapFail(urls.error(), "unable to get url list");
  for (const auto& item : urls->Items) component.Spec.URL.push_back(item.ObjectMeta.Name);

  auto storage_list = storage::List(client, component_name, application_name);
  if (!storage_list) return WrapFail(storage_list.error(), "unable to get storage list");
  for (const auto& item : storage_list->Items)
    component.Spec.Storage.push_back(item.ObjectMeta.Name);

  auto dc_name = util::NamespaceHalvoreenObject(component_name, application_name);
  if (!dc_name) return WrapFail(dc_name.error(), "unable to get DC list");
  auto env = client.GetEnvVarsFromDC(*dc_name);
  if (!env) return WrapFail(env.error(), "unable to get envVars list");
  for (const auto& var : *env) {
    EnvVar parsed = EnvVar::FromJson(var);
    if (parsed.Name.find(kOwnEnvMarker) != std::string::npos) continue;
    component.Spec.Env.push_back(std::move(parsed));
  }

  if (auto links =
          FillLinks(client, component_name, application_name, project_name, component.Status);
      !links) {
    return Fail(links.error());
  }
  component.Status.State = StateTypePushed;
  return component;
}

Component GetComponentFromConfig(const config::LocalConfigInfo& local_config) {
  if (!local_config.ConfigFileExists()) return Component{};
  Component component = NewComponent(local_config.GetName(), local_config.GetProject());
  component.Spec.App = local_config.GetApplication();
  component.Spec.Type = local_config.GetType();
  component.Spec.SourceType = local_config.GetSourceType();
  component.Spec.Source = local_config.GetSourceLocation();
  if (component.Spec.SourceType == config::LOCAL || component.Spec.SourceType == config::BINARY) {
    component.Spec.Source = util::GenFileURL(component.Spec.Source);
  }
  for (const auto& entry : local_config.GetURL()) component.Spec.URL.push_back(entry.Name);
  for (const auto& entry : local_config.GetStorage()) component.Spec.Storage.push_back(entry.Name);
  for (const auto& var : local_config.GetEnvVars()) {
    component.Spec.Env.push_back({.Name = var.Name, .Value = var.Value, .ValueFrom = nullptr});
  }
  component.Spec.Ports = local_config.GetPorts();
  return component;
}

Result<ComponentList> List(hvclient::Client* client, const std::string& application_name,
                           const config::LocalConfigInfo* local_config) {
  std::string selector =
      application_name.empty() ? "" : fmt::format("{}={}", kApplicationLabel, application_name);
  std::set<std::string> listed;
  std::vector<Component> items;

  if (client != nullptr) {
    auto project = client->GetProject(client->Namespace);
    if (!project) return Fail(project.error());
    if (project->has_value()) {
      auto dcs = client->GetDeploymentConfigsFromSelector(selector);
      if (!dcs) return WrapFail(dcs.error(), "unable to list components");
      for (const auto& dc : *dcs) {
        auto dc_labels = dc.Labels();
        auto it = dc_labels.find(std::string(kComponentLabel));
        std::string name = it == dc_labels.end() ? "" : it->second;
        auto component = GetComponent(*client, name, application_name, client->Namespace);
        if (!component) return WrapFail(component.error(), "Unable to get component");
        items.push_back(std::move(*component));
        listed.insert(name);
      }
    }
  }

  // A configuration file that does not exist describes no component.
  if (local_config != nullptr && local_config->ConfigFileExists()) {
    Component configured = GetComponentFromConfig(*local_config);
    const std::string& name = configured.ObjectMeta.Name;
    if (client == nullptr) {
      configured.Status.State = StateTypeUnknown;
      items.push_back(std::move(configured));
    } else if (!name.empty() && !listed.contains(name) && configured.Spec.App == application_name &&
               configured.ObjectMeta.Namespace == client->Namespace) {
      configured.Status.State = GetComponentState(*client, name, configured.Spec.App);
      items.push_back(std::move(configured));
    }
  }
  return GetMachineReadableFormatForList(std::move(items));
}

Result<ComponentList> ListIfPathGiven(hvclient::Client* client,
                                      const std::vector<std::string>& paths) {
  testingutil::filesystem::DefaultFs fs;
  std::vector<Component> items;
  std::set<std::string> directories;
  std::optional<Error> first_error;
  for (const auto& root : paths) {
    auto walked = fs.Walk(
        root,
        [&](const std::string& path, const testingutil::filesystem::FileInfo* info,
            const Error*) -> Status {
          // Entries that cannot be read, and errors the walk meets, are passed over.
          if (info == nullptr) return {};
          std::filesystem::path entry(path);
          if (entry.filename().string().find(".zevo") == std::string::npos) return {};
          std::string dir = entry.parent_path().string();
          auto local = config::LocalConfigInfo::NewLocalConfigInfo(dir);
          if (!local) return Fail(local.error());
          const std::string name = local->GetName();
          const std::string application = local->GetApplication();
          const std::string project = local->GetProject();
          if (name.empty() || application.empty() || project.empty()) return {};

          std::string context = dir;
          std::error_code ec;
          if (auto absolute = std::filesystem::absolute(dir, ec); !ec) {
            context = absolute.lexically_normal().string();
            if (context.size() > 1 && context.back() == '/') context.pop_back();
          }
          // A directory with both ".zevo" and ".zevoignore" is one component.
          if (!directories.insert(context).second) return {};

          if (client != nullptr) client->Namespace = project;
          Component component = getMachineReadableFormat(name, local->GetType());
          component.ObjectMeta.Namespace = project;
          component.Spec.App = application;
          component.Spec.Ports = local->GetPorts();
          component.Spec.SourceType = local->GetSourceType();
          component.Status.Context = context;
          component.Status.State = client != nullptr ? GetComponentState(*client, name, application)
                                                     : std::string(StateTypeUnknown);
          items.push_back(std::move(component));
          return {};
        });
    if (!walked && !first_error) first_error = walked.error();
  }
  if (first_error) return Fail(*first_error);
  return GetMachineReadableFormatForList(std::move(items));
}

Result<bool> Exists(const hvclient::Client& client, const std::string& component_name,
                    const std::string& application_name) {
  auto name = util::NamespaceHalvoreenObject(component_name, application_name);
  if (!name) return WrapFail(name.error(), "unable to create namespaced name");
  auto dc = client.GetDeploymentConfigFromName(*name);
  if (dc) return true;
  if (dc.error().IsNotFound()) return false;
  return WrapFail(dc.error(),
                  fmt::format("unable to check whether component {} exists", component_name));
}

State GetComponentState(const hvclient::Client& client, const std::string& component_name,
                        const std::string& application_name) {
  auto name = util::NamespaceHalvoreenObject(component_name, application_name);
  if (!name) return std::string(StateTypeUnknown);
  return StateOf(client.GetDeploymentConfigFromName(*name));
}

Status GetLogs(const hvclient::Client& client, const std::string& component_name,
               const std::string& application_name, bool follow, stream::Writer& out,
               std::stop_token stop) {
  auto name = util::NamespaceHalvoreenObject(component_name, application_name);
  if (!name) return WrapFail(name.error(), "unable to create namespaced name");
  return client.DisplayDeploymentConfigLog(*name, follow, out, stop);
}

std::map<std::string, std::vector<std::string>> UnlinkComponents(const Component& deleted,
                                                                 const ComponentList& components) {
  std::map<std::string, std::vector<std::string>> result;
  const std::string& deleted_name = deleted.ObjectMeta.Name;
  for (const auto& item : components.Items) {
    for (const auto& [linked, ports] : item.Status.LinkedComponents) {
      if (linked != deleted_name) continue;
      for (const auto& port : ports) {
        result[item.ObjectMeta.Name].push_back(
            generateSecretName(deleted_name, item.Spec.App, port));
      }
    }
  }
  return result;
}

Result<std::vector<std::string>> GetComponentLinkedSecretNames(
    const hvclient::Client& client, const std::string& component_name,
    const std::string& application_name) {
  std::string selector =
      util::ConvertLabelsToSelector(labels::GetLabels(component_name, application_name, false));
  auto dc = client.GetOneDeploymentConfigFromSelector(selector);
  if (!dc) {
    return WrapFail(
        dc.error(),
        fmt::format("unable to fetch deployment configs for the selector {}", selector));
  }
  // Sources that refer to a config map (empty names) are skipped.
  std::vector<std::string> names;
  for (auto& name : hvclient::EnvFromSecretNames(*dc)) {
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace zevo::component
