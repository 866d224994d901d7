// The labels every object of an application carries, and from which all of
// them are found again: the base of the component, URL and storage label sets.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace zevo::application::labels {

// The application an object belongs to; the selector of all its objects.
inline constexpr std::string_view kApplicationLabel = "app.kubernetes.io/part-of";
// The application name again, under the short key.
inline constexpr std::string_view kApp = "app";
// Which program made the object, and which version of it.
inline constexpr std::string_view kManagedBy = "app.kubernetes.io/managed-by";
inline constexpr std::string_view kManagerVersion = "app.kubernetes.io/managed-by-version";
inline constexpr std::string_view kManager = "zevo";

using Labels = std::map<std::string, std::string>;

// A new map: kApplicationLabel = application; with `additional`, also kApp =
// application, kManagedBy = "zevo" and kManagerVersion = the program's VERSION.
// Objects are created with the additional labels and selected without them.
Labels GetLabels(std::string_view application, bool additional);

// `owner` (the labels of what a thing belongs to) plus `key` = `value`, the
// thing's own name; a key already there keeps its value.
Labels WithOwnLabel(Labels owner, std::string_view key, std::string_view value);

}  // namespace zevo::application::labels
