// Storage records, and storage against the loopback fake cluster.
#include "pkg/storage/storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/config/local_config_test_util.h"
#include "pkg/hvclient/fixture_test.h"
#include "pkg/version/version.h"

namespace zevo::storage {
namespace {

using namespace hvclient::testing;
using json = nlohmann::json;

// Compares dumped text, so the order of the keys is part of the contract. "kind" stands before
// "apiVersion", which the sorted keys of a plain nlohmann::json would not give; building these
// records with the local `json` alias instead of machineoutput::Json would break the match.
TEST(StorageRecordTest, JSON) {
  Storage full = GetMachineReadableFormat("data", "1Gi", "/data");
  EXPECT_EQ(full.ToJson().dump(), R"({"kind":"storage","apiVersion":"zevo.halvoreen.io/v1alpha1",)"
                                  R"("metadata":{"name":"data","creationTimestamp":null},)"
                                  R"("spec":{"size":"1Gi","path":"/data"}})");
  full.Status = StateTypeLocallyDeleted;
  // The status goes beside "spec" as the last key, not inside it. The record dumped before the
  // assignment ends right after "spec", because its status was still empty.
  EXPECT_THAT(full.ToJson().dump(), HasSubstr(R"("spec":{"size":"1Gi","path":"/data"},)"
                                              R"("status":"Locally Deleted"})"));
  // With both fields empty "spec" remains as an empty object; readers of the output can rely on
  // the key being there.
  EXPECT_EQ(GetMachineReadableFormat("x", "", "").ToJson()["spec"].dump(), "{}");

  // An empty list has "items":null rather than [], and its own metadata is {} without the
  // "creationTimestamp":null that a single storage carries.
  StorageList list = GetMachineReadableFormatForList({});
  EXPECT_EQ(list.ToJson().dump(),
            R"({"kind":"List","apiVersion":"zevo.halvoreen.io/v1alpha1","metadata":{},)"
            R"("items":null})");
  // A miss gives a default Storage instead of an error. Its kind, apiVersion and name are empty
  // and so left out of the text, while "metadata" and "spec" stay as objects. A caller has to look
  // at the name to tell a miss from a hit.
  EXPECT_EQ(list.Get("data").ToJson().dump(),
            R"({"metadata":{"creationTimestamp":null},"spec":{}})");

  StorageList local = ConvertListLocalToMachine(
      {{.Name = "a", .Size = "1Gi", .Path = "/a"}, {.Name = "b", .Size = "2Gi", .Path = "/b"}});
  ASSERT_EQ(local.Items.size(), 2u);
  EXPECT_EQ(local.Get("b").Spec.Size, "2Gi");
  // Both predicates go by the presence of the name alone: these items come from the local
  // configuration and have no status, yet "a" counts as pushed and the absent "c" as locally
  // deleted.
  EXPECT_TRUE(isPushed("a", local));
  EXPECT_TRUE(isLocallyDeleted("c", local));
  EXPECT_THAT(local.ToJson().dump(), HasSubstr(R"("items":[{"kind":"storage")"));
}

// Sets up cluster state for the storage tests by writing deployment configurations and claims
// straight into the fake through cluster_, while the code under test goes through client_. That
// allows states the storage functions would not make themselves, such as an unlabelled claim or a
// mount whose claim is gone. The default names agree with each other: component web in application
// app, deployed as web-app.
class StorageTest : public ClusterTest {
 protected:
  struct Volume {
    std::string name;
    std::string claim;  // empty: an emptyDir
    std::string mount_path;
  };

