// Devfile registries: each base address serves an index of component types
// at "/devfiles/index.json" and, per entry, a devfile at the entry's path.
#include <cstdlib>

#include <fmt/format.h>

#include "lib/base/strings.h"
#include "lib/klog/klog.h"
#include "lib/yamljson/yamljson.h"
#include "pkg/catalog/catalog.h"
#include "pkg/util/download.h"

namespace zevo::catalog {

using ordered_json = nlohmann::ordered_json;

namespace {

const char* TypeName(const ordered_json& value) { return value.type_name(); }

// A JSON string member into `out`; null leaves it as it is.
Status DecodeString(const ordered_json& value, std::string_view key, std::string& out) {
  if (value.is_null()) return {};
  if (!value.is_string()) {
    return Failf("cannot unmarshal {} into the text field {}", TypeName(value), key);
  }
  out = value.get<std::string>();
  return {};
}

// The member of `object` whose key equals `key` in either letter case; of
// several, the last in document order, as a decoder that overwrites would.
const ordered_json* FoldedMember(const ordered_json& object, std::string_view key) {
  // ordered_json iterates in document order, which is what makes the last match the later one:
  // {"displayName":"B","displayname":"C"} yields "C". The caller must have checked that the value
  // is an object, since it.key() throws for other kinds.
  const ordered_json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFold(it.key(), key)) found = &it.value();
  }
  return found;
}

// A null entry decodes to an empty DevfileIndexEntry rather than an error, so it keeps its place
// in the list. Members with other names are ignored, while a known member of the wrong type fails
// the entry.
Result<DevfileIndexEntry> DecodeIndexEntry(const ordered_json& value) {
  DevfileIndexEntry entry;
  if (value.is_null()) return entry;
  if (!value.is_object()) return Failf("cannot unmarshal {} into an index entry", TypeName(value));
  struct TextField {
    std::string_view key;
    std::string* out;
  };
  // Pairs each key with the address of the field it fills. The pointers refer to the local entry,
  // so the table must not outlive this call.
  const TextField fields[] = {{"displayName", &entry.DisplayName},
                              {"description", &entry.Description},
                              {"icon", &entry.Icon},
                              {"globalMemoryLimit", &entry.GlobalMemoryLimit}};
  for (const auto& field : fields) {
    if (const auto* member = FoldedMember(value, field.key)) {
      if (auto st = DecodeString(*member, field.key, *field.out); !st)
        return std::unexpected(st.error());
    }
  }
  if (const auto* tags = FoldedMember(value, "tags"); tags != nullptr && !tags->is_null()) {
    if (!tags->is_array()) return Failf("cannot unmarshal {} into the list tags", TypeName(*tags));
    for (const auto& tag : *tags) {
      // Declared afresh for each tag, so a null tag is appended as an empty string instead of
      // repeating the tag before it.
      std::string text;
      if (auto st = DecodeString(tag, "tags", text); !st) return std::unexpected(st.error());
      entry.Tags.push_back(std::move(text));
    }
  }
  if (const auto* links = FoldedMember(value, "links"); links != nullptr && !links->is_null()) {
    if (!links->is_object()) {
      return Failf("cannot unmarshal {} into the record links", TypeName(*links));
    }
    // An absent or null "self" leaves the link empty. IsRegistryPath later refuses an empty link,
    // so such an entry is skipped with a warning and does not fail the listing.
    if (const auto* self = FoldedMember(*links, "self")) {
      if (auto st = DecodeString(*self, "links.self", entry.Links.Link); !st) {
        return std::unexpected(st.error());
      }
    }
  }
  return entry;
}

// A YAML scalar read into a text field: numbers and booleans as written
// (after typing), null as empty; anything else is an error.
Status DecodeScalarText(const ordered_json& value, std::string_view key, std::string& out) {
  if (value.is_null()) return {};
  if (value.is_string()) {
    out = value.get<std::string>();
    return {};
  }
  if (value.is_number() || value.is_boolean()) {
    // dump() writes the JSON form, so 7 becomes "7" and true becomes "true". Strings are handled
    // earlier because dump() would put quotes around them.
    out = value.dump();
    return {};
  }
  return Failf("cannot unmarshal a {} into the text field {}", TypeName(value), key);
}

