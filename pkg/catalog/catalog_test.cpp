/*
 * Checks the builder listing, the tag support rules and the service class listing, mostly by
 * running them against a fake cluster and comparing records, JSON text and error chains. StreamDoc
 * turns short tag descriptions into image stream documents, which the fixture stores in the
 * cluster or a test wraps directly in an ImageStream. Several tests share the data set of
 * PutBuilders, so a change to it shifts their expected names and counts together. Failures are
 * produced by injecting HTTP errors on chosen paths, and the tests then walk the error's causes
 * layer by layer.
 */
#include "pkg/catalog/catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/hvclient/fixture_test.h"
#include "pkg/hvclient/hvclient.h"

namespace zevo::catalog {
namespace {

namespace fc = zevo::testingutil::fakecluster;
using hvclient::testing::FaultOn;
using List = std::vector<std::string>;
using json = nlohmann::json;

// One spec tag of an image stream: its "tags" annotation (none when empty)
// and its source.
struct Tag {
  std::string name;
  std::string marks;
  // The default source resolves to "halvoreen/other:1", which is not a supported builder image, so
  // tests that only care about marks can leave out both source fields.
  std::string from_kind = "DockerImage";
  std::string from_name = "docker.io/halvoreen/other:1";
};

// Writes each tag twice, under spec with its source and marks and under status with one image
// item. The tests store no separate tag objects, so the hidden marks that the listing reads from
// tag objects stem from these documents.
json StreamDoc(const std::string& ns, const std::string& name, const std::vector<Tag>& tags) {
  json spec_tags = json::array();
  json status_tags = json::array();
  for (const auto& tag : tags) {
    json spec = {{"name", tag.name}, {"from", {{"kind", tag.from_kind}, {"name", tag.from_name}}}};
    // With no marks the "annotations" member is left out altogether, which exercises the path for
    // a tag without annotations.
    if (!tag.marks.empty()) spec["annotations"] = {{"tags", tag.marks}};
    spec_tags.push_back(spec);
    status_tags.push_back(
        {{"tag", tag.name},
         {"items", {{{"image", "sha256:" + name + tag.name}, {"generation", 1}}}}});
  }
  return {{"apiVersion", "image.halvoreen.io/v1"},
          {"kind", "ImageStream"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"spec", {{"tags", spec_tags}}},
          {"status", {{"tags", status_tags}}}};
}

class CatalogListingTest : public hvclient::testing::ClusterTest {
 protected:
  void PutStream(const std::string& ns, const std::string& name, const std::vector<Tag>& tags) {
    auto put = cluster_->Put(StreamDoc(ns, name, tags));
    // A failed ASSERT in a helper returns from the helper only; the calling test runs on, with the
    // failure recorded.
    ASSERT_TRUE(put) << put.error().What();
  }