  // The deployment configuration web-app of component web in application app.
  void PutDeploymentConfig(const std::vector<Volume>& volumes, const std::string& name = "web-app",
                           const std::string& component = "web") {
    // A pod lists volumes and a container lists mounts, tied together by the volume name alone.
    // Both arrays are therefore filled from the same entry, and the volume name need not resemble
    // the claim's.
    json pod_volumes = json::array();
    json mounts = json::array();
    for (const auto& v : volumes) {
      json volume = {{"name", v.name}};
      if (v.claim.empty()) {
        volume["emptyDir"] = json::object();
      } else {
        // The claim is not checked or created here. A test that leaves out the matching PutClaim
        // gets a mounted claim that is gone.
        volume["persistentVolumeClaim"] = {{"claimName", v.claim}};
      }
      pod_volumes.push_back(volume);
      mounts.push_back({{"name", v.name}, {"mountPath", v.mount_path}});
    }
    // In the containers value the outermost braces make a JSON array of one and the next pair the
    // container object; with one pair fewer the container would be a bare object.
    auto dc = cluster_->Put(
        {{"apiVersion", "apps.halvoreen.io/v1"},
         {"kind", "DeploymentConfig"},
         {"metadata",
          {{"name", name},
           {"namespace", kNs},
           {"labels",
            {{"app.kubernetes.io/part-of", "app"}, {"app.kubernetes.io/instance", component}}}}},
         {"spec",
          {{"replicas", 0},
           {"template",
            {{"spec",
              {{"containers", {{{"name", name}, {"image", "x"}, {"volumeMounts", mounts}}}},
               {"volumes", pod_volumes}}}}}}}});
    // A fatal assertion returns from this helper only, and needs it to return void; the calling
    // test goes on after a failure here.
    ASSERT_TRUE(dc) << dc.error().What();
  }

  // A claim with the given labels (none of the storage label when `storage` is empty).
  void PutClaim(const std::string& name, const std::string& storage, const std::string& size,
                const std::string& app = "app", const std::string& component = "web") {
    // An empty argument leaves its label out instead of storing an empty value. The difference
    // matters for the component: a claim without that label is open to each component of the
    // application, one labelled for another component is not.
    json labels = json::object();
    if (!storage.empty()) labels["app.kubernetes.io/storage-name"] = storage;
    if (!app.empty()) labels["app.kubernetes.io/part-of"] = app;
    if (!component.empty()) labels["app.kubernetes.io/instance"] = component;
    // Putting a name that is already there replaces the object, labels included. A later test uses
    // this to hand data-app-pvc from component api to web.
    auto pvc =
        cluster_->Put({{"apiVersion", "v1"},
                       {"kind", "PersistentVolumeClaim"},
                       {"metadata", {{"name", name}, {"namespace", kNs}, {"labels", labels}}},
                       {"spec",
                        {{"accessModes", {"ReadWriteOnce"}},
                         {"resources", {{"requests", {{"storage", size}}}}}}}});
    ASSERT_TRUE(pvc) << pvc.error().What();
  }

  // Any failed read counts as "does not exist", not just a missing object.
  bool ClaimExists(const std::string& name) const {
    return cluster_->Get("", "persistentvolumeclaims", kNs, name).has_value();
  }

  // Flattens each item to "name size path", plus the status when there is one. Empty fields keep
  // their separating space, so an unmounted claim reads "shared 2Gi " with a trailing space and
  // one without a size has two spaces in a row: "gone-app-pvc  /gone Missing".
  static std::vector<std::string> Rows(const StorageList& list) {
    std::vector<std::string> rows;
    for (const auto& item : list.Items) {
      rows.push_back(item.ObjectMeta.Name + " " + item.Spec.Size + " " + item.Spec.Path +
                     (item.Status.empty() ? "" : " " + item.Status));
    }
    return rows;
  }

