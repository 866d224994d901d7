/*
 * Reads and edits API objects that stay JSON documents, with typed accessors on top. Reads go
 * through At, which changes nothing and yields null for a missing path; StringAt and the list and
 * map helpers turn that, or a value of the wrong type, into an empty result. Writes go through
 * Member, which creates the path as it descends, and the setters then give the last value the type
 * they need. Members that no accessor knows therefore stay in the document when it is edited.
 */
#include "pkg/hvclient/objects.h"

#include <algorithm>

#include <fmt/format.h>

#include "pkg/hvclient/api.h"
#include "pkg/hvclient/internal.h"

namespace zevo::hvclient {

using internal::StringMember;

namespace {

// Entries whose value is not text are dropped one by one: {"a": "x", "b": 1} gives only a.
std::map<std::string, std::string> StringMap(const json* value) {
  std::map<std::string, std::string> out;
  if (value == nullptr || !value->is_object()) return out;
  for (const auto& [key, item] : value->items()) {
    if (item.is_string()) out.emplace(key, item.get<std::string>());
  }
  return out;
}

// Keeps the order of the array but skips items that are not text, so positions may shift.
std::vector<std::string> StringList(const json* value) {
  std::vector<std::string> out;
  if (value == nullptr || !value->is_array()) return out;
  for (const auto& item : *value) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// Keeps an absent flag apart from one set to false, so that OwnerReference writes back only flags
// it has read.
std::optional<bool> BoolMember(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace

std::string internal::StringMember(const json& object, std::string_view key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// ---- IntOrString ----

std::string IntOrString::String() const {
  if (IsNumber()) return std::to_string(std::get<int32_t>(value_));
  return std::get<std::string>(value_);
}

// Keeps the JSON type, where String() flattens it: port 8080 is written as a number here, and a
// name such as "http" as text.
json IntOrString::ToJson() const {
  if (IsNumber()) return std::get<int32_t>(value_);
  return std::get<std::string>(value_);
}

Result<IntOrString> IntOrString::FromJson(const json& value) {
  // Text is kept as a name even when it is all digits: "8080" does not become the number 8080.
  if (value.is_string()) return IntOrString(value.get<std::string>());
  if (value.is_number_integer()) {
    auto number = value.get<int64_t>();
    if (number >= INT32_MIN && number <= INT32_MAX)
      return IntOrString(static_cast<int32_t>(number));
  }
  if (value.is_number_unsigned() && value.get<uint64_t>() <= INT32_MAX) {
    return IntOrString(static_cast<int32_t>(value.get<uint64_t>()));
  }
  // Outside text may not be UTF-8: the message shows such bytes replaced.
  return Failf("a port must be a number or a name, not {}",
               value.dump(-1, ' ', false, json::error_handler_t::replace));
}

// ---- OwnerReference ----

json OwnerReference::ToJson() const {
  json out = {{"apiVersion", APIVersion}, {"kind", Kind}, {"name", Name}, {"uid", UID}};
  if (Controller) out["controller"] = *Controller;
  if (BlockOwnerDeletion) out["blockOwnerDeletion"] = *BlockOwnerDeletion;
  return out;
}

// Never fails: a missing or mistyped member is left empty or unset, and members other than these
// six are not carried over.
OwnerReference OwnerReference::FromJson(const json& value) {
  OwnerReference ref;
  ref.APIVersion = StringMember(value, "apiVersion");
  ref.Kind = StringMember(value, "kind");
  ref.Name = StringMember(value, "name");
  ref.UID = StringMember(value, "uid");
  ref.Controller = BoolMember(value, "controller");
  ref.BlockOwnerDeletion = BoolMember(value, "blockOwnerDeletion");
  return ref;
}

// ---- Object ----

const json* Object::At(std::initializer_list<std::string_view> path) const {
  const json* at = &doc_;
  for (std::string_view key : path) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

std::string Object::StringAt(std::initializer_list<std::string_view> path) const {
  const json* value = At(path);
  return value != nullptr && value->is_string() ? value->get<std::string>() : "";
}

// Member({"metadata", "labels"}) on an empty document makes the document an object, adds metadata
// as null, turns that into an object on the next step and returns a new null labels. The last
// value is never converted, so a caller that needs an object or array must see to that itself.
json& Object::Member(std::initializer_list<std::string_view> path) {
  json* at = &doc_;
  for (std::string_view key : path) {
    // Anything on the way that is not an object is replaced, and its old value is lost.
    if (!at->is_object()) *at = json::object();
    at = &(*at)[std::string(key)];
  }
  return *at;
}

std::string Object::APIVersion() const { return StringAt({"apiVersion"}); }
std::string Object::Kind() const { return StringAt({"kind"}); }
std::string Object::Name() const { return StringAt({"metadata", "name"}); }
std::string Object::Namespace() const { return StringAt({"metadata", "namespace"}); }
std::string Object::UID() const { return StringAt({"metadata", "uid"}); }
std::string Object::ResourceVersion() const { return StringAt({"metadata", "resourceVersion"}); }
std::map<std::string, std::string> Object::Labels() const {
  return StringMap(At({"metadata", "labels"}));
}
std::map<std::string, std::string> Object::Annotations() const {
  return StringMap(At({"metadata", "annotations"}));
}

std::vector<OwnerReference> Object::OwnerReferences() const {
  std::vector<OwnerReference> out;
  const json* refs = At({"metadata", "ownerReferences"});
  if (refs == nullptr || !refs->is_array()) return out;
  // An entry that is not an object still yields a reference, with all its fields empty, so the
  // count matches the array.
  for (const auto& ref : *refs) out.push_back(OwnerReference::FromJson(ref));
  return out;
}

void Object::SetName(std::string_view name) { Member({"metadata", "name"}) = name; }
void Object::SetNamespace(std::string_view ns) { Member({"metadata", "namespace"}) = ns; }

// Replaces the whole set, unlike SetAnnotation, which keeps the other keys.
void Object::SetLabels(const std::map<std::string, std::string>& labels) {
  json& metadata = Member({"metadata"});
  if (!metadata.is_object()) metadata = json::object();
  if (labels.empty()) {
    // No labels means no "labels" key, rather than an empty object.
    metadata.erase("labels");
  } else {
    metadata["labels"] = labels;
  }
}

void Object::SetAnnotation(std::string_view key, std::string_view value) {
  json& annotations = Member({"metadata", "annotations"});
  if (!annotations.is_object()) annotations = json::object();
  annotations[std::string(key)] = value;
}

// Appends without looking for the same owner, so adding it twice lists it twice.
void Object::AddOwnerReference(const OwnerReference& owner) {
  json& refs = Member({"metadata", "ownerReferences"});
  if (!refs.is_array()) refs = json::array();
  refs.push_back(owner.ToJson());
}

// ---- Project, User ----

std::string Project::Phase() const { return StringAt({"status", "phase"}); }

std::string User::FullName() const { return StringAt({"fullName"}); }
std::vector<std::string> User::Identities() const { return StringList(At({"identities"})); }
std::vector<std::string> User::Groups() const { return StringList(At({"groups"})); }

// ---- Route ----

Route Route::Build(std::string_view name, std::string_view service_name,
                   const IntOrString& target_port, const std::map<std::string, std::string>& labels,
                   bool secure) {
  // No namespace is set here; a caller that wants one in the document uses SetNamespace.
  Route route(json{{"apiVersion", kRouteAPIVersion}, {"kind", "Route"}});
  route.SetName(name);
  route.SetLabels(labels);
  route.Member({"spec", "to"}) = {{"kind", "Service"}, {"name", service_name}};
  route.Member({"spec", "port"}) = {{"targetPort", target_port.ToJson()}};
  // Without secure the "tls" key is left out altogether, and TLSTermination() then reads as empty.
  if (secure) {
    route.Member({"spec", "tls"}) = {
        {"termination", kTLSTerminationEdge},
        {"insecureEdgeTerminationPolicy", kInsecureEdgeTerminationPolicyRedirect}};
  }
  return route;
}

std::string Route::Host() const { return StringAt({"spec", "host"}); }
std::string Route::Path() const { return StringAt({"spec", "path"}); }
std::string Route::ToKind() const { return StringAt({"spec", "to", "kind"}); }
std::string Route::ToName() const { return StringAt({"spec", "to", "name"}); }

std::optional<IntOrString> Route::TargetPort() const {
  const json* port = At({"spec", "port", "targetPort"});
  if (port == nullptr) return std::nullopt;
  auto parsed = IntOrString::FromJson(*port);
  // An unreadable port, such as 80.5, looks the same to the caller as a missing one; the parse
  // error is dropped.
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::string Route::TLSTermination() const { return StringAt({"spec", "tls", "termination"}); }
std::string Route::InsecureEdgeTerminationPolicy() const {
  return StringAt({"spec", "tls", "insecureEdgeTerminationPolicy"});
}

std::vector<std::string> SortedLabelValues(const json& list, const std::string& key) {
  std::vector<std::string> values;
  for (const auto& item : ItemsOf<Object>(list)) {
    auto labels = item.Labels();
    // Items without the label are skipped, while repeated and empty values are kept.
    if (auto it = labels.find(key); it != labels.end()) values.push_back(it->second);
  }
  // Plain text order, so "app10" comes before "app2".
  std::sort(values.begin(), values.end());
  return values;
}

}  // namespace zevo::hvclient
