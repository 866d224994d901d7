// JSON documents for programs (-o json): success and error documents with
// kind, apiVersion and metadata, written indented by four blanks with "<", ">"
// and "&" escaped in strings.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace zevo::machineoutput {

inline constexpr const char* kAPIVersion = "zevo.halvoreen.io/v1alpha1";

using Json = nlohmann::ordered_json;

// Object metadata with nothing set: {"creationTimestamp": null}.
Json EmptyObjectMeta();

// The type metadata records carry inline: "kind" then "apiVersion", each left
// out when empty.
struct TypeMeta {
  std::string Kind{};
  std::string APIVersion{};
  bool operator==(const TypeMeta&) const = default;
};
// Object metadata of a record: only the name and the namespace are ever set.
struct ObjectMeta {
  std::string Name{};
  std::string Namespace{};
  bool operator==(const ObjectMeta&) const = default;
};

// Puts "kind" and "apiVersion" into `doc` (each only when not empty).
void PutTypeMeta(Json& doc, const TypeMeta& type);

// How a list document writes an empty list of items.
enum class EmptyItems { kNull, kEmptyList };

// The document of a list record: kind and apiVersion, "metadata" (an empty
// object unless given), then "items": each item's document in order, or
// `empty` when there are none.
template <class Items, class ItemJson>
Json ListDocument(const TypeMeta& type, const Items& items, EmptyItems empty, ItemJson item_json,
                  Json metadata = Json::object()) {
  Json doc = Json::object();
  PutTypeMeta(doc, type);
  doc["metadata"] = std::move(metadata);
  if (items.empty() && empty == EmptyItems::kNull) {
    doc["items"] = nullptr;
    return doc;
  }
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item_json(item));
  doc["items"] = std::move(list);
  return doc;
}
// The same for records with their own ToJson().
template <class Items>
Json ListDocument(const TypeMeta& type, const Items& items, EmptyItems empty,
                  Json metadata = Json::object()) {
  return ListDocument(
      type, items, empty, [](const auto& item) { return item.ToJson(); }, std::move(metadata));
}
// The metadata object in the API's key order: "name" and "namespace" when not
// empty, then "creationTimestamp": null.
Json ObjectMetaJson(const ObjectMeta& meta);

// The document of a record: kind and apiVersion (each only when set),
// "metadata", "spec", then "status" unless it is null.
Json ObjectDocument(const TypeMeta& type, const ObjectMeta& meta, Json spec, Json status);

// A list record of `items`: kind "List", this API version.
template <class List>
List NewList(decltype(List::Items) items) {
  List list;
  list.TypeMeta = {"List", kAPIVersion};
  list.Items = std::move(items);
  return list;
}

// The record of `items` named `name`, or an empty record when none is.
template <class Items>
typename Items::value_type FindNamed(const Items& items, std::string_view name) {
  for (const auto& item : items) {
    if (item.ObjectMeta.Name == name) return item;
  }
  return {};
}

// `value` with the keys of `order` first, in that order, then its other keys
// as they were: how a record copied from a cluster object gets the key order
// of the API's own types. Anything but an object comes back unchanged.
Json WithKeyOrder(const Json& value, std::initializer_list<std::string_view> order);

// A success or error document: kind and apiVersion (each left out when empty),
// metadata (EmptyObjectMeta() when null), message.
Json GenericSuccess(std::string kind, std::string api_version, std::string message,
                    Json metadata = nullptr);
Json GenericError(std::string kind, std::string api_version, std::string message,
                  Json metadata = nullptr);

// The value as JSON indented by four blanks, no trailing newline; strings have
// "<", ">", "&", U+2028 and U+2029 escaped as \u003c and so on, invalid UTF-8
// replaced by U+FFFD. Fails only when the value cannot be encoded.
Result<std::string> MarshalJSONIndented(const Json& value);

// The document and a newline on standard output (OutputSuccess) or standard
// error (OutputError); "Unable to unmarshal JSON: <error>" on standard error
// when it cannot be encoded.
void OutputSuccess(const Json& value);
void OutputError(const Json& value);

// Redirects the two writers (nullptr restores the standard streams).
void SetStreamsForTesting(std::FILE* out, std::FILE* err);

}  // namespace zevo::machineoutput