  config::LocalConfigInfo LocalConfig(std::vector<config::ComponentStorageSettings> storage) {
    // Unset before the configuration is made, so that a value from the surrounding environment has
    // no part in the test.
    env_.Unset("LOCALZEVOCONFIG");
    config::ComponentSettings settings;
    settings.Name = "web";
    settings.Application = "app";
    settings.Storage = std::move(storage);
    return config::testing::LocalConfigWith(home_ / "component", settings);
  }
};

TEST_F(StorageTest, CreateAndDeleteClaims) {
  auto created = Create(*client_, "data", "1Gi", "web", "app");
  ASSERT_TRUE(created) << created.error().What();
  // The name comes from storage and application, "data-app" plus "-pvc"; the component is recorded
  // only in a label.
  EXPECT_EQ(created->Name(), "data-app-pvc");
  auto stored = cluster_->Get("", "persistentvolumeclaims", kNs, "data-app-pvc");
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["spec"]["resources"]["requests"]["storage"], "1Gi");
  // Compares the whole label object, so an extra label fails as well as a missing one. The
  // parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((*stored)["metadata"]["labels"],
            (json{{"app", "app"},
                  {"app.kubernetes.io/instance", "web"},
                  {"app.kubernetes.io/managed-by", "zevo"},
                  {"app.kubernetes.io/managed-by-version", std::string(version::VERSION)},
                  {"app.kubernetes.io/part-of", "app"},
                  {"app.kubernetes.io/storage-name", "data"}}));
  EXPECT_FALSE((*stored)["metadata"].contains("ownerReferences"));

  // Create itself does not adopt an existing claim. Picking up one left by an earlier push is the
  // work of PlanPush, which has to find it before Create is reached.
  auto again = Create(*client_, "data", "1Gi", "web", "app");
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().What(), StartsWith("unable to create PVC: "));
  auto bad_size = Create(*client_, "other", "lots", "web", "app");
  ASSERT_FALSE(bad_size);
  EXPECT_THAT(bad_size.error().What(), HasSubstr("unable to parse size: lots"));
  EXPECT_THAT(Create(*client_, "data", "1Gi", "web", "").error().What(),
              StartsWith("unable to create namespaced name: "));

  ASSERT_TRUE(Delete(*client_, "data", "web", "app"));
  EXPECT_FALSE(ClaimExists("data-app-pvc"));

  // The storage name selects within the application and the component.
  PutClaim("shared-a-pvc", "shared", "1Gi", "a", "x");
  PutClaim("shared-a2-pvc", "shared", "1Gi", "a", "");
  PutClaim("shared-b-pvc", "shared", "1Gi", "b", "x");
  // Two claims match for component x in application a: the one labelled x and the one with no
  // component label. The one in application b is filtered out. With two candidates Delete refuses
  // instead of choosing, and both remain.
  auto twice = Delete(*client_, "shared", "x", "a");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().What(),
            "unable to get PVC for storage shared: expected exactly one PVC attached to storage "
            "shared, but got 2, [shared-a-pvc shared-a2-pvc]");
  EXPECT_TRUE(ClaimExists("shared-a-pvc"));
  ASSERT_TRUE(Delete(*client_, "shared", "x", "b"));
  EXPECT_FALSE(ClaimExists("shared-b-pvc"));
  // No match takes the same path as several: the count must be exactly one, and the message lists
  // what was found, here [].
  EXPECT_EQ(Delete(*client_, "none", "web", "app").error().What(),
            "unable to get PVC for storage none: expected exactly one PVC attached to storage "
            "none, but got 0, []");
}

