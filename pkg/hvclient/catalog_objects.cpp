#include "pkg/hvclient/catalog_objects.h"

namespace zevo::hvclient {

namespace {

std::string Text(const json& object, std::string_view key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

std::string Secret::Type() const { return StringAt({"type"}); }

std::map<std::string, std::string> Secret::Data() const {
  std::map<std::string, std::string> out;
  const json* data = At({"data"});
  if (data == nullptr || !data->is_object()) return out;
  for (const auto& [key, value] : data->items()) {
    if (value.is_string()) out.emplace(key, value.get<std::string>());
  }
  return out;
}

std::string ServiceInstance::ClassExternalName() const {
  return StringAt({"spec", "clusterServiceClassExternalName"});
}
std::string ServiceInstance::PlanExternalName() const {
  return StringAt({"spec", "clusterServicePlanExternalName"});
}

std::vector<CatalogCondition> ServiceInstance::Conditions() const {
  std::vector<CatalogCondition> out;
  const json* conditions = At({"status", "conditions"});
  if (conditions == nullptr || !conditions->is_array()) return out;
  for (const auto& condition : *conditions) {
    out.push_back({.Type = Text(condition, "type"),
                   .Status = Text(condition, "status"),
                   .Reason = Text(condition, "reason"),
                   .Message = Text(condition, "message")});
  }
  return out;
}

std::string ServiceBinding::InstanceName() const {
  return StringAt({"spec", "instanceRef", "name"});
}
std::string ServiceBinding::SecretName() const { return StringAt({"spec", "secretName"}); }

std::string ClusterServiceClass::ExternalName() const { return StringAt({"spec", "externalName"}); }
std::string ClusterServiceClass::ExternalID() const { return StringAt({"spec", "externalID"}); }
std::string ClusterServiceClass::Description() const { return StringAt({"spec", "description"}); }

std::vector<std::string> ClusterServiceClass::Tags() const {
  std::vector<std::string> out;
  const json* tags = At({"spec", "tags"});
  if (tags == nullptr || !tags->is_array()) return out;
  for (const auto& tag : *tags) out.push_back(tag.is_string() ? tag.get<std::string>() : "");
  return out;
}

bool ClusterServiceClass::Bindable() const {
  const json* bindable = At({"spec", "bindable"});
  return bindable != nullptr && bindable->is_boolean() && bindable->get<bool>();
}

std::string ClusterServiceClass::ClusterServiceBrokerName() const {
  return StringAt({"spec", "clusterServiceBrokerName"});
}
const json* ClusterServiceClass::ExternalMetadata() const {
  return At({"spec", "externalMetadata"});
}

std::string ClusterServicePlan::ExternalName() const { return StringAt({"spec", "externalName"}); }
std::string ClusterServicePlan::ExternalID() const { return StringAt({"spec", "externalID"}); }
std::string ClusterServicePlan::Description() const { return StringAt({"spec", "description"}); }
std::string ClusterServicePlan::ClassName() const {
  return StringAt({"spec", "clusterServiceClassRef", "name"});
}
const json* ClusterServicePlan::ExternalMetadata() const {
  return At({"spec", "externalMetadata"});
}
const json* ClusterServicePlan::InstanceCreateParameterSchema() const {
  return At({"spec", "instanceCreateParameterSchema"});
}

}  // namespace zevo::hvclient
