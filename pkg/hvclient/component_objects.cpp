#include "pkg/hvclient/component_objects.h"

#include "pkg/hvclient/api.h"
#include "pkg/hvclient/internal.h"

namespace zevo::hvclient {

using internal::StringMember;

namespace {

int64_t IntAt(const json* value) {
  if (value == nullptr) return 0;
  if (value->is_number_integer()) return value->get<int64_t>();
  if (value->is_number_unsigned()) {
    auto number = value->get<uint64_t>();
    return number > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(number);
  }
  return 0;
}

json& ArrayMember(json& parent, const char* key) {
  if (!parent.is_object()) parent = json::object();
  json& member = parent[key];
  if (!member.is_array()) member = json::array();
  return member;
}

}  // namespace

// ---- Container-level records ----

json EnvVar::ToJson() const {
  json out = {{"name", Name}};
  if (ValueFrom) {
    out["valueFrom"] = *ValueFrom;
  } else if (!Value.empty()) {
    out["value"] = Value;
  }
  return out;
}

EnvVar EnvVar::FromJson(const json& value) {
  EnvVar var{.Name = StringMember(value, "name"), .Value = StringMember(value, "value")};
  if (value.is_object()) {
    auto from = value.find("valueFrom");
    if (from != value.end() && !from->is_null()) var.ValueFrom = *from;
  }
  return var;
}

json EnvVarsToJson(const std::vector<EnvVar>& vars) {
  json out = json::array();
  for (const auto& var : vars) out.push_back(var.ToJson());
  return out;
}

std::vector<EnvVar> EnvVarsFromJson(const json* list) {
  std::vector<EnvVar> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const auto& item : *list) out.push_back(EnvVar::FromJson(item));
  return out;
}

json ContainerPortToJson(const ContainerPort& port) {
  json out = json::object();
  if (!port.name.empty()) out["name"] = port.name;
  if (port.host_port != 0) out["hostPort"] = port.host_port;
  out["containerPort"] = port.container_port;
  if (!port.protocol.empty()) out["protocol"] = port.protocol;
  if (!port.host_ip.empty()) out["hostIP"] = port.host_ip;
  return out;
}

ContainerPort ContainerPortFromJson(const json& value) {
  ContainerPort port;
  port.name = StringMember(value, "name");
  port.protocol = StringMember(value, "protocol");
  port.host_ip = StringMember(value, "hostIP");
  if (value.is_object()) {
    auto number = [&](const char* key) -> int32_t {
      auto it = value.find(key);
      if (it == value.end()) return 0;
      int64_t n = IntAt(&*it);
      return n >= INT32_MIN && n <= INT32_MAX ? int32_t(n) : 0;
    };
    port.container_port = number("containerPort");
    port.host_port = number("hostPort");
  }
  return port;
}

std::vector<ContainerPort> ContainerPortsFromJson(const json* list) {
  std::vector<ContainerPort> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const auto& item : *list) out.push_back(ContainerPortFromJson(item));
  return out;
}

json ResourceRequirements::ToJson() const {
  json out = json::object();
  auto quantities = [](const std::map<std::string, quantity::Quantity>& items) {
    json doc = json::object();
    for (const auto& [name, value] : items) doc[name] = value.String();
    return doc;
  };
  if (!Limits.empty()) out["limits"] = quantities(Limits);
  if (!Requests.empty()) out["requests"] = quantities(Requests);
  return out;
}

json ObjectMeta::ToJson() const {
  json out = json::object();
  if (!Name.empty()) out["name"] = Name;
  if (!Labels.empty()) out["labels"] = Labels;
  if (!Annotations.empty()) out["annotations"] = Annotations;
  if (!OwnerReferences.empty()) {
    json refs = json::array();
    for (const auto& ref : OwnerReferences) refs.push_back(ref.ToJson());
    out["ownerReferences"] = refs;
  }
  return out;
}

