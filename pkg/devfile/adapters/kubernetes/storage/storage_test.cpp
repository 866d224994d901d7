/*
 * Checks claim naming, creation and lookup, the last two against a fake cluster. The naming test
 * needs no cluster, while the others share a fixture that can store a Deployment and hand-made
 * claims for the component "app". Claims are either created through the adapter and read back from
 * the cluster, or put there directly to set up states that the adapter avoids, such as two claims
 * with equal labels. Error tests compare the start of the message, so the wrapping order of the
 * steps is part of what they fix.
 */
#include "pkg/devfile/adapters/kubernetes/storage/storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/kube/kubeconfig.h"
#include "pkg/kclient/cluster_test_util.h"

namespace zevo::devfile::adapters::kubernetes::storage {
namespace {

namespace fc = testingutil::fakecluster;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

using kclient::testing::kNs;

// The letters are random, so the tests match their pattern and not their value.
TEST(GeneratePVCNameTest, VolumeAndComponentCutTo45ThenFourLetters) {
  auto name = GeneratePVCNameFromDevfileVol("data", "node");
  ASSERT_TRUE(name);
  EXPECT_THAT(*name, MatchesRegex("data-node-[a-z]{4}"));

  // The joined text has 60 + 5 = 65 characters and is cut to 45, which leaves only v's and drops
  // the component name. The dash and four letters bring it to 50.
  auto long_name = GeneratePVCNameFromDevfileVol(std::string(60, 'v'), "node");
  ASSERT_TRUE(long_name);
  EXPECT_EQ(long_name->size(), 50u);
  EXPECT_EQ(long_name->substr(0, 46), std::string(45, 'v') + "-");

  // A slash is not valid in an object name and comes out as a dash.
  auto slashed = GeneratePVCNameFromDevfileVol("a/b", "node");
  ASSERT_TRUE(slashed);
  EXPECT_THAT(*slashed, MatchesRegex("a-b-node-[a-z]{4}"));
}

class StorageClusterTest : public kclient::testing::ClusterTest {
 protected:
  // The selector and template carry the same label, as Kubernetes requires of a Deployment.
  // ASSERT_TRUE in a helper leaves only the helper, so the calling test goes on after a failed
  // put.
  void PutDeployment() {
    auto put = cluster_->Put(json::parse(R"({"apiVersion":"apps/v1","kind":"Deployment",
        "metadata":{"name":"app","namespace":"myproject","labels":{"component":"app"}},
        "spec":{"selector":{"matchLabels":{"component":"app"}},
                "template":{"metadata":{"labels":{"component":"app"}},
                            "spec":{"containers":[{"name":"c","image":"i"}]}}}})"));
    ASSERT_TRUE(put) << put.error().What();
  }
  // Stores a claim with the two labels GetExistingPVC selects on, bypassing Create, so it has no
  // owner and no size.
  void PutClaim(const std::string& name, const std::string& volume) {
    auto put = cluster_->Put({{"apiVersion", "v1"},
                              {"kind", "PersistentVolumeClaim"},
                              {"metadata",
                               {{"name", name},
                                {"namespace", kNs},
                                {"labels", {{"component", "app"}, {"storage-name", volume}}}}},
                              {"spec", json::object()}});
    ASSERT_TRUE(put) << put.error().What();
  }
  // The first argument is the claim's name and the second the devfile volume's name. Labels use
  // the second one.
  static common::Storage Volume(std::string claim, std::string volume, std::string size = "5Gi") {
    return common::Storage{std::move(claim), common::DevfileVolume{volume, "/" + volume, size}};
  }
};

TEST_F(StorageClusterTest, ClaimsAreMadeOnceOwnedByTheDeploymentAndFoundAgainByLabels) {
  PutDeployment();
  Adapter adapter(*client_, common::AdapterContext{"app", {}});
  ASSERT_TRUE(adapter.Create({Volume("cache-app-abcd", "cache"), Volume("data-app-wxyz", "data")}));
  auto claims = cluster_->List("", "persistentvolumeclaims", kNs);
  ASSERT_EQ(claims.size(), 2u);
  // The checks below rely on the list giving the "cache" claim before the "data" claim.
  const json& cache = claims[0];
  EXPECT_EQ(cache["metadata"]["name"], "cache-app-abcd");
  EXPECT_EQ(cache["metadata"]["labels"], json({{"component", "app"}, {"storage-name", "cache"}}));
  // The uid is given by the cluster, so it is read back from the stored Deployment instead of
  // being written into the test.
  const auto deployment = cluster_->Get("apps", "deployments", kNs, "app");
  EXPECT_EQ(cache["metadata"]["ownerReferences"],
            json::array({{{"apiVersion", "apps/v1"},
                          {"kind", "Deployment"},
                          {"name", "app"},
                          {"uid", (*deployment)["metadata"]["uid"]}}}));
  EXPECT_EQ(cache["metadata"]["ownerReferences"][0]["uid"], (*deployment)["metadata"]["uid"]);
  EXPECT_EQ(cache["spec"]["accessModes"], json({"ReadWriteOnce"}));
  EXPECT_EQ(cache["spec"]["resources"]["requests"]["storage"], "5Gi");

  auto found = GetExistingPVC(*client_, "cache", "app");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, "cache-app-abcd");
  // A volume without a claim is a success with an empty name, which CreateComponentStorage takes
  // as its cue to create one.
  auto none = GetExistingPVC(*client_, "logs", "app");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");