// Five claims, two rows. "data" is mounted and "shared" has no component label, so it is listed
// with an empty path. "dbdata" drops out by component and "elsewhere" by application. The
// web-app-q7bdata claim has no storage label, yet as the builder data volume it is skipped rather
// than refused, as is the emptyDir. The 1024Mi request comes back as 1Gi, which matters because
// PlanPush compares sizes.
TEST_F(StorageTest, ListWhatTheComponentMounts) {
  PutDeploymentConfig({{"data-vol", "data-app-pvc", "/data"},
                       {"web-app-q7bdata", "web-app-q7bdata", "/opt/app-root"},
                       {"scratch", "", "/tmp/scratch"}});
  PutClaim("data-app-pvc", "data", "1024Mi");
  PutClaim("web-app-q7bdata", "", "1Gi");
  PutClaim("shared-app-pvc", "shared", "2Gi", "app", "");  // the application's, no component
  PutClaim("db-app-pvc", "dbdata", "1Gi", "app", "db");    // another component's
  PutClaim("elsewhere-pvc", "elsewhere", "1Gi", "other", "web");

  auto listed = List(*client_, "web", "app");
  ASSERT_TRUE(listed) << listed.error().What();
  // Cluster order (by name here); sizes in the canonical form.
  EXPECT_EQ(Rows(*listed), (std::vector<std::string>{"data 1Gi /data", "shared 2Gi "}));
  // Drops "shared", whose path is empty because the deployment configuration does not mount it.
  auto mounted = ListMounted(*client_, "web", "app");
  ASSERT_TRUE(mounted) << mounted.error().What();
  EXPECT_EQ(Rows(*mounted), (std::vector<std::string>{"data 1Gi /data"}));

  // List needs the deployment configuration to resolve mount paths, so its absence is an error
  // here, not an empty list. ListMounted passes the same error on behind a prefix of its own.
  auto none = List(*client_, "nothing", "app");
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().What(),
              StartsWith("unable to get Deployment Config associated with component nothing: "));
  EXPECT_THAT(ListMounted(*client_, "nothing", "app").error().What(),
              StartsWith("unable to get storage of component nothing: unable to get Deployment"));
}

TEST_F(StorageTest, ListRefusesMountsItCannotExplain) {
  struct Case {
    std::vector<Volume> volumes;
    std::string error;
  };
  // The emptyDir comes first to show that it is passed over and that the unlabelled claim is what
  // stops the listing.
  const Case cases[] = {
      {{{"config", "", "/cfg"}, {"unlabelled", "plain-pvc", "/plain"}},
       "unable to get PVC plain-pvc"},
  };
  // The claim has to exist for this case: a mounted claim that is gone would be listed as Missing
  // instead of failing.
  PutClaim("plain-pvc", "", "1Gi");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    PutDeploymentConfig(c.volumes);
    auto listed = List(*client_, "web", "app");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().What(), c.error);
  }
  // A mount whose volume is not in the template.
  auto dc = cluster_->Get("apps.halvoreen.io", "deploymentconfigs", kNs, "web-app");
  ASSERT_TRUE(dc);
  (*dc)["spec"]["template"]["spec"]["volumes"] = json::array();
  // Only the volumes are emptied; the container keeps its mounts. A mount leads to a claim through
  // the volume of the same name, so here there is no claim for the message to name.
  ASSERT_TRUE(cluster_->Put(*dc));
  EXPECT_EQ(List(*client_, "web", "app").error().What(),
            "no PVC associated with Volume Mount config");
}

TEST_F(StorageTest, PushForANewComponentCreatesEverythingWithoutListing) {
  StorageList wanted = ConvertListLocalToMachine(
      {{.Name = "b", .Size = "1Gi", .Path = "/b"}, {.Name = "a", .Size = "2Gi", .Path = "/a"}});
  cluster_->ClearRequests();
  // Passing false says the component is not deployed yet. No deployment configuration was put into
  // the fake, so reading one would fail the push and also upset the count of two GETs below.
  auto pushed = Push(*client_, wanted, "web", "app", false);
  ASSERT_TRUE(pushed) << pushed.error().What();
  // Only the claims it is about to make are looked up, to find one a failed
  // push left.
  EXPECT_EQ(CountRequests("GET", ""), 2);
  EXPECT_EQ(CountRequests("GET", "/persistentvolumeclaims/b-app-pvc"), 1);
  EXPECT_EQ(CountRequests("GET", "/persistentvolumeclaims/a-app-pvc"), 1);
  std::vector<std::string> created;
  for (const auto& request : cluster_->Requests()) {
    if (request.method == "POST") created.push_back(request.path);
  }
  EXPECT_EQ(created.size(), 2u);
  EXPECT_TRUE(ClaimExists("a-app-pvc"));
  EXPECT_TRUE(ClaimExists("b-app-pvc"));
  // The results are keyed by mount path, not storage name, so the order of the wanted entries does
  // not show in them.
  ASSERT_EQ(pushed->StorageToBeMounted.size(), 2u);
  EXPECT_EQ(pushed->StorageToBeMounted.at("/b").Name(), "b-app-pvc");
  EXPECT_TRUE(pushed->StorageToBeUnMounted.empty());
}

