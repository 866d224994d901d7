#include "pkg/kclient/builders.h"

#include <algorithm>
#include <cctype>

namespace zevo::kclient {

using nlohmann::json;

bool IsLabelName(std::string_view text, bool allow_empty) {
  if (text.empty()) return allow_empty;
  if (text.size() > 63) return false;
  auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  if (!alnum(text.front()) || !alnum(text.back())) return false;
  return std::all_of(text.begin(), text.end(),
                     [&](char c) { return alnum(c) || c == '-' || c == '_' || c == '.'; });
}

bool IsLabelKey(std::string_view key) {
  auto slash = key.find('/');
  if (slash == std::string_view::npos) return IsLabelName(key, false);
  std::string_view prefix = key.substr(0, slash);
  if (prefix.empty() || prefix.size() > 253) return false;
  for (char c : prefix) {
    if (!(std::islower(static_cast<unsigned char>(c)) ||
          std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.')) {
      return false;
    }
  }
  return IsLabelName(key.substr(slash + 1), false);
}

json CreateObjectMeta(std::string_view name, std::string_view ns, const Labels& labels) {
  json labels_json = json::object();
  for (const auto& [key, value] : labels) labels_json[key] = value;
  return json{{"name", name}, {"namespace", ns}, {"labels", std::move(labels_json)}};
}

json GenerateContainer(std::string_view name, std::string_view image, bool privileged,
                       const std::vector<std::string>& command,
                       const std::vector<std::string>& args, const json& env, const json& resources,
                       const json& ports) {
  json container{
      {"name", name},
      {"image", image},
      {"imagePullPolicy", "Always"},
      {"resources", resources.is_null() ? json::object() : resources},
      {"securityContext", {{"privileged", privileged}}},
  };
  if (!command.empty()) container["command"] = command;
  if (!args.empty()) container["args"] = args;
  if (env.is_array() && !env.empty()) container["env"] = env;
  if (ports.is_array() && !ports.empty()) container["ports"] = ports;
  return container;
}

json GeneratePodTemplateSpec(const json& object_meta, const json& containers) {
  return json{{"metadata", object_meta},
              {"spec", {{"containers", containers.is_null() ? json::array() : containers}}}};
}

json GenerateDeploymentSpec(const json& pod_template) {
  json match_labels = json::object();
  if (auto meta = pod_template.find("metadata"); meta != pod_template.end() && meta->is_object()) {
    if (auto labels = meta->find("labels"); labels != meta->end() && labels->is_object()) {
      match_labels = *labels;
    }
  }
  return json{{"strategy", {{"type", "Recreate"}}},
              {"selector", {{"matchLabels", std::move(match_labels)}}},
              {"template", pod_template}};
}

json GenerateServiceSpec(std::string_view component_name, const json& container_ports) {
  json ports = json::array();
  if (container_ports.is_array()) {
    for (const json& port : container_ports) {
      json number = port.value("containerPort", json(0));
      json service_port{{"port", number}, {"targetPort", number}};
      if (port.contains("name")) service_port["name"] = port["name"];
      ports.push_back(std::move(service_port));
    }
  }
  return json{{"ports", std::move(ports)}, {"selector", {{"component", component_name}}}};
}

json GeneratePVCSpec(std::string_view quantity) {
  return json{{"accessModes", {"ReadWriteOnce"}},
              {"resources", {{"requests", {{"storage", quantity}}}}}};
}

json GeneratePVCSpec(const quantity::Quantity& quantity) {
  return GeneratePVCSpec(quantity.String());
}

json GenerateOwnerReference(const json& deployment) {
  const json& meta = deployment.contains("metadata") ? deployment["metadata"] : json::object();
  return json{{"apiVersion", "apps/v1"},
              {"kind", "Deployment"},
              {"name", meta.value("name", "")},
              {"uid", meta.value("uid", "")}};
}

json DeploymentFromSpec(const json& deployment_spec) {
  json meta = json::object();
  if (auto tmpl = deployment_spec.find("template"); tmpl != deployment_spec.end()) {
    if (auto m = tmpl->find("metadata"); m != tmpl->end()) meta = *m;
  }
  return json{{"apiVersion", "apps/v1"},
              {"kind", "Deployment"},
              {"metadata", std::move(meta)},
              {"spec", deployment_spec}};
}

}  // namespace zevo::kclient
