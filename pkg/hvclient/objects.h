// Cluster objects as the client exchanges them: each one is the JSON document
// the server sent, with typed accessors for the fields the program reads or
// sets. An update sends back the whole document, so no field set by a user or
// by the cluster is lost on the way. Accessors never throw: a missing field,
// or one of another JSON type, reads as empty.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace zevo::hvclient {

using json = nlohmann::json;

// A port given by number or by name, as a route's target port.
class IntOrString {
 public:
  IntOrString() : value_(int32_t{0}) {}
  IntOrString(int32_t number) : value_(number) {}               // NOLINT: implicit on purpose
  IntOrString(std::string name) : value_(std::move(name)) {}    // NOLINT
  IntOrString(const char* name) : value_(std::string(name)) {}  // NOLINT

  bool IsNumber() const { return std::holds_alternative<int32_t>(value_); }
  int32_t Number() const { return IsNumber() ? std::get<int32_t>(value_) : 0; }
  // The name, or the number as text.
  std::string String() const;
  json ToJson() const;
  // A JSON number or string; anything else is an error.
  static Result<IntOrString> FromJson(const json& value);
  bool operator==(const IntOrString&) const = default;

 private:
  std::variant<int32_t, std::string> value_;
};

// A reference from an owned object to its owner; the owner's deletion takes
// the owned object with it.
struct OwnerReference {
  std::string APIVersion{};
  std::string Kind{};
  std::string Name{};
  std::string UID{};
  std::optional<bool> Controller{};
  std::optional<bool> BlockOwnerDeletion{};

  json ToJson() const;
  static OwnerReference FromJson(const json& value);
  bool operator==(const OwnerReference&) const = default;
};

// Any API object: its document and the metadata every object has.
class Object {
 public:
  Object() : doc_(json::object()) {}
  explicit Object(json doc) : doc_(doc.is_object() ? std::move(doc) : json::object()) {}

  // The whole document, as read or as it will be sent.
  const json& Json() const { return doc_; }
  json& Json() { return doc_; }

  std::string APIVersion() const;
  std::string Kind() const;
  std::string Name() const;
  std::string Namespace() const;
  std::string UID() const;
  std::string ResourceVersion() const;
  std::map<std::string, std::string> Labels() const;
  std::map<std::string, std::string> Annotations() const;
  std::vector<OwnerReference> OwnerReferences() const;

  void SetName(std::string_view name);
  void SetNamespace(std::string_view ns);
  // Replaces the labels (an empty map removes them).
  void SetLabels(const std::map<std::string, std::string>& labels);
  void SetAnnotation(std::string_view key, std::string_view value);
  // Appends to metadata.ownerReferences, keeping the references already there.
  void AddOwnerReference(const OwnerReference& owner);

  // The text at a path of member names ("spec", "host"); empty when any
  // member is missing or the value is not a string.
  std::string StringAt(std::initializer_list<std::string_view> path) const;
  // The value at a path of member names; nullptr when missing.
  const json* At(std::initializer_list<std::string_view> path) const;

 protected:
  json& Member(std::initializer_list<std::string_view> path);

 private:
  json doc_;
};

// A project (project.halvoreen.io/v1): a namespace the user may work in.
class Project : public Object {
 public:
  using Object::Object;
  // status.phase: "Active" once the project can be used.
  std::string Phase() const;
};

// The user a login acts as (user.halvoreen.io/v1).
class User : public Object {
 public:
  using Object::Object;
  std::string FullName() const;
  std::vector<std::string> Identities() const;
  std::vector<std::string> Groups() const;
};

// TLS settings of a route.
inline constexpr std::string_view kTLSTerminationEdge = "edge";
inline constexpr std::string_view kInsecureEdgeTerminationPolicyRedirect = "Redirect";

// A route (route.halvoreen.io/v1): an outside host name for a service.
class Route : public Object {
 public:
  using Object::Object;

  // A route named `name` with `labels` for the service `service_name` at
  // `target_port`; a secure route terminates TLS at the edge with the
  // cluster's certificate and redirects plain HTTP.
  static Route Build(std::string_view name, std::string_view service_name,
                     const IntOrString& target_port,
                     const std::map<std::string, std::string>& labels, bool secure);

  // spec.host: assigned by the cluster when the route is created.
  std::string Host() const;
  std::string Path() const;
  // spec.to: the kind ("Service") and name of the target.
  std::string ToKind() const;
  std::string ToName() const;
  // spec.port.targetPort; std::nullopt when absent or neither number nor text.
  std::optional<IntOrString> TargetPort() const;
  // spec.tls.termination and insecureEdgeTerminationPolicy; empty without TLS.
  std::string TLSTermination() const;
  std::string InsecureEdgeTerminationPolicy() const;
  bool Secure() const { return !TLSTermination().empty(); }
};

// The items of a list document as objects of type T; an answer without
// "items" gives none.
template <class T>
std::vector<T> ItemsOf(const json& list) {
  std::vector<T> out;
  auto it = list.find("items");
  if (it == list.end() || !it->is_array()) return out;
  out.reserve(it->size());
  for (const auto& item : *it) out.emplace_back(item);
  return out;
}

// The values of label `key` on the items of a list document, sorted; an item
// without the label gives none.
std::vector<std::string> SortedLabelValues(const json& list, const std::string& key);

}  // namespace zevo::hvclient
