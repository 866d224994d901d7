// JSON documents for programs (-o json): success and error documents with
// kind, apiVersion and metadata, written indented by four blanks with "<", ">"
// and "&" escaped in strings.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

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
// The metadata object in the API's key order: "name" and "namespace" when not
// empty, then "creationTimestamp": null.
Json ObjectMetaJson(const ObjectMeta& meta);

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
