/*
 * Tests port mapping, the search for the container that holds the sources, and the adapter's push
 * and delete paths, with no real Docker daemon. The first two are free functions fed with
 * hand-built values. The adapter tests go through a fixture that puts a strict mock behind the
 * client, so a test must set its expectations before it calls Push or Delete. Small builders
 * supply the containers, mounts and URLs; the component label and the mount names in them are what
 * the adapter matches on.
 */
#include "pkg/devfile/adapters/docker/component/adapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/devfile/parser/data/1.0.0/devfile100.h"
#include "pkg/lclient/mock_docker_client.h"

namespace zevo::devfile::adapters::docker::component {
namespace {

using ::testing::_;
using ::testing::Return;
using ::testing::StrictMock;

// The component label matters beyond the mock: the delete test returns a container labelled
// "other" and expects web to be reported as absent, so the adapter has to check the label of what
// it gets back.
engine::Container ContainerOf(const std::string& id, const std::string& component,
                              std::vector<engine::MountPoint> mounts = {}) {
  engine::Container c;
  c.ID = id;
  c.Labels = {{"component", component}, {"alias", "runtime"}};
  c.Mounts = std::move(mounts);
  return c;
}

// The name ties a mount to an entry of a volume listing, while the destination tells a source
// mount (/projects) from a data mount (/data).
engine::MountPoint VolumeAt(const std::string& name, const std::string& destination) {
  engine::MountPoint m;
  m.Type = "volume";
  m.Name = name;
  m.Destination = destination;
  return m;
}

envinfo::EnvInfoURL URL(int port, int exposed) {
  envinfo::EnvInfoURL url;
  url.Name = "u";
  url.Port = port;
  url.ExposedPort = exposed;
  return url;
}

TEST(GetPortMap, BindsTheURLsOfTheEndpointsOnLoopback) {
  const std::vector<DockerimageEndpoint> endpoints = {{"http", 8080}, {"debug", 5858}};
  auto map = getPortMap({URL(8080, 30000), URL(5858, 0), URL(8080, 30001)}, endpoints, false);
  ASSERT_TRUE(map) << map.error().What();
  // The later URL of a port wins; a URL without an exposed port is skipped.
  EXPECT_EQ(*map, (engine::PortMap{{"8080/tcp", {{"127.0.0.1", "30001"}}}}));

  // 9090 is neither 8080 nor 5858, so the whole call fails instead of leaving that URL out.
  auto stray = getPortMap({URL(9090, 30000)}, endpoints, false);
  ASSERT_FALSE(stray);
  EXPECT_EQ(stray.error().What(),
            "Error creating url: zevo url config's port is not present in the devfile. Please "
            "re-create zevo url with the new devfile port");
  // A container without endpoints ignores every URL.
  auto none = getPortMap({URL(9090, 30000)}, {}, false);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(GetFirstContainerWithSourceVolume, IsTheFirstThatMountsTheProjects) {
  auto id =
      getFirstContainerWithSourceVolume({ContainerOf("1", "web", {VolumeAt("d", "/data")}),
                                         ContainerOf("2", "web", {VolumeAt("s", "/projects")}),
                                         ContainerOf("3", "web", {VolumeAt("s", "/projects")})});
  // Container 1 mounts only /data and is passed over; 2 and 3 both mount /projects, so list order
  // decides.
  EXPECT_EQ(id, std::string("2"));
  auto none = getFirstContainerWithSourceVolume({ContainerOf("1", "web")});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().What(),
            "in order to sync files, zevo requires at least one component in a devfile to set "
            "'mountSources: true'");
}

class AdapterTest : public ::testing::Test {
 protected:
  AdapterTest() {
    parser::DevfileObj devfile;
    devfile.Data = std::make_shared<parser::data::version100::Devfile100>();
    adapter_ = New(lclient::NewWith(mock_), common::AdapterContext{"web", devfile});
  }
  // Declared before adapter_ so that it is destroyed after it. Being strict, it fails a test on
  // any Docker call that has no expectation.
  std::shared_ptr<StrictMock<lclient::MockDockerClient>> mock_ =
      std::make_shared<StrictMock<lclient::MockDockerClient>>();
  std::unique_ptr<common::ComponentAdapter> adapter_;
};

// A failed listing must not read as "no component": that would start a
// second set of containers.
TEST_F(AdapterTest, PushStopsWhenTheContainersCannotBeListed) {
  // This is the only expectation, so the test also fails if Push goes on to create or start
  // anything after the listing error.
  EXPECT_CALL(*mock_, ContainerList(_, _)).WillOnce(Return(std::unexpected(Error("EOF"))));
  auto pushed = adapter_->Push({});
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().What(),
            "unable to determine whether component web exists: Unable to retrieve Docker "
            "containers: EOF");
}

TEST_F(AdapterTest, DeleteNeedsTheComponentLabelItsContainersAndItsSourceVolume) {
  // No expectation exists yet, so the label check has to come before any Docker call.
  auto unlabelled = adapter_->Delete({{"app", "x"}});
  ASSERT_FALSE(unlabelled);
  EXPECT_EQ(unlabelled.error().What(), "unable to delete component without a component label");

  // The first listing serves the "absent" case below; later ones contain a web container, which
  // lets the second Delete get past the existence check and reach the volume lookup.
  EXPECT_CALL(*mock_, ContainerList(_, _))
      .WillOnce(Return(std::vector<engine::Container>{ContainerOf("1", "other")}))
      .WillRepeatedly(Return(std::vector<engine::Container>{ContainerOf("1", "web")}));
  auto absent = adapter_->Delete({{"component", "web"}});
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().What(), "the component web doesn't exist");

