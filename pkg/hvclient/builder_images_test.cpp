// Image references, image stream lookups, exposed ports and builder paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/hvclient/fixture_test.h"
#include "pkg/hvclient/hvclient.h"

namespace zevo::hvclient {
namespace {

using namespace testing;

TEST(ParseImageName, Table) {
  struct Case {
    std::string text;
    ImageReference want;
  };
  for (const auto& c : std::vector<Case>{
           {"nodejs", {"", "nodejs", "latest", ""}},
           {"halvoreen/nodejs:10", {"halvoreen", "nodejs", "10", ""}},
           {"ns/name@sha256:ab", {"ns", "name", "", "sha256:ab"}},
           {"a/b/c:1", {"", "a/b/c", "1", ""}},
           {"a/b/c@d", {"", "a", "", "d"}},
           {"a/b/c", {"", "a/b/c", "latest", ""}},
           {"name:", {"", "name", "", ""}},
       }) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseImageName(c.text);
    ASSERT_TRUE(parsed) << parsed.error().What();
    EXPECT_EQ(*parsed, c.want);
  }
  for (const char* bad : {":1", "a:b:c", "a@b@c", "@d", "n@", ""}) {
    SCOPED_TRACE(bad);
    auto parsed = ParseImageName(bad);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().What(), std::string("invalid image reference ") + bad);
  }
}

TEST(HasTagTest, ExactComparison) {
  EXPECT_TRUE(HasTag({"10", "latest"}, "latest"));
  EXPECT_FALSE(HasTag({"10", "latest"}, "1"));
  EXPECT_FALSE(HasTag({}, ""));
}

// An image stream image whose metadata holds `labels` (null: no "Labels").
ImageStreamImage ImageWithLabels(json labels, std::string working_dir = "") {
  json config = {{"ExposedPorts", json::object()}, {"WorkingDir", working_dir}};
  if (!labels.is_null()) config["Labels"] = labels;
  return ImageStreamImage(
      json{{"metadata", {{"name", "nodejs@sha256:1"}}},
           {"image", {{"dockerImageMetadata", {{"ContainerConfig", config}}}}}});
}

TEST(Q7BPathsTest, FromTheBuilderImagesLabels) {
  struct Case {
    std::string name;
    ImageStreamImage image;
    Q7BPaths want;
  };
  std::vector<Case> cases = {
      {"image scripts only",
       ImageWithLabels({{"io.halvoreen.q7b.scripts-url", "image:///usr/libexec/q7b"}}),
       {.ScriptsPathProtocol = "image://",
        .ScriptsPath = "/usr/libexec/q7b",
        .SrcOrBinPath = "/tmp",
        .SrcBackupPath = "/opt/app-root/src-backup"}},
      {"everything",
       ImageWithLabels({{"io.halvoreen.q7b.scripts-url", "file:///scripts"},
                        {"io.halvoreen.q7b.destination", "/opt/app-root"},
                        {"org.tarnwick.deployments-dir", "/other"},
                        {"com.morvaine.deployments-dir", "/deployments"},
                        {"name", "builders/nodejs-10"}},
                       "/opt/app-root/src"),
       {.ScriptsPathProtocol = "file://",
        .ScriptsPath = "/scripts",
        .SrcOrBinPath = "/opt/app-root",
        .DeploymentDir = "/deployments",
        .WorkingDir = "/opt/app-root/src",
        .SrcBackupPath = "/opt/app-root/src-backup",
        .BuilderImgName = "builders/nodejs-10"}},
      {"web scripts, empty deployment directory",
       ImageWithLabels({{"io.halvoreen.q7b.scripts-url", "https://example.invalid/s"},
                        {"org.tarnwick.container.deployments-dir", ""},
                        {"io.halvoreen.q7b.destination", ""}}),
       {.ScriptsPathProtocol = "http(s)://",
        .ScriptsPath = "https://example.invalid/s",
        .SrcOrBinPath = "/tmp",
        .SrcBackupPath = "/opt/app-root/src-backup"}},
      {"no labels", ImageWithLabels(nullptr, "/ignored"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto paths = GetQ7BMetaInfoFromBuilderImg(c.image);
    ASSERT_TRUE(paths) << paths.error().What();
    EXPECT_EQ(*paths, c.want);
  }

  auto no_keys = GetQ7BMetaInfoFromBuilderImg(ImageWithLabels(json::object()));
  ASSERT_FALSE(no_keys);
  EXPECT_EQ(no_keys.error().What(), "Unknown scripts url ");
  auto ftp = GetQ7BMetaInfoFromBuilderImg(
      ImageWithLabels({{"io.halvoreen.q7b.scripts-url", "ftp://host/s"}}));
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().What(), "Unknown scripts url ftp://host/s");
  auto undecodable =
      GetQ7BMetaInfoFromBuilderImg(ImageStreamImage(json{{"image", json::object()}}));
  ASSERT_FALSE(undecodable);
  EXPECT_THAT(undecodable.error().What(), StartsWith("unable to bootstrap supervisord: "));
  auto broken = GetQ7BMetaInfoFromBuilderImg(
      ImageStreamImage(json{{"image", {{"dockerImageMetadata", "{not json"}}}}));
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().What(), StartsWith("unable to bootstrap supervisord: "));
}

