// The REST side of the fake API server: routing, CRUD, watches, logs and the
// resources of the platform that are views of other objects.
#include <algorithm>
#include <cctype>
#include <random>
#include <regex>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "lib/base/strings.h"
#include "lib/httpstatus/status.h"
#include "pkg/testingutil/fakecluster/patch.h"
#include "pkg/testingutil/fakecluster/server.h"
#include "pkg/testingutil/fakecluster/validation.h"

namespace zevo::testingutil::fakecluster {
namespace {

using Clock = std::chrono::steady_clock;

// Used for injected failures, where a test gives just a number: CheckFaults and FailWatches turn
// the code into a Status reason here. Codes other than 410 take the reason from the shared status
// table.
std::string ReasonForCode(int code) {
  // An expired watch or continue token is "Expired" on this server.
  if (code == 410) return "Expired";
  return std::string(http::StatusReason(code));
}

// The text CheckFaults sends when an injected fault carries no message of its own. An unlisted
// code, such as 418, gets the generic text at the end, so a fault with a new code still yields a
// complete Status document.
const char* DefaultMessageForCode(int code) {
  switch (code) {
    case 401:
      return "Unauthorized";
    case 403:
      return "forbidden";
    case 404:
      return "the server could not find the requested resource";
    case 409:
      return "the server reported a conflict";
    case 429:
      return "the server has received too many requests and has asked us to try again later";
    case 500:
      return "an error on the server (\"\") has prevented the request from succeeding";
    case 503:
      return "the server is currently unable to handle the request";
    case 504:
      return "the server was unable to return a response in the time allotted";
    default:
      return "the server rejected our request for an unknown reason";
  }
}

// The name check of a resource: nothing when valid, else the detail text.
std::optional<std::string> NameProblem(const ResourceInfo& info, const std::string& name) {
  // Services follow a stricter rule than other objects because a DNS-1035 label must begin with a
  // letter: "1web" is refused for a service, while the subdomain rule at the end accepts it for a
  // pod.
  if (info.resource == "services") {
    if (IsDns1035Label(name)) return std::nullopt;
    return "a DNS-1035 label must consist of lower case alphanumeric characters or '-', start "
           "with an alphabetic character, and end with an alphanumeric character (e.g. "
           "'my-name',  or 'abc-123', regex used for validation is '[a-z]([-a-z0-9]*[a-z0-9])?')";
  }
  // These three share one rule because a project is a view of a namespace and a project request
  // creates one. Dots are not allowed in a label, so "team.a" is refused here although it is a
  // valid subdomain.
  if (info.resource == "namespaces" || info.resource == "projects" ||
      info.resource == "projectrequests") {
    if (IsDns1123Label(name)) return std::nullopt;
    return "a lowercase RFC 1123 label must consist of lower case alphanumeric characters or "
           "'-', and must start and end with an alphanumeric character (e.g. 'my-name',  or "
           "'123-abc', regex used for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?')";
  }
  // Names of these resources contain characters that DNS names do not allow, such as the ':' in
  // "app:v1" or the '@' in "app@digest". The slash is excluded because ParsePath splits the URL on
  // it and would take the rest for a subresource.
  if (info.resource == "imagestreamtags" || info.resource == "imagestreamimages" ||
      info.resource == "users" || info.resource == "oauthaccesstokens" ||
      info.resource == "images" || info.resource == "identities" || info.resource == "events") {
    if (!name.empty() && name.find('/') == std::string::npos) return std::nullopt;
    return "may not contain '/'";
  }
  if (IsDns1123Subdomain(name)) return std::nullopt;
  return "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' "
         "or '.', and must start and end with an alphanumeric character (e.g. 'example.com', "
         "regex used for validation is "
         "'[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')";
}

// Label keys and values as the API validates them.
std::optional<std::pair<std::string, std::string>> LabelProblem(const json& labels) {
  // Missing labels are valid, so callers can pass a null for an object without any. A result is a
  // pair of field path and detail text, which the callers hand to Invalid unchanged. The first
  // problem found ends the check.
  if (labels.is_null()) return std::nullopt;
  if (!labels.is_object()) return std::make_pair("metadata.labels", "must be a map");
  static const std::regex value_re("(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?");
  static const std::regex name_re("([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]");
  for (auto it = labels.begin(); it != labels.end(); ++it) {
    std::string key = it.key();
    std::string name = key;
    // Just the first slash separates prefix from name. "example.com/app" gives the prefix
    // "example.com" and the name "app"; "a/b/c" gives the name "b/c", which the pattern below
    // refuses. A key that starts with a slash has an empty prefix, which is checked like any other
    // and not treated as absent.
    if (auto slash = key.find('/'); slash != std::string::npos) {
      std::string prefix = key.substr(0, slash);
      name = key.substr(slash + 1);
      if (!IsDns1123Subdomain(prefix)) {
        return std::make_pair("metadata.labels",
                              fmt::format("Invalid value: {}: prefix part must be a lowercase "
                                          "RFC 1123 subdomain",
                                          gofmt::Quote(key)));
      }
    }
    // The 63-character limit applies to the part after the slash, not to the whole key. The size
    // is tested first, so the regular expression runs on short input only.
    if (name.empty() || name.size() > 63 || !std::regex_match(name, name_re)) {
      return std::make_pair("metadata.labels",
                            fmt::format("Invalid value: {}: name part must consist of "
                                        "alphanumeric characters, '-', '_' or '.', and must start "
                                        "and end with an alphanumeric character",
                                        gofmt::Quote(key)));
    }
    // Numbers and booleans are refused, not converted: a label written as 5 in JSON fails, while
    // "5" passes. The get call below relies on this check, since it would throw for another type.
    if (!it.value().is_string()) {
      return std::make_pair("metadata.labels",
                            fmt::format("Invalid value: {}: must be a string", gofmt::Quote(key)));
    }
    std::string value = it.value().get<std::string>();
    if (value.size() > 63) {
      return std::make_pair(fmt::format("metadata.labels"),
                            fmt::format("Invalid value: {}: must be no more than 63 characters",
                                        gofmt::Quote(value)));
    }
    // The pattern is optional as a whole, so an empty value passes, unlike an empty name.
    // Otherwise the first and last characters must be alphanumeric: "v1.2" is valid and "v1." is
    // not.
    if (!std::regex_match(value, value_re)) {
      return std::make_pair(
          "metadata.labels",
          fmt::format("Invalid value: {}: a valid label must be an empty string or consist of "
                      "alphanumeric characters, '-', '_' or '.', and must start and end with an "
                      "alphanumeric character",
                      gofmt::Quote(value)));
    }
  }
  return std::nullopt;
}

// The items come in by value, so removing their type fields does not touch the caller's objects.
// The version passed in should be the one the snapshot was taken at: a client lists first and then
// watches from this number, and a later one would make it miss the changes in between.
json ListDoc(const ResourceInfo& info, std::vector<json> items, std::int64_t rv) {
  json arr = json::array();
  for (auto& item : items) {
    // The server leaves kind and apiVersion out of list items.
    item.erase("kind");
    item.erase("apiVersion");
    arr.push_back(std::move(item));
  }
  // The list carries the type information for its items, for example kind "PodList" for items of
  // kind "Pod". The version is sent as a string, the form in which WatchWith parses it back.
  return {{"kind", info.kind + "List"},
          {"apiVersion", info.ApiVersion()},
          {"metadata", {{"resourceVersion", std::to_string(rv)}}},
          {"items", arr}};
}

json SuccessStatus() {
  return {{"kind", "Status"},
          {"apiVersion", "v1"},
          {"metadata", json::object()},
          {"status", "Success"}};
}

// Looks in the list that the resource was registered with. ParsePath uses it to refuse unknown
// subresources, and MergeForUpdate to decide whether the main resource may write status.
bool HasSubresource(const ResourceInfo& info, const std::string& sub) {
  return std::find(info.subresources.begin(), info.subresources.end(), sub) !=
         info.subresources.end();
}

// Returns the last n lines with their line ends. A negative n means no limit, which is what Logs
// passes when the client gave no tailLines, and 0 gives nothing. When the text has fewer than n
// lines the scan reaches the start and the whole text is returned.
std::string TailLines(const std::string& text, long n) {
  if (n < 0) return text;
  if (n == 0) return "";
  std::size_t pos = text.size();
  // A final line end closes the last line and does not start an empty one, so it is stepped over
  // before counting. For "a\nb\nc\n" and n = 2 the scan starts at 5, counts the line end after b,
  // then the one after a, and stops at 2, giving "b\nc\n".
  if (pos > 0 && text[pos - 1] == '\n') --pos;
  long count = 0;
  while (pos > 0) {
    if (text[pos - 1] == '\n' && ++count == n) break;
    --pos;
  }
  return text.substr(pos);
}

// Builds the project from the namespace on each call, so nothing has to be kept in step. Metadata
// is copied whole, which means that the project has the same uid and resourceVersion as its
// namespace. A missing section becomes an empty object. ListProjects also passes this function to
// WatchWith to convert watch events.
json ProjectOf(const json& ns) {
  json project = {{"kind", "Project"},
                  {"apiVersion", "project.halvoreen.io/v1"},
                  {"metadata", ns.value("metadata", json::object())},
                  {"spec", ns.value("spec", json::object())},
                  {"status", ns.value("status", json::object())}};
  return project;
}

// The version document of a server of version `version` ("v1.18.3"); the
// major and minor numbers are the given ones when it names none.
json VersionDoc(const std::string& version, std::string major, std::string minor) {
  static const std::regex re("v?(\\d+)\\.(\\d+).*");
  std::smatch m;
  // "v1.18.3" gives major "1" and minor "18". The pattern must match the whole text, with the
  // leading v optional; a version without two dotted numbers, such as "latest", keeps the given
  // defaults.
  if (std::regex_match(version, m, re)) major = m[1], minor = m[2];
  return {{"major", major},
          {"minor", minor},
          {"gitVersion", version},
          {"gitTreeState", "clean"},
          {"buildDate", "2020-01-01T00:00:00Z"}};
}

}  // namespace

// ---------------------------------------------------------------- helpers

json StatusDoc(int code, const std::string& reason, const std::string& message, json details) {
  // The common shape of every failure answer built through StatusResponse, and also of the object
  // inside an ERROR watch event. Clients read the reason and code from this body, so the code is
  // repeated here besides the HTTP status line.
  json doc = {{"kind", "Status"},    {"apiVersion", "v1"}, {"metadata", json::object()},
              {"status", "Failure"}, {"message", message}, {"reason", reason}};
  // Null leaves the field out, while an empty object is written as an empty "details". The 404
  // answers for unknown paths pass an empty object for that reason, which keeps them apart from a
  // NotFound that names an object.
  if (!details.is_null()) doc["details"] = details;
  doc["code"] = code;
  return doc;
}

Response StatusResponse(int code, const std::string& reason, const std::string& message,
                        json details) {
  return JsonResponse(code, StatusDoc(code, reason, message, std::move(details)));
}

Response JsonResponse(int code, const json& body) {
  Response r;
  r.status = code;
  r.body = body.dump();
  return r;
}

// The "kind" entry holds the plural resource name, such as "pods", and not the object kind.
// Invalid builds its own details because there the entry is the real kind, such as "Pod". The core
// group has an empty name and is left out.
static json Details(const ResourceInfo& info, const std::string& name) {
  json d = {{"name", name}};
  if (!info.group.empty()) d["group"] = info.group;
  d["kind"] = info.resource;
  return d;
}

Response NotFound(const ResourceInfo& info, const std::string& name) {
  return StatusResponse(404, "NotFound",
                        fmt::format("{} {} not found", info.QualifiedName(), gofmt::Quote(name)),
                        Details(info, name));
}

Response AlreadyExists(const ResourceInfo& info, const std::string& name) {
  return StatusResponse(
      409, "AlreadyExists",
      fmt::format("{} {} already exists", info.QualifiedName(), gofmt::Quote(name)),
      Details(info, name));
}

Response Conflict(const ResourceInfo& info, const std::string& name) {
  return StatusResponse(409, "Conflict",
                        fmt::format("Operation cannot be fulfilled on {} {}: the object has been "
                                    "modified; please apply your changes to the latest version "
                                    "and try again",
                                    info.QualifiedName(), gofmt::Quote(name)),
                        Details(info, name));
}

// The field and detail appear twice: joined in the message for people, and separately under
// "causes" for clients that read the fields. Callers therefore pass a detail that reads well after
// "field: ", such as "Required value".
Response Invalid(const ResourceInfo& info, const std::string& name, const std::string& field,
                 const std::string& cause_reason, const std::string& detail) {
  json details = {{"name", name}};
  if (!info.group.empty()) details["group"] = info.group;
  details["kind"] = info.kind;
  details["causes"] = {{{"reason", cause_reason}, {"message", detail}, {"field", field}}};
  return StatusResponse(
      422, "Invalid",
      fmt::format("{} {} is invalid: {}: {}", info.kind, gofmt::Quote(name), field, detail),
      details);
}

Response BadRequest(const std::string& message) {
  return StatusResponse(400, "BadRequest", message);
}

// An empty name leaves the object out of the message, and an empty namespace gives the
// cluster-scope wording. Details still gets the name as it is, so a refusal without an object
// carries an empty name there.
Response Forbidden(const ResourceInfo& info, const std::string& name, const std::string& user,
                   const std::string& verb, const std::string& ns) {
  std::string what = name.empty() ? info.QualifiedName()
                                  : fmt::format("{} {}", info.QualifiedName(), gofmt::Quote(name));
  std::string scope =
      ns.empty() ? "at the cluster scope" : fmt::format("in the namespace {}", gofmt::Quote(ns));
  return StatusResponse(
      403, "Forbidden",
      fmt::format("{} is forbidden: User {} cannot {} resource {} in API group {} {}", what,
                  gofmt::Quote(user), verb, gofmt::Quote(info.resource), gofmt::Quote(info.group),
                  scope),
      Details(info, name));
}

// Used for names made from generateName. The alphabet has only lower-case letters and digits, so
// adding the suffix to a prefix such as "web-" cannot break the DNS name rules by its characters
// or its last character.
std::string RandomSuffix(std::size_t length) {
  static const char kAlphabet[] = "bcdfghjklmnpqrstvwxz2456789";
  static std::mutex mu;
  static std::mt19937 rng{std::random_device{}()};
  // The generator is shared by all callers and changes on every draw, so requests handled at the
  // same time must take turns. The lock is private to this function and is not held together with
  // another one taken here.
  std::lock_guard lock(mu);
  std::string out;
  // The distribution includes both ends. The array has 27 characters and a closing zero, so its
  // size is 28 and the highest index is 26; using size minus 1 would sometimes put the zero byte
  // into a name.
  std::uniform_int_distribution<std::size_t> dist(0, sizeof kAlphabet - 2);
  for (std::size_t i = 0; i < length; ++i) out.push_back(kAlphabet[dist(rng)]);
  return out;
}

// The same text gives the same ten characters each time, in contrast to RandomSuffix, so a name
// derived from an object's content can be found again. The arithmetic is unsigned and wraps at 64
// bits, which is part of the result.
std::string ShortHash(const std::string& text) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  static const char kAlphabet[] = "bcdfghjklmnpqrstvwxz2456789";
  std::string out;
  for (int i = 0; i < 10; ++i) {
    // Takes base-27 digits from the low end: the remainder picks a character and the division
    // drops that digit. The 27 must equal the length of the alphabet, or the index would run past
    // it or leave characters unused.
    out.push_back(kAlphabet[h % 27]);
    h /= 27;
  }
  return out;
}

