// Builder images: image references, image streams in the current and the
// shared namespace, the image behind a tag, its exposed ports and the
// builder paths in its labels.
#include "pkg/hvclient/builder_images.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "lib/klog/klog.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/hvclient/internal.h"

namespace zevo::hvclient {

namespace {

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (true) {
    std::size_t next = text.find(separator, at);
    if (next == std::string_view::npos) {
      parts.emplace_back(text.substr(at));
      return parts;
    }
    parts.emplace_back(text.substr(at, next - at));
    at = next + 1;
  }
}

// "namespace/name" when the text has exactly two "/"-separated segments;
// otherwise no namespace and `whole` (or the first segment) as the name.
void SplitNamespace(const std::string& text, bool first_segment_only, ImageReference& out) {
  auto segments = Split(text, '/');
  if (segments.size() == 2) {
    out.Namespace = segments[0];
    out.Name = segments[1];
  } else {
    out.Name = first_segment_only ? segments[0] : text;
  }
}

bool StreamHasTag(const ImageStream& stream, std::string_view tag) {
  auto tags = stream.StatusTags();
  return std::any_of(tags.begin(), tags.end(), [&](const auto& t) { return t.Tag == tag; });
}

// The decoded image metadata of an image stream image.
Result<json> DecodeMetadata(const ImageStreamImage& image) {
  const std::string raw = image.MetadataRaw();
  if (raw.empty()) return Fail("unexpected end of JSON input");
  json doc = json::parse(raw, nullptr, false);
  if (doc.is_discarded()) return Fail("invalid JSON in the image metadata");
  if (!doc.is_object()) return Fail("the image metadata is not a JSON object");
  return doc;
}

const json* ContainerConfigMember(const json& metadata, const char* key) {
  auto config = metadata.find("ContainerConfig");
  if (config == metadata.end() || !config->is_object()) return nullptr;
  auto it = config->find(key);
  return it == config->end() ? nullptr : &*it;
}

}  // namespace

Result<ImageReference> ParseImageName(std::string_view image) {
  auto invalid = [&] { return Failf("invalid image reference {}", image); };
  ImageReference out;
  auto at_parts = Split(image, '@');
  if (at_parts.size() == 2) {
    if (at_parts[0].empty() || at_parts[1].empty()) return invalid();
    SplitNamespace(at_parts[0], /*first_segment_only=*/true, out);
    out.Digest = at_parts[1];
    return out;
  }
  if (at_parts.size() != 1 || image.empty()) return invalid();
  auto colon_parts = Split(image, ':');
  if (colon_parts.size() == 2) {
    if (colon_parts[0].empty()) return invalid();
    SplitNamespace(colon_parts[0], false, out);
    out.Tag = colon_parts[1];
    return out;
  }
  if (colon_parts.size() == 1) {
    SplitNamespace(std::string(image), false, out);
    out.Tag = "latest";
    return out;
  }
  return invalid();
}

bool HasTag(const std::vector<std::string>& tags, std::string_view tag) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

std::string getQ7BLabelValue(const std::map<std::string, std::string>& labels) {
  for (std::string_view key : Q7BDeploymentsDir) {
    if (auto it = labels.find(std::string(key)); it != labels.end()) return it->second;
  }
  return "";
}

Result<Q7BPaths> GetQ7BMetaInfoFromBuilderImg(const ImageStreamImage& image) {
  auto metadata = DecodeMetadata(image);
  if (!metadata) return WrapFail(metadata.error(), "unable to bootstrap supervisord");
  const json* labels_doc = ContainerConfigMember(*metadata, "Labels");
  if (labels_doc == nullptr || labels_doc->is_null()) {
    klog::Infof(4, "No Labels found in {} in builder image {}", metadata->dump(), image.Name());
    return Q7BPaths{};
  }
  std::map<std::string, std::string> labels;
  if (labels_doc->is_object()) {
    for (const auto& [key, value] : labels_doc->items()) {
      if (value.is_string()) labels.emplace(key, value.get<std::string>());
    }
  }
  auto label = [&](std::string_view key) {
    auto it = labels.find(std::string(key));
    return it == labels.end() ? std::string() : it->second;
  };
  const std::string scripts_url = label(Q7BScriptsURLLabel);
  Q7BPaths paths;
  if (scripts_url.starts_with("image://")) {
    paths.ScriptsPathProtocol = "image://";
    paths.ScriptsPath = scripts_url.substr(std::string_view("image://").size());
  } else if (scripts_url.starts_with("file://")) {
    paths.ScriptsPathProtocol = "file://";
    paths.ScriptsPath = scripts_url.substr(std::string_view("file://").size());
  } else if (scripts_url.starts_with("http://") || scripts_url.starts_with("https://")) {
    paths.ScriptsPathProtocol = "http(s)://";
    paths.ScriptsPath = scripts_url;
  } else {
    return Failf("Unknown scripts url {}", scripts_url);
  }
  paths.SrcOrBinPath = label(Q7BDestinationLabel);
  if (paths.SrcOrBinPath.empty()) paths.SrcOrBinPath = DefaultSrcOrBinPath;
  paths.DeploymentDir = getQ7BLabelValue(labels);
  if (const json* dir = ContainerConfigMember(*metadata, "WorkingDir"); dir && dir->is_string()) {
    paths.WorkingDir = dir->get<std::string>();
  }
  paths.SrcBackupPath = SrcBackupPath;
  paths.BuilderImgName = label(BuilderImageNameLabel);
  return paths;
}

// ---- Image streams ----