class BuilderImageTest : public ClusterTest {
 protected:
  void SetUp() override {
    ClusterTest::SetUp();
    ASSERT_TRUE(cluster_->AddBuilderImage("halvoreen", "nodejs", {"10", "latest"},
                                          {{"io.halvoreen.q7b.scripts-url", "image:///s"}},
                                          {"8080/Tcp", "8443/tcp"}));
    ASSERT_TRUE(cluster_->AddBuilderImage(kNs, "nodejs", {"12"}, {}, {"3000/tcp"}));
    ASSERT_TRUE(cluster_->AddBuilderImage(kNs, "python", {"3"}, {}, {}));
  }
};

TEST_F(BuilderImageTest, GetImageStreamSearchesTheProjectThenTheSharedNamespace) {
  struct Case {
    std::string ns, name, tag;
    std::string found_in;  // empty: fails with `error`
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"", "nodejs", "12", kNs, ""},
           {"", "nodejs", "10", "halvoreen", ""},  // the project's stream lacks the tag
           {"halvoreen", "nodejs", "latest", "halvoreen", ""},
           {"", "nodejs", "9", "",
            "image stream nodejs with tag 9 not found in halvoreen and myproject namespaces"},
           {"", "ruby", "latest", "", "no match found for : ruby in namespace halvoreen: "},
           {kNs, "nodejs", "10", "",
            "image stream nodejs with tag 10 not found in myproject namespaces"},
           {"other", "nodejs", "10", "", "no match found for nodejs in namespace other: "},
       }) {
    SCOPED_TRACE(c.ns + "/" + c.name + ":" + c.tag);
    auto stream = client_->GetImageStream(c.ns, c.name, c.tag);
    if (c.found_in.empty()) {
      ASSERT_FALSE(stream);
      EXPECT_THAT(stream.error().What(), StartsWith(c.error));
    } else {
      ASSERT_TRUE(stream) << stream.error().What();
      EXPECT_EQ(stream->Namespace(), c.found_in);
    }
  }
}

TEST_F(BuilderImageTest, ImageOfATagAndItsPorts) {
  auto stream = client_->GetImageStream("", "nodejs", "10");
  ASSERT_TRUE(stream) << stream.error().What();
  auto image = client_->GetImageStreamImage(*stream, "10");
  ASSERT_TRUE(image) << image.error().What();
  EXPECT_THAT(image->Name(), StartsWith("nodejs@sha256:"));
  auto ports = client_->GetExposedPorts(*image);
  ASSERT_TRUE(ports) << ports.error().What();
  ASSERT_EQ(ports->size(), 2u);
  EXPECT_THAT(
      *ports,
      UnorderedElementsAre(
          ContainerPort{
              .name = "8080-tcp", .container_port = 8080, .protocol = "TCP", .host_ip = ""},
          ContainerPort{
              .name = "8443-tcp", .container_port = 8443, .protocol = "TCP", .host_ip = ""}));
  auto q7b = GetQ7BMetaInfoFromBuilderImg(*image);
  ASSERT_TRUE(q7b) << q7b.error().What();
  EXPECT_EQ(q7b->ScriptsPath, "/s");

  auto missing = client_->GetImageStreamImage(*stream, "11");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().What(), "unable to find tag 11 for image nodejs");

  cluster_->InjectFault(FaultOn("GET", "/imagestreamimages/", 404));
  auto gone = client_->GetImageStreamImage(*stream, "10");
  ASSERT_FALSE(gone);
  EXPECT_THAT(gone.error().What(),
              StartsWith("unable to find ImageStreamImage with  nodejs@sha256:"));
}

