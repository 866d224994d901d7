// The calls on objects: get, list, create, update, patch and delete, with
// JSON bodies both ways.
#include <optional>
#include <string>

#include "lib/kube/client.h"
#include "lib/yamljson/yamljson.h"

namespace zevo::kube {

namespace {

// An empty body becomes `{}`, so callers get an object even when the server sent nothing. The
// parse runs with exceptions off: bad text gives a discarded value, which is turned into an error
// here.
Result<json> ParseBody(const Response& response) {
  if (response.body.empty()) return json::object();
  json parsed = json::parse(response.body, nullptr, false);
  if (parsed.is_discarded()) return Fail("the server answered with a body that is not JSON");
  return parsed;
}

// The one route by which the calls below reach the server. A `body` of nullopt sends none, as for
// Get and List; an error from `Do` is passed on unchanged, before any parsing.
Result<json> JsonCall(const Client& client, std::string method, const ResourcePath& path,
                      Query query, std::optional<std::string> body,
                      std::string content_type = "application/json") {
  Request req;
  req.method = std::move(method);
  req.path = path.Path();
  req.query = std::move(query);
  req.body = std::move(body);
  req.content_type = std::move(content_type);
  auto response = client.Do(req);
  if (!response) return std::unexpected(response.error());
  return ParseBody(*response);
}

// The grace period is tested for presence, not for its value, so a period of 0 is still sent.
// Empty strings count as unset and leave their field out.
json DeleteBody(const DeleteOptions& o) {
  json body = {{"kind", "DeleteOptions"}, {"apiVersion", "v1"}};
  if (!o.propagation_policy.empty()) body["propagationPolicy"] = o.propagation_policy;
  if (o.grace_period_seconds) body["gracePeriodSeconds"] = *o.grace_period_seconds;
  // Indexing a missing key creates it, so "preconditions" exists only when the uid or the resource
  // version is set, and both land in the same object.
  if (!o.precondition_uid.empty()) body["preconditions"]["uid"] = o.precondition_uid;
  if (!o.precondition_resource_version.empty())
    body["preconditions"]["resourceVersion"] = o.precondition_resource_version;
  if (o.dry_run) body["dryRun"] = json::array({"All"});
  return body;
}

// How an object is named in an error about it: its kind and name.
std::string ObjectName(const ResourcePath& path, const json& object) {
  // `object` is const, where `[]` must not be used on a missing key; hence `contains` before each
  // lookup.
  std::string kind = object.contains("kind") && object["kind"].is_string()
                         ? object["kind"].get<std::string>()
                         : path.resource;
  // The path's name is only the fallback. An object of kind "Pod" with just a generateName of
  // "web-" is reported as Pod and "web-", even when the path has no name.
  std::string name = path.name;
  if (object.contains("metadata") && object["metadata"].is_object()) {
    const auto& metadata = object["metadata"];
    if (metadata.contains("name") && metadata["name"].is_string()) {
      name = metadata["name"].get<std::string>();
    } else if (metadata.contains("generateName") && metadata["generateName"].is_string()) {
      name = metadata["generateName"].get<std::string>();
    }
  }
  return kind + " " + gofmt::Quote(name);
}

}  // namespace

Result<json> Client::Get(const ResourcePath& path, const Query& query) const {
  return JsonCall(*this, "GET", path, query, std::nullopt);
}

Result<json> Client::List(const ResourcePath& path, const ListOptions& options) const {
  ResourcePath collection = path;
  // `Path()` leaves out an empty name, so a path that names one object can also be used to list
  // its collection.
  collection.name.clear();
  return JsonCall(*this, "GET", collection, ListQuery(options), std::nullopt);
}

Result<json> Client::Create(const ResourcePath& path, const json& object) const {
  ResourcePath collection = path;
  // A new object is posted to its collection, its name being in the body. A subresource hangs off
  // an existing object, so there the name stays: pods "web" with "eviction" posts to
  // pods/web/eviction.
  if (collection.subresource.empty()) collection.name.clear();
  auto body = yamljson::Dump(object, ObjectName(path, object));
  if (!body) return std::unexpected(body.error());
  return JsonCall(*this, "POST", collection, {}, std::move(*body));
}

Result<json> Client::Update(const ResourcePath& path, const json& object) const {
  ResourcePath target = path;
  // The path's name wins; metadata.name is read only when the path has none.
  if (target.name.empty() && object.contains("metadata") && object["metadata"].contains("name") &&
      object["metadata"]["name"].is_string()) {
    target.name = object["metadata"]["name"].get<std::string>();
  }
  // With no name the PUT would go to the collection's path.
  if (target.name.empty()) return Fail("an update needs the name of the object");
  auto body = yamljson::Dump(object, ObjectName(target, object));
  if (!body) return std::unexpected(body.error());
  return JsonCall(*this, "PUT", target, {}, std::move(*body));
}

Result<json> Client::Patch(const ResourcePath& path, PatchType type, std::string_view patch) const {
  if (path.name.empty()) return Fail("a patch needs the name of the object");
  const char* content_type = "application/json-patch+json";
  Query query;
  switch (type) {
    case PatchType::kJson:
      content_type = "application/json-patch+json";
      break;
    case PatchType::kMerge:
      content_type = "application/merge-patch+json";
      break;
    case PatchType::kStrategicMerge:
      content_type = "application/strategic-merge-patch+json";
      break;
    case PatchType::kApply:
      content_type = "application/apply-patch+yaml";
      // Server-side apply records who owns each field, so the request has to name a field manager;
      // the other patch types go without one.
      query.emplace_back("fieldManager", Config().user_agent);
      break;
  }
  return JsonCall(*this, "PATCH", path, std::move(query), std::string(patch), content_type);
}

Result<json> Client::Delete(const ResourcePath& path, const DeleteOptions& options) const {
  // `Path()` skips an empty name, so without this check the request would address, and delete, the
  // whole collection.
  if (path.name.empty()) return Fail("a delete needs the name of the object; use DeleteCollection");
  return JsonCall(*this, "DELETE", path, {}, DeleteBody(options).dump());
}

Status Client::DeleteCollection(const ResourcePath& path, const ListOptions& list,
                                const DeleteOptions& options) const {
  ResourcePath collection = path;
  collection.name.clear();
  // `list` narrows what is deleted; with default options no selector is sent. The parsed answer is
  // dropped, but an answer that is not JSON still makes the call fail.
  auto result = JsonCall(*this, "DELETE", collection, ListQuery(list), DeleteBody(options).dump());
  if (!result) return std::unexpected(result.error());
  return {};
}

}  // namespace zevo::kube
