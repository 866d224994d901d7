// The machine-readable component record and its list, as `-o json` prints
// them: kind, apiVersion, metadata (name and namespace only), spec and status.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/machineoutput/machineoutput.h"

namespace zevo::component {

using Json = machineoutput::Json;

inline constexpr std::string_view kComponentKind = "Component";
inline constexpr std::string_view kListKind = "List";

// Where a component stands on the cluster. Pushed: its deployment
// configuration exists; Not Pushed: the cluster says it does not; Unknown:
// anything else, or no cluster at hand.
using State = std::string;
inline constexpr std::string_view StateTypePushed = "Pushed";
inline constexpr std::string_view StateTypeNotPushed = "Not Pushed";
inline constexpr std::string_view StateTypeUnknown = "Unknown";

// A Kubernetes environment variable: "name", then "value" and "valueFrom"
// when set.
struct EnvVar {
  std::string Name;
  std::string Value;
  nlohmann::json ValueFrom;  // null when unset; otherwise an EnvVarSource object
  bool operator==(const EnvVar&) const = default;

  // From the API's object; fields of other types read as empty.
  static EnvVar FromJson(const nlohmann::json& env);
  Json ToJson() const;
};

// Every key is left out when empty.
struct ComponentSpec {
  std::string App;                   // "app"
  std::string Type;                  // "type": builder image, or the type label's value
  std::string Source;                // "source": git URL, or file:// URL of the local source
  std::string SourceType;            // "sourceType": "git", "local" or "binary"
  std::vector<std::string> URL;      // "url": URL names
  std::vector<std::string> Storage;  // "storage": storage names
  std::vector<EnvVar> Env;           // "env"
  std::vector<std::string> Ports;    // "ports": as configured, such as "8080/TCP"
  bool operator==(const ComponentSpec&) const = default;
};

struct ComponentStatus {
  std::string Context;     // "context", left out when empty: the component directory
  component::State State;  // "state", always written
  // "linkedComponents", left out when empty: linked component -> linked ports.
  std::map<std::string, std::vector<std::string>> LinkedComponents;
  // "linkedServices", left out when empty: the other link secrets used.
  std::vector<std::string> LinkedServices;
  bool operator==(const ComponentStatus&) const = default;
};

struct Component {
  machineoutput::TypeMeta TypeMeta;
  machineoutput::ObjectMeta ObjectMeta;
  ComponentSpec Spec;
  ComponentStatus Status;
  bool operator==(const Component&) const = default;

  // kind and apiVersion (each only when set); "metadata", "spec" and "status"
  // always, also when empty.
  Json ToJson() const;
};

struct ComponentList {
  machineoutput::TypeMeta TypeMeta;
  std::vector<Component> Items;

  // kind, apiVersion, "metadata": {} and "items" (an empty list is [], never null).
  Json ToJson() const;
};

// A Component of kind "Component" with the name and spec type set.
Component getMachineReadableFormat(const std::string& name, const std::string& type);
// A ComponentList of kind "List" over the components, in their order.
ComponentList GetMachineReadableFormatForList(std::vector<Component> components);

}  // namespace zevo::component