  // Set only after the absent case, which therefore must not list volumes. No ContainerRemove is
  // expected either: when the source volume is missing, Delete has to fail before it removes
  // container 1.
  EXPECT_CALL(*mock_, VolumeList(_, _)).WillOnce(Return(engine::VolumeListResponse{}));
  auto noSource = adapter_->Delete({{"component", "web"}});
  ASSERT_FALSE(noSource);
  EXPECT_EQ(noSource.error().What(), "unable to find source volume for component web");
}

// The containers go first (stopped ones too), then the source volumes they
// mounted, each once; a source volume no container mounts stays. Then any
// bootstrap container that has ended.
TEST_F(AdapterTest, DeleteRemovesTheContainersThenTheSourceVolumesTheyMount) {
  const engine::Labels projects = {{"type", "projects"}, {"component", "web"}};
  engine::VolumeListResponse volumes;
  // Both volumes carry the same labels, so labels alone cannot choose between them. Only src-a is
  // mounted by a container, and a removal of src-b would hit the strict mock.
  volumes.Volumes = {{.Name = "src-a", .Labels = projects}, {.Name = "src-b", .Labels = projects}};
  // The matcher rejects a listing that leaves out stopped containers. The first result is the
  // component's own containers; the second, empty one answers the later look for bootstrap
  // containers.
  EXPECT_CALL(*mock_, ContainerList(_, ::testing::Field(&engine::ContainerListOptions::All, true)))
      .WillOnce(Return(std::vector<engine::Container>{
          ContainerOf("1", "web", {VolumeAt("src-a", "/projects"), VolumeAt("d", "/data")}),
          ContainerOf("2", "web", {VolumeAt("src-a", "/projects")})}))
      .WillOnce(Return(std::vector<engine::Container>{}));
  EXPECT_CALL(*mock_, VolumeList(_, _)).WillOnce(Return(volumes));
  ::testing::InSequence order;
  // The sequence covers only expectations made after it, so the removals are ordered among
  // themselves but not against the listings above.
  EXPECT_CALL(*mock_, ContainerRemove(_, "1", _)).WillOnce(Return(Status{}));
  EXPECT_CALL(*mock_, ContainerRemove(_, "2", _)).WillOnce(Return(Status{}));
  // Containers 1 and 2 both mount src-a, yet a second removal would exceed WillOnce and fail. The
  // data volume "d" has no expectation, so it must stay.
  EXPECT_CALL(*mock_, VolumeRemove(_, "src-a", true)).WillOnce(Return(Status{}));
  ASSERT_TRUE(adapter_->Delete({{"component", "web"}}));
}

}  // namespace
}  // namespace zevo::devfile::adapters::docker::component
