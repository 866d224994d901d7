#include "pkg/component/types.h"

namespace zevo::component {
namespace {

using machineoutput::WithKeyOrder;

Json Strings(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

// An EnvVarSource in the key order of the API's type, each selector too.
Json OrderedEnvVarSource(const nlohmann::json& source) {
  Json out = WithKeyOrder(Json(source),
                          {"fieldRef", "resourceFieldRef", "configMapKeyRef", "secretKeyRef"});
  if (!out.is_object()) return out;
  struct Selector {
    const char* key;
    std::initializer_list<std::string_view> order;
  };
  const Selector selectors[] = {
      {"fieldRef", {"apiVersion", "fieldPath"}},
      {"resourceFieldRef", {"containerName", "resource", "divisor"}},
      {"configMapKeyRef", {"name", "key", "optional"}},
      {"secretKeyRef", {"name", "key", "optional"}},
  };
  for (const auto& selector : selectors) {
    if (out.contains(selector.key))
      out[selector.key] = WithKeyOrder(out[selector.key], selector.order);
  }
  return out;
}

}  // namespace

EnvVar EnvVar::FromJson(const nlohmann::json& env) {
  EnvVar out;
  if (!env.is_object()) return out;
  if (auto it = env.find("name"); it != env.end() && it->is_string()) out.Name = *it;
  if (auto it = env.find("value"); it != env.end() && it->is_string()) out.Value = *it;
  if (auto it = env.find("valueFrom"); it != env.end() && it->is_object()) out.ValueFrom = *it;
  return out;
}

Json EnvVar::ToJson() const {
  Json out = Json::object();
  out["name"] = Name;
  if (!Value.empty()) out["value"] = Value;
  if (ValueFrom.is_object()) out["valueFrom"] = OrderedEnvVarSource(ValueFrom);
  return out;
}

Json Component::ToJson() const {
  Json spec = Json::object();
  if (!Spec.App.empty()) spec["app"] = Spec.App;
  if (!Spec.Type.empty()) spec["type"] = Spec.Type;
  if (!Spec.Source.empty()) spec["source"] = Spec.Source;
  if (!Spec.SourceType.empty()) spec["sourceType"] = Spec.SourceType;
  if (!Spec.URL.empty()) spec["url"] = Strings(Spec.URL);
  if (!Spec.Storage.empty()) spec["storage"] = Strings(Spec.Storage);
  if (!Spec.Env.empty()) {
    Json env = Json::array();
    for (const auto& var : Spec.Env) env.push_back(var.ToJson());
    spec["env"] = std::move(env);
  }
  if (!Spec.Ports.empty()) spec["ports"] = Strings(Spec.Ports);

  Json status = Json::object();
  if (!Status.Context.empty()) status["context"] = Status.Context;
  status["state"] = Status.State;
  if (!Status.LinkedComponents.empty()) {
    Json linked = Json::object();
    for (const auto& [name, ports] : Status.LinkedComponents) linked[name] = Strings(ports);
    status["linkedComponents"] = std::move(linked);
  }
  if (!Status.LinkedServices.empty()) status["linkedServices"] = Strings(Status.LinkedServices);
  return machineoutput::ObjectDocument(TypeMeta, ObjectMeta, std::move(spec), std::move(status));
}

Json ComponentList::ToJson() const {
  return machineoutput::ListDocument(TypeMeta, Items, machineoutput::EmptyItems::kEmptyList);
}

Component getMachineReadableFormat(const std::string& name, const std::string& type) {
  Component component;
  component.TypeMeta = {std::string(kComponentKind), machineoutput::kAPIVersion};
  component.ObjectMeta.Name = name;
  component.Spec.Type = type;
  return component;
}

ComponentList GetMachineReadableFormatForList(std::vector<Component> components) {
  return machineoutput::NewList<ComponentList>(std::move(components));
}

}  // namespace zevo::component