TEST_F(StorageTest, PushReconcilesAnExistingComponent) {
  // The fake's deployment configuration stays as it is throughout, since Push only reports the
  // mounts to change. Both pushes below therefore start from the same two mounts.
  PutDeploymentConfig({{"keep-vol", "keep-app-pvc", "/keep"}, {"old-vol", "old-app-pvc", "/old"}});
  PutClaim("keep-app-pvc", "keep", "1Gi");
  PutClaim("old-app-pvc", "old", "1Gi");

  // Same name, size and path: nothing to do.
  auto same = Push(*client_,
                   ConvertListLocalToMachine({{.Name = "keep", .Size = "1Gi", .Path = "/keep"},
                                              {.Name = "old", .Size = "1Gi", .Path = "/old"}}),
                   "web", "app", true);
  ASSERT_TRUE(same) << same.error().What();
  EXPECT_TRUE(same->StorageToBeMounted.empty());
  EXPECT_TRUE(same->StorageToBeUnMounted.empty());

  // Of the three names, "keep" matches in size and path and is left alone, "old" is mounted but
  // not wanted, and "new" has no claim yet.
  auto pushed = Push(*client_,
                     ConvertListLocalToMachine({{.Name = "keep", .Size = "1Gi", .Path = "/keep"},
                                                {.Name = "new", .Size = "3Gi", .Path = "/new"}}),
                     "web", "app", true);
  ASSERT_TRUE(pushed) << pushed.error().What();
  EXPECT_FALSE(ClaimExists("old-app-pvc"));
  EXPECT_TRUE(ClaimExists("keep-app-pvc"));
  EXPECT_TRUE(ClaimExists("new-app-pvc"));
  // Push has already deleted the claim, while the mount at /old is still in the deployment
  // configuration until the caller applies this map.
  EXPECT_EQ(pushed->StorageToBeUnMounted, (std::map<std::string, std::string>{{"/old", "old"}}));
  ASSERT_EQ(pushed->StorageToBeMounted.size(), 1u);
  EXPECT_EQ(pushed->StorageToBeMounted.at("/new").Name(), "new-app-pvc");
}

TEST_F(StorageTest, PushWithAMismatchDeletesNothing) {
  // "archive" comes first in the cluster's order and is no longer wanted;
  // "data" is wanted with another size or path. The refusal must come before
  // any claim is deleted.
  PutDeploymentConfig(
      {{"archive-vol", "archive-app-pvc", "/archive"}, {"data-vol", "data-app-pvc", "/data"}});
  PutClaim("archive-app-pvc", "archive", "1Gi");
  PutClaim("data-app-pvc", "data", "1Gi");
  struct Case {
    std::string size, path;
  };
  // Each case differs from the cluster in one field. 1G is 1,000,000,000 bytes and 1Gi is
  // 1,073,741,824, so the first is a real size change and not another spelling.
  for (const auto& c : {Case{"1G", "/data"}, Case{"1Gi", "/elsewhere"}}) {
    SCOPED_TRACE(c.size + " " + c.path);
    cluster_->ClearRequests();
    auto pushed = Push(*client_,
                       ConvertListLocalToMachine({{.Name = "data", .Size = c.size, .Path = c.path},
                                                  {.Name = "fresh", .Size = "1Gi", .Path = "/f"}}),
                       "web", "app", true);
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().What(), "config mismatch for storage with the same name data");
    EXPECT_TRUE(ClaimExists("archive-app-pvc"));
    EXPECT_TRUE(ClaimExists("data-app-pvc"));
    EXPECT_FALSE(ClaimExists("fresh-app-pvc"));
    // Counting requests is stricter than looking at the claims: it also catches a delete or create
    // that was sent and refused.
    EXPECT_EQ(CountRequests("DELETE", ""), 0);
    EXPECT_EQ(CountRequests("POST", ""), 0);
  }
}