TEST_F(BuilderImageTest, BadExposedPorts) {
  for (const auto& [key, error] : std::vector<std::pair<std::string, std::string>>{
           {"8080", "invalid port 8080"},
           {"8080/sctp", "invalid port protocol sctp"},
           {"http/tcp", "invalid port number http: "},
           {"99999999999/tcp", "invalid port number 99999999999: "}}) {
    SCOPED_TRACE(key);
    json metadata = {{"ContainerConfig", {{"ExposedPorts", {{key, json::object()}}}}}};
    ImageStreamImage image(json{{"image", {{"dockerImageMetadata", metadata}}}});
    auto ports = client_->GetExposedPorts(image);
    ASSERT_FALSE(ports);
    EXPECT_THAT(ports.error().What(), StartsWith("unable to get exported ports from image {"));
    EXPECT_THAT(ports.error().What(), HasSubstr("}: " + error));
  }
}

TEST_F(BuilderImageTest, PortsOfAComponentType) {
  auto ports = client_->GetPortsFromBuilderImage("nodejs:10");
  ASSERT_TRUE(ports) << ports.error().What();
  EXPECT_THAT(*ports, UnorderedElementsAre("8080/TCP", "8443/TCP"));
  auto local = client_->GetPortsFromBuilderImage("nodejs:12");
  ASSERT_TRUE(local);
  EXPECT_THAT(*local, ElementsAre("3000/TCP"));

  auto none = client_->GetPortsFromBuilderImage("python:3");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().What(),
            "given component type doesn't expose any ports, please use --port flag to specify a "
            "port");
  auto digest = client_->GetPortsFromBuilderImage("nodejs@sha256:1");
  ASSERT_FALSE(digest);  // the digest is not used: no tag "" anywhere
  EXPECT_THAT(digest.error().What(), HasSubstr("with tag  not found"));
  auto invalid = client_->GetPortsFromBuilderImage("a:b:c");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().What(), "invalid image reference a:b:c");
}

TEST_F(BuilderImageTest, Listings) {
  auto names = client_->GetImageStreamsNames(kNs);
  ASSERT_TRUE(names) << names.error().What();
  EXPECT_THAT(*names, ElementsAre("nodejs", "python"));
  auto tags = client_->GetImageStreamTags("halvoreen");
  ASSERT_TRUE(tags) << tags.error().What();
  std::vector<std::string> tag_names;
  for (const auto& tag : *tags) tag_names.push_back(tag.Name());
  EXPECT_THAT(tag_names, UnorderedElementsAre("nodejs:10", "nodejs:latest"));

  cluster_->InjectFault(FaultOn("GET", "/imagestreams", 500).Times(2));
  auto failed = client_->GetImageStreams(kNs);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().What(), StartsWith("unable to list imagestreams: "));
  auto failed_names = client_->GetImageStreamsNames(kNs);
  ASSERT_FALSE(failed_names);
  EXPECT_THAT(failed_names.error().What(),
              StartsWith("unable to get image streams: unable to list imagestreams: "));
  cluster_->InjectFault(FaultOn("GET", "/imagestreamtags", 500));
  auto failed_tags = client_->GetImageStreamTags(kNs);
  ASSERT_FALSE(failed_tags);
  EXPECT_THAT(failed_tags.error().What(), StartsWith("unable to list imagestreamtags: "));
}

}  // namespace
}  // namespace zevo::hvclient