// The owner must already have its metadata, with the uid set by the store, because DeleteObject
// and DeleteDependents match owners by uid and not by name. An object created again under the same
// name thus does not take over the old dependents.
json OwnerRef(const json& owner, bool controller) {
  json ref = {{"apiVersion", owner.value("apiVersion", "")},
              {"kind", owner.value("kind", "")},
              {"name", Val(owner["metadata"], "name", "")},
              {"uid", Val(owner["metadata"], "uid", "")}};
  if (controller) {
    ref["controller"] = true;
    ref["blockOwnerDeletion"] = true;
  }
  return ref;
}

std::string Request::Param(const std::string& key, const std::string& fallback) const {
  auto it = params.find(key);
  return it == params.end() ? fallback : it->second;
}

// Just these three spellings count as true. A missing parameter comes back from Param as an empty
// string and is false, and so are other spellings such as "yes".
bool Request::Flag(const std::string& key) const {
  std::string v = Param(key);
  return v == "true" || v == "1" || v == "True";
}

std::vector<std::string> Request::Params(const std::string& key) const {
  std::vector<std::string> out;
  auto [a, b] = params.equal_range(key);
  for (auto it = a; it != b; ++it) out.push_back(it->second);
  return out;
}

std::string Request::Header(const std::string& name) const {
  // The lookup lowers the given name, so it finds entries stored under lower-case keys whatever
  // spelling the caller uses. A missing header gives an empty string, which callers cannot tell
  // from one sent empty.
  auto it = headers.find(AsciiLower(name));
  return it == headers.end() ? "" : it->second;
}

// ---------------------------------------------------------------- objects

std::optional<ResourceInfo> Server::InfoOf(const json& object) const {
  // Objects that are not JSON objects have no type to look up. A missing apiVersion or kind
  // becomes an empty string and goes through the same registry search.
  if (!object.is_object()) return std::nullopt;
  return registry_.FindKind(object.value("apiVersion", ""), object.value("kind", ""));
}

bool Server::NamespaceExists(const std::string& ns) const {
  return store_.Get("/namespaces", "", ns).has_value();
}

void Server::EnsureNamespace(const std::string& ns) {
  // Makes the call repeatable: an existing namespace keeps its labels and phase, and the empty
  // name of cluster-scoped objects is ignored. Create relies on this when namespaces are made on
  // demand.
  if (ns.empty() || NamespaceExists(ns)) return;
  json object = {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", ns}}}};
  auto info = registry_.Find("", "v1", "namespaces");
  Default(*info, object);
  (void)store_.Create("/namespaces", object);
}

std::vector<std::pair<ResourceInfo, json>> Server::AllObjects() const {
  std::vector<std::pair<ResourceInfo, json>> out;
  std::set<std::string> seen;
  for (const auto& info : registry_.All()) {
    std::string gr = GrOf(info);
    // A resource served in several versions has one registry entry per version but a single key in
    // the store. Without this check its objects would be returned once per version, and the
    // dependents of an owner would be handled repeatedly.
    if (!seen.insert(gr).second) continue;
    for (auto& object : store_.List(gr, "")) out.emplace_back(info, std::move(object));
  }
  return out;
}

// Fills in what a client may leave out, before CheckObject and the store see the object. Existing
// spec values are kept, while most status sections are replaced, because a new object starts from
// a known state. Create calls it on a fresh copy per attempt, since some defaults are derived from
// the name. It adds missing spec and metadata objects as it goes.
void Server::Default(const ResourceInfo& info, json& object) {
  json& meta = object["metadata"];
  const std::string name = meta.value("name", "");
  const std::string ns = meta.value("namespace", "");
  const std::string gr = GrOf(info);
  if (gr == "/pods") {
    json& spec = object["spec"];
    if (!spec.contains("restartPolicy")) spec["restartPolicy"] = "Always";
    if (!spec.contains("dnsPolicy")) spec["dnsPolicy"] = "ClusterFirst";
    if (!spec.contains("terminationGracePeriodSeconds")) spec["terminationGracePeriodSeconds"] = 30;
    if (!spec.contains("serviceAccountName")) spec["serviceAccountName"] = "default";
    if (!spec.contains("schedulerName")) spec["schedulerName"] = "default-scheduler";
    for (const char* list : {"containers", "initContainers"}) {
      // Absent lists and lists of a wrong type are passed over, so that the lookup does not add an
      // empty initContainers list to the pod.
      if (!spec.contains(list) || !spec[list].is_array()) continue;
      for (auto& c : spec[list]) {
        if (!c.contains("terminationMessagePath"))
          c["terminationMessagePath"] = "/dev/termination-log";
        if (!c.contains("terminationMessagePolicy")) c["terminationMessagePolicy"] = "File";
        if (!c.contains("imagePullPolicy")) {
          std::string image = c.value("image", "");
          // An image without a tag means the latest one and is treated like ":latest". "app" and
          // "app:latest" get Always, while "app:1.2" gets IfNotPresent. A policy set by the client
          // is kept.
          bool latest = image.find(':') == std::string::npos || image.ends_with(":latest");
          c["imagePullPolicy"] = latest ? "Always" : "IfNotPresent";
        }
        if (!c.contains("resources")) c["resources"] = json::object();
      }
    }
    // A status that already has a phase is kept, so a pod can be created in a given state, for
    // example as Running. Anything less is replaced as a whole and not merged.
    if (!object.contains("status") || !object["status"].is_object() ||
        !object["status"].contains("phase")) {
      object["status"] = {{"phase", "Pending"}, {"qosClass", "BestEffort"}};
    }
  } else if (gr == "/services") {
    json& spec = object["spec"];
    if (!spec.contains("type")) spec["type"] = "ClusterIP";
    if (!spec.contains("sessionAffinity")) spec["sessionAffinity"] = "None";
    // Headless services, whose clusterIP is the word "None", must keep it, and an ExternalName
    // service has no address at all. The type was filled in above, so a service without one counts
    // as ClusterIP here.
    if (spec.value("clusterIP", "") != "None" && spec.value("type", "") != "ExternalName") {
      if (spec.value("clusterIP", "").empty()) {
        std::uint64_t h = std::hash<std::string>{}(ns + "/" + name + RandomSuffix(4));
        // Two different parts of the hash choose the last two numbers. The remainder is 0 to 253,
        // so adding 1 gives 1 to 254 and avoids 0 and 255. The random part in the hash input lets
        // a service created again under the same name get another address.
        spec["clusterIP"] = fmt::format("172.30.{}.{}", (h >> 8) % 254 + 1, h % 254 + 1);
      }
    }
    if (spec.contains("ports") && spec["ports"].is_array()) {
      for (auto& p : spec["ports"]) {
        if (!p.contains("protocol")) p["protocol"] = "TCP";
        // A port entry with just port 80 also gets targetPort 80. The value is copied with its
        // type, and an entry without a port gets no target.
        if (!p.contains("targetPort") && p.contains("port")) p["targetPort"] = p["port"];
      }
    }
    if (!object.contains("status")) object["status"] = {{"loadBalancer", json::object()}};
  } else if (gr == "/namespaces") {
    // The phase is set whatever the client sent, so a namespace starts Active. Create reads this
    // field to refuse new content once DeleteObject has changed it to Terminating.
    object["status"] = {{"phase", "Active"}};
    if (!object.contains("spec")) object["spec"] = {{"finalizers", {"kubernetes"}}};
  } else if (gr == "/persistentvolumeclaims") {
    json& spec = object["spec"];
    if (!spec.contains("volumeMode")) spec["volumeMode"] = "Filesystem";
    object["status"] = {{"phase", "Pending"}};
  } else if (gr == "/secrets") {
    if (!object.contains("type")) object["type"] = "Opaque";
    // stringData is a write-only convenience: its plain values are encoded as base64 into data and
    // the field is then removed, so reads return data alone. When both have the same key, the
    // stringData value wins because it is written last. A value that is not a string is encoded as
    // its JSON text.
    if (object.contains("stringData") && object["stringData"].is_object()) {
      static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      for (auto it = object["stringData"].begin(); it != object["stringData"].end(); ++it) {
        std::string in = it.value().is_string() ? it.value().get<std::string>() : it.value().dump();
        std::string out;
        std::size_t i = 0;
        // Three bytes make a 24-bit number that is cut into four 6-bit indexes. The loop runs only
        // while a full group remains, so "Man" becomes "TWFu" here and nothing is left over. The
        // unsigned char casts keep bytes above 127 from being sign-extended into the neighbouring
        // bits.
        for (; i + 2 < in.size(); i += 3) {
          unsigned v =
              (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
          out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], kB64[v & 63]};
        }
        // One or two bytes may remain and are padded to four characters. "M" becomes "TQ==" and
        // "Ma" becomes "TWE=". For an empty value neither branch applies and the result stays
        // empty.
        if (i + 1 == in.size()) {
          unsigned v = (unsigned char)in[i] << 16;
          out += {kB64[v >> 18], kB64[(v >> 12) & 63], '=', '='};
        } else if (i + 2 == in.size()) {
          unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
          out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], '='};
        }
        object["data"][it.key()] = out;
      }
      object.erase("stringData");
    }
  } else if (gr == "apps/deployments") {
    json& spec = object["spec"];
    if (!spec.contains("replicas")) spec["replicas"] = 1;
    if (!spec.contains("revisionHistoryLimit")) spec["revisionHistoryLimit"] = 10;
    if (!spec.contains("progressDeadlineSeconds")) spec["progressDeadlineSeconds"] = 600;
    // The strategy is filled in only as a whole. A client that sends a type without the rolling
    // update numbers keeps exactly what it sent.
    if (!spec.contains("strategy")) {
      spec["strategy"] = {{"type", "RollingUpdate"},
                          {"rollingUpdate", {{"maxSurge", "25%"}, {"maxUnavailable", "25%"}}}};
    }
    object["status"] = json::object();
  } else if (gr == "route.halvoreen.io/routes") {
    json& spec = object["spec"];
    if (spec.value("host", "").empty()) {
      // A route without a host gets one from its name, namespace and the configured domain: "web"
      // in "dev" with the domain "apps.test" becomes "web-dev.apps.test". This is why Default must
      // run after the final name has been chosen.
      spec["host"] = fmt::format("{}-{}.{}", name, ns, options_.route_domain);
    }
    if (spec.contains("to") && spec["to"].is_object() && !spec["to"].contains("weight")) {
      spec["to"]["weight"] = 100;
    }
    if (!spec.contains("wildcardPolicy")) spec["wildcardPolicy"] = "None";
    // The route counts as admitted at once, with the host settled above. Code that waits for the
    // Admitted condition can therefore go on right after the create.
    object["status"] = {{"ingress",
                         {{{"host", spec["host"]},
                           {"routerName", "default"},
                           {"wildcardPolicy", "None"},
                           {"conditions",
                            {{{"type", "Admitted"},
                              {"status", "True"},
                              {"lastTransitionTime", NowTimestamp()}}}}}}}};
  } else if (gr == "apps.halvoreen.io/deploymentconfigs") {
    json& spec = object["spec"];
    if (!spec.contains("strategy")) spec["strategy"] = {{"type", "Rolling"}};
    if (!spec.contains("replicas")) spec["replicas"] = 1;
    if (!spec.contains("triggers")) spec["triggers"] = {{{"type", "ConfigChange"}}};
    // The counters start at zero explicitly because other code reads them as numbers. Logs, for
    // example, builds the name of the latest deployment from latestVersion.
    object["status"] = {{"latestVersion", 0},     {"observedGeneration", 0},
                        {"replicas", 0},          {"updatedReplicas", 0},
                        {"availableReplicas", 0}, {"unavailableReplicas", 0}};
  } else if (gr == "build.halvoreen.io/buildconfigs") {
    object["status"] = {{"lastVersion", 0}};
  } else if (gr == "build.halvoreen.io/builds") {
    // As with pods, a build may be created with a phase already set; without one it begins as New.
    if (!object.contains("status") || !object["status"].contains("phase")) {
      object["status"] = {{"phase", "New"}};
    }
  } else if (gr == "image.halvoreen.io/imagestreams") {
    if (!object.contains("status")) object["status"] = json::object();
    object["status"]["dockerImageRepository"] =
        fmt::format("image-registry.halvoreen.svc:5000/{}/{}", ns, name);
  } else if (gr == "servicecatalog.k8s.io/serviceinstances") {
    if (!object["spec"].contains("externalID")) object["spec"]["externalID"] = NewUid();
    object["status"] = {
        {"provisionStatus", ""}, {"asyncOpInProgress", false}, {"conditions", json::array()}};
  } else if (gr == "servicecatalog.k8s.io/servicebindings") {
    json& spec = object["spec"];
    if (!spec.contains("externalID")) spec["externalID"] = NewUid();
    // The binding's secret takes the name of the binding unless the client chose another. An empty
    // name counts as not set.
    if (spec.value("secretName", "").empty()) spec["secretName"] = name;
    object["status"] = {{"conditions", json::array()}};
  }
}