  // Builders in both namespaces: a hidden tag, a stream in both, streams
  // whose marks only look like "builder", one with every tag hidden.
  void PutBuilders() {
    // Hides "12" in the shared stream. Tag objects are matched by "stream:tag" alone, so this also
    // hides "12" of the project's nodejs stream below.
    PutStream("halvoreen", "nodejs", {{"10", "builder,nodejs"}, {"12", "builder,hidden"}});
    // The blank after the comma stays part of the item, so " builder" is not the mark and the
    // stream is left out.
    PutStream("halvoreen", "blank", {{"1", "web, builder"}});
    PutStream("halvoreen", "prefix", {{"1", "builders"}});
    PutStream("halvoreen", "httpd", {{"2.4", ""}});
    // "14" exists in the project alone, so no shared tag object can override it and it stays
    // visible.
    PutStream("myproject", "nodejs", {{"10", "builder"}, {"12", "builder"}, {"14", "builder"}});
    // "3.8" has no mark but is still listed, since the mark on "3.6" makes the whole stream a
    // builder.
    PutStream("myproject", "python", {{"3.6", "builder"}, {"3.8", ""}});
    // Both tags are hidden, whichever mark comes first. The stream still gives a record in
    // ListComponents, while SearchComponent drops it.
    PutStream("myproject", "secret", {{"1", "builder,hidden"}, {"2", "hidden,builder"}});
  }
};

TEST_F(CatalogListingTest, ListsBuildersOfBothNamespacesWithoutHiddenTags) {
  PutBuilders();
  auto list = ListComponents(*client_);
  ASSERT_TRUE(list) << list.error().What();
  struct Want {
    std::string ns, name;
    List all, visible;
  } want[] = {
      {"halvoreen", "nodejs", {"10", "12"}, {"10"}},
      {"myproject", "nodejs", {"10", "12", "14"}, {"10", "14"}},  // the shared tag object wins
      {"myproject", "python", {"3.6", "3.8"}, {"3.6", "3.8"}},
      {"myproject", "secret", {"1", "2"}, {}},
  };
  // Has to be an ASSERT, because the loop below indexes Items by the positions of `want`.
  ASSERT_EQ(list->Items.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const auto& item = list->Items[i];
    SCOPED_TRACE(want[i].ns + "/" + want[i].name);
    EXPECT_EQ(item.ObjectMeta.Namespace, want[i].ns);
    EXPECT_EQ(item.ObjectMeta.Name, want[i].name);
    EXPECT_EQ(item.Spec.AllTags, want[i].all);
    EXPECT_EQ(item.Spec.NonHiddenTags, want[i].visible);
    // The listing leaves SupportedTags unset; it is a later step that fills it, and the JSON shows
    // null until then.
    EXPECT_FALSE(item.Spec.SupportedTags);
    EXPECT_EQ(item.Spec.ImageStreamRef.Name(), want[i].name);
  }

  auto doc = ToJson(*list);
  // Builds the expected list text from the single records' own JSON, so this check covers the
  // envelope, the order and the separators; the next one covers a record's content.
  EXPECT_EQ(doc.dump(), R"({"kind":"List","apiVersion":"zevo.halvoreen.io/v1alpha1",)"
                        R"("metadata":{"creationTimestamp":null},"items":[)" +
                            ToJson(list->Items[0]).dump() + "," + ToJson(list->Items[1]).dump() +
                            "," + ToJson(list->Items[2]).dump() + "," +
                            ToJson(list->Items[3]).dump() + "]}");
  // The record with every tag hidden shows the two kinds of emptiness side by side: [] for no
  // visible tags, null for support that was not worked out.
  EXPECT_EQ(ToJson(list->Items[3]).dump(),
            R"({"kind":"ComponentType","apiVersion":"zevo.halvoreen.io/v1alpha1",)"
            R"("metadata":{"name":"secret","namespace":"myproject","creationTimestamp":null},)"
            R"("spec":{"allTags":["1","2"],"nonHiddenTags":[],"supportedTags":null}})");
}

TEST_F(CatalogListingTest, SearchLeavesOutBuildersWithoutVisibleTags) {
  PutBuilders();
  auto node = SearchComponent(*client_, "node");
  ASSERT_TRUE(node) << node.error().What();
  // One "nodejs" comes from each namespace; the search does not merge them.
  EXPECT_EQ(*node, (List{"nodejs", "nodejs"}));
  auto all = SearchComponent(*client_, "");
  ASSERT_TRUE(all);
  // "secret" matches the empty search but has no visible tag, so it is missing here.
  EXPECT_EQ(*all, (List{"nodejs", "nodejs", "python"}));
  auto upper = SearchComponent(*client_, "Node");
  ASSERT_TRUE(upper);
  EXPECT_TRUE(upper->empty());
}

TEST_F(CatalogListingTest, OneNamespaceMayFailButNotBoth) {
  PutBuilders();
  // Shared tail of both expected messages. "myproject" is the client's current namespace, which
  // the code puts into the hint.
  const std::string hint =
      " namespaces.\nPlease ensure that a builder imagestream of required version for the "
      "component exists in either halvoreen or myproject namespaces";
  struct Case {
    std::string name;
    // "imagestreams" is not a part of "imagestreamtags", so a fault on the stream listing leaves
    // the tag listing of the same namespace working.
    std::vector<std::string> failing;  // path parts that answer 500
    // Counted from PutBuilders: the project alone has nodejs, python and secret (3), the shared
    // namespace alone has nodejs (1), and both together give 4.
    std::size_t items;                 // when it succeeds
    std::string error;                 // the message below "unable to get image streams"
  } cases[] = {
      {"shared streams", {"/namespaces/halvoreen/imagestreams"}, 3, ""},
      {"current streams", {"/namespaces/myproject/imagestreams"}, 1, ""},
      {"shared tags", {"/namespaces/halvoreen/imagestreamtags"}, 4, ""},
      {"both streams",
       {"/namespaces/halvoreen/imagestreams", "/namespaces/myproject/imagestreams"},
       0,
       "Failed to fetch imagestreams from both halvoreen and myproject" + hint},
      {"both tags",
       {"/namespaces/halvoreen/imagestreamtags", "/namespaces/myproject/imagestreamtags"},
       0,
       "Failed to fetch imagestreamtags from both halvoreen and myproject" + hint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's faults first, so that each case fails on its own paths alone.
    cluster_->ClearFaults();
    // The faults must outlast one request, because a failing case calls ListComponents and then
    // SearchComponent, and both have to meet them.
    for (const auto& path : c.failing) cluster_->InjectFault(FaultOn("GET", path, 500).Times(-1));
    auto list = ListComponents(*client_);
    if (c.error.empty()) {
      ASSERT_TRUE(list) << list.error().What();
      EXPECT_EQ(list->Items.size(), c.items);
      // A failing tag listing hides nothing: the shared tag "12" shows again.
      if (c.name == "shared tags") {
        // Items[1] is the project's nodejs. Without the shared tag objects its own unhidden "12"
        // counts, so "10", "12" and "14" are all visible.
        EXPECT_EQ(list->Items[1].Spec.NonHiddenTags.size(), 3u);
      }
      continue;
    }
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().Message(), "unable to get image streams");
    ASSERT_NE(list.error().Cause(), nullptr);
    EXPECT_EQ(list.error().Cause()->Message(), c.error);
    // The cause lists both namespaces' errors, one per line.
    const std::string causes = list.error().Cause()->Cause()->Message();
    EXPECT_NE(causes.find(".\n"), std::string::npos) << causes;
    auto search = SearchComponent(*client_, "");
    ASSERT_FALSE(search);
    // SearchComponent adds a layer of its own on top of ListComponents' error.
    EXPECT_EQ(search.error().Message(), "unable to list components");
  }
}

TEST_F(CatalogListingTest, NoBuilderAtAllIsAnError) {
  // The stream can be listed but carries no builder mark, so this reaches the check for an empty
  // result rather than a failed fetch.
  PutStream("myproject", "httpd", {{"2.4", "web"}});
  auto list = ListComponents(*client_);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().What(),
            "unable to retrieve any catalog images from the Halvoreen cluster");
}

TEST(CatalogTagsTest, ImagesBehindTagsAndTheirSupport) {
  // The order of these tags matters: "b" and "h" refer back to "a", which is already resolved,
  // while "c" refers to "d", which is not yet in the map.
  hvclient::ImageStream stream(
      StreamDoc("myproject", "nodejs",
                {
                    {"a", "builder", "DockerImage", "docker.io/halvoreen/nodejs-12-builder:latest"},
                    {"b", "builder", "ImageStreamTag", "nodejs:a"},
                    {"c", "builder", "ImageStreamTag", "nodejs:d"},  // names a later tag
                    {"d", "builder", "DockerImage", "nodejs:1"},
                    {"e", "builder", "DockerImage", "quay.io/ns/img@sha256:abc"},
                    {"f", "builder", "DockerImageX", "halvoreen/nodejs-12-builder:latest"},
                    {"g", "builder", "DockerImage", "a/b:c:d"},
                    {"h", "builder", "ImageStreamTag", "a"},
                }));
  // StreamDoc gives every tag a source, so the one without is added to the document by hand; its
  // missing "from" ends as "".
  stream.Json()["spec"]["tags"].push_back({{"name", "nosource"}});
  // The odd values follow from the steps: "d" has no slash and so no namespace, giving
  // "/nodejs:1"; "e" loses its host and has a digest but no tag, giving "ns/img:"; "g" is cut to
  // "b:c:d", which does not parse, giving "/:"; "f" has an unknown kind, so its source is copied
  // as it is.
  const std::map<std::string, std::string> want = {
      {"a", "halvoreen/nodejs-12-builder:latest"},
      {"b", "halvoreen/nodejs-12-builder:latest"},
      {"c", ""},
      {"d", "/nodejs:1"},
      {"e", "ns/img:"},
      {"f", "halvoreen/nodejs-12-builder:latest"},
      {"g", "/:"},
      {"h", "halvoreen/nodejs-12-builder:latest"},
      {"nosource", ""},
  };
  EXPECT_EQ(createImageTagMap(stream), want);

  ComponentType type;
  type.Spec.ImageStreamRef = stream;
  // "missing" is not a tag of the stream at all and must land among the unsupported ones. "c"
  // stands before "b" to show that each result keeps the input's order.
  type.Spec.NonHiddenTags = {"a", "c", "b", "d", "f", "missing"};
  auto [supported, unsupported] = SliceSupportedTags(type);
  EXPECT_EQ(supported, (List{"a", "b", "f"}));
  EXPECT_EQ(unsupported, (List{"c", "d", "missing"}));

  type.Spec.NonHiddenTags.clear();
  auto [none, nothing] = SliceSupportedTags(type);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(nothing.empty());

  EXPECT_TRUE(isSupportedImage("halvoreen/nodejs-12-builder:latest"));
  // A capital letter or a trailing blank is enough to miss, as the comparison is exact.
  EXPECT_FALSE(isSupportedImage("Halvoreen/nodejs-12-builder:latest"));
  EXPECT_FALSE(isSupportedImage("halvoreen/nodejs-12-builder:latest "));
  EXPECT_FALSE(isSupportedImage(""));
}

TEST(CatalogTagsTest, NonHiddenTagsKeepOrderAndAreNeverAbsent) {
  // The expected order "3", "2" shows that the tags are filtered, not sorted.
  EXPECT_EQ(getAllNonHiddenTags({"3", "1", "2"}, {"1"}), (List{"3", "2"}));
  EXPECT_EQ(getAllNonHiddenTags({"1"}, {"1"}), List{});
  EXPECT_EQ(getAllNonHiddenTags({}, {"1"}), List{});
}

TEST_F(CatalogListingTest, SupportAndExistenceOfAComponentType) {
  // "latest" is there for the case "nodejs", which names no tag and falls back to it. "old" exists
  // but its nodejs-8 image is not in the supported list.
  PutStream("myproject", "nodejs",
            {{"latest", "builder", "DockerImage", "docker.io/halvoreen/nodejs-12-builder:latest"},
             {"old", "builder", "DockerImage", "docker.io/halvoreen/nodejs-8:latest"}});
  // Stored in the shared namespace only, so "ruby:2.7" is found just because the lookup goes on
  // there after the current project.
  PutStream("halvoreen", "ruby",
            {{"2.7", "builder", "DockerImage", "docker.io/halvoreen/ruby-27-builder:latest"}});
  struct Case {
    std::string type;
    bool supported;
    bool lookup_fails;
  } cases[] = {
      {"nodejs", true, false},         {"nodejs:latest", true, false}, {"nodejs:old", false, false},
      {"nodejs:missing", false, true}, {"ruby:2.7", true, false},      {"nowhere", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto supported = IsComponentTypeSupported(*client_, c.type);
    // Keeps an unsupported image apart from a failed lookup: "nodejs:old" gives the value false,
    // "nodejs:missing" gives an error.
    ASSERT_EQ(supported.has_value(), !c.lookup_fails);
    if (supported) {
      EXPECT_EQ(*supported, c.supported);
    }
  }

  // "old" is unsupported, yet it exists; the two questions are answered independently.
  auto exists = ComponentExists(*client_, "nodejs", "old");
  ASSERT_TRUE(exists) << exists.error().What();
  EXPECT_TRUE(*exists);
  // Covers a known stream without the tag and a stream that is not there; both give the same outer
  // message.
  for (auto [type, version] : {std::pair{"nodejs", "missing"}, std::pair{"java", "8"}}) {
    auto missing = ComponentExists(*client_, type, version);
    ASSERT_FALSE(missing) << type;
    EXPECT_EQ(missing.error().Message(), "unable to get from catalog");
  }
}

TEST_F(CatalogListingTest, ServiceClassesWithTheirPlansSortedByName) {
  // Seeded out of order on purpose of the checks below: "zeta" comes first but must be listed
  // last, and it has no plans, so its planList must be null.
  auto seeded = cluster_->Seed(R"({"serviceClasses": [
    {"name": "c-zeta", "externalName": "zeta"},
    {"name": "c-mysql", "externalName": "mysql", "tags": ["database"],
     "plans": [{"name": "p-prod", "externalName": "prod"},
               {"name": "p-dev", "externalName": "dev"}]},
    {"name": "c-pg", "externalName": "dh-postgresql", "tags": ["database", "hidden"],
     "plans": [{"name": "p-pg", "externalName": "default"}]}
  ]})");
  ASSERT_TRUE(seeded) << seeded.error().What();
  auto list = ListServices(*client_);
  ASSERT_TRUE(list) << list.error().What();
  // The classes are sorted by external name. "dev" precedes "prod" although seeded after it,
  // because PlanList takes over the order in which the cluster lists plans.
  EXPECT_EQ(ToJson(*list).dump(),
            R"({"kind":"List","apiVersion":"zevo.halvoreen.io/v1alpha1",)"
            R"("metadata":{"creationTimestamp":null},"items":[)"
            R"({"kind":"ServiceType","apiVersion":"zevo.halvoreen.io/v1alpha1",)"
            R"("metadata":{"name":"dh-postgresql","creationTimestamp":null},)"
            R"("spec":{"hidden":true,"planList":["default"]}},)"
            R"({"kind":"ServiceType","apiVersion":"zevo.halvoreen.io/v1alpha1",)"
            R"("metadata":{"name":"mysql","creationTimestamp":null},)"
            R"("spec":{"hidden":false,"planList":["dev","prod"]}},)"
            R"({"kind":"ServiceType","apiVersion":"zevo.halvoreen.io/v1alpha1",)"
            R"("metadata":{"name":"zeta","creationTimestamp":null},)"
            R"("spec":{"hidden":false,"planList":null}}]})");