// "data" is pushed although both its size (5Gi against 1Gi) and its path differ: the state goes by
// name and mount, and a mismatch is left for a push to report. "new" has a claim but no mount, so
// it is not pushed. "old" has no entry and shows the cluster's size and path.
TEST_F(StorageTest, ListWithState) {
  PutDeploymentConfig({{"data-vol", "data-app-pvc", "/data"}, {"old-vol", "old-app-pvc", "/old"}});
  PutClaim("data-app-pvc", "data", "5Gi");
  PutClaim("old-app-pvc", "old", "1Gi");
  PutClaim("new-app-pvc", "new", "1Gi");  // made by a push that failed before mounting it
  auto lc = LocalConfig({{.Name = "new", .Size = "1Gi", .Path = "/new"},
                         {.Name = "data", .Size = "1Gi", .Path = "/mnt/data"}});

  auto listed = ListStorageWithState(*client_, lc, "web", "app");
  ASSERT_TRUE(listed) << listed.error().What();
  // Configured entries keep their own size and path, even when the cluster's differ.
  EXPECT_EQ(Rows(*listed),
            (std::vector<std::string>{"new 1Gi /new Not Pushed", "data 1Gi /mnt/data Pushed",
                                      "old 1Gi /old Locally Deleted"}));

  // A component that is not on the cluster has nothing pushed.
  auto api = ListStorageWithState(*client_, lc, "api", "app");
  // The component comes from the argument, not from the configuration, which names web. Its
  // missing deployment configuration gives an empty cluster side here, where List alone would
  // fail.
  ASSERT_TRUE(api) << api.error().What();
  EXPECT_EQ(Rows(*api),
            (std::vector<std::string>{"new 1Gi /new Not Pushed", "data 1Gi /mnt/data Not Pushed"}));

  // A cluster that cannot be read is no state at all.
  cluster_->InjectFault(FaultOn("GET", "/deploymentconfigs", 500).Times(-1));
  auto offline = ListStorageWithState(*client_, lc, "web", "app");
  // Absence and failure must stay apart: treating the 500 like a missing component would show
  // everything as "Not Pushed" and hide storage that exists.
  ASSERT_FALSE(offline);
  EXPECT_THAT(offline.error().What(),
              HasSubstr("unable to get Deployment Config associated with component web"));
}