// Makes a custom resource usable: each served version becomes a registry entry, after which
// ParsePath accepts its URLs. Create calls it once the definition itself is stored, because the
// last step writes the status into that stored object.
void Server::RegisterCrd(const json& crd_in) {
  json crd = crd_in;
  const json spec = Val(crd, "spec", json::object());
  const json names = Val(spec, "names", json::object());
  const std::string group = Val(spec, "group", "");
  const std::string plural = Val(names, "plural", "");
  const std::string kind = Val(names, "kind", "");
  // A definition without group, plural or kind cannot be routed to, so nothing is registered and
  // its status is left without conditions. A client waiting for Established will not see it.
  if (group.empty() || plural.empty() || kind.empty()) return;
  for (const auto& v : Val(spec, "versions", json::array())) {
    // Versions count as served unless they say otherwise. With v1 served and v1beta1 marked as not
    // served, only URLs with v1 will resolve.
    if (!Val(v, "served", true)) continue;
    ResourceInfo info;
    info.group = group;
    info.version = Val(v, "name", "");
    if (info.version.empty()) continue;
    info.resource = plural;
    info.kind = kind;
    info.namespaced = Val(spec, "scope", "Namespaced") == "Namespaced";
    info.singular = Val(names, "singular", "");
    for (const auto& s : Val(names, "shortNames", json::array())) {
      if (s.is_string()) info.short_names.push_back(s);
    }
    // The status subresource is set per version. Where it is registered, MergeForUpdate keeps
    // status out of ordinary updates; where it is not, status is written like the rest of the
    // object.
    if (Val(v, "subresources", json::object()).contains("status")) {
      info.subresources.push_back("status");
    }
    registry_.Add(info);
  }
  // Registration comes first and the conditions second, so a client that sees Established can use
  // the new URLs straight away.
  store_.Mutate(
      "apiextensions.k8s.io/customresourcedefinitions", "", Val(crd["metadata"], "name", ""),
      [&](json& o) {
        o["status"]["conditions"] = {
            {{"type", "NamesAccepted"}, {"status", "True"}, {"reason", "NoConflicts"}},
            {{"type", "Established"}, {"status", "True"}, {"reason", "InitialNamesAccepted"}}};
        o["status"]["acceptedNames"] = names;
        return true;
      });
}

// Deletes one object according to the propagation policy and returns the object as it was removed,
// or as it was changed in the case of a namespace. Orphan cuts the links of the dependents,
// Foreground deletes them first, and with another value they are left as they are by this method.
// The dependents are handled before the owner disappears.
std::expected<json, StoreError> Server::DeleteObject(const ResourceInfo& info,
                                                     const std::string& ns, const std::string& name,
                                                     const std::string& propagation) {
  const std::string gr = GrOf(info);
  auto existing = store_.Get(gr, ns, name);
  if (!existing) return std::unexpected(StoreError::kNotFound);
  // A namespace is not removed here. It is marked Terminating with a deletion time, and from then
  // on Create refuses new objects in it. A repeated delete leaves the first deletion time
  // unchanged.
  if (gr == "/namespaces") {
    auto terminating = store_.Mutate(gr, ns, name, [](json& o) {
      if (Val(o["status"], "phase", "") == "Terminating") return false;
      o["status"]["phase"] = "Terminating";
      o["metadata"]["deletionTimestamp"] = NowTimestamp();
      return true;
    });
    if (!terminating) return std::unexpected(StoreError::kNotFound);
    return *terminating;
  }
  const std::string uid = Val((*existing)["metadata"], "uid", "");
  if (propagation == "Orphan") {
    // AllObjects returns copies, so changing the store inside the loop does not disturb the
    // iteration. The change itself is made by Mutate on the stored object, which may be newer than
    // the copy.
    for (auto& [dep_info, dep] : AllObjects()) {
      const json& refs = Val(dep["metadata"], "ownerReferences", json::array());
      bool owned = std::any_of(refs.begin(), refs.end(),
                               [&](const json& r) { return r.value("uid", "") == uid; });
      if (!owned) continue;
      store_.Mutate(GrOf(dep_info), Val(dep["metadata"], "namespace", ""),
                    Val(dep["metadata"], "name", ""), [&](json& o) {
                      json kept = json::array();
                      for (const auto& r : o["metadata"]["ownerReferences"]) {
                        if (r.value("uid", "") != uid) kept.push_back(r);
                      }
                      // Other owners stay in the list. When the last one goes, the field is
                      // removed instead of being left as an empty list.
                      if (kept.empty()) {
                        o["metadata"].erase("ownerReferences");
                      } else {
                        o["metadata"]["ownerReferences"] = kept;
                      }
                      return true;
                    });
    }
  } else if (propagation == "Foreground") {
    DeleteDependents(uid, true);
  }
  return store_.Delete(gr, ns, name);
}

// Deletes or unlinks the objects that name this uid as an owner. With foreground set it goes down
// the tree first: for a deployment that owns a replica set that owns a pod, the pod goes first,
// then the replica set, and the caller deletes the deployment last.
void Server::DeleteDependents(const std::string& owner_uid, bool foreground) {
  for (auto& [info, dep] : AllObjects()) {
    const json& meta = dep["metadata"];
    const json refs = meta.value("ownerReferences", json::array());
    bool owned = std::any_of(refs.begin(), refs.end(),
                             [&](const json& r) { return r.value("uid", "") == owner_uid; });
    if (!owned) continue;
    // A dependent that still has another live owner only loses this reference.
    bool other_owner = false;
    // An owner counts as live when an object with its uid is in the store now. If A owns B and C,
    // and both own D, deleting B's dependents finds C alive and D only loses its link to B. When
    // C's turn comes, D has no other owner and is deleted.
    for (const auto& r : refs) {
      if (r.value("uid", "") == owner_uid) continue;
      for (auto& [oinfo, o] : AllObjects()) {
        if (Val(o["metadata"], "uid", "") == r.value("uid", "")) other_owner = true;
      }
    }
    const std::string ns = meta.value("namespace", "");
    const std::string name = meta.value("name", "");
    if (other_owner) {
      store_.Mutate(GrOf(info), ns, name, [&](json& o) {
        json kept = json::array();
        for (const auto& r : o["metadata"]["ownerReferences"]) {
          if (r.value("uid", "") != owner_uid) kept.push_back(r);
        }
        o["metadata"]["ownerReferences"] = kept;
        return true;
      });
      continue;
    }
    // The uid passed down is that of the dependent, so the next level is searched for objects it
    // owns. The dependent itself must still be stored at this point, because the delete below is
    // the step that removes it.
    if (foreground) DeleteDependents(meta.value("uid", ""), true);
    (void)store_.Delete(GrOf(info), ns, name);
  }
}

// ---------------------------------------------------------------- routing

std::optional<ApiPath> Server::ParsePath(const std::string& path) const {
  // Empty parts are dropped, so trailing and doubled slashes make no difference.
  // "/apis/apps/v1/namespaces/dev/deployments/web/status" becomes eight parts and ends up as group
  // apps, version v1, namespace dev, resource deployments, name web and subresource status.
  std::vector<std::string> seg;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string part =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty()) seg.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  ApiPath out;
  std::size_t i = 0;
  // The core group lives under /api with just a version, the named groups under /apis with group
  // and version. The group stays empty for the core one, which is also how the registry knows it.
  if (seg.size() >= 2 && seg[0] == "api") {
    out.version = seg[1];
    i = 2;
  } else if (seg.size() >= 3 && seg[0] == "apis") {
    out.group = seg[1];
    out.version = seg[2];
    i = 3;
  } else {
    return std::nullopt;
  }
  std::vector<std::string> rest(seg.begin() + static_cast<std::ptrdiff_t>(i), seg.end());
  // The older watch form puts the word before the resource, as in "/api/v1/watch/pods". It is
  // taken out here so that the rest is parsed as usual, and HandleResource acts on the flag.
  if (!rest.empty() && rest[0] == "watch") {
    out.watch_prefix = true;
    rest.erase(rest.begin());
  }
  if (rest.empty()) return std::nullopt;
  // Three parts can mean two things: "namespaces/dev/pods" is a resource inside a namespace, and
  // "namespaces/dev/status" is a subresource of the namespace itself. The registry decides: if the
  // third part is a namespaced resource the first two are removed, otherwise it must be a known
  // subresource of namespaces. With two parts, "namespaces/dev" is simply the namespace object.
  if (rest[0] == "namespaces" && rest.size() >= 3) {
    auto info = registry_.Find(out.group, out.version, rest[2]);
    if (info && info->namespaced) {
      out.ns = rest[1];
      rest.erase(rest.begin(), rest.begin() + 2);
    } else if (!out.group.empty() ||
               !HasSubresource(*registry_.Find("", "v1", "namespaces"), rest[2])) {
      return std::nullopt;
    }
  }
  out.resource = rest[0];
  if (rest.size() >= 2) out.name = rest[1];
  // The remaining parts are joined again, so a subresource with a slash in it is compared as one
  // name against the registered list.
  for (std::size_t k = 2; k < rest.size(); ++k) {
    if (!out.subresource.empty()) out.subresource += "/";
    out.subresource += rest[k];
  }
  out.info = registry_.Find(out.group, out.version, out.resource);
  if (!out.info) return std::nullopt;
  // The second half lets a namespaced resource without a namespace through as long as no name is
  // given: "/api/v1/pods" lists across namespaces. "/api/v1/pods/web" is refused, because the name
  // alone does not identify an object.
  if (out.info->namespaced != !out.ns.empty() && !(out.info->namespaced && out.name.empty())) {
    return std::nullopt;  // a namespaced object named without its namespace, or the reverse
  }
  if (!out.subresource.empty() && !HasSubresource(*out.info, out.subresource)) return std::nullopt;
  return out;
}