  // "sql" lies inside both "dh-postgresql" and "mysql", and the matches keep the sorted order. The
  // hidden class is returned as well, since Hidden is reported, not filtered on.
  auto found = SearchService(*client_, "sql");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->Items.size(), 2u);
  EXPECT_EQ(found->Items[0].ObjectMeta.Name, "dh-postgresql");
  EXPECT_EQ(found->Items[1].ObjectMeta.Name, "mysql");
  auto none = SearchService(*client_, "SQL");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Items.empty());
}

TEST_F(CatalogListingTest, ServiceListingErrors) {
  // A catalog without classes is a success with an empty list, printed as null items, whereas a
  // cluster without builders is an error.
  auto empty = ListServices(*client_);
  ASSERT_TRUE(empty) << empty.error().What();
  EXPECT_TRUE(empty->Items.empty());
  EXPECT_TRUE(ToJson(*empty)["items"].is_null());

  struct Case {
    std::string path;
    std::string cause;
  } cases[] = {
      {"/clusterserviceclasses", "unable to get cluster service classes"},
      {"/clusterserviceplans", "Unable to get service plans"},
  };
  for (const auto& c : cases) {
    cluster_->ClearFaults();
    // Either listing failing must fail the whole call, even when the other would answer. The fault
    // has to last for the SearchService call below too.
    cluster_->InjectFault(FaultOn("GET", c.path, 404).Times(-1));
    auto list = ListServices(*client_);
    ASSERT_FALSE(list) << c.path;
    EXPECT_EQ(list.error().Message(), "unable to get cluster serviceClassExternalName");
    // The cause names which of the two listings failed; the outer message is the same for both.
    EXPECT_EQ(list.error().Cause()->Message(), c.cause);
    auto search = SearchService(*client_, "");
    ASSERT_FALSE(search);
    EXPECT_EQ(search.error().Message(), "unable to list services");
  }
}

}  // namespace
}  // namespace zevo::catalog
