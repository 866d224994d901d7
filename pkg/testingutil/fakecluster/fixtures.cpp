// Seeding the store from YAML or JSON fixtures.
//
// A fixture is one of:
//   - an object, or a List of objects (kind "List", "items");
//   - a sequence of objects, or a YAML stream of several documents;
//   - a mapping with any of these keys:
//       objects:        [object, ...]
//       projects:       [name, ...]               (namespaces that are projects)
//       users:          [{name, token?, password?, projects?: [..], fullName?}]
//                       (password: for the OAuth server's Basic challenge;
//                       projects: the only projects the user's list shows)
//       builderImages:  [{namespace?: halvoreen, name, tags: [..], labels: {..},
//                         ports: ["8080/tcp"], workingDir?}]
//       serviceClasses: [{name, externalName, description?, tags?: [..],
//                         bindable?, plans: [{name, externalName, description?,
//                         free?, parameters?: {JSON schema}}]}]
//       execScripts:    [{argv?: [..], contains?, pod?, container?, stdout?,
//                         stderr?, exitCode?, times?}]
//                       (what commands in containers answer: ExecScript)
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "lib/yamljson/yamljson.h"
#include "pkg/testingutil/fakecluster/server.h"

namespace zevo::testingutil::fakecluster {
namespace {

// The whole text is tried as one JSON value first, with exceptions off, so a syntax error shows up
// as a discarded value and not as a throw. Several documents separated by "---" are not one JSON
// value, so they take the YAML route, as does empty text.
Result<std::vector<json>> ParseDocuments(const std::string& text) {
  std::vector<json> docs;
  json parsed = json::parse(text, nullptr, false);
  if (!parsed.is_discarded()) {
    docs.push_back(std::move(parsed));
    return docs;
  }
  auto parsed_yaml = yamljson::ToJSONDocuments(text);
  if (!parsed_yaml) return Failf("unable to parse the fixture: {}", parsed_yaml.error().What());
  for (auto& doc : *parsed_yaml) {
    // Null YAML documents, such as an empty one between two separators, are dropped here, so Seed
    // does not reject the stream because of them. A JSON text of just null is kept and does fail
    // there.
    if (!doc.is_null()) docs.push_back(json(std::move(doc)));
  }
  return docs;
}

}  // namespace

// Checks and normalises one object, fills in defaults if it is new, stores it and returns the
// stored form. Every object that Seed and AddBuilderImage write passes through here, so a rule
// added here applies to all fixture forms. The parameter is a copy, so edits to the metadata never
// reach the caller's value.
Result<json> Server::PutObject(json object) {
  if (!object.is_object()) return Fail("an object must be a mapping");
  auto info = InfoOf(object);
  if (!info) {
    return Failf("no resource is served for apiVersion {} and kind {}",
                 gofmt::Quote(object.value("apiVersion", "")),
                 gofmt::Quote(object.value("kind", "")));
  }
  if (!object.contains("metadata") || !object["metadata"].is_object()) {
    return Fail("the object has no metadata");
  }
  json& meta = object["metadata"];
  if (meta.value("name", "").empty()) return Fail("the object has no metadata.name");
  if (info->namespaced) {
    // The namespace is written back into the object, because the store lookup below reads it from
    // there. A namespaced object with only a name therefore lands in "default".
    if (meta.value("namespace", "").empty()) meta["namespace"] = "default";
    EnsureNamespace(meta["namespace"]);
  } else {
    // A stray namespace on a cluster-scoped object is removed, so the lookup below uses an empty
    // namespace for it.
    meta.erase("namespace");
  }
  // New objects get the server's defaults (a pod's Pending phase, a route's
  // host); what the fixture states wins.
  const std::string gr = GrOf(*info);
  // Defaults apply only when nothing is stored under this resource, namespace and name. Putting
  // the same object a second time stores it as given, with no defaults filled in.
  if (!store_.Get(gr, meta.value("namespace", ""), meta["name"])) {
    json defaulted = object;
    Default(*info, defaulted);
    // The fixture's status replaces the defaulted one as a whole and is not merged. With a status
    // of {"phase": "Running"}, any other status field set by Default is lost. Working on a copy
    // keeps the original status at hand for this step.
    if (object.contains("status")) defaulted["status"] = object["status"];
    object = std::move(defaulted);
  }
  json stored = store_.Put(gr, std::move(object));
  // The CRD is registered before PutObject returns. Seed puts plain objects in fixture order, so a
  // CRD listed ahead of its custom resources is registered by the time their kinds are looked up.
  if (gr == "apiextensions.k8s.io/customresourcedefinitions") RegisterCrd(stored);
  return stored;
}

// Writes one Image per tag, then a single ImageStream that points at them all. An error returns at
// once, leaving the Images already written in the store and the stream unwritten. With no tags,
// only a stream with empty tag lists is stored.
Status Server::AddBuilderImage(const std::string& ns, const std::string& name,
                               const std::vector<std::string>& tags,
                               const std::map<std::string, std::string>& labels,
                               const std::vector<std::string>& exposed_ports,
                               const std::string& working_dir) {
  // Starting from an explicit object makes an empty label set come out as {} and not null. The
  // same holds for the ports below.
  json label_doc = json::object();
  for (const auto& [k, v] : labels) label_doc[k] = v;
  json ports = json::object();
  // Ports are keys with empty objects as values, so "8080/tcp" becomes {"8080/tcp": {}} and a
  // repeated port collapses into one entry.
  for (const auto& p : exposed_ports) ports[p] = json::object();
  json config = {{"Labels", label_doc}, {"ExposedPorts", ports}, {"WorkingDir", working_dir}};
  json spec_tags = json::array();
  json status_tags = json::array();
  for (const auto& tag : tags) {
    // The digest is built from namespace, name and tag, not from labels, ports or working
    // directory. A sha256 digest has 64 hex digits; the 44 zeros leave 20 for the two hashes to
    // supply.
    const std::string digest = "sha256:" + ShortHash(ns + "/" + name + ":" + tag) +
                               ShortHash(tag + name) + std::string(44, '0');
    // The same digest reference goes into the Image and into the stream's status below, and the
    // two must agree for a tag to lead to its image.
    const std::string reference =
        fmt::format("image-registry.halvoreen.svc:5000/{}/{}@{}", ns, name, digest);
    auto image = PutObject({{"apiVersion", "image.halvoreen.io/v1"},
                            {"kind", "Image"},
                            {"metadata", {{"name", digest}}},
                            {"dockerImageReference", reference},
                            {"dockerImageMetadata",
                             {{"kind", "DockerImage"},
                              {"apiVersion", "1.0"},
                              {"Id", digest},
                              {"ContainerConfig", config},
                              {"Config", config},
                              {"Size", 123456789}}},
                            {"dockerImageMetadataVersion", "1.0"}});
    if (!image) return std::unexpected(image.error());
    json annotations = {{"tags", "builder," + name}};
    // The spec side names the source by tag, such as "demo:latest", while the status side below
    // carries the resolved digest.
    spec_tags.push_back(
        {{"name", tag},
         {"annotations", annotations},
         {"from", {{"kind", "DockerImage"}, {"name", fmt::format("{}:{}", name, tag)}}},
         {"referencePolicy", {{"type", "Local"}}}});
    // The extra brace level around the item matters: it makes "items" an array holding one object.
    // With one level fewer, the initializer would build a plain object.
    status_tags.push_back({{"tag", tag},
                           {"items",
                            {{{"created", NowTimestamp()},
                              {"dockerImageReference", reference},
                              {"image", digest},
                              {"generation", 1}}}}});
  }
  auto stream = PutObject({{"apiVersion", "image.halvoreen.io/v1"},
                           {"kind", "ImageStream"},
                           {"metadata", {{"name", name}, {"namespace", ns}}},
                           {"spec", {{"lookupPolicy", {{"local", false}}}, {"tags", spec_tags}}},
                           {"status",
                            {{"dockerImageRepository",
                              fmt::format("image-registry.halvoreen.svc:5000/{}/{}", ns, name)},
                             {"tags", status_tags}}}});
  if (!stream) return std::unexpected(stream.error());
  return {};
}

// Works in two phases. Shorthand keys take effect while the documents are read, whereas plain
// objects are only collected and are put at the end. The first error stops the run, and whatever
// was applied before it stays.
Status Server::Seed(const std::string& text) {
  auto docs = ParseDocuments(text);
  if (!docs) return std::unexpected(docs.error());
  std::vector<json> objects;
  // Unpacks a List by one level; a List nested inside another List's items is queued as it stands.
  // It always succeeds, which is why callers discard the result. Entries that are not mappings are
  // queued too and are rejected later by PutObject.
  auto add_object = [&](const json& o) -> Status {
    if (o.is_object() && o.value("kind", "") == "List") {
      for (const auto& item : o.value("items", json::array())) objects.push_back(item);
    } else {
      objects.push_back(o);
    }
    return {};
  };
  for (const auto& doc : *docs) {
    if (doc.is_array()) {
      for (const auto& o : doc) (void)add_object(o);
      continue;
    }
    if (!doc.is_object()) return Fail("a fixture document must be a mapping or a sequence");
    // A "kind" key decides the case: the document is then one object or List, and shorthand keys
    // beside it are not read.
    if (doc.contains("kind")) {
      (void)add_object(doc);
      continue;
    }
    for (const auto& name : doc.value("projects", json::array())) {
      if (!name.is_string()) return Fail("projects: each entry must be a name");
      EnsureNamespace(name.get<std::string>());
    }
    for (const auto& user : doc.value("users", json::array())) {
      std::string name = user.value("name", "");
      if (name.empty()) return Fail("users: each entry needs a name");
      if (user.contains("token") && user["token"].is_string()) {
        std::lock_guard lock(mu_);
        // The map runs from token to user name, so if two users list the same token, the later one
        // gets it.
        tokens_[user["token"].get<std::string>()] = name;
      }
      if (user.contains("password") && user["password"].is_string()) {
        std::lock_guard lock(mu_);
        passwords_[name] = user["password"].get<std::string>();
      }
      if (user.contains("projects") && user["projects"].is_array()) {
        std::set<std::string> projects;
        for (const auto& project : user["projects"]) {
          if (!project.is_string()) return Fail("users: projects must be names");
          EnsureNamespace(project.get<std::string>());
          projects.insert(project.get<std::string>());
        }
        // The lock is taken only after the loop, so EnsureNamespace runs without mu_ held, and it
        // is released before PutObject is called.
        std::lock_guard lock(mu_);
        // An entry exists only for users that give a projects list. An empty list still stores an
        // empty set, which differs from having no entry.
        user_projects_[name] = std::move(projects);
      }
      json object = {{"apiVersion", "user.halvoreen.io/v1"},
                     {"kind", "User"},
                     {"metadata", {{"name", name}}},
                     {"identities", json::array()},
                     {"groups", user.value("groups", json::array())}};
      if (user.contains("fullName")) object["fullName"] = user["fullName"];
      auto put = PutObject(object);
      if (!put) return std::unexpected(put.error());
    }
    for (const auto& image : doc.value("builderImages", json::array())) {
      std::vector<std::string> tags;
      // "latest" is used only when the key is absent; an explicit empty list means no tags.
      // Non-string tags are converted with dump, so a JSON number 3.10 becomes "3.1"; quote such
      // tags to keep them exact.
      for (const auto& t : image.value("tags", json::array({"latest"}))) {
        tags.push_back(t.is_string() ? t.get<std::string>() : t.dump());
      }
      std::map<std::string, std::string> labels;
      // The value is held in a named variable because begin and end must come from the same
      // object, and each call to value returns a new temporary.
      const json label_doc = image.value("labels", json::object());
      for (auto it = label_doc.begin(); it != label_doc.end(); ++it) {
        labels[it.key()] =
            it.value().is_string() ? it.value().get<std::string>() : it.value().dump();
      }
      std::vector<std::string> ports;
      for (const auto& p : image.value("ports", json::array())) {
        ports.push_back(p.is_string() ? p.get<std::string>() : p.dump());
      }
      std::string name = image.value("name", "");
      if (name.empty()) return Fail("builderImages: each entry needs a name");
      auto added = AddBuilderImage(image.value("namespace", "halvoreen"), name, tags, labels, ports,
                                   image.value("workingDir", ""));
      if (!added) return added;
    }
    for (const auto& cls : doc.value("serviceClasses", json::array())) {
      std::string name = cls.value("name", "");
      // Without an externalName the class falls back to its name, and externalID does likewise.
      // Plans follow the same pattern with their own name.
      std::string external = cls.value("externalName", name);
      if (name.empty()) return Fail("serviceClasses: each entry needs a name");
      auto put =
          PutObject({{"apiVersion", "servicecatalog.k8s.io/v1beta1"},
                     {"kind", "ClusterServiceClass"},
                     {"metadata", {{"name", name}}},
                     {"spec",
                      {{"clusterServiceBrokerName", cls.value("broker", "fake-broker")},
                       {"externalName", external},
                       {"externalID", cls.value("externalID", name)},
                       {"description", cls.value("description", "")},
                       {"tags", cls.value("tags", json::array())},
                       {"bindable", cls.value("bindable", true)},
                       {"externalMetadata", cls.value("externalMetadata", json::object())}}}});
      if (!put) return std::unexpected(put.error());
      for (const auto& plan : cls.value("plans", json::array())) {
        std::string plan_name = plan.value("name", "");
        if (plan_name.empty()) return Fail("serviceClasses: each plan needs a name");
        // The plan refers to its class by metadata name, not by externalName. Plan names are used
        // without the class name in front, so they must be unique across all classes.
        json spec = {{"clusterServiceBrokerName", cls.value("broker", "fake-broker")},
                     {"externalName", plan.value("externalName", plan_name)},
                     {"externalID", plan.value("externalID", plan_name)},
                     {"description", plan.value("description", "")},
                     {"free", plan.value("free", true)},
                     {"clusterServiceClassRef", {{"name", name}}},
                     {"externalMetadata", plan.value("externalMetadata", json::object())}};
        // The schema field is added only when the fixture gives parameters, so other plans lack
        // the field and do not carry a null.
        if (plan.contains("parameters")) {
          spec["instanceCreateParameterSchema"] = plan["parameters"];
        }
        auto p = PutObject({{"apiVersion", "servicecatalog.k8s.io/v1beta1"},
                            {"kind", "ClusterServicePlan"},
                            {"metadata", {{"name", plan_name}}},
                            {"spec", spec}});
        if (!p) return std::unexpected(p.error());
      }
    }
    for (const auto& e : doc.value("execScripts", json::array())) {
      if (!e.is_object()) return Fail("execScripts: each entry must be a mapping");
      ExecScript script;
      for (const auto& word : Val(e, "argv", json::array())) {
        if (!word.is_string()) return Fail("execScripts: argv must be a list of words");
        script.argv_prefix.push_back(word.get<std::string>());
      }
      script.command_contains = Val(e, "contains", "");
      script.pod = Val(e, "pod", "");
      script.container = Val(e, "container", "");
      script.stdout_data = Val(e, "stdout", "");
      script.stderr_data = Val(e, "stderr", "");
      script.exit_code = Val(e, "exitCode", 0);
      script.times = Val(e, "times", -1);
      // An exit status outside this range is refused before the script is added to the shared
      // list.
      if (script.exit_code < 0 || script.exit_code > 255) {
        return Fail("execScripts: exitCode must be 0-255");
      }
      std::lock_guard lock(mu_);
      // Scripts are appended in fixture order, and seeding again adds to the list without
      // replacing earlier entries.
      exec_scripts_.push_back(std::move(script));
    }
    for (const auto& o : doc.value("objects", json::array())) (void)add_object(o);
  }
  // Plain objects from all documents go in last, after every shorthand entry. A User under
  // "objects" with the same name as a "users" entry is thus put second, and finds that user
  // already stored.
  for (auto& o : objects) {
    auto put = PutObject(o);
    if (!put) return WrapFail(put.error(), "seeding");
  }
  return {};
}

}  // namespace zevo::testingutil::fakecluster
