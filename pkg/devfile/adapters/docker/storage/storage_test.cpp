/*
 * Exercises the naming, lookup and creation of component volumes against a mocked Docker engine.
 * Each test that needs an engine builds a strict mock, wraps it in a client and scripts the
 * listings that the code under test will see. The two helpers build those listings, so a volume
 * counts as existing only through the labels a test gives it. With a strict mock, an engine call
 * that no expectation covers fails the test, which is how unwanted creations are caught.
 */
#include "pkg/devfile/adapters/docker/storage/storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "pkg/lclient/mock_docker_client.h"

namespace zevo::devfile::adapters::docker::storage {
namespace {

namespace engine = ::zevo::docker;
using ::testing::_;
using ::testing::Field;
using ::testing::Return;
using ::testing::StrictMock;

engine::Volume VolumeOf(const std::string& name, engine::Labels labels) {
  engine::Volume v;
  v.Name = name;
  v.Labels = std::move(labels);
  return v;
}

engine::VolumeListResponse Listing(std::vector<engine::Volume> volumes) {
  engine::VolumeListResponse r;
  r.Volumes = std::move(volumes);
  return r;
}

// The joined name is 40 + 1 + 20 = 61 bytes, so the cut at 45 keeps the 40 v's, the dash and four
// c's; the dash and four random letters then bring it to 50.
TEST(GenerateVolNameFromDevfileVol, CutsTheJoinedNameAndAddsFourLetters) {
  const std::string volume(40, 'v');
  const std::string component(20, 'c');
  auto name = GenerateVolNameFromDevfileVol(volume, component);
  ASSERT_TRUE(name) << name.error().What();
  ASSERT_EQ(name->size(), 50u);
  EXPECT_EQ(name->substr(0, 45), (volume + "-" + component).substr(0, 45));
  EXPECT_TRUE(std::regex_match(name->substr(45), std::regex("-[a-z]{4}"))) << *name;

  // A slash in the devfile name must come out as a dash; this name is short enough that nothing is
  // cut.
  auto slashed = GenerateVolNameFromDevfileVol("a/b", "web");
  ASSERT_TRUE(slashed);
  EXPECT_TRUE(std::regex_match(*slashed, std::regex("a-b-web-[a-z]{4}"))) << *slashed;
}

// Shared names become one volume; a volume an earlier push made is reused;
// nothing is created.
TEST(ProcessVolumes, NamesEachDevfileVolumeOnceAndReusesExistingOnes) {
  auto mock = std::make_shared<StrictMock<lclient::MockDockerClient>>();
  auto client = lclient::NewWith(mock);
  // The mock returns both volumes whatever filter it is passed, so telling an exact label set from
  // a larger one is left to the code under test.
  EXPECT_CALL(*mock, VolumeList(_, _))
      .WillRepeatedly(Return(Listing({
          VolumeOf("cache-web-abcd", {{"component", "web"}, {"storage-name", "cache"}}),
          VolumeOf("data-web-more", {{"component", "web"}, {"storage-name", "data"}, {"x", "1"}}),
      })));
  // The map is walked in key order, "runtime" before "tools", so the first "data" entry, mounted
  // at /data, is the one kept and /shared adds no second storage.
  std::map<std::string, std::vector<DevfileVolume>> byAlias = {
      {"runtime", {{"data", "/data", "5Gi"}, {"cache", "/cache", "5Gi"}}},
      {"tools", {{"data", "/shared", "5Gi"}}},
  };
  auto processed = ProcessVolumes(client, "web", byAlias);
  ASSERT_TRUE(processed) << processed.error().What();
  ASSERT_EQ(processed->uniqueStorage.size(), 2u);
  EXPECT_EQ(processed->uniqueStorage[0].Volume, (DevfileVolume{"data", "/data", "5Gi"}));
  // A volume with one label more is not the component's.
  EXPECT_TRUE(std::regex_match(processed->uniqueStorage[0].Name, std::regex("data-web-[a-z]{4}")));
  EXPECT_EQ(processed->uniqueStorage[1], (Storage{"cache-web-abcd", {"cache", "/cache", "5Gi"}}));
  EXPECT_EQ(processed->volumeNameToDockerVolName,
            (std::map<std::string, std::string>{{"data", processed->uniqueStorage[0].Name},
                                                {"cache", "cache-web-abcd"}}));
}

TEST(GetExistingVolume, RefusesAmbiguityAndReportsTheSelectors) {
  auto mock = std::make_shared<StrictMock<lclient::MockDockerClient>>();
  auto client = lclient::NewWith(mock);
  const engine::Labels labels = {{"component", "web"}, {"storage-name", "data"}};
  // The answers are used up in this order, one per lookup below: two matches, an engine failure,
  // then no volumes.
  EXPECT_CALL(*mock, VolumeList(_, _))
      .WillOnce(Return(Listing({VolumeOf("a", labels), VolumeOf("b", labels)})))
      .WillOnce(Return(std::unexpected(Error("boom"))))
      .WillOnce(Return(Listing({})));
  auto twice = GetExistingVolume(client, "data", "web");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().What(), "More than 1 Docker volume found");
  auto failed = GetExistingVolume(client, "data", "web");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().What(),
            "Unable to get Docker volume with selectors map[component:web storage-name:data]: "
            "unable to get list of docker volumes: boom");
  // No match is a successful result holding an empty name; an error would not compare equal to a
  // string.
  EXPECT_EQ(GetExistingVolume(client, "data", "web"), std::string());
}

TEST(CreateComponentStorage, CreatesOnlyTheMissingVolumes) {
  auto mock = std::make_shared<StrictMock<lclient::MockDockerClient>>();
  auto client = lclient::NewWith(mock);
  // The listing never gains the "data" volume, so both runs below find it missing and try to
  // create it: the first succeeds, the second gets the "disk full" error.
  EXPECT_CALL(*mock, VolumeList(_, _))
      .WillRepeatedly(Return(Listing(
          {VolumeOf("cache-web-abcd", {{"component", "web"}, {"storage-name", "cache"}})})));
  EXPECT_CALL(
      *mock,
      VolumeCreate(_, AllOf(Field(&engine::VolumeCreateBody::Name, "data-web-wxyz"),
                            Field(&engine::VolumeCreateBody::Driver, ""),
                            Field(&engine::VolumeCreateBody::Labels,
                                  engine::Labels{{"component", "web"}, {"storage-name", "data"}}))))
      .WillOnce(Return(VolumeOf("data-web-wxyz", {})))
      .WillOnce(Return(std::unexpected(Error("disk full"))));
  const std::vector<Storage> storages = {{"cache-web-abcd", {"cache", "/cache", "5Gi"}},
                                         {"data-web-wxyz", {"data", "/data", "5Gi"}}};
  ASSERT_TRUE(CreateComponentStorage(client, storages, "web"));
  // This run goes through the adapter, which takes the component name from its context; the error
  // names the devfile volume "data", not the Docker volume "data-web-wxyz".
  auto failed = New({"web", {}}, client).Create(storages);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().What(),
            "Error creating Docker volume for data: unable to create Docker volume: error "
            "creating docker volume: disk full");
}

}  // namespace
}  // namespace zevo::devfile::adapters::docker::storage