// Gives the user name, or nothing when the request must be answered with 401. An unknown token is
// handled like a missing one: it becomes the anonymous user if the options allow requests without
// a login. The lock is needed because RevokeToken changes the token table from other requests.
std::optional<std::string> Server::Authenticate(const Request& request) const {
  std::string auth = request.Header("authorization");
  std::lock_guard lock(mu_);
  if (auth.starts_with("Bearer ")) {
    // Seven is the length of "Bearer " with its space. The scheme is compared exactly, so other
    // schemes and other spellings go on to the case without a token.
    std::string token = auth.substr(7);
    auto it = tokens_.find(token);
    if (it != tokens_.end()) return it->second;
    if (options_.unauthenticated) return options_.anonymous_user;
    return std::nullopt;
  }
  if (options_.unauthenticated) return options_.anonymous_user;
  return std::nullopt;
}

// Looks for an injected fault that fits the request; the first fit in the list wins, and empty
// conditions match everything. A result replaces the normal answer, so the request then has no
// effect on the store. Handle calls this after authentication, which means that a request refused
// with 401 does not use up a fault.
std::optional<Response> Server::CheckFaults(const Request& request) {
  Fault hit;
  bool found = false;
  {
    std::lock_guard lock(mu_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      if (!it->method.empty() && it->method != request.method) continue;
      if (!it->path_contains.empty() && request.path.find(it->path_contains) == std::string::npos) {
        continue;
      }
      if (!it->query_contains.empty() &&
          request.query.find(it->query_contains) == std::string::npos) {
        continue;
      }
      // The fault is copied out under the lock because the entry may be erased on the next lines
      // and the wait below runs unlocked. Holding the lock while waiting would block other
      // requests.
      hit = *it;
      found = true;
      // A count above zero is used up one request at a time: with 2, the first two matching
      // requests fail and the third goes through. A count of zero is not lowered, so such a fault
      // stays. The loop ends right after the erase, so the invalid iterator is not used again.
      if (it->times > 0 && --it->times == 0) faults_.erase(it);
      break;
    }
  }
  if (!found) return std::nullopt;
  if (hit.delay.count() > 0) {
    // Waits in small steps so that Stop() is not held up.
    auto until = Clock::now() + hit.delay;
    while (Clock::now() < until && !stopping_) {
      std::this_thread::sleep_for(
          std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(20)));
    }
  }
  // Code 0 describes a slow server and not a failing one: the request was held for the delay and
  // is now handled normally.
  if (hit.code == 0) return std::nullopt;
  std::string message = hit.message.empty() ? DefaultMessageForCode(hit.code) : hit.message;
  return StatusResponse(hit.code, ReasonForCode(hit.code), message);
}

// The entry point for a parsed request: login endpoints first, then authentication, injected
// faults and finally routing. Each path ends in one record, so tests can look up what was asked
// and how it was answered. For a watch or a followed log this happens when the answer is prepared,
// before the stream runs.
Response Server::Handle(Request& request) {
  auto record = [&](const Response& response) {
    std::string auth = request.Header("authorization");
    // Keeps the text before the first space, so "Bearer abc" is recorded as "Bearer". The lambda
    // takes mu_ itself and must not be called by code that already holds it.
    std::string scheme = auth.substr(0, auth.find(' '));
    std::lock_guard lock(mu_);
    requests_.push_back({request.method, request.path, request.query, request.user,
                         request.Header("content-type"), response.status, scheme, request.tls});
  };
  if (auto oauth = HandleOAuth(request)) {
    record(*oauth);
    return std::move(*oauth);
  }
  auto user = Authenticate(request);
  // These four paths answer without a login, so that a client can test whether the server is up.
  // Such a request goes on under the anonymous user name.
  const bool open_path = request.path == "/version" || request.path == "/healthz" ||
                         request.path == "/readyz" || request.path == "/livez";
  Response response;
  if (!user && !open_path) {
    response = StatusResponse(401, "Unauthorized", "Unauthorized");
  } else {
    // The user must be set before routing, since CurrentUser, ListProjects and
    // CreateProjectRequest read it from the request, and the record made at the end contains it.
    request.user = user.value_or(options_.anonymous_user);
    if (auto fault = CheckFaults(request)) {
      response = std::move(*fault);
    } else {
      response = Route(request);
    }
  }
  record(response);
  return response;
}

Response Server::Route(Request& request) {
  // Objects are client input: a field of an unexpected type must give an
  // error answer, not end the server.
  try {
    return RouteUnchecked(request);
  } catch (const std::exception& e) {
    // A name given as a number is such a case: reading it as a string throws in the JSON library,
    // and the client gets a 500 with the exception text. Exceptions thrown later, inside a stream
    // function, are not covered here because the stream runs after this method has returned.
    return StatusResponse(500, "InternalError",
                          fmt::format("an error on the server ({}) has prevented the request from "
                                      "succeeding",
                                      gofmt::Quote(e.what())));
  }
}

// Answers the fixed paths and the discovery documents, then leaves the rest to ParsePath and
// HandleResource. The discovery paths must come first, because ParsePath requires a resource and
// would turn "/apis/apps/v1" into a 404.
Response Server::RouteUnchecked(Request& request) {
  const std::string& p = request.path;
  if (p == "/healthz" || p == "/readyz" || p == "/livez") {
    Response r;
    r.content_type = "text/plain";
    r.body = "ok";
    return r;
  }
  if (p == "/version" || p == "/version/") {
    json doc = VersionDoc(options_.kubernetes_version, "1", "0");
    doc["gitCommit"] = "0000000000000000000000000000000000000000";
    doc["goVersion"] = "go1.13.4";
    doc["compiler"] = "gc";
    doc["platform"] = "linux/amd64";
    return JsonResponse(200, doc);
  }
  if (p == "/version/halvoreen") {
    // An empty option stands for a cluster without the platform's own version endpoint, so clients
    // that probe for it get the same 404 as for an unknown path.
    if (options_.halvoreen_version.empty()) {
      return StatusResponse(404, "NotFound", "the server could not find the requested resource",
                            json::object());
    }
    json doc = VersionDoc(options_.halvoreen_version, "4", "0");
    doc["gitCommit"] = "";
    return JsonResponse(200, doc);
  }
  if (p == "/api" || p == "/api/") {
    return JsonResponse(200, registry_.CoreVersions(fmt::format("127.0.0.1:{}", port_)));
  }
  if (p == "/apis" || p == "/apis/") return JsonResponse(200, registry_.Groups());
  if (p == "/openapi/v3" || p == "/openapi/v3/") return JsonResponse(200, registry_.OpenApiRoot());
  // An OpenAPI path without a document is not answered here. It falls through to ParsePath, which
  // accepts only paths under /api and /apis, and so ends as the usual 404.
  if (p.starts_with("/openapi/v3/")) {
    static const std::regex core_re("/openapi/v3/api/([^/]+)");
    static const std::regex group_re("/openapi/v3/apis/([^/]+)/([^/]+)");
    std::smatch m;
    std::optional<json> doc;
    if (std::regex_match(p, m, core_re)) doc = registry_.OpenApiDocument("", m[1]);
    if (std::regex_match(p, m, group_re)) doc = registry_.OpenApiDocument(m[1], m[2]);
    if (doc) return JsonResponse(200, *doc);
  }
  {
    static const std::regex group_re("/apis/([^/]+)/?");
    static const std::regex gv_re("/apis/([^/]+)/([^/]+)/?");
    std::smatch m;
    if (p == "/api/v1" || p == "/api/v1/")
      return JsonResponse(200, *registry_.ResourceList("", "v1"));
    // One part after /apis asks for a group, two ask for the resources of a version. The parts
    // cannot contain a slash, so longer paths match neither pattern and go on as resource
    // requests. An unknown group or version also falls through and becomes a 404.
    if (std::regex_match(p, m, group_re)) {
      if (auto g = registry_.Group(m[1])) return JsonResponse(200, *g);
    } else if (std::regex_match(p, m, gv_re)) {
      if (auto list = registry_.ResourceList(m[1], m[2])) return JsonResponse(200, *list);
    }
  }
  auto path = ParsePath(p);
  if (!path) {
    return StatusResponse(404, "NotFound", "the server could not find the requested resource",
                          json::object());
  }
  return HandleResource(request, *path);
}

// Decides whether a row applies to the request. "*" fits anything, whereas an empty subresource
// fits only a path without one, so a row for projects does not catch a project's subresource. The
// path must have its info set, which ParsePath ensures for the paths it returns.
bool HandlerRow::Matches(const ApiPath& path, const std::string& method) const {
  const ResourceInfo& info = *path.info;
  auto field = [](std::string_view want, const std::string& have) {
    return want == "*" || want == have;
  };
  if (!field(group, info.group) || !field(resource, info.resource) ||
      !field(subresource, path.subresource) || !field(verb, method)) {
    return false;
  }
  if (target == Target::kCollection && !path.name.empty()) return false;
  if (target == Target::kObject && path.name.empty()) return false;
  // An empty row name means any object. The row for "~" under users uses this to catch the
  // caller's own user and leaves other user names to the generic handling.
  return name.empty() || name == path.name;
}

const std::vector<HandlerRow>& Server::Handlers() {
  using enum HandlerRow::Target;
  // A verb a resource serves, and its handler.
  struct Verb {
    std::string_view verb;
    HandlerRow::Target target;
    HandlerRow::Handler handler;
  };
  // The handlers of one resource or subresource, tried in order; `others`,
  // unless null, answers every other verb.
  struct Routes {
    std::string_view group = "*";
    std::string_view resource = "*";
    std::string_view subresource = "";
    std::string_view name = "";
    std::vector<Verb> verbs{};
    HandlerRow::Handler others = &Server::NotAllowed;
  };
  // The compact table is expanded once, on the first call, and then shared; initialization of a
  // static local is safe with several threads. The rows are constant afterwards, so no lock is
  // needed to read them.
  static const std::vector<HandlerRow> rows = [] {
    const Routes routes[] = {
        // Projects are views of namespaces.
        {.group = "project.halvoreen.io",
         .resource = "projects",
         .verbs = {{"GET", kCollection, &Server::ListProjects},
                   {"GET", kObject, &Server::GetProject},
                   {"DELETE", kAny, &Server::DeleteProject},
                   {"PUT", kAny, &Server::UpdateProject},
                   {"PATCH", kAny, &Server::UpdateProject}}},
        {.group = "project.halvoreen.io",
         .resource = "projectrequests",
         .verbs = {{"GET", kAny, &Server::ProjectRequestsProbe},
                   {"POST", kAny, &Server::CreateProjectRequest}}},

        // The caller's own user, and revoking the caller's tokens.
        {.group = "user.halvoreen.io",
         .resource = "users",
         .name = "~",
         .verbs = {{"GET", kAny, &Server::CurrentUser}}},
        {.group = "oauth.halvoreen.io",
         .resource = "oauthaccesstokens",
         .verbs = {{"DELETE", kObject, &Server::RevokeToken}},
         .others = nullptr},

        // Access reviews answer from Options.
        {.group = "authorization.halvoreen.io",
         .resource = "subjectaccessreviews",
         .verbs = {{"POST", kAny, &Server::AccessReview}}},
        {.group = "authorization.halvoreen.io",
         .resource = "localsubjectaccessreviews",
         .verbs = {{"POST", kAny, &Server::AccessReview}}},

        // Image stream tags and images are views of image streams.
        {.group = "image.halvoreen.io",
         .resource = "imagestreamtags",
         .verbs = {{"GET", kAny, &Server::ImageView}}},
        {.group = "image.halvoreen.io",
         .resource = "imagestreamimages",
         .verbs = {{"GET", kObject, &Server::ImageView}}},

        // Subresources of any resource that registers them. The streaming
        // ones are served only as upgraded connections.
        {.subresource = "exec", .others = &Server::UpgradeRequired},
        {.subresource = "portforward", .others = &Server::UpgradeRequired},
        {.subresource = "attach", .others = &Server::UpgradeRequired},
        {.subresource = "log", .verbs = {{"GET", kAny, &Server::Logs}}},
        {.subresource = "instantiate", .verbs = {{"POST", kAny, &Server::Instantiate}}},
    };
    std::vector<HandlerRow> flat;
    for (const Routes& r : routes) {
      // The prepared row is the catch-all with any verb and any target. Each listed verb gets a
      // copy that overrides those fields, and the catch-all itself is added last. Were it first,
      // it would answer before the specific verbs had a chance.
      HandlerRow row{.group = r.group,
                     .resource = r.resource,
                     .subresource = r.subresource,
                     .verb = "*",
                     .target = kAny,
                     .name = r.name,
                     .handler = r.others};
      for (const Verb& v : r.verbs) {
        flat.push_back(row);
        flat.back().verb = v.verb;
        flat.back().target = v.target;
        flat.back().handler = v.handler;
      }
      // Without a catch-all, unlisted verbs find no row and reach the generic store handling.
      // Access tokens use this: a GET reads the stored object, and only DELETE has a handler of
      // its own.
      if (r.others) flat.push_back(std::move(row));
    }
    return flat;
  }();
  return rows;
}

