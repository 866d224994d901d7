// The cluster objects of a classic component and the Kubernetes pieces they
// are made of: deployment and build configurations, builds, image streams and
// their images, services, pods, claims, secrets and events, plus the
// container-level records (environment variables, ports, resource
// requirements) the templates and the update path work with. Like objects.h,
// every object keeps the whole document it was read as; accessors never throw.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/quantity/quantity.h"
#include "pkg/hvclient/objects.h"
#include "pkg/util/util.h"

namespace zevo::hvclient {

// ---- Container-level records ----

// One environment variable of a container: a value, or a reference kept as
// the document it was read as (valueFrom).
struct EnvVar {
  std::string Name{};
  std::string Value{};
  std::optional<json> ValueFrom{};

  json ToJson() const;
  static EnvVar FromJson(const json& value);
  bool operator==(const EnvVar&) const = default;
};
json EnvVarsToJson(const std::vector<EnvVar>& vars);
std::vector<EnvVar> EnvVarsFromJson(const json* list);

// Container ports are the program's own record (pkg/util).
using ContainerPort = util::ContainerPort;
json ContainerPortToJson(const ContainerPort& port);
ContainerPort ContainerPortFromJson(const json& value);
std::vector<ContainerPort> ContainerPortsFromJson(const json* list);

// Limits and requests of a container; an empty map is left out of the document.
struct ResourceRequirements {
  std::map<std::string, quantity::Quantity> Limits{};
  std::map<std::string, quantity::Quantity> Requests{};

  json ToJson() const;
  bool operator==(const ResourceRequirements&) const = default;
};

// The metadata a caller gives the objects it has made: name, labels,
// annotations and owners.
struct ObjectMeta {
  std::string Name{};
  std::map<std::string, std::string> Labels{};
  std::map<std::string, std::string> Annotations{};
  std::vector<OwnerReference> OwnerReferences{};

  // Only the fields that are set.
  json ToJson() const;
  static ObjectMeta FromObject(const Object& object);
};

// The owner reference of objects that go with a deployment configuration:
// its name and UID, apiVersion apps.halvoreen.io/v1, kind DeploymentConfig.
OwnerReference DeploymentConfigOwnerReference(const Object& dc);

// ---- Platform objects ----

// The name of a classic component's data volume and claim: "<dc>-q7bdata".
std::string AppRootVolumeName(std::string_view dc_name);

// A deployment configuration (apps.halvoreen.io/v1): a classic component's
// pod template, triggers and rollout state.
class DeploymentConfig : public Object {
 public:
  using Object::Object;

  // spec.template.spec; created on first mutable use.
  const json* PodSpec() const { return At({"spec", "template", "spec"}); }
  json& MutablePodSpec() { return Member({"spec", "template", "spec"}); }
  // Whether spec.template exists at all.
  bool HasTemplate() const;
  // The template's containers (an empty array when none).
  json& MutableContainers();
  std::size_t ContainerCount() const;
  // The template's volumes (an empty array when none).
  json& MutableVolumes();

  int64_t Generation() const;
  int64_t Replicas() const;
  // status.latestVersion, status.observedGeneration and the replica counts.
  int64_t LatestVersion() const;
  int64_t ObservedGeneration() const;
  int64_t StatusReplicas() const;
  int64_t UpdatedReplicas() const;
  int64_t AvailableReplicas() const;
  // spec.triggers (nullptr when absent).
  const json* Triggers() const { return At({"spec", "triggers"}); }
};

// Whether one of the triggers has type "ImageChange".
bool HasImageChangeTrigger(const DeploymentConfig& dc);

// A build configuration (build.halvoreen.io/v1).
class BuildConfig : public Object {
 public:
  using Object::Object;
  // spec.output.to.name: the image stream tag a build produces.
  std::string OutputName() const { return StringAt({"spec", "output", "to", "name"}); }
  std::string GitURI() const { return StringAt({"spec", "source", "git", "uri"}); }
  std::string GitRef() const { return StringAt({"spec", "source", "git", "ref"}); }
  int64_t LastVersion() const;
};

// A build (build.halvoreen.io/v1).
class Build : public Object {
 public:
  using Object::Object;
  std::string Phase() const { return StringAt({"status", "phase"}); }
};

// One status tag of an image stream: the tag and, newest first, the images
// it has pointed at.
struct ImageStreamStatusTag {
  std::string Tag{};
  std::vector<std::string> Images{};  // the image names (digests) of its events
};

// An image stream (image.halvoreen.io/v1).
class ImageStream : public Object {
 public:
  using Object::Object;
  std::vector<ImageStreamStatusTag> StatusTags() const;
};

// An image stream tag (image.halvoreen.io/v1).
class ImageStreamTag : public Object {
 public:
  using Object::Object;
};

// An image stream image: the image behind a tag, with its metadata document
// as the registry recorded it.
class ImageStreamImage : public Object {
 public:
  using Object::Object;
  // image.dockerImageMetadata as JSON text: the document itself, or the text
  // it holds when it was sent as a string; empty when absent.
  std::string MetadataRaw() const;
  std::string MetadataVersion() const { return StringAt({"image", "dockerImageMetadataVersion"}); }
};

// ---- Kubernetes core objects ----

class Service : public Object {
 public:
  using Object::Object;
  // spec.ports[].port, in order.
  std::vector<int32_t> PortNumbers() const;
};

class Pod : public Object {
 public:
  using Object::Object;
  std::string Phase() const { return StringAt({"status", "phase"}); }
};

class PersistentVolumeClaim : public Object {
 public:
  using Object::Object;
  // spec.resources.requests.storage as written.
  std::string RequestedSize() const {
    return StringAt({"spec", "resources", "requests", "storage"});
  }
};

// A core event (v1).
class Event : public Object {
 public:
  using Object::Object;
  std::string Type() const { return StringAt({"type"}); }
  std::string Reason() const { return StringAt({"reason"}); }
  std::string Message() const { return StringAt({"message"}); }
  int64_t Count() const;
};

}  // namespace zevo::hvclient