  // A second run leaves existing claims as they are, whatever name it is given.
  ASSERT_TRUE(adapter.Create({Volume("cache-app-other", "cache", "9Gi")}));
  EXPECT_EQ(cluster_->List("", "persistentvolumeclaims", kNs).size(), 2u);
}

TEST_F(StorageClusterTest, FailuresNameTheVolumeAndTheStep) {
  struct Case {
    const char* name;
    bool deployment;
    common::Storage storage;
    std::string message;
  };
  // Order matters: a Deployment put for one case stays for the next, so the case without a
  // Deployment has to come first. The last case stops in the label check of GetExistingPVC, before
  // Create, and therefore has no "Error creating PVC" prefix.
  const Case cases[] = {
      {"no deployment", false, Volume("c-1", "cache"),
       "Error creating PVC for cache: unable to get deployment: "},
      {"size", true, Volume("c-1", "cache", "lots"),
       "Error creating PVC for cache: unable to parse size: lots: "},
      {"selector text in a volume name", true, Volume("c-1", "cache,storage-name!=x"),
       "\"cache,storage-name!=x\" cannot be used as a label value of a volume claim"},
  };
  for (const Case& c : cases) {
    if (c.deployment) PutDeployment();
    Status created = CreateComponentStorage(*client_, {c.storage}, "app");
    ASSERT_FALSE(created) << c.name;
    EXPECT_THAT(created.error().What(), StartsWith(c.message)) << c.name;
  }
  // No case may leave a claim behind, since each one fails before the create request.
  EXPECT_TRUE(cluster_->List("", "persistentvolumeclaims", kNs).empty());
}

TEST_F(StorageClusterTest, TwoClaimsWithTheSameLabelsAreRefused) {
  PutClaim("cache-1", "cache");
  PutClaim("cache-2", "cache");
  auto found = GetExistingPVC(*client_, "cache", "app");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().What(),
            "More than 1 PVC found with the label component=app,storage-name=cache");

  // Both claims are still stored, but the failing list request is reported first, so the message
  // is about the list and not about duplicates.
  fc::Fault fault;
  fault.method = "GET";
  fault.path_contains = "/persistentvolumeclaims";
  cluster_->InjectFault(fault);
  auto failed = GetExistingPVC(*client_, "cache", "app");
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().What(),
              StartsWith("Unable to get PVC with selectors component=app,storage-name=cache: "
                         "unable to get PVCs for selector: component=app,storage-name=cache"));
}

}  // namespace
}  // namespace zevo::devfile::adapters::kubernetes::storage
