// Builder images: references to image stream tags, the stream and image
// lookups (hvclient.h), and what an image's metadata says of its ports and
// of the paths the supervisor bootstrap of local and binary components uses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "pkg/hvclient/component_objects.h"

namespace zevo::hvclient {

// The platform's shared namespace of builder images, searched after the
// current project.
inline constexpr std::string_view SharedImageNamespace = "halvoreen";

// The parts of an image reference "[namespace/]name[:tag]" or
// "[namespace/]name@digest"; any may be empty.
struct ImageReference {
  std::string Namespace{};
  std::string Name{};
  std::string Tag{};
  std::string Digest{};
  bool operator==(const ImageReference&) const = default;
};

// Splits a reference: "nodejs" gives the tag "latest"; "name:" an empty tag;
// "a/b/c:1" the name "a/b/c"; "a/b/c@d" the name "a". Fails with "invalid
// image reference %s" (and empty parts) for an empty reference, an empty
// name or digest, or more than one ":" or "@".
Result<ImageReference> ParseImageName(std::string_view image);

// Whether `tag` is one of `tags` (exact comparison).
bool HasTag(const std::vector<std::string>& tags, std::string_view tag);

// The builder-image paths a local or binary component's container gets as
// its ZEVO_Q7B_ environment.
struct Q7BPaths {
  std::string ScriptsPathProtocol{};  // "image://", "file://" or "http(s)://"
  std::string ScriptsPath{};
  std::string SrcOrBinPath{};  // "/tmp" when the image names none
  std::string DeploymentDir{};
  std::string WorkingDir{};
  std::string SrcBackupPath{};
  std::string BuilderImgName{};
  bool operator==(const Q7BPaths&) const = default;
};

// The paths from the image's metadata labels. Metadata that cannot be decoded
// fails with "unable to bootstrap supervisord"; metadata without labels gives
// all paths empty, no error; a scripts location of another scheme (or none)
// fails with "Unknown scripts url %s". Every failure gives empty paths.
Result<Q7BPaths> GetQ7BMetaInfoFromBuilderImg(const ImageStreamImage& image);

// The value of the first of the deployment-directory label keys present in
// `labels` (even when empty); empty when none is.
std::string getQ7BLabelValue(const std::map<std::string, std::string>& labels);

}  // namespace zevo::hvclient