ObjectMeta ObjectMeta::FromObject(const Object& object) {
  return ObjectMeta{.Name = object.Name(),
                    .Labels = object.Labels(),
                    .Annotations = object.Annotations(),
                    .OwnerReferences = object.OwnerReferences()};
}

OwnerReference DeploymentConfigOwnerReference(const Object& dc) {
  return OwnerReference{.APIVersion = std::string(kAppsAPIVersion),
                        .Kind = "DeploymentConfig",
                        .Name = dc.Name(),
                        .UID = dc.UID()};
}

std::string AppRootVolumeName(std::string_view dc_name) {
  return std::string(dc_name) + "-q7bdata";
}

// ---- DeploymentConfig ----

bool DeploymentConfig::HasTemplate() const {
  const json* tmpl = At({"spec", "template"});
  return tmpl != nullptr && tmpl->is_object();
}

json& DeploymentConfig::MutableContainers() { return ArrayMember(MutablePodSpec(), "containers"); }
json& DeploymentConfig::MutableVolumes() { return ArrayMember(MutablePodSpec(), "volumes"); }

std::size_t DeploymentConfig::ContainerCount() const {
  const json* containers = At({"spec", "template", "spec", "containers"});
  return containers != nullptr && containers->is_array() ? containers->size() : 0;
}

int64_t DeploymentConfig::Generation() const { return IntAt(At({"metadata", "generation"})); }
int64_t DeploymentConfig::Replicas() const { return IntAt(At({"spec", "replicas"})); }
int64_t DeploymentConfig::LatestVersion() const { return IntAt(At({"status", "latestVersion"})); }
int64_t DeploymentConfig::ObservedGeneration() const {
  return IntAt(At({"status", "observedGeneration"}));
}
int64_t DeploymentConfig::StatusReplicas() const { return IntAt(At({"status", "replicas"})); }
int64_t DeploymentConfig::UpdatedReplicas() const {
  return IntAt(At({"status", "updatedReplicas"}));
}
int64_t DeploymentConfig::AvailableReplicas() const {
  return IntAt(At({"status", "availableReplicas"}));
}

bool HasImageChangeTrigger(const DeploymentConfig& dc) {
  const json* triggers = dc.Triggers();
  if (triggers == nullptr || !triggers->is_array()) return false;
  for (const auto& trigger : *triggers) {
    if (StringMember(trigger, "type") == "ImageChange") return true;
  }
  return false;
}

int64_t BuildConfig::LastVersion() const { return IntAt(At({"status", "lastVersion"})); }

// ---- Images ----

std::vector<ImageStreamStatusTag> ImageStream::StatusTags() const {
  std::vector<ImageStreamStatusTag> out;
  const json* tags = At({"status", "tags"});
  if (tags == nullptr || !tags->is_array()) return out;
  for (const auto& tag : *tags) {
    ImageStreamStatusTag entry{.Tag = StringMember(tag, "tag")};
    if (tag.is_object()) {
      auto items = tag.find("items");
      if (items != tag.end() && items->is_array()) {
        for (const auto& item : *items) entry.Images.push_back(StringMember(item, "image"));
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::string ImageStreamImage::MetadataRaw() const {
  const json* meta = At({"image", "dockerImageMetadata"});
  if (meta == nullptr || meta->is_null()) return "";
  if (meta->is_string()) return meta->get<std::string>();
  return meta->dump();
}

// ---- Core ----

std::vector<int32_t> Service::PortNumbers() const {
  std::vector<int32_t> out;
  const json* ports = At({"spec", "ports"});
  if (ports == nullptr || !ports->is_array()) return out;
  for (const auto& port : *ports) {
    int64_t number = port.is_object() && port.contains("port") ? IntAt(&port["port"]) : 0;
    out.push_back(number >= INT32_MIN && number <= INT32_MAX ? int32_t(number) : 0);
  }
  return out;
}

int64_t Event::Count() const { return IntAt(At({"count"})); }

}  // namespace zevo::hvclient