Result<std::vector<ImageStream>> Client::GetImageStreams(const std::string& ns) const {
  auto list = KubeClient.List(kImageStreams.In(ns));
  if (!list) return WrapFail(list.error(), "unable to list imagestreams");
  return ItemsOf<ImageStream>(*list);
}

Result<std::vector<std::string>> Client::GetImageStreamsNames(const std::string& ns) const {
  auto streams = GetImageStreams(ns);
  if (!streams) return WrapFail(streams.error(), "unable to get image streams");
  std::vector<std::string> names;
  for (const auto& stream : *streams) names.push_back(stream.Name());
  return names;
}

Result<std::vector<ImageStreamTag>> Client::GetImageStreamTags(const std::string& ns) const {
  auto list = KubeClient.List(kImageStreamTags.In(ns));
  if (!list) return WrapFail(list.error(), "unable to list imagestreamtags");
  return ItemsOf<ImageStreamTag>(*list);
}

Result<ImageStream> Client::GetImageStream(const std::string& ns, const std::string& name,
                                           const std::string& tag) const {
  auto get = [&](const std::string& in) -> Result<ImageStream> {
    if (auto named = internal::RequireName(name); !named) return std::unexpected(named.error());
    auto stream = KubeClient.Get(kImageStreams.Named(in, name));
    if (!stream) return std::unexpected(stream.error());
    return ImageStream(std::move(*stream));
  };
  if (!ns.empty()) {
    auto stream = get(ns);
    if (!stream) {
      return WrapFail(stream.error(),
                      fmt::format("no match found for {} in namespace {}", name, ns));
    }
    if (!StreamHasTag(*stream, tag)) {
      return Failf("image stream {} with tag {} not found in {} namespaces", name, tag, ns);
    }
    return stream;
  }
  if (auto current = get(Namespace); current && StreamHasTag(*current, tag)) return current;
  const std::string shared(SharedImageNamespace);
  auto stream = get(shared);
  if (!stream) {
    return WrapFail(stream.error(),
                    fmt::format("no match found for : {} in namespace {}", name, shared));
  }
  if (!StreamHasTag(*stream, tag)) {
    return Failf("image stream {} with tag {} not found in {} and {} namespaces", name, tag, shared,
                 Namespace);
  }
  return stream;
}

Result<ImageStreamImage> Client::GetImageStreamImage(const ImageStream& stream,
                                                     const std::string& tag) const {
  for (const auto& status_tag : stream.StatusTags()) {
    if (status_tag.Tag != tag) continue;
    klog::Infof(4, "Found exact image tag match for {}:{}", stream.Name(), tag);
    if (status_tag.Images.empty()) break;
    const std::string name = stream.Name() + "@" + status_tag.Images.front();
    auto image = KubeClient.Get(kImageStreamImages.Named(stream.Namespace(), name));
    if (!image) {
      return WrapFail(image.error(),
                      fmt::format("unable to find ImageStreamImage with  {} digest", name));
    }
    return ImageStreamImage(std::move(*image));
  }
  return Failf("unable to find tag {} for image {}", tag, stream.Name());
}

Result<std::vector<ContainerPort>> Client::GetExposedPorts(const ImageStreamImage& image) const {
  auto ports = [&]() -> Result<std::vector<ContainerPort>> {
    auto metadata = DecodeMetadata(image);
    if (!metadata) return std::unexpected(metadata.error());
    std::vector<ContainerPort> out;
    const json* exposed = ContainerConfigMember(*metadata, "ExposedPorts");
    if (exposed == nullptr || !exposed->is_object()) return out;
    for (const auto& [key, ignored] : exposed->items()) {
      auto parts = Split(key, '/');
      if (parts.size() != 2) return Failf("invalid port {}", key);
      int32_t number = 0;
      auto [end, ec] =
          std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), number, 10);
      if (ec != std::errc() || end != parts[0].data() + parts[0].size()) {
        std::string why =
            ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
        return WrapFail(Errorf("strconv.ParseInt: parsing {}: {}", gofmt::Quote(parts[0]), why),
                        fmt::format("invalid port number {}", parts[0]));
      }
      std::string protocol = parts[1];
      std::transform(protocol.begin(), protocol.end(), protocol.begin(),
                     [](unsigned char c) { return std::toupper(c); });
      if (protocol != "TCP" && protocol != "UDP") {
        return Failf("invalid port protocol {}", parts[1]);
      }
      std::string lower = protocol;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      ContainerPort port;
      port.name = fmt::format("{}-{}", number, lower);
      port.container_port = number;
      port.protocol = protocol;
      out.push_back(std::move(port));
    }
    return out;
  }();
  if (!ports) {
    return WrapFail(ports.error(),
                    fmt::format("unable to get exported ports from image {}", image.Json().dump()));
  }
  return ports;
}

Result<std::vector<std::string>> Client::GetPortsFromBuilderImage(
    const std::string& component_type) const {
  auto reference = ParseImageName(component_type);
  if (!reference) return std::unexpected(reference.error());
  auto stream = GetImageStream(reference->Namespace, reference->Name, reference->Tag);
  if (!stream) return std::unexpected(stream.error());
  auto image = GetImageStreamImage(*stream, reference->Tag);
  if (!image) return std::unexpected(image.error());
  auto ports = GetExposedPorts(*image);
  if (!ports) return std::unexpected(ports.error());
  if (ports->empty()) {
    return Fail(
        "given component type doesn't expose any ports, please use --port flag to specify a "
        "port");
  }
  std::vector<std::string> out;
  for (const auto& port : *ports) {
    out.push_back(fmt::format("{}/{}", port.container_port, port.protocol));
  }
  return out;
}

}  // namespace zevo::hvclient