// Tries the special handlers first and then the generic operations on the store. A resource
// without a row of its own, such as pods or a custom resource, is served entirely by the second
// half.
Response Server::HandleResource(Request& request, ApiPath& path) {
  for (const HandlerRow& row : Handlers()) {
    if (!row.Matches(path, request.method)) continue;
    // A handler may decline by returning nothing, and the search then goes on. RevokeToken does so
    // when the name is not a login token, so the delete ends up in Remove and concerns the stored
    // object.
    if (auto response = row.handler(*this, request, path)) return std::move(*response);
  }
  const ResourceInfo& info = *path.info;
  const std::string& m = request.method;
  const std::string& sub = path.subresource;
  // Registered subresources that no row has handled stop here. Status is the exception, because it
  // is the same stored object seen through restricted writes.
  if (!sub.empty() && sub != "status") {
    return StatusResponse(404, "NotFound", "the server could not find the requested resource",
                          json::object());
  }
  const bool status_only = sub == "status";
  if (path.name.empty()) {
    if (m == "GET") {
      if (path.watch_prefix || request.Flag("watch")) return Watch(request, path);
      return List(request, path);
    }
    if (m == "POST") return Create(request, path);
    if (m == "DELETE") return RemoveCollection(request, path);
  } else {
    if (m == "GET" && path.watch_prefix) {
      // A watch on one object is a collection watch narrowed by name. The selector is added as if
      // the client had sent it, and the name is cleared in a copy of the path, so that Watch sees
      // a collection.
      request.params.emplace("fieldSelector", "metadata.name=" + path.name);
      ApiPath list_path = path;
      list_path.name.clear();
      return Watch(request, list_path);
    }
    if (m == "GET") {
      auto object = store_.Get(GrOf(info), path.ns, path.name);
      if (!object) return NotFound(info, path.name);
      return JsonResponse(200, *object);
    }
    if (m == "PUT") return Update(request, path, status_only);
    if (m == "PATCH") return Patch(request, path, status_only);
    // Deleting through the status subresource is not allowed. Such a request reaches the 405 below
    // instead of removing the whole object.
    if (m == "DELETE" && !status_only) return Remove(request, path);
  }
  return StatusResponse(405, "MethodNotAllowed",
                        "the server does not allow this method on the requested resource");
}

// ---------------------------------------------------------------- list and watch

Response Server::List(Request& request, const ApiPath& path) {
  auto labels = LabelSelector::Parse(request.Param("labelSelector"));
  if (!labels) return BadRequest(labels.error().What());
  auto fields = FieldSelector::Parse(request.Param("fieldSelector"));
  if (!fields) return BadRequest(fields.error().What());
  // Items and version come from one call, so that the version belongs to exactly this set of
  // items. Two separate calls could let a write slip in between, and a watch started from the
  // version would then miss it.
  auto [items, rv] = store_.Snapshot(GrOf(*path.info), path.ns);
  std::vector<json> kept;
  for (auto& item : items) {
    if (labels->Matches(Val(item["metadata"], "labels", json(nullptr))) && fields->Matches(item)) {
      kept.push_back(std::move(item));
    }
  }
  return JsonResponse(200, ListDoc(*path.info, std::move(kept), rv));
}

Response Server::Watch(Request& request, const ApiPath& path) {
  return WatchWith(request, GrOf(*path.info), path.ns, nullptr);
}

// Checks the parameters and fixes the starting point now, and returns a response whose stream
// function does the sending later. The optional transform changes an object just before it is
// written; selection is done on the stored object. ListProjects uses this to watch namespaces and
// send projects.
Response Server::WatchWith(Request& request, const std::string& gr, const std::string& ns,
                           std::function<json(const json&)> transform) {
  auto labels = LabelSelector::Parse(request.Param("labelSelector"));
  if (!labels) return BadRequest(labels.error().What());
  auto fields = FieldSelector::Parse(request.Param("fieldSelector"));
  if (!fields) return BadRequest(fields.error().What());
  std::string rv_text = request.Param("resourceVersion");
  std::optional<std::int64_t> from;
  // No version, or "0", asks for the current objects as ADDED events followed by changes. Another
  // number asks only for the changes after it, so no snapshot is taken in that case.
  if (!rv_text.empty() && rv_text != "0") {
    try {
      std::size_t used = 0;
      from = std::stoll(rv_text, &used);
      // stoll stops at the first character that is not part of a number, so "12x" would pass as
      // 12. Comparing the used length with the whole text catches that, and the throw leads into
      // the same 400 as text without a number.
      if (used != rv_text.size() || *from < 0) throw std::invalid_argument("rv");
    } catch (const std::exception&) {
      return StatusResponse(400, "BadRequest",
                            fmt::format("invalid resource version: {}", gofmt::Quote(rv_text)));
    }
  }
  auto timeout = options_.watch_timeout;
  if (std::string t = request.Param("timeoutSeconds"); !t.empty()) {
    try {
      auto seconds = std::chrono::seconds(std::stoll(t));
      // A client can shorten the configured time but not extend it. Zero and negative values leave
      // the configured timeout in place.
      if (seconds.count() > 0 && seconds < timeout) {
        timeout = std::chrono::duration_cast<std::chrono::milliseconds>(seconds);
      }
    } catch (const std::exception&) {
      return BadRequest(fmt::format("invalid timeoutSeconds: {}", gofmt::Quote(t)));
    }
  }
  // The watch starts where the request found the store, as on a real server:
  // a change made once the request is in is delivered, however late the
  // stream itself begins. The watch is counted open only after that point is
  // taken, so that a test acting once it sees the watch open is never missed.
  std::vector<json> initial;
  std::int64_t start = from.value_or(0);
  if (!from) std::tie(initial, start) = store_.Snapshot(gr, ns);
  // The handle links the stream with the rest of the server: CloseWatches and FailWatches find it
  // in watches_ and set its flag, and the stream checks that flag. It is shared because both the
  // list and the stream function hold it.
  auto handle = std::make_shared<WatchHandle>();
  handle->path = request.path;
  {
    std::lock_guard lock(mu_);
    watches_.push_back(handle);
    watches_cv_.notify_all();
  }
  Response response;
  // The function runs after this method has returned, so the selectors, the snapshot and the names
  // are captured as copies. Only the server itself is captured by pointer and must outlive the
  // stream.
  response.stream = [this, handle, labels = *labels, fields = *fields, timeout, gr, ns, transform,
                     initial = std::move(initial), start](ChunkSink& sink) {
    auto deadline = Clock::now() + timeout;
    auto matches = [&](const json& object) {
      if (!object.is_object()) return false;
      // An empty namespace means a watch across namespaces or on a cluster-scoped resource, and
      // the comparison is then left out.
      if (!ns.empty() && Val(object["metadata"], "namespace", "") != ns) return false;
      return labels.Matches(Val(object["metadata"], "labels", json(nullptr))) &&
             fields.Matches(object);
    };
    auto send = [&](const std::string& type, const json& object) {
      json line = {{"type", type}, {"object", transform ? transform(object) : object}};
      return sink.Write(line.dump() + "\n");
    };
    auto done = [&] {
      return handle->closed.load() || stopping_.load() || Clock::now() >= deadline;
    };
    std::int64_t cursor = start;
    bool alive = true;
    for (const auto& item : initial) {
      if (matches(item) && !send("ADDED", item)) {
        alive = false;
        break;
      }
    }
    // Each round reads the events after the cursor, sends those that fit and waits if there were
    // none. It ends when the watch is closed, the server stops, the time is up or the client no
    // longer accepts data.
    while (alive && !done()) {
      auto events = store_.EventsAfter(cursor);
      // The store no longer has the events after the cursor, so changes would be missing without
      // notice. The client is told with a 410 inside the stream, because the HTTP status has
      // already been sent, and it must list again.
      if (!events) {
        json status = StatusDoc(
            410, "Expired",
            fmt::format("too old resource version: {} ({})", cursor, store_.ResourceVersion()));
        sink.Write(json{{"type", "ERROR"}, {"object", status}}.dump() + "\n");
        break;
      }
      for (const auto& e : *events) {
        // The cursor moves on for every event, including those of other resources skipped by the
        // next line. Otherwise the same foreign events would be read again in each round and the
        // wait below would not be reached.
        cursor = e.rv;
        if (e.gr != gr) continue;
        // What the client sees depends on whether the object fits the selector now and whether it
        // did before. With the selector app=web, changing a pod's label from web to db gives now =
        // false and before = true, so the client gets DELETED although the pod still exists. The
        // reverse change gives ADDED. A change that fits neither time sends nothing.
        bool now = e.type != "DELETED" && matches(e.object);
        bool before = e.type == "DELETED"    ? matches(e.object)
                      : e.type == "MODIFIED" ? matches(e.previous)
                                             : false;
        std::string type;
        if (e.type == "ADDED" && now) type = "ADDED";
        if (e.type == "DELETED" && before) type = "DELETED";
        if (e.type == "MODIFIED") {
          if (now && before) type = "MODIFIED";
          if (now && !before) type = "ADDED";
          if (!now && before) type = "DELETED";
        }
        if (!type.empty() && !send(type, e.object)) {
          alive = false;
          break;
        }
      }
      if (!alive) break;
      if (events->empty()) {
        if (sink.PeerClosed()) break;
        // The wait is cut into steps of at most 200 milliseconds, because a client that has gone
        // away does not wake the store's condition. Each step ends with a new look at the
        // connection, and the last one does not go beyond the deadline.
        auto step = std::min(deadline, Clock::now() + std::chrono::milliseconds(200));
        store_.WaitForChange(cursor, step,
                             [&] { return handle->closed.load() || stopping_.load(); });
      }
    }
    json error_event;
    {
      std::lock_guard lock(mu_);
      error_event = handle->error_event;
    }
    // FailWatches leaves an event to be sent as the last line. It is skipped when an earlier write
    // failed, since there is no one to read it.
    if (!error_event.is_null() && alive) {
      sink.Write(json{{"type", "ERROR"}, {"object", error_event}}.dump() + "\n");
    }
    std::lock_guard lock(mu_);
    // Taking the handle off the list lowers the count of OpenWatches, and the notification wakes
    // code waiting for that. It happens last, so a watch no longer counted has finished writing.
    std::erase(watches_, handle);
    watches_cv_.notify_all();
  };
  return response;
}