// The list member `key` of a devfile mapping, each item a mapping read by
// `read`; absent or null is no item.
template <class Item, class Read>
Status DecodeList(const ordered_json& doc, const char* key, std::vector<Item>& out, Read read) {
  // Devfile keys are looked up in their exact spelling, unlike index keys, which go through
  // FoldedMember.
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return {};
  if (!it->is_array()) return Failf("cannot unmarshal a {} into the list {}", TypeName(*it), key);
  for (const auto& value : *it) {
    // A null item skips `read` and is still appended with default fields, so the list keeps as
    // many items as the document has. On an error, `out` may already hold the earlier items;
    // ParseDevfile drops the whole devfile then.
    Item item;
    if (!value.is_null()) {
      if (!value.is_object()) {
        return Failf("cannot unmarshal a {} into an item of {}", TypeName(value), key);
      }
      if (auto st = read(value, item); !st) return st;
    }
    out.push_back(std::move(item));
  }
  return {};
}

// An absent key leaves `out` as it was and is no error. The callers pass a value already known to
// be an object.
Status DecodeMember(const ordered_json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end()) return {};
  return DecodeScalarText(*it, key, out);
}

}  // namespace

// Reads the environment on each call, so a changed variable takes effect at the next listing.
// Order and duplicates are kept. A value made of blanks and commas, such as " , ,", leaves no
// address and falls back to the built-in list.
std::vector<std::string> DevfileRegistries() {
  std::vector<std::string> registries;
  if (const char* value = std::getenv(kDevfileRegistriesEnv); value != nullptr) {
    for (const auto& item : SplitString(value, ',')) {
      std::string_view address = TrimSpace(item);
      if (!address.empty()) registries.emplace_back(address);
    }
  }
  if (registries.empty()) {
    for (std::string_view address : kDefaultDevfileRegistries) registries.emplace_back(address);
  }
  return registries;
}

// Decides whether a link may be appended to a registry's base address. It must start with exactly
// one "/" and have no "@" before the next "/".
bool IsRegistryPath(std::string_view link) {
  if (link.empty() || link.front() != '/') return false;
  std::string_view rest = link.substr(1);
  if (!rest.empty() && rest.front() == '/') return false;  // "//host/..." names a host
  // With no further "/" the search gives npos and substr takes the whole rest, so "/user@host" is
  // refused. For "/a/b@c" the first segment is "a", and the link passes.
  std::string_view first_segment = rest.substr(0, rest.find('/'));
  return first_segment.find('@') == std::string_view::npos;
}

