// What can be created: the builder images of the cluster (image streams
// marked as builders, in the shared namespace and the current project), the
// classes and plans of its service catalog, and the component types offered
// by devfile registries. Nothing is cached: every call asks the cluster or
// the registries afresh, in the calling thread.
//
//   auto types = catalog::ListComponents(client);      // builder images
//   auto devfiles = catalog::ListDevfileComponents();  // every registry's index
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "pkg/hvclient/component_objects.h"
#include "pkg/machineoutput/machineoutput.h"

namespace zevo::hvclient {
class Client;
}

namespace zevo::catalog {

// ==== Builder images ====

// The tags of one builder image stream.
struct ComponentSpec {
  std::vector<std::string> AllTags{};        // every spec tag, in the stream's order
  std::vector<std::string> NonHiddenTags{};  // AllTags without the hidden ones
  // Filled by the catalog list command from SliceSupportedTags; null in JSON
  // when not filled.
  std::optional<std::vector<std::string>> SupportedTags{};
  hvclient::ImageStream ImageStreamRef{};  // never serialised
};

// One builder image stream ("ComponentType"): metadata carries its name and
// namespace.
struct ComponentType {
  machineoutput::TypeMeta TypeMeta{"ComponentType", machineoutput::kAPIVersion};
  machineoutput::ObjectMeta ObjectMeta{};
  ComponentSpec Spec{};
};

struct ComponentTypeList {
  machineoutput::TypeMeta TypeMeta{"List", machineoutput::kAPIVersion};
  std::vector<ComponentType> Items{};  // "items" is null when empty
};

nlohmann::ordered_json ToJson(const ComponentType& type);
nlohmann::ordered_json ToJson(const ComponentTypeList& list);

// Every builder image of the shared namespace, then of the current project
// (a stream present in both gives two records, the shared one first). Fails
// with "unable to get image streams" when neither namespace can be listed,
// and with "unable to retrieve any catalog images from the Halvoreen
// cluster" when no builder is found.
Result<ComponentTypeList> ListComponents(const hvclient::Client& client);
// The names of the builder images whose name contains `search` (case
// sensitive; "" matches all) and that have a tag that is not hidden.
Result<std::vector<std::string>> SearchComponent(const hvclient::Client& client,
                                                 const std::string& search);
// Whether the image stream `component_type` (current project, then the
// shared namespace) holds the tag `version`; false and an error ("unable to
// get from catalog: ...") when it does not or the lookup fails.
Result<bool> ComponentExists(const hvclient::Client& client, const std::string& component_type,
                             const std::string& version);
// The type's non-hidden tags split into those whose image is a fully
// supported builder image and the others, each in order (never absent).
std::pair<std::vector<std::string>, std::vector<std::string>> SliceSupportedTags(
    ComponentType component_type);
// Whether the image behind "name[:tag]" (tag "latest" when none) is a fully
// supported builder image; the stream lookup's error unchanged when the
// stream or tag cannot be found.
Result<bool> IsComponentTypeSupported(const hvclient::Client& client,
                                      const std::string& component_type);

// ---- the steps of the builder listing, exposed for their tests ----

// The image streams and image stream tags of both namespaces, reduced to the
// builders (see ListComponents).
Result<std::vector<ComponentType>> getDefaultBuilderImages(const hvclient::Client& client);
// The builders among `streams`: a stream is one when a spec tag's "tags"
// annotation lists "builder"; a tag is hidden when the image stream tag
// object of that name (stream:tag) in `tags_by_name` lists "hidden".
std::vector<ComponentType> getBuildersFromImageStreams(
    const std::vector<hvclient::ImageStream>& streams,
    const std::map<std::string, hvclient::ImageStreamTag>& tags_by_name);
// `all_tags` without those in `hidden_tags`, order kept; empty (not absent)
// when all are hidden.
std::vector<std::string> getAllNonHiddenTags(const std::vector<std::string>& all_tags,
                                             const std::vector<std::string>& hidden_tags);
// Tag name -> the image name behind it ("namespace/name:tag" for an outside
// image, the earlier tag's image for a reference to another tag of the same
// stream, the source name otherwise; "" without a source).
std::map<std::string, std::string> createImageTagMap(const hvclient::ImageStream& stream);
// Whether `image` is one of the fully supported builder images, exactly.
bool isSupportedImage(std::string_view image);

// ==== Service classes ====

struct ServiceSpec {
  bool Hidden = false;  // the class is tagged "hidden"
  // The external names of the class's plans in the order the cluster lists
  // plans; null in JSON when the class has none.
  std::optional<std::vector<std::string>> PlanList{};
};

// One class of the service catalog ("ServiceType"): metadata carries its
// external name only.
struct ServiceType {
  machineoutput::TypeMeta TypeMeta{"ServiceType", machineoutput::kAPIVersion};
  machineoutput::ObjectMeta ObjectMeta{};
  ServiceSpec Spec{};
};

struct ServiceTypeList {
  machineoutput::TypeMeta TypeMeta{"List", machineoutput::kAPIVersion};
  std::vector<ServiceType> Items{};  // "items" is null when empty
};

nlohmann::ordered_json ToJson(const ServiceType& type);
nlohmann::ordered_json ToJson(const ServiceTypeList& list);

// Every class with its plans, sorted by name; no class is an empty list.
// Fails with "unable to get cluster serviceClassExternalName: ..." when the
// classes or plans cannot be listed (no service catalog, no permission).
Result<ServiceTypeList> ListServices(const hvclient::Client& client);
// The classes whose name contains `search` (case sensitive), sorted.
Result<ServiceTypeList> SearchService(const hvclient::Client& client, const std::string& search);
// The classes in the cluster's order, each with its plans.
Result<std::vector<ServiceType>> getClusterCatalogServices(const hvclient::Client& client);

// ==== Devfile registries ====

// The environment variable that replaces the built-in registry base
// addresses: a comma-separated list, blanks around items ignored.
inline constexpr const char* kDevfileRegistriesEnv = "ZEVO_DEVFILE_REGISTRIES";
// The built-in registry base addresses, in the order they are consulted.
inline constexpr std::string_view kDefaultDevfileRegistries[] = {
    "https://registry.devfiles.halvoreen.io",
    "https://devfiles.zevo.dev",
};

// The registry base addresses to consult: those of kDevfileRegistriesEnv
// when it names at least one, else the built-in ones. Read on every call.
std::vector<std::string> DevfileRegistries();

struct DevfileIndexEntryLinks {
  std::string Link{};  // "self": the devfile's path below the registry's base address
};

// One entry of a registry's index ("/devfiles/index.json").
struct DevfileIndexEntry {
  std::string DisplayName{};
  std::string Description{};
  std::vector<std::string> Tags{};
  std::string Icon{};
  std::string GlobalMemoryLimit{};
  DevfileIndexEntryLinks Links{};
};

// The few parts of a registry devfile the catalog reads.
struct DevfileMetadata {
  std::string GenerateName{};
};
struct DevfileComponent {
  std::string Type{};
  std::string Alias{};
};
struct DevfileCommand {
  std::string Name{};
};
struct Devfile {
  std::string APIVersion{};
  DevfileMetadata MetaData{};
  std::vector<DevfileComponent> Components{};
  std::vector<DevfileCommand> Commands{};
};

// One devfile component type.
struct DevfileComponentType {
  std::string Name{};  // metadata.generateName without one trailing "-"
  std::string DisplayName{};
  std::string Description{};
  std::string Link{};  // the index entry's links.self
  bool Support = false;
  std::string Registry{};  // the base address it came from
};

struct DevfileComponentTypeList {
  std::vector<std::string> DevfileRegistries{};  // the base addresses consulted
  std::vector<DevfileComponentType> Items{};
};

// Every component type of every registry, in registry order, then index
// order. The first index or devfile that cannot be fetched or read ends the
// call with that error and no items. An index entry whose link is not a plain
// path below the registry is skipped with a warning.
Result<DevfileComponentTypeList> ListDevfileComponents();
// The largest registry document (index or devfile) read. Registry fetches
// follow redirects only on the registry's own origin.
inline constexpr std::size_t kMaxRegistryDocument = std::size_t{8} << 20;
// The index at `url`: "Unable to download the devfile index.json from %s"
// when the fetch fails (a non-2xx answer included), "Unable to unmarshal the
// devfile index.json from %s" when the body is not a JSON array of entries.
Result<std::vector<DevfileIndexEntry>> GetDevfileIndex(const std::string& url);
// The devfile at `url`: "Unable to download the devfile from %s", "Unable to
// unmarshal the devfile from %s".
Result<Devfile> GetDevfile(const std::string& url);
// Whether the devfile flow can run the devfile: a component whose type
// contains "dockerimage", a component with an alias, and commands whose
// names contain "devRun" and "devBuild" (case-sensitive).
bool IsDevfileComponentSupported(Devfile devfile);

// Decoders of the two registry documents (keys of the index matched without
// regard to case); exposed for their tests.
Result<std::vector<DevfileIndexEntry>> ParseDevfileIndex(std::string_view body);
Result<Devfile> ParseDevfile(std::string_view body);
// Whether an index entry's link may be appended to a registry's base
// address: a path starting with "/" whose first segment holds no "/" or "@",
// so that the fetch cannot leave the registry's host.
bool IsRegistryPath(std::string_view link);

}  // namespace zevo::catalog