// Ends the matching watches with an ERROR event, where an empty text matches all of them. This
// affects only watches that are open now; later ones are not touched.
void Server::FailWatches(const std::string& path_contains, int code, const std::string& message) {
  {
    std::lock_guard lock(mu_);
    for (auto& w : watches_) {
      if (path_contains.empty() || w->path.find(path_contains) != std::string::npos) {
        // The event is stored before the flag is set. The stream leaves its loop as soon as it
        // sees the flag and then reads the event, so the other order could end it without the
        // error.
        w->error_event = StatusDoc(code, ReasonForCode(code), message);
        w->closed = true;
      }
    }
  }
  // The streams wait on the store and not on this object's lock, so the store has to wake them.
  // Without this they would notice the flag only at the end of their current waiting step.
  store_.Notify();
}

// Ends the matching streams without an error event, as when a connection simply runs out. A client
// is expected to go on from the last version it saw.
void Server::CloseWatches(const std::string& path_contains) {
  {
    std::lock_guard lock(mu_);
    for (auto& w : watches_) {
      if (path_contains.empty() || w->path.find(path_contains) != std::string::npos) {
        w->closed = true;
      }
    }
  }
  store_.Notify();
}

int Server::OpenWatches() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(watches_.size());
}

// ---------------------------------------------------------------- writes

namespace {

Result<json> ParseBody(const Request& request) {
  // The last argument turns exceptions off, so broken JSON gives a discarded value. An empty body,
  // an array or a bare number is refused as well, because the callers go on to set fields on the
  // result.
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    return std::unexpected(
        Error::Api(400, "BadRequest", "the body of the request was in an unknown format"));
  }
  return body;
}

}  // namespace

// Creates an object in a fixed order: type and namespace checks, name and labels, state of the
// namespace, then defaults, further checks and the store. Each refusal returns before anything is
// written, except that a missing namespace may have been created on demand.
Response Server::Create(Request& request, const ApiPath& path) {
  const ResourceInfo& info = *path.info;
  auto body = ParseBody(request);
  if (!body) return BadRequest(body.error().Message());
  json object = std::move(*body);
  // Type fields may be left out and are then filled in from the URL. If they are present they must
  // agree with it, so a Deployment cannot be posted to the URL for pods.
  if (object.contains("apiVersion") && object["apiVersion"] != info.ApiVersion()) {
    return BadRequest(
        fmt::format("the API version in the data ({}) does not match the expected "
                    "API version ({})",
                    object.value("apiVersion", ""), info.ApiVersion()));
  }
  if (object.contains("kind") && object["kind"] != info.kind) {
    return BadRequest(fmt::format("the kind in the data ({}) does not match the expected kind ({})",
                                  object.value("kind", ""), info.kind));
  }
  object["apiVersion"] = info.ApiVersion();
  object["kind"] = info.kind;
  if (!object.contains("metadata") || !object["metadata"].is_object()) {
    object["metadata"] = json::object();
  }
  json& meta = object["metadata"];
  if (info.namespaced) {
    // ParsePath lets a collection URL without a namespace through because listing needs it. For a
    // create it gives no place to store the object, so it is refused here.
    if (path.ns.empty()) return BadRequest("a namespace must be given for a namespaced resource");
    std::string body_ns = meta.value("namespace", "");
    if (!body_ns.empty() && body_ns != path.ns) {
      return BadRequest(
          "the namespace of the provided object does not match the namespace sent on the request");
    }
    meta["namespace"] = path.ns;
  } else {
    // A cluster-scoped object must not carry a namespace, because later lookups for it use an
    // empty one. It is removed silently and not treated as an error.
    meta.erase("namespace");
  }
  std::string name = meta.value("name", "");
  const std::string generate = meta.value("generateName", "");
  if (name.empty() && generate.empty()) {
    return Invalid(info, "", "metadata.name", "FieldValueRequired",
                   "Required value: name or generateName is required");
  }
  if (auto problem = LabelProblem(meta.value("labels", json(nullptr)))) {
    return Invalid(info, name, problem->first, "FieldValueInvalid", problem->second);
  }
  if (info.namespaced) {
    auto ns_object = store_.Get("/namespaces", "", path.ns);
    if (!ns_object && options_.auto_create_namespaces) {
      EnsureNamespace(path.ns);
      ns_object = store_.Get("/namespaces", "", path.ns);
    }
    if (!ns_object) {
      return NotFound(*registry_.Find("", "v1", "namespaces"), path.ns);
    }
    // New objects in a namespace that is being deleted are refused with 403, not 404, as the
    // namespace can still be read.
    if (Val((*ns_object)["status"], "phase", "") == "Terminating") {
      return StatusResponse(403, "Forbidden",
                            fmt::format("{} {} is forbidden: unable to create new content in "
                                        "namespace {} because it is being terminated",
                                        info.QualifiedName(), gofmt::Quote(name), path.ns),
                            Details(info, name));
    }
  }
  // These fields belong to the server. Values sent by the client, for example in an object that
  // was read from one cluster and posted to another, must not survive.
  meta.erase("uid");
  meta.erase("resourceVersion");
  meta.erase("creationTimestamp");
  meta.erase("deletionTimestamp");
  // The loop matters only for generated names: a suffix that is already taken leads to another
  // try, up to eight. A name given by the client is tried once, and a failure to store it is
  // reported as AlreadyExists.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Every attempt starts from the untouched object. Otherwise defaults made from the first
    // generated name, such as the host of a route, would stay in the object under its second name.
    json candidate = object;
    std::string candidate_name = name.empty() ? generate + RandomSuffix(5) : name;
    // The check runs on the finished name, because a valid prefix does not ensure a valid result.
    // A generateName of "Web-" is refused here with the generated name in the message.
    if (auto problem = NameProblem(info, candidate_name)) {
      return Invalid(info, candidate_name, "metadata.name", "FieldValueInvalid",
                     fmt::format("Invalid value: {}: {}", gofmt::Quote(candidate_name), *problem));
    }
    candidate["metadata"]["name"] = candidate_name;
    Default(info, candidate);
    if (auto refused = CheckObject(info, candidate, nullptr)) return *refused;
    auto created = store_.Create(GrOf(info), candidate);
    if (created && GrOf(info) == "apiextensions.k8s.io/customresourcedefinitions") {
      RegisterCrd(*created);
      // RegisterCrd writes the conditions into the stored object, so it is read again. The client
      // then gets the established definition and the newer resourceVersion.
      if (auto established = store_.Get(GrOf(info), "", candidate_name)) created = *established;
    }
    if (created) return JsonResponse(201, *created);
    if (!name.empty()) return AlreadyExists(info, name);
  }
  return StatusResponse(500, "InternalError", "could not generate a free name");
}

namespace {

// Carries over what an update does not change: status through the main
// resource, everything but status through the status subresource.
json MergeForUpdate(const ResourceInfo& info, const json& existing, json object, bool status_only) {
  if (status_only) {
    // A status update starts from the stored object and takes over the status alone, so changes to
    // spec or labels in the body are ignored. A body without status removes the stored one.
    json out = existing;
    if (object.contains("status")) {
      out["status"] = object["status"];
    } else {
      out.erase("status");
    }
    // The version comes from the body, so the version the client based its change on travels with
    // the merged object instead of the one just read.
    out["metadata"]["resourceVersion"] = Val(object["metadata"], "resourceVersion", "");
    return out;
  }
  // With a status subresource, the main resource keeps the stored status whatever the body says.
  // Without one there is no other way to write status, and the body's value stands.
  if (HasSubresource(info, "status")) {
    if (existing.contains("status")) {
      object["status"] = existing["status"];
    } else {
      object.erase("status");
    }
  }
  // A deletion already under way cannot be undone by an update that leaves the timestamp out.
  if (existing["metadata"].contains("deletionTimestamp")) {
    object["metadata"]["deletionTimestamp"] = existing["metadata"]["deletionTimestamp"];
  }
  return object;
}

}  // namespace

// Replaces an object with the body of a PUT. The URL decides the identity: name and namespace may
// be missing from the body but must not differ from it. The object must exist already; a PUT does
// not create one.
Response Server::Update(Request& request, const ApiPath& path, bool status_only) {
  const ResourceInfo& info = *path.info;
  auto body = ParseBody(request);
  if (!body) return BadRequest(body.error().Message());
  json object = std::move(*body);
  if (!object.contains("metadata") || !object["metadata"].is_object()) {
    object["metadata"] = json::object();
  }
  std::string body_name = Val(object["metadata"], "name", "");
  if (!body_name.empty() && body_name != path.name) {
    return BadRequest(
        fmt::format("the name of the object ({}) does not match the name on the URL ({})",
                    body_name, path.name));
  }
  if (info.namespaced) {
    std::string body_ns = Val(object["metadata"], "namespace", "");
    if (!body_ns.empty() && body_ns != path.ns) {
      return BadRequest(
          "the namespace of the provided object does not match the namespace sent on the request");
    }
    object["metadata"]["namespace"] = path.ns;
  }
  object["metadata"]["name"] = path.name;
  if (object.contains("apiVersion") && object["apiVersion"] != info.ApiVersion()) {
    return BadRequest(
        fmt::format("the API version in the data ({}) does not match the expected "
                    "API version ({})",
                    object.value("apiVersion", ""), info.ApiVersion()));
  }
  object["apiVersion"] = info.ApiVersion();
  object["kind"] = info.kind;
  if (auto problem = LabelProblem(Val(object["metadata"], "labels", json(nullptr)))) {
    return Invalid(info, path.name, problem->first, "FieldValueInvalid", problem->second);
  }
  auto existing = store_.Get(GrOf(info), path.ns, path.name);
  if (!existing) return NotFound(info, path.name);
  std::string expected = Val(object["metadata"], "resourceVersion", "");
  // A stale resourceVersion is a conflict before any check of the body.
  if (!expected.empty() && expected != Val((*existing)["metadata"], "resourceVersion", "")) {
    return Conflict(info, path.name);
  }
  json merged = MergeForUpdate(info, *existing, std::move(object), status_only);
  if (!status_only) {
    // The existing object is passed along so that the check can compare old and new. Status writes
    // are not checked, because they cannot change the spec.
    if (auto refused = CheckObject(info, merged, &*existing)) return *refused;
  }
  // The expected version is given to the store again, since another request may have written after
  // the read above. An error other than not found is reported as a conflict.
  auto updated = store_.Update(GrOf(info), merged, expected);
  if (!updated) {
    if (updated.error() == StoreError::kNotFound) return NotFound(info, path.name);
    return Conflict(info, path.name);
  }
  return JsonResponse(200, *updated);
}

Response Server::Patch(Request& request, const ApiPath& path, bool status_only) {
  const ResourceInfo& info = *path.info;
  std::string type = request.Header("content-type");
  // Parameters of the media type are cut off, so "application/merge-patch+json; charset=utf-8" is
  // compared without its charset.
  if (auto semi = type.find(';'); semi != std::string::npos) type = type.substr(0, semi);
  // The body is parsed here and not with ParseBody, because a JSON patch is an array of operations
  // and ParseBody accepts objects only.
  json patch = json::parse(request.body, nullptr, false);
  if (patch.is_discarded()) return BadRequest("the body of the request was in an unknown format");
  // Read, patch and write are separate steps, so another request can change the object in between.
  // The store then refuses the write, and the patch is applied again to the new state. After five
  // lost rounds the client gets the conflict.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto existing = store_.Get(GrOf(info), path.ns, path.name);
    if (!existing) return NotFound(info, path.name);
    Result<json> patched;
    if (type == "application/json-patch+json") {
      patched = ApplyJsonPatch(*existing, patch);
    } else if (type == "application/merge-patch+json") {
      patched = ApplyMergePatch(*existing, patch);
    } else if (type == "application/strategic-merge-patch+json") {
      patched = ApplyStrategicMergePatch(*existing, patch);
    } else {
      return StatusResponse(
          415, "UnsupportedMediaType",
          fmt::format("the body of the request was in an unknown format - "
                      "accepted media types include: application/json-patch+json, "
                      "application/merge-patch+json, "
                      "application/strategic-merge-patch+json"));
    }
    // A patch that cannot be applied gives a 422 and not a 400, because the body was readable but
    // does not fit the object.
    if (!patched) {
      return StatusResponse(422, "Invalid", patched.error().What(),
                            {{"name", path.name}, {"kind", info.kind}});
    }
    json object = std::move(*patched);
    // A patch can remove or replace anything, including the metadata that the following lines
    // read. This check has to come before them.
    if (!object.is_object() || !object["metadata"].is_object()) {
      return Invalid(info, path.name, "metadata", "FieldValueRequired", "Required value");
    }
    if (Val(object["metadata"], "name", "") != path.name ||
        Val(object["metadata"], "namespace", "") != path.ns) {
      return BadRequest("the name or namespace of the object may not be changed by a patch");
    }
    if (auto problem = LabelProblem(Val(object["metadata"], "labels", json(nullptr)))) {
      return Invalid(info, path.name, problem->first, "FieldValueInvalid", problem->second);
    }
    // The type is set again after the patch, so a patch that touches kind or apiVersion has no
    // effect on them.
    object["apiVersion"] = info.ApiVersion();
    object["kind"] = info.kind;
    const std::string current_rv = Val((*existing)["metadata"], "resourceVersion", "");
    const std::string patched_rv = Val(object["metadata"], "resourceVersion", "");
    // A resourceVersion written by the patch itself is a precondition.
    const bool precondition = !patched_rv.empty() && patched_rv != current_rv;
    if (precondition) return Conflict(info, path.name);
    json merged = MergeForUpdate(info, *existing, std::move(object), status_only);
    if (!status_only) {
      if (auto refused = CheckObject(info, merged, &*existing)) return *refused;
    }
    auto updated = store_.Update(GrOf(info), merged, precondition ? patched_rv : current_rv);
    if (updated) return JsonResponse(200, *updated);
    if (updated.error() == StoreError::kNotFound) return NotFound(info, path.name);
    if (precondition) return Conflict(info, path.name);
  }
  return Conflict(info, path.name);
}

