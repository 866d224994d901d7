// Resource paths, list and log options, and the queries they become.
#include <string>
#include <string_view>

#include "lib/kube/client.h"
#include "lib/kube/internal.h"

namespace zevo::kube {

// Puts a backslash before the characters that have a meaning in a field selector, so "a=b,c"
// becomes "a\=b\,c". The backslash itself is escaped too, or one in the value would be read as the
// start of an escape.
std::string EscapeFieldSelectorValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\' || c == ',' || c == '=') out += '\\';
    out += c;
  }
  return out;
}

ListOptions SelectName(std::string_view name) {
  ListOptions options;
  options.field_selector = "metadata.name=" + EscapeFieldSelectorValue(name);
  return options;
}

// The selector is taken as written: nothing is escaped, since its commas and equals signs are
// syntax.
ListOptions SelectLabels(std::string selector) {
  ListOptions options;
  options.label_selector = std::move(selector);
  return options;
}

// The core group is the empty one and lives under /api; named groups live under /apis. Empty parts
// are dropped along with their slash. Group "apps", version "v1", namespace "default", resource
// "deployments", name "web" and subresource "scale" give
// /apis/apps/v1/namespaces/default/deployments/web/scale; without the namespace, the resource
// follows the version directly.
std::string ResourcePath::Path() const {
  std::string out = group.empty() ? "/api/" + internal::Escape(version, false)
                                  : "/apis/" + internal::Escape(group, false) + "/" +
                                        internal::Escape(version, false);
  if (!ns.empty()) out += "/namespaces/" + internal::Escape(ns, false);
  if (!resource.empty()) out += "/" + internal::Escape(resource, false);
  if (!name.empty()) out += "/" + internal::Escape(name, false);
  if (!subresource.empty()) out += "/" + internal::Escape(subresource, false);
  return out;
}

// Works on a copy, so one base path can serve for many objects; a subresource already set is kept.
ResourcePath ResourcePath::WithName(std::string object_name) const {
  ResourcePath p = *this;
  p.name = std::move(object_name);
  return p;
}

ResourcePath ResourcePath::Sub(std::string sub) const {
  ResourcePath p = *this;
  p.subresource = std::move(sub);
  return p;
}

// Unset options add no parameter, which leaves the choice to the server. Numbers are tested for
// presence, so a limit set to 0 is sent as "0".
Query ListQuery(const ListOptions& o) {
  Query q;
  if (!o.label_selector.empty()) q.emplace_back("labelSelector", o.label_selector);
  if (!o.field_selector.empty()) q.emplace_back("fieldSelector", o.field_selector);
  if (!o.resource_version.empty()) q.emplace_back("resourceVersion", o.resource_version);
  if (o.timeout_seconds) q.emplace_back("timeoutSeconds", std::to_string(*o.timeout_seconds));
  if (o.limit) q.emplace_back("limit", std::to_string(*o.limit));
  if (!o.continue_token.empty()) q.emplace_back("continue", o.continue_token);
  if (o.allow_watch_bookmarks) q.emplace_back("allowWatchBookmarks", "true");
  return q;
}

Query LogOptions::ToQuery() const {
  Query q;
  if (!container.empty()) q.emplace_back("container", container);
  if (follow) q.emplace_back("follow", "true");
  if (previous) q.emplace_back("previous", "true");
  if (timestamps) q.emplace_back("timestamps", "true");
  // Zero lines is a request of its own, unlike no tailLines at all, so presence is what counts.
  if (tail_lines) q.emplace_back("tailLines", std::to_string(*tail_lines));
  if (since_seconds) q.emplace_back("sinceSeconds", std::to_string(*since_seconds));
  if (limit_bytes) q.emplace_back("limitBytes", std::to_string(*limit_bytes));
  return q;
}

}  // namespace zevo::kube
