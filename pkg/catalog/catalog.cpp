// Builder images from the image streams of the shared namespace and the
// current project, their supported tags, and the classes of the service
// catalog.
#include "pkg/catalog/catalog.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "lib/base/strings.h"
#include "lib/klog/klog.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/util/util.h"

namespace zevo::catalog {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

namespace {

// The builder images that are fully supported, as "organisation/name:tag".
constexpr std::array<std::string_view, 15> kSupportedBuilderImages = {
    "halvoreen/nodejs-10-builder:latest",  "halvoreen/nodejs-12-builder:latest",
    "halvoreen/nodejs-14-builder:latest",  "halvoreen/python-36-builder:latest",
    "halvoreen/python-38-builder:latest",  "halvoreen/openjdk-8-builder:latest",
    "halvoreen/openjdk-11-builder:latest", "halvoreen/ruby-25-builder:latest",
    "halvoreen/ruby-27-builder:latest",    "halvoreen/php-73-builder:latest",
    "halvoreen/perl-530-builder:latest",   "halvoreen/dotnet-31-builder:latest",
    "halvoreen/golang-114-builder:latest", "halvoreen/httpd-24-builder:latest",
    "halvoreen/nginx-118-builder:latest",
};

// Whether a "tags" annotation value, split at every ",", has an item equal
// to `mark` (items are not trimmed).
bool AnnotationHasMark(std::string_view value, std::string_view mark) {
  // Each piece has to equal the mark in full: "builder,nodejs" has the item "builder", while "web,
  // builder" yields " builder" with its blank and "builders" is another word, so neither of these
  // counts.
  for (const auto& item : SplitString(value, ',')) {
    if (item == mark) return true;
  }
  return false;
}

// The spec tags of an image stream (an empty list when absent or malformed).
const json& SpecTags(const hvclient::ImageStream& stream) {
  // The function returns a reference, so the fallback has to be static: a local array would be
  // gone by the time the caller loops over it. In the other case the reference points into
  // `stream` and is good only as long as that object lives unchanged.
  static const json kNone = json::array();
  const json* tags = stream.At({"spec", "tags"});
  return tags != nullptr && tags->is_array() ? *tags : kNone;
}

// Gives "" for a non-object, an absent key or a non-string value, so callers can pass a null
// document or a malformed member straight in without the lookup throwing.
std::string StringMember(const json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// Starting from an explicit array makes an empty list print as [] rather than null.
ordered_json StringList(const std::vector<std::string>& items) {
  ordered_json out = ordered_json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

// Keeps two states apart in the JSON: an unset optional gives null, a set but empty list gives [].
ordered_json OptionalStringList(const std::optional<std::vector<std::string>>& items) {
  return items ? StringList(*items) : ordered_json(nullptr);
}

// A list record's document: its metadata {"creationTimestamp": null}, its
// items null when there are none.
template <class List>
ordered_json ListDoc(const List& list) {
  return machineoutput::ListDocument(
      list.TypeMeta, list.Items, machineoutput::EmptyItems::kNull,
      [](const auto& item) { return ToJson(item); }, machineoutput::EmptyObjectMeta());
}

// The record as the level-5 trace shows it: type and every field.
std::string Detailed(const ComponentType& type) {
  return fmt::format(
      "catalog.ComponentType{{TypeMeta:{{Kind:{} APIVersion:{}}} ObjectMeta:{{Name:{} "
      "Namespace:{}}} Spec:{{AllTags:{} NonHiddenTags:{}}}}}",
      gofmt::Quote(type.TypeMeta.Kind), gofmt::Quote(type.TypeMeta.APIVersion),
      gofmt::Quote(type.ObjectMeta.Name), gofmt::Quote(type.ObjectMeta.Namespace),
      gofmt::List(type.Spec.AllTags), gofmt::List(type.Spec.NonHiddenTags));
}

}  // namespace

ordered_json ToJson(const ComponentType& type) {
  ordered_json doc = ordered_json::object();
  machineoutput::PutTypeMeta(doc, type.TypeMeta);
  doc["metadata"] = machineoutput::ObjectMetaJson(type.ObjectMeta);
  ordered_json spec = ordered_json::object();
  // An empty AllTags is written as null, whereas an empty NonHiddenTags stays []. A builder with
  // every tag hidden therefore shows "nonHiddenTags":[] next to a filled "allTags". The document
  // keeps insertion order, so moving these assignments changes the printed key order.
  spec["allTags"] =
      type.Spec.AllTags.empty() ? ordered_json(nullptr) : StringList(type.Spec.AllTags);
  spec["nonHiddenTags"] = StringList(type.Spec.NonHiddenTags);
  spec["supportedTags"] = OptionalStringList(type.Spec.SupportedTags);
  doc["spec"] = std::move(spec);
  return doc;
}

ordered_json ToJson(const ComponentTypeList& list) { return ListDoc(list); }

ordered_json ToJson(const ServiceType& type) {
  ordered_json doc = ordered_json::object();
  machineoutput::PutTypeMeta(doc, type.TypeMeta);
  doc["metadata"] = machineoutput::ObjectMetaJson(type.ObjectMeta);
  doc["spec"] = {{"hidden", type.Spec.Hidden},
                 {"planList", OptionalStringList(type.Spec.PlanList)}};
  return doc;
}

ordered_json ToJson(const ServiceTypeList& list) { return ListDoc(list); }

// ---- builder images ----

std::vector<std::string> getAllNonHiddenTags(const std::vector<std::string>& all_tags,
                                             const std::vector<std::string>& hidden_tags) {
  // Starts from the full list and skips matches, so the stream's order is kept, and a name that
  // occurs twice is kept or dropped in both places.
  std::vector<std::string> out;
  for (const auto& tag : all_tags) {
    if (std::find(hidden_tags.begin(), hidden_tags.end(), tag) == hidden_tags.end()) {
      out.push_back(tag);
    }
  }
  return out;
}

// Works in two passes per stream. The first reads the stream's own spec tags for the names and the
// "builder" mark; the second, for builders alone, looks up the separate tag objects for the
// "hidden" mark.
std::vector<ComponentType> getBuildersFromImageStreams(
    const std::vector<hvclient::ImageStream>& streams,
    const std::map<std::string, hvclient::ImageStreamTag>& tags_by_name) {
  std::vector<ComponentType> builders;
  for (const auto& stream : streams) {
    std::vector<std::string> all_tags;
    bool builder = false;
    for (const auto& tag : SpecTags(stream)) {
      all_tags.push_back(StringMember(tag, "name"));
      // value() throws on anything but an object, hence the check first; a malformed tag then has
      // null annotations, which StringMember turns into "".
      const json annotations = tag.is_object() ? tag.value("annotations", json::object()) : json();
      // One marked tag makes the whole stream a builder, and its unmarked tags stay in all_tags.
      // With "3.6" marked and "3.8" not, both are listed.
      if (AnnotationHasMark(StringMember(annotations, "tags"), "builder")) builder = true;
    }
    if (!builder) continue;
    std::vector<std::string> hidden;
    for (const auto& tag : all_tags) {
      // The key is "stream:tag" with no namespace, as in "nodejs:12", so one tag object decides
      // for streams of that name in both namespaces. A tag without an object in the map stays
      // visible.
      auto found = tags_by_name.find(stream.Name() + ":" + tag);
      if (found == tags_by_name.end()) continue;
      auto annotations = found->second.Annotations();
      auto marks = annotations.find("tags");
      if (marks != annotations.end() && AnnotationHasMark(marks->second, "hidden")) {
        klog::Infof(5, "Tag: {} of builder: {} is marked as hidden and therefore will be excluded",
                    tag, stream.Name());
        hidden.push_back(tag);
      }
    }
    ComponentType type;
    type.ObjectMeta = {stream.Name(), stream.Namespace()};
    // Must come before the next statement, which moves all_tags away and leaves nothing dependable
    // to filter.
    type.Spec.NonHiddenTags = getAllNonHiddenTags(all_tags, hidden);
    type.Spec.AllTags = std::move(all_tags);
    // Keeps a copy of the whole stream in the record, because SliceSupportedTags later reads the
    // image sources from it without asking the cluster again.
    type.Spec.ImageStreamRef = stream;
    klog::Infof(5, "Found builder image: {}", Detailed(type));
    builders.push_back(std::move(type));
  }
  return builders;
}

// Fetches streams and tag objects from both namespaces, tolerating the failure of one namespace in
// each of the two rounds, then hands the merged data to getBuildersFromImageStreams.
Result<std::vector<ComponentType>> getDefaultBuilderImages(const hvclient::Client& client) {
  const std::string shared(hvclient::SharedImageNamespace);
  const std::string& current = client.Namespace;
  const std::string both_failed_hint = fmt::format(
      "both halvoreen and {} namespaces.\nPlease ensure that a builder imagestream of required "
      "version for the component exists in either halvoreen or {} namespaces",
      current, current);

  // Both namespaces are asked before any failure is judged, so a user who may read just one of
  // them still gets its builders; the other's error goes to the log.
  auto shared_streams = client.GetImageStreams(shared);
  if (!shared_streams) {
    klog::Infof(4, "Unable to get Image Streams from namespace {}. Error {}", shared,
                shared_streams.error().What());
  }
  auto current_streams = client.GetImageStreams(current);
  if (!current_streams) {
    klog::Infof(4, "Unable to get Image Streams from namespace {}. Error {}", current,
                current_streams.error().What());
  }
  if (!shared_streams && !current_streams) {
    // The two errors are joined into one cause, one per line, and the hint is wrapped around it,
    // so the reader sees why each namespace failed.
    return Fail(
        Error(fmt::format("{}.\n{}", shared_streams.error().What(), current_streams.error().What()))
            .Wrap("Failed to fetch imagestreams from " + both_failed_hint));
  }
  // The shared streams go in first, and the builder pass keeps this order, so a name present in
  // both namespaces gives two records with the shared one ahead.
  std::vector<hvclient::ImageStream> streams;
  if (shared_streams) streams = std::move(*shared_streams);
  if (current_streams) {
    streams.insert(streams.end(), std::make_move_iterator(current_streams->begin()),
                   std::make_move_iterator(current_streams->end()));
  }

  auto current_tags = client.GetImageStreamTags(current);
  auto shared_tags = client.GetImageStreamTags(shared);
  // A single failed tag listing is accepted here too. Its hidden marks are then unknown, so tags
  // that it alone marks as hidden show up as visible.
  if (!current_tags && !shared_tags) {
    return Fail(
        Error(fmt::format("{}.\n{}", current_tags.error().What(), shared_tags.error().What()))
            .Wrap("Failed to fetch imagestreamtags from " + both_failed_hint));
  }
  // The shared namespace's objects go in last, so they win a name both hold.
  std::map<std::string, hvclient::ImageStreamTag> tags_by_name;
  // Iterates over pointers so that the results are not copied and their tags can be moved out. If
  // both namespaces hold "nodejs:12" and the shared object is marked hidden, that object replaces
  // the project's and the tag is hidden in both streams.
  for (auto* tags : {&current_tags, &shared_tags}) {
    if (!*tags) continue;
    for (auto& tag : **tags) tags_by_name.insert_or_assign(tag.Name(), std::move(tag));
  }
  return getBuildersFromImageStreams(streams, tags_by_name);
}

// Walks the spec tags once and fills the map as it goes, so a reference to another tag resolves
// only if that tag came earlier in the list; a reference to a later one gives "".
std::map<std::string, std::string> createImageTagMap(const hvclient::ImageStream& stream) {
  std::map<std::string, std::string> images;
  for (const auto& tag : SpecTags(stream)) {
    const std::string name = StringMember(tag, "name");
    const json from = tag.is_object() ? tag.value("from", json::object()) : json();
    const std::string kind = StringMember(from, "kind");
    const std::string source = StringMember(from, "name");
    std::string image;
    if (kind == "DockerImage") {
      // Drops the first path element, normally the registry host.
      const auto slash = source.find('/');
      // "docker.io/halvoreen/nodejs-12-builder:latest" becomes
      // "halvoreen/nodejs-12-builder:latest", the form used in kSupportedBuilderImages. A source
      // without a slash, such as "nodejs:1", is kept whole.
      const std::string rest = slash == std::string::npos ? source : source.substr(slash + 1);
      auto reference = hvclient::ParseImageName(rest);
      // A name that cannot be parsed falls back to empty parts and so becomes "/:", which matches
      // no supported image, instead of failing the whole map.
      hvclient::ImageReference parts = reference ? *reference : hvclient::ImageReference{};
      // The text is rebuilt from three parts, so an empty one leaves its separator behind:
      // "nodejs:1" gives "/nodejs:1", and a source pinned by digest gives "ns/img:" with no tag.
      image = parts.Namespace + "/" + parts.Name + ":" + parts.Tag;
    } else if (kind == "ImageStreamTag") {
      // Takes what follows the last colon as the tag name, so "nodejs:a" and plain "a" both look
      // up "a".
      const auto colon = source.rfind(':');
      const std::string other = colon == std::string::npos ? source : source.substr(colon + 1);
      auto earlier = images.find(other);
      image = earlier == images.end() ? "" : earlier->second;
    } else {
      // Any other kind keeps its source name as written, registry host included; a tag without a
      // source has an empty kind and ends here with "".
      image = source;
    }
    // If a stream lists the same tag name twice, the later entry replaces the earlier one.
    images.insert_or_assign(name, std::move(image));
  }
  return images;
}

bool isSupportedImage(std::string_view image) {
  // Compares the full text with regard to case, so a different tag or a trailing blank makes an
  // image unsupported.
  return std::find(kSupportedBuilderImages.begin(), kSupportedBuilderImages.end(), image) !=
         kSupportedBuilderImages.end();
}

std::pair<std::vector<std::string>, std::vector<std::string>> SliceSupportedTags(
    ComponentType component_type) {
  // Reads the stream saved in the record, so the record must come from the builder listing or have
  // ImageStreamRef set by the caller; with an empty stream every tag ends up unsupported.
  const auto images = createImageTagMap(component_type.Spec.ImageStreamRef);
  std::vector<std::string> supported;
  std::vector<std::string> unsupported;
  for (const auto& tag : component_type.Spec.NonHiddenTags) {
    auto image = images.find(tag);
    // A tag with no entry in the map counts as unsupported rather than as an error, so the two
    // lists together hold each non-hidden tag.
    if (image != images.end() && isSupportedImage(image->second)) {
      supported.push_back(tag);
    } else {
      unsupported.push_back(tag);
    }
  }
  return {std::move(supported), std::move(unsupported)};
}

Result<bool> IsComponentTypeSupported(const hvclient::Client& client,
                                      const std::string& component_type) {
  const util::ComponentImage parts = util::ParseComponentImageName(component_type);
  auto stream = client.GetImageStream("", parts.image_no_tag, parts.tag);
  // Passed on without wrapping, so callers see the lookup's own message.
  if (!stream) return std::unexpected(stream.error());
  const auto images = createImageTagMap(*stream);
  auto image = images.find(parts.tag);
  return image != images.end() && isSupportedImage(image->second);
}

Result<ComponentTypeList> ListComponents(const hvclient::Client& client) {
  auto builders = getDefaultBuilderImages(client);
  if (!builders) return WrapFail(builders.error(), "unable to get image streams");
  // Listing can succeed and still find no builder, and that is reported as an error too. A builder
  // whose tags are all hidden still counts as found here.
  if (builders->empty())
    return Fail("unable to retrieve any catalog images from the Halvoreen cluster");
  ComponentTypeList list;
  list.Items = std::move(*builders);
  return list;
}

Result<std::vector<std::string>> SearchComponent(const hvclient::Client& client,
                                                 const std::string& search) {
  auto list = ListComponents(client);
  if (!list) return WrapFail(list.error(), "unable to list components");
  std::vector<std::string> names;
  for (const auto& type : list->Items) {
    // find("") matches at position 0, so an empty search selects every name. Names are not made
    // unique: a builder in both namespaces is returned twice.
    if (type.ObjectMeta.Name.find(search) != std::string::npos &&
        !type.Spec.NonHiddenTags.empty()) {
      names.push_back(type.ObjectMeta.Name);
    }
  }
  return names;
}

Result<bool> ComponentExists(const hvclient::Client& client, const std::string& component_type,
                             const std::string& version) {
  auto stream = client.GetImageStream("", component_type, version);
  if (!stream) return WrapFail(stream.error(), "unable to get from catalog");
  // Success is the only way to a value, so a missing tag reaches the caller as an error, not as a
  // false result.
  return true;
}

// ---- service classes ----

Result<std::vector<ServiceType>> getClusterCatalogServices(const hvclient::Client& client) {
  auto classes = client.GetClusterServiceClasses();
  if (!classes) return WrapFail(classes.error(), "unable to get cluster service classes");
  auto plans = client.GetAllClusterServicePlans();
  if (!plans) return WrapFail(plans.error(), "Unable to get service plans");
  std::vector<ServiceType> types;
  for (const auto& service_class : *classes) {
    ServiceType type;
    type.ObjectMeta.Name = service_class.ExternalName();
    type.Spec.Hidden = hvclient::HasTag(service_class.Tags(), "hidden");
    const std::string id = service_class.ExternalID();
    for (const auto& plan : *plans) {
      // A plan belongs to the class whose external ID equals the plan's class name; the class's
      // external name plays no part in the match.
      if (plan.ClassName() != id) continue;
      // The list is created at the first matching plan, so a class without plans keeps an unset
      // optional and prints "planList":null.
      if (!type.Spec.PlanList) type.Spec.PlanList.emplace();
      type.Spec.PlanList->push_back(plan.ExternalName());
    }
    types.push_back(std::move(type));
  }
  return types;
}

Result<ServiceTypeList> ListServices(const hvclient::Client& client) {
  auto types = getClusterCatalogServices(client);
  if (!types) return WrapFail(types.error(), "unable to get cluster serviceClassExternalName");
  // Names compare byte by byte, which puts capitals before small letters; the stable sort leaves
  // classes with equal names in the cluster's order.
  std::stable_sort(types->begin(), types->end(), [](const ServiceType& a, const ServiceType& b) {
    return a.ObjectMeta.Name < b.ObjectMeta.Name;
  });
  ServiceTypeList list;
  list.Items = std::move(*types);
  return list;
}

Result<ServiceTypeList> SearchService(const hvclient::Client& client, const std::string& search) {
  auto all = ListServices(client);
  if (!all) return WrapFail(all.error(), "unable to list services");
  ServiceTypeList list;
  // Filters the already sorted list in place order, so the matches need no sorting of their own.
  // No match gives an empty list, not an error.
  for (auto& type : all->Items) {
    if (type.ObjectMeta.Name.find(search) != std::string::npos) {
      list.Items.push_back(std::move(type));
    }
  }
  return list;
}

}  // namespace zevo::catalog