// Collects the delete options from the query and the body, checks preconditions and leaves the
// work to DeleteObject. The answer is the deleted object, or the terminating one in the case of a
// namespace.
Response Server::Remove(Request& request, const ApiPath& path) {
  const ResourceInfo& info = *path.info;
  std::string propagation = request.Param("propagationPolicy");
  json options = json::parse(request.body, nullptr, false);
  // The body is optional: an empty one fails to parse and leaves the query value in force. If both
  // name a policy, the body wins. The older orphanDependents is looked at only when the body has
  // no policy string, and true maps to Orphan and false to Background.
  if (!options.is_discarded() && options.is_object()) {
    if (options.contains("propagationPolicy") && options["propagationPolicy"].is_string()) {
      propagation = options["propagationPolicy"];
    } else if (options.contains("orphanDependents") && options["orphanDependents"].is_boolean()) {
      propagation = options["orphanDependents"].get<bool>() ? "Orphan" : "Background";
    }
    if (options.contains("preconditions") && options["preconditions"].is_object()) {
      auto existing = store_.Get(GrOf(info), path.ns, path.name);
      if (!existing) return NotFound(info, path.name);
      const json& pre = options["preconditions"];
      // A client can ask that the object is deleted only if it is still the one it saw. The uid
      // guards against an object created again under the same name, the version against a change.
      // Values that are not strings are ignored.
      if (pre.contains("resourceVersion") && pre["resourceVersion"].is_string() &&
          pre["resourceVersion"] != Val((*existing)["metadata"], "resourceVersion", "")) {
        return Conflict(info, path.name);
      }
      if (pre.contains("uid") && pre["uid"].is_string() &&
          pre["uid"] != Val((*existing)["metadata"], "uid", "")) {
        return Conflict(info, path.name);
      }
    }
  }
  if (!propagation.empty() && propagation != "Orphan" && propagation != "Background" &&
      propagation != "Foreground") {
    return Invalid(info, path.name, "propagationPolicy", "FieldValueNotSupported",
                   fmt::format("Unsupported value: {}: supported values: \"Foreground\", "
                               "\"Background\", \"Orphan\"",
                               gofmt::Quote(propagation)));
  }
  if (propagation.empty()) propagation = "Background";
  auto deleted = DeleteObject(info, path.ns, path.name, propagation);
  if (!deleted) return NotFound(info, path.name);
  return JsonResponse(200, *deleted);
}

Response Server::RemoveCollection(Request& request, const ApiPath& path) {
  const ResourceInfo& info = *path.info;
  auto labels = LabelSelector::Parse(request.Param("labelSelector"));
  if (!labels) return BadRequest(labels.error().What());
  auto fields = FieldSelector::Parse(request.Param("fieldSelector"));
  if (!fields) return BadRequest(fields.error().What());
  std::string propagation = request.Param("propagationPolicy");
  json options = json::parse(request.body, nullptr, false);
  if (!options.is_discarded() && options.is_object() && options.contains("propagationPolicy") &&
      options["propagationPolicy"].is_string()) {
    propagation = options["propagationPolicy"];
  }
  if (propagation.empty()) propagation = "Background";
  // List returns a copy, so deleting while going through it is possible. The namespace is taken
  // from the item because the path has none when the request covers all namespaces. An object that
  // has gone in the meantime is not an error.
  for (const auto& item : store_.List(GrOf(info), path.ns)) {
    if (!labels->Matches(Val(item["metadata"], "labels", json(nullptr))) ||
        !fields->Matches(item)) {
      continue;
    }
    (void)DeleteObject(info, Val(item["metadata"], "namespace", ""),
                       Val(item["metadata"], "name", ""), propagation);
  }
  return JsonResponse(200, SuccessStatus());
}

// ---------------------------------------------------------------- logs

Response Server::Logs(Request& request, const ApiPath& path) {
  const ResourceInfo& info = *path.info;
  auto object = store_.Get(GrOf(info), path.ns, path.name);
  if (!object) return NotFound(info, path.name);
  std::string container;
  std::string key;
  if (info.resource == "pods") {
    container = request.Param("container");
    std::vector<std::string> names;
    for (const auto& c : Val((*object)["spec"], "containers", json::array())) {
      names.push_back(c.value("name", ""));
    }
    for (const auto& c : Val((*object)["spec"], "initContainers", json::array())) {
      // An init container is added only when it was asked for by name. A pod with one container
      // and two init containers therefore still has a single candidate and needs no container
      // parameter.
      if (!container.empty() && c.value("name", "") == container) names.push_back(container);
    }
    if (container.empty()) {
      if (names.size() != 1) {
        return BadRequest(
            fmt::format("a container name must be specified for pod {}, choose one "
                        "of: {}",
                        path.name, gofmt::List(names)));
      }
      container = names[0];
    } else if (std::find(names.begin(), names.end(), container) == names.end()) {
      return BadRequest(fmt::format("container {} is not valid for pod {}", container, path.name));
    }
    key = LogKey("pods", path.ns, path.name, container);
  } else if (info.resource == "deploymentconfigs") {
    key = LogKey("deploymentconfigs", path.ns, path.name, "");
    {
      // Once the latest deployment's pod has a log, that is the log.
      std::int64_t latest = Val((*object)["status"], "latestVersion", 0);
      // A deployment config first points at its own log entry. For "web" with latestVersion 3 this
      // looks for a pod with the labels deploymentconfig "web" and deployment "web-3", and uses
      // the log of its first container if there is one. Only the first such pod is looked at.
      for (auto pod : store_.List("/pods", path.ns)) {
        const json labels = Val(pod["metadata"], "labels", json::object());
        if (labels.value("deploymentconfig", "") == path.name &&
            labels.value("deployment", "") == fmt::format("{}-{}", path.name, latest)) {
          const json containers = Val(pod["spec"], "containers", json::array());
          std::string first = containers.empty() ? "" : containers[0].value("name", "");
          std::string pod_key = LogKey("pods", path.ns, Val(pod["metadata"], "name", ""), first);
          if (GetLog(pod_key)) key = pod_key;
          break;
        }
      }
    }
  } else {
    key = LogKey(info.resource, path.ns, path.name, "");
  }
  // -1 stands for no limit, as TailLines returns the whole text for negative numbers.
  long tail = -1;
  if (std::string t = request.Param("tailLines"); !t.empty()) {
    try {
      tail = std::stol(t);
    } catch (const std::exception&) {
      return BadRequest(fmt::format("invalid tailLines: {}", gofmt::Quote(t)));
    }
  }
  const bool follow = request.Flag("follow");
  LogEntry entry = GetLog(key).value_or(LogEntry{});
  if (!follow) {
    Response r;
    r.content_type = "text/plain";
    r.body = TailLines(entry.text, tail);
    return r;
  }
  Response r;
  r.content_type = "text/plain";
  const std::string gr = GrOf(info);
  const std::string ns = path.ns;
  const std::string name = path.name;
  r.stream = [this, key, tail, gr, ns, name](ChunkSink& sink) {
    // Counts the bytes of the whole log that are dealt with, including lines skipped by the tail.
    // With a log of 100 bytes and a tail of 10 bytes, 100 is stored, and the next write begins
    // with what is added after that.
    std::size_t sent = 0;
    bool first = true;
    while (!stopping_) {
      std::optional<LogEntry> entry = GetLog(key);
      std::string text = entry ? entry->text : "";
      if (first) {
        std::string start = TailLines(text, tail);
        if (!start.empty() && !sink.Write(start)) return;
        sent = text.size();
        first = false;
      } else if (text.size() > sent) {
        if (!sink.Write(std::string_view(text).substr(sent))) return;
        sent = text.size();
      }
      // The end is checked after sending, so text added together with the finished mark still goes
      // out. The stream also ends when the object has been deleted, even if its log was never
      // finished.
      if (entry && entry->finished) return;
      if (!store_.Get(gr, ns, name)) return;
      if (sink.PeerClosed()) return;
      std::unique_lock lock(mu_);
      // Wakes for new text, for the end of the log or for a stop of the server. The 200
      // millisecond limit is for the events that do not signal this condition: a deleted object
      // and a closed connection. The lock is taken only here, because GetLog above takes the same
      // one itself.
      logs_cv_.wait_for(lock, std::chrono::milliseconds(200), [&] {
        auto it = logs_.find(key);
        return stopping_.load() ||
               (it != logs_.end() && (it->second.text.size() > sent || it->second.finished));
      });
    }
  };
  return r;
}

std::string Server::LogKey(const std::string& resource, const std::string& ns,
                           const std::string& name, const std::string& container) {
  // Gives keys such as "pods|dev|web-1|app". The container comes last and may be empty, which
  // GetLog depends on when it cuts the key after the last bar.
  return resource + "|" + ns + "|" + name + "|" + container;
}

// Replaces the whole entry, including the finished mark. AppendLog and FinishLog change one part
// of it and create the entry if there is none. All three signal the condition so that followed
// logs move on at once.
void Server::SetLog(const std::string& key, const std::string& text, bool finished) {
  std::lock_guard lock(mu_);
  logs_[key] = LogEntry{text, finished};
  logs_cv_.notify_all();
}

void Server::AppendLog(const std::string& key, const std::string& text) {
  std::lock_guard lock(mu_);
  logs_[key].text += text;
  logs_cv_.notify_all();
}

void Server::FinishLog(const std::string& key) {
  std::lock_guard lock(mu_);
  logs_[key].finished = true;
  logs_cv_.notify_all();
}

std::optional<LogEntry> Server::GetLog(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = logs_.find(key);
  if (it == logs_.end()) {
    // A pod log asked for without a container falls back to the entry for
    // any container.
    auto any = logs_.find(key.substr(0, key.rfind('|') + 1));
    if (any == logs_.end()) return std::nullopt;
    return any->second;
  }
  return it->second;
}

// ---------------------------------------------------------------- views and special resources

Response Server::NotAllowed(Request&, const ApiPath&) {
  return StatusResponse(405, "MethodNotAllowed",
                        "the server does not allow this method on the requested resource");
}

// The normal answer for exec, attach and portforward when they arrive as plain requests, whatever
// the verb.
Response Server::UpgradeRequired(Request&, const ApiPath&) {
  return BadRequest("Upgrade request required");
}

Response Server::Instantiate(Request& request, const ApiPath& path) {
  const ResourceInfo& info = *path.info;
  json body = json::parse(request.body, nullptr, false);
  // The body is optional here, so one that cannot be parsed is replaced by an empty object instead
  // of being refused.
  if (body.is_discarded()) body = json::object();
  Result<json> result = info.resource == "buildconfigs"
                            ? InstantiateBuildConfig(path.ns, path.name, body)
                            : InstantiateDeploymentConfig(path.ns, path.name, body);
  // A 404 is rebuilt so that it names the config from the URL. Other errors keep their own status
  // and reason, and an error without them becomes a 500 InternalError.
  if (!result) {
    if (result.error().Status() == 404) return NotFound(info, path.name);
    return StatusResponse(
        result.error().Status() ? result.error().Status() : 500,
        result.error().Reason().empty() ? "InternalError" : result.error().Reason(),
        result.error().What());
  }
  return JsonResponse(201, *result);
}