TEST_F(StorageTest, PushChecksEveryEntryBeforeChangingAnything) {
  struct Case {
    std::string name, size, path, error;
  };
  // "0" and "-1Gi" parse as quantities and fail only the check for a positive size, while "lots"
  // fails the parsing. The messages differ accordingly.
  for (const auto& c : {Case{"logs", "lots", "/logs", "invalid size lots of storage logs"},
                        Case{"logs", "0", "/logs", "the size must be greater than zero"},
                        Case{"logs", "-1Gi", "/logs", "the size must be greater than zero"},
                        Case{"", "1Gi", "/logs", "storage name must not be empty"},
                        Case{"logs", "1Gi", "", "storage logs has no mount path"}}) {
    SCOPED_TRACE(c.name + " " + c.size + " " + c.path);
    cluster_->ClearRequests();
    // "first" comes before the bad entry: nothing may be made for it.
    auto pushed =
        Push(*client_,
             ConvertListLocalToMachine({{.Name = "first", .Size = "1Gi", .Path = "/f"},
                                        {.Name = c.name, .Size = c.size, .Path = c.path}}),
             "web", "app", false);
    ASSERT_FALSE(pushed);
    EXPECT_THAT(pushed.error().What(), HasSubstr(c.error));
    EXPECT_FALSE(ClaimExists("first-app-pvc"));
    EXPECT_EQ(CountRequests("POST", ""), 0);
    // The same text must come from ValidateEntry called directly, so a caller can check an entry
    // before any push and get the wording Push would give.
    EXPECT_TRUE(ValidateEntry(c.name, c.size, c.path).error().What().find(c.error) !=
                std::string::npos);
  }
  EXPECT_TRUE(ValidateEntry("logs", "1Gi", "/logs"));
  // Corrected, the same push goes through.
  auto corrected =
      Push(*client_,
           ConvertListLocalToMachine({{.Name = "first", .Size = "1Gi", .Path = "/f"},
                                      {.Name = "logs", .Size = "1Gi", .Path = "/logs"}}),
           "web", "app", false);
  // Creating "first" would fail with "unable to create PVC" if one of the refused pushes had made
  // its claim under another owner or size; success shows the way is still clear.
  ASSERT_TRUE(corrected) << corrected.error().What();
  EXPECT_TRUE(ClaimExists("first-app-pvc"));
  EXPECT_TRUE(ClaimExists("logs-app-pvc"));
}

TEST_F(StorageTest, APushAfterOneThatFailedHalfWayFindsWhatItLeft) {
  // An earlier push made "made" but failed before mounting it, and deleted
  // the claim of "gone" but failed before unmounting it.
  PutDeploymentConfig(
      {{"keep-vol", "keep-app-pvc", "/keep"}, {"gone-vol", "gone-app-pvc", "/gone"}});
  PutClaim("keep-app-pvc", "keep", "1Gi");
  // Carries the labels of "made" and of web but is not mounted, which is what PlanPush looks for
  // when it fills ToMount.
  PutClaim("made-app-pvc", "made", "2Gi");

  // The listing reports the volume without a claim and still reads the rest.
  auto listed = List(*client_, "web", "app");
  ASSERT_TRUE(listed) << listed.error().What();
  // The storage name is kept in a label of the claim, so once the claim is gone the claim name
  // from the volume is all that is left to show, and the size is unknown.
  EXPECT_EQ(Rows(*listed), (std::vector<std::string>{"keep 1Gi /keep", "made 2Gi ",
                                                     "gone-app-pvc  /gone Missing"}));

  cluster_->ClearRequests();
  auto pushed = Push(*client_,
                     ConvertListLocalToMachine({{.Name = "keep", .Size = "1Gi", .Path = "/keep"},
                                                {.Name = "made", .Size = "2Gi", .Path = "/made"}}),
                     "web", "app", true);
  ASSERT_TRUE(pushed) << pushed.error().What();
  // Nothing to create, since "made" has its claim, and nothing to delete, since the claim behind
  // /gone no longer exists. The push only yields a mount and an unmount.
  EXPECT_EQ(CountRequests("POST", ""), 0);
  EXPECT_EQ(CountRequests("DELETE", ""), 0);
  ASSERT_EQ(pushed->StorageToBeMounted.size(), 1u);
  EXPECT_EQ(pushed->StorageToBeMounted.at("/made").Name(), "made-app-pvc");
  EXPECT_EQ(pushed->StorageToBeUnMounted,
            (std::map<std::string, std::string>{{"/gone", "gone-app-pvc"}}));

  // Wanted again, the gone claim is made anew and mounted where it was.
  auto again =
      Push(*client_, ConvertListLocalToMachine({{.Name = "gone", .Size = "1Gi", .Path = "/gone"}}),
           "web", "app", true);
  // "/gone" is in both maps: the stale volume comes off and the new claim goes on at the same
  // path. "keep" is not wanted in this push, so it is removed too; the checks look only at /gone.
  ASSERT_TRUE(again) << again.error().What();
  EXPECT_TRUE(ClaimExists("gone-app-pvc"));
  EXPECT_EQ(again->StorageToBeMounted.at("/gone").Name(), "gone-app-pvc");
  EXPECT_EQ(again->StorageToBeUnMounted.at("/gone"), "gone-app-pvc");

  // A first push that failed after making its claim: the next one mounts it.
  PutClaim("data-app-pvc", "data", "1Gi", "app", "api");
  // With no deployment configuration for api there is nothing to list, so the leftover claim is
  // found by its derived name and accepted because its labels and size fit.
  auto first =
      Push(*client_, ConvertListLocalToMachine({{.Name = "data", .Size = "1Gi", .Path = "/data"}}),
           "api", "app", false);
  ASSERT_TRUE(first) << first.error().What();
  EXPECT_EQ(first->StorageToBeMounted.at("/data").Name(), "data-app-pvc");
}