Result<std::vector<DevfileIndexEntry>> ParseDevfileIndex(std::string_view body) {
  // With exceptions off, a syntax error comes back as a discarded value, so that check has to
  // precede any other use of doc.
  ordered_json doc = ordered_json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Fail("the index is not valid JSON");
  std::vector<DevfileIndexEntry> entries;
  if (doc.is_null()) return entries;
  if (!doc.is_array())
    return Failf("cannot unmarshal {} into a list of index entries", TypeName(doc));
  for (const auto& value : doc) {
    // One bad entry fails the whole index; the entries decoded before it are not returned.
    auto entry = DecodeIndexEntry(value);
    if (!entry) return std::unexpected(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// Converts the YAML to JSON first, then picks out the few keys the catalog needs. A null document
// gives an empty Devfile, and other keys are ignored whatever they hold.
Result<Devfile> ParseDevfile(std::string_view body) {
  yamljson::ReadOptions options;
  options.unique_keys = false;
  auto doc = yamljson::ToJSON(body, options);
  if (!doc) return std::unexpected(doc.error());
  Devfile devfile;
  if (doc->is_null()) return devfile;
  if (!doc->is_object()) {
    return Failf("cannot unmarshal a {} into a devfile", TypeName(*doc));
  }
  if (auto st = DecodeMember(*doc, "apiVersion", devfile.APIVersion); !st) {
    return std::unexpected(st.error());
  }
  if (auto meta = doc->find("metadata"); meta != doc->end() && !meta->is_null()) {
    if (!meta->is_object()) {
      return Failf("cannot unmarshal a {} into the devfile metadata", TypeName(*meta));
    }
    if (auto st = DecodeMember(*meta, "generateName", devfile.MetaData.GenerateName); !st) {
      return std::unexpected(st.error());
    }
  }
  // Only "type" and "alias" are read from a component; its remaining keys may have any shape.
  auto components =
      DecodeList(*doc, "components", devfile.Components,
                 [](const ordered_json& value, DevfileComponent& component) -> Status {
                   if (auto st = DecodeMember(value, "type", component.Type); !st) {
                     return st;
                   }
                   return DecodeMember(value, "alias", component.Alias);
                 });
  if (!components) return std::unexpected(components.error());
  auto commands = DecodeList(*doc, "commands", devfile.Commands,
                             [](const ordered_json& value, DevfileCommand& command) {
                               return DecodeMember(value, "name", command.Name);
                             });
  if (!commands) return std::unexpected(commands.error());
  return devfile;
}

namespace {

// A registry's documents come from the registry: redirects stay on its
// origin, and a document is capped.
util::FetchLimits RegistryFetch() {
  util::FetchLimits limits;
  limits.max_bytes = kMaxRegistryDocument;
  limits.same_origin_redirects = true;
  return limits;
}

}  // namespace

// Downloads and parses in two steps, each wrapping its error in a message with the address, so a
// caller can tell an unreachable index from a malformed one while the underlying cause is kept.
Result<std::vector<DevfileIndexEntry>> GetDevfileIndex(const std::string& url) {
  auto body = util::HTTPGetRequest(url, RegistryFetch());
  if (!body) {
    return WrapFail(body.error(),
                    fmt::format("Unable to download the devfile index.json from {}", url));
  }
  auto entries = ParseDevfileIndex(*body);
  if (!entries) {
    return WrapFail(entries.error(),
                    fmt::format("Unable to unmarshal the devfile index.json from {}", url));
  }
  return entries;
}

Result<Devfile> GetDevfile(const std::string& url) {
  auto body = util::HTTPGetRequest(url, RegistryFetch());
  if (!body) {
    return WrapFail(body.error(), fmt::format("Unable to download the devfile from {}", url));
  }
  auto devfile = ParseDevfile(*body);
  if (!devfile) {
    return WrapFail(devfile.error(), fmt::format("Unable to unmarshal the devfile from {}", url));
  }
  return devfile;
}

// Looks for four marks: a docker image component, an alias, a run command and a build command.
// Image and alias may sit on different components, because the flags gather over the whole list.
bool IsDevfileComponentSupported(Devfile devfile) {
  bool has_docker_image = false;
  bool has_alias = false;
  for (const auto& component : devfile.Components) {
    if (component.Type.find("dockerimage") != std::string::npos) has_docker_image = true;
    if (!component.Alias.empty()) has_alias = true;
    if (has_docker_image && has_alias) break;
  }
  bool has_run = false;
  bool has_build = false;
  for (const auto& command : devfile.Commands) {
    // A case-sensitive substring match: "my-devRun" counts, "devrun" does not.
    if (command.Name.find("devRun") != std::string::npos) has_run = true;
    if (command.Name.find("devBuild") != std::string::npos) has_build = true;
    if (has_run && has_build) break;
  }
  return has_docker_image && has_alias && has_run && has_build;
}

// Works through the registries one after another, fetching the index and then one devfile per
// accepted entry. The first download or parse failure returns an error and drops items already
// gathered, even those from earlier registries; a refused link merely skips its entry.
Result<DevfileComponentTypeList> ListDevfileComponents() {
  DevfileComponentTypeList list;
  list.DevfileRegistries = DevfileRegistries();
  for (const auto& registry : list.DevfileRegistries) {
    auto entries = GetDevfileIndex(registry + "/devfiles/index.json");
    if (!entries) return std::unexpected(entries.error());
    for (const auto& entry : *entries) {
      // The link is appended to the base address as it stands: anything but a
      // plain path could name another host ("@other.host/x", "//other.host").
      if (!IsRegistryPath(entry.Links.Link)) {
        klog::Warningf(
            "Skipping the entry {} of the devfile registry {}: its link {} is not a path "
            "on that registry",
            gofmt::Quote(entry.DisplayName), registry, gofmt::Quote(entry.Links.Link));
        continue;
      }
      auto devfile = GetDevfile(registry + entry.Links.Link);
      if (!devfile) return std::unexpected(devfile.error());
      DevfileComponentType type;
      type.Name = devfile->MetaData.GenerateName;
      // Drops a single trailing "-", so "nodejs-" becomes "nodejs" and "maven--" becomes "maven-".
      // The empty check comes first because back() on an empty string is undefined.
      if (!type.Name.empty() && type.Name.back() == '-') type.Name.pop_back();
      type.DisplayName = entry.DisplayName;
      type.Description = entry.Description;
      type.Link = entry.Links.Link;
      // Unsupported components are listed too, with Support false, so the choice is left to the
      // caller.
      type.Support = IsDevfileComponentSupported(*devfile);
      type.Registry = registry;
      list.Items.push_back(std::move(type));
    }
  }
  return list;
}

}  // namespace zevo::catalog