Response Server::ListProjects(Request& request, const ApiPath& path) {
  const ResourceInfo& info = *path.info;
  if (path.watch_prefix || request.Flag("watch")) {
    // A project watch follows the namespaces and converts each object on the way out. The empty
    // namespace is right because namespaces are themselves cluster-scoped.
    return WatchWith(request, "/namespaces", "", ProjectOf);
  }
  auto labels = LabelSelector::Parse(request.Param("labelSelector"));
  if (!labels) return BadRequest(labels.error().What());
  auto fields = FieldSelector::Parse(request.Param("fieldSelector"));
  if (!fields) return BadRequest(fields.error().What());
  auto [items, rv] = store_.Snapshot("/namespaces", "");
  std::optional<std::set<std::string>> visible;
  {
    std::lock_guard lock(mu_);
    // A user with an entry sees only the projects in it, and an empty entry shows none. A user
    // without an entry sees all projects. The set is copied so that the lock is not held while the
    // list is built.
    if (auto it = user_projects_.find(request.user); it != user_projects_.end()) {
      visible = it->second;
    }
  }
  std::vector<json> kept;
  for (auto& item : items) {
    json project = ProjectOf(item);
    if (visible && !visible->contains(Val(project["metadata"], "name", ""))) continue;
    if (labels->Matches(Val(project["metadata"], "labels", json(nullptr))) &&
        fields->Matches(project)) {
      kept.push_back(project);
    }
  }
  return JsonResponse(200, ListDoc(info, std::move(kept), rv));
}

Response Server::GetProject(Request&, const ApiPath& path) {
  auto ns = store_.Get("/namespaces", "", path.name);
  if (!ns) return NotFound(*path.info, path.name);
  return JsonResponse(200, ProjectOf(*ns));
}

Response Server::DeleteProject(Request&, const ApiPath& path) {
  // The work is done on the namespace behind the project, which DeleteObject marks as Terminating.
  // The answer is a plain success status and not the object.
  auto deleted = DeleteObject(*registry_.Find("", "v1", "namespaces"), "", path.name, "Background");
  if (!deleted) return NotFound(*path.info, path.name);
  return JsonResponse(200, SuccessStatus());
}

Response Server::UpdateProject(Request& request, const ApiPath& path) {
  // Only metadata (labels, annotations) of a project can change.
  const ResourceInfo& info = *path.info;
  auto ns = store_.Get("/namespaces", "", path.name);
  if (!ns) return NotFound(info, path.name);
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded()) return BadRequest("the body of the request was in an unknown format");
  json project = ProjectOf(*ns);
  // A PUT body is taken as it is, while a patch is merged into the current project first. In both
  // cases the result is only a source for the labels and annotations copied below, and other
  // changes are dropped.
  Result<json> changed =
      request.method == "PUT" ? Result<json>(body) : ApplyMergePatch(project, body);
  if (!changed) return BadRequest(changed.error().What());
  auto updated = store_.Mutate("/namespaces", "", path.name, [&](json& o) {
    if (changed->contains("metadata")) {
      for (const char* k : {"labels", "annotations"}) {
        // The map is replaced as a whole. For a patch it already contains the existing entries,
        // since the merge began from the current project; for a PUT, keys left out of the body
        // disappear.
        if ((*changed)["metadata"].contains(k)) o["metadata"][k] = (*changed)["metadata"][k];
      }
    }
    return true;
  });
  if (!updated) return NotFound(info, path.name);
  return JsonResponse(200, ProjectOf(*updated));
}

// Clients ask for this resource to learn whether the user may request projects, so a bare success
// is enough. The option itself is enforced on the POST.
Response Server::ProjectRequestsProbe(Request&, const ApiPath&) {
  return JsonResponse(200, SuccessStatus());
}

// Creates the namespace directly in the store and returns it as a project. It does not pass
// through Create, so it has to check the name and apply the defaults itself.
Response Server::CreateProjectRequest(Request& request, const ApiPath& path) {
  const ResourceInfo& info = *path.info;
  if (!options_.allow_project_requests) {
    return Forbidden(info, "", request.user, "create", "");
  }
  auto body = ParseBody(request);
  if (!body) return BadRequest(body.error().Message());
  std::string name = Val((*body)["metadata"], "name", "");
  auto project_info = *registry_.Find("project.halvoreen.io", "v1", "projects");
  if (name.empty()) {
    return Invalid(info, "", "metadata.name", "FieldValueRequired", "Required value");
  }
  if (auto problem = NameProblem(info, name)) {
    return Invalid(info, name, "metadata.name", "FieldValueInvalid",
                   fmt::format("Invalid value: {}: {}", gofmt::Quote(name), *problem));
  }
  json ns = {{"apiVersion", "v1"},
             {"kind", "Namespace"},
             {"metadata",
              {{"name", name},
               {"annotations",
                {{"halvoreen.io/requester", request.user},
                 {"halvoreen.io/display-name", body->value("displayName", "")},
                 {"halvoreen.io/description", body->value("description", "")}}}}}};
  Default(*registry_.Find("", "v1", "namespaces"), ns);
  auto created = store_.Create("/namespaces", ns);
  // The conflict names the project resource and not the request, because that is the object which
  // exists already.
  if (!created) return AlreadyExists(project_info, name);
  return JsonResponse(201, ProjectOf(*created));
}

Response Server::CurrentUser(Request& request, const ApiPath& path) {
  const ResourceInfo& info = *path.info;
  // Without a login there is no user to describe, so an anonymous name with the "system:" prefix
  // is refused. An anonymous user configured with an ordinary name is answered like a real one.
  if (request.user == options_.anonymous_user && request.user.starts_with("system:")) {
    return Forbidden(info, "~", request.user, "get", "");
  }
  // A stored user object takes precedence, so a test can define groups or identities. Otherwise
  // one is made from the name alone: user "dev" gets the uid "dev-uid" on every call.
  if (auto stored = store_.Get(GrOf(info), "", request.user)) return JsonResponse(200, *stored);
  return JsonResponse(200, {{"kind", "User"},
                            {"apiVersion", info.ApiVersion()},
                            {"metadata",
                             {{"name", request.user},
                              {"uid", fmt::format("{}-uid", request.user)},
                              {"creationTimestamp", nullptr}}},
                            {"identities", json::array()},
                            {"groups", json::array()}});
}

std::optional<Response> Server::RevokeToken(Request&, const ApiPath& path) {
  bool revoked = false;
  {
    std::lock_guard lock(mu_);
    // Once the token is out of the table, Authenticate no longer finds it, so the next request
    // with it counts as having no login. The request that revokes it was authenticated before and
    // still completes.
    revoked = tokens_.erase(path.name) > 0;
  }
  if (revoked) return JsonResponse(200, SuccessStatus());
  return std::nullopt;  // not a login token: the stored object, if any
}

Response Server::AccessReview(Request& request, const ApiPath& path) {
  const ResourceInfo& info = *path.info;
  auto body = ParseBody(request);
  if (!body) return BadRequest(body.error().Message());
  const std::string resource = body->value("resource", "");
  // Access is granted for everything except requesting projects, which follows the same option as
  // CreateProjectRequest, so the review and the real request agree.
  bool allowed = resource != "projectrequests" || options_.allow_project_requests;
  return JsonResponse(201, {{"kind", "SubjectAccessReviewResponse"},
                            {"apiVersion", info.ApiVersion()},
                            {"namespace", body->value("namespace", path.ns)},
                            {"allowed", allowed},
                            {"reason", allowed ? "allowed by the fake cluster" : ""}});
}

// Builds tag and image objects from image streams on each request. A collection request turns
// every stream in the namespace into views, while a request by name reads one stream and searches
// its views. Names are "app:v1" for a tag and "app@digest" for an image.
Response Server::ImageView(Request&, const ApiPath& path) {
  const ResourceInfo& info = *path.info;
  const bool tags = info.resource == "imagestreamtags";
  auto image_of = [&](const std::string& digest, const std::string& reference) {
    // A stored image is embedded without its type fields. If there is none, a small stand-alone
    // object with the digest and the pull reference is made, so the view has an image part either
    // way.
    if (auto image = store_.Get("image.halvoreen.io/images", "", digest)) {
      json copy = *image;
      copy.erase("kind");
      copy.erase("apiVersion");
      return copy;
    }
    return json{{"metadata", {{"name", digest}}}, {"dockerImageReference", reference}};
  };
  auto views_of = [&](json stream) {
    std::vector<json> out;
    const json& meta = stream["metadata"];
    const std::string is_name = meta.value("name", "");
    for (const auto& tag : Val(stream["status"], "tags", json::array())) {
      const json items = tag.value("items", json::array());
      // A tag can be declared before anything was imported or pushed to it. Without items there is
      // no image to show, so it has no view and a request for it gives a 404.
      if (items.empty()) continue;
      // The first item is the current image of the tag. The uid and resourceVersion of the view
      // are those of the stream, because a tag has no stored object of its own.
      const json& first = items[0];
      const std::string digest = first.value("image", "");
      json view;
      view["kind"] = info.kind;
      view["apiVersion"] = info.ApiVersion();
      view["metadata"] = {
          {"name", tags ? is_name + ":" + tag.value("tag", "") : is_name + "@" + digest},
          {"namespace", meta.value("namespace", "")},
          {"uid", meta.value("uid", "")},
          {"resourceVersion", meta.value("resourceVersion", "")},
          {"creationTimestamp", first.value("created", meta.value("creationTimestamp", ""))}};
      view["image"] = image_of(digest, first.value("dockerImageReference", ""));
      if (tags) {
        view["generation"] = first.value("generation", 1);
        view["lookupPolicy"] = {{"local", false}};
        // The matching entry of the stream's spec is shown as "tag", along with its annotations. A
        // tag that exists only in the status keeps null there.
        json tag_ref = nullptr;
        for (const auto& t : Val(stream["spec"], "tags", json::array())) {
          if (t.value("name", "") == tag.value("tag", "")) tag_ref = t;
        }
        view["tag"] = tag_ref;
        if (tag_ref.is_object() && tag_ref.contains("annotations") &&
            tag_ref["annotations"].is_object()) {
          view["metadata"]["annotations"] = tag_ref["annotations"];
        }
      }
      out.push_back(view);
      if (!tags) {
        // Every image of the tag's history is reachable by digest.
        for (std::size_t i = 1; i < items.size(); ++i) {
          json older = view;
          std::string d = Val(items[i], "image", "");
          older["metadata"]["name"] = is_name + "@" + d;
          older["image"] = image_of(d, Val(items[i], "dockerImageReference", ""));
          out.push_back(older);
        }
      }
    }
    return out;
  };
  if (path.name.empty()) {
    auto [streams, rv] = store_.Snapshot("image.halvoreen.io/imagestreams", path.ns);
    std::vector<json> all;
    for (const auto& s : streams) {
      for (auto& v : views_of(s)) all.push_back(std::move(v));
    }
    return JsonResponse(200, ListDoc(info, std::move(all), rv));
  }
  // The separators differ because a digest contains a colon itself: "app@sha256:abc" must be cut
  // at the '@' to give the stream "app", while "app:v1" is cut at the colon.
  const std::string sep = tags ? ":" : "@";
  auto at = path.name.find(sep);
  if (at == std::string::npos) {
    return BadRequest(
        tags ? fmt::format("{} must be of the form <stream_name>:<tag>", gofmt::Quote(path.name))
             : fmt::format("{} must be of the form <stream_name>@<id>", gofmt::Quote(path.name)));
  }
  auto stream = store_.Get("image.halvoreen.io/imagestreams", path.ns, path.name.substr(0, at));
  if (stream) {
    for (auto& v : views_of(*stream)) {
      // The full name is compared and not just the tag, so a stream that exists without this tag
      // or digest leads to the same 404 as a missing stream.
      if (Val(v["metadata"], "name", "") == path.name) return JsonResponse(200, v);
    }
  }
  return NotFound(info, path.name);
}

}  // namespace zevo::testingutil::fakecluster