// Claim names have no component part, so storage "data" of web and of api in one application both
// come to data-app-pvc. The labels decide whose it is. "fresh" stands first so that a push which
// created claims while still checking would show up as a POST.
TEST_F(StorageTest, AClaimOfAnotherStorageOrComponentIsNeitherTakenNorRecreated) {
  PutClaim("data-app-pvc", "data", "1Gi", "app", "api");
  cluster_->ClearRequests();
  auto taken = Push(*client_,
                    ConvertListLocalToMachine({{.Name = "fresh", .Size = "1Gi", .Path = "/f"},
                                               {.Name = "data", .Size = "1Gi", .Path = "/data"}}),
                    "web", "app", false);
  ASSERT_FALSE(taken);
  EXPECT_THAT(taken.error().What(),
              HasSubstr("unable to create PVC data-app-pvc for storage data"));
  EXPECT_EQ(CountRequests("POST", ""), 0);

  // This component's claim of another size is a mismatch, as a mounted one is.
  PutClaim("data-app-pvc", "data", "1Gi");
  // The claim now belongs to web but is not mounted, and the component is said not to exist. The
  // size is compared all the same, 1Gi against 5Gi, before the claim could be adopted.
  auto resized =
      Push(*client_, ConvertListLocalToMachine({{.Name = "data", .Size = "5Gi", .Path = "/data"}}),
           "web", "app", false);
  ASSERT_FALSE(resized);
  EXPECT_EQ(resized.error().What(), "config mismatch for storage with the same name data");
}

TEST_F(StorageTest, AStorageIsFoundWithinItsApplicationAndComponent) {
  // "logs" of web in app, and a same-named storage of another application.
  PutDeploymentConfig({{"logs-vol", "logs-app-pvc", "/logs"}});
  PutClaim("logs-app-pvc", "logs", "1Gi");
  PutClaim("logs-other-pvc", "logs", "1Gi", "other", "web");
  PutClaim("logs-app2-pvc", "logs", "1Gi", "app", "api");

  // Three claims carry the storage name "logs". The application label rules out one and the
  // component label another, which leaves the single match the lookup demands.
  auto name = getPVCNameFromStorageName(*client_, "logs", "web", "app");
  ASSERT_TRUE(name) << name.error().What();
  EXPECT_EQ(*name, "logs-app-pvc");

  // An empty wanted list means that every storage the component mounts is to go. The deletion must
  // follow the same application and component labels, or it would reach the two claims that merely
  // share the name.
  auto pushed = Push(*client_, ConvertListLocalToMachine({}), "web", "app", true);
  ASSERT_TRUE(pushed) << pushed.error().What();
  EXPECT_FALSE(ClaimExists("logs-app-pvc"));
  EXPECT_TRUE(ClaimExists("logs-other-pvc"));
  EXPECT_TRUE(ClaimExists("logs-app2-pvc"));
}

}  // namespace
}  // namespace zevo::storage
