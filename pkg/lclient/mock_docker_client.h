// A gmock stand-in for the engine behind lclient::Client, for tests of the
// logic above the client: `auto mock = std::make_shared<MockDockerClient>();
// auto client = lclient::NewWith(mock);`. Calls nobody expected fail the test.
#pragma once

#include <gmock/gmock.h>

#include "pkg/lclient/lclient.h"

namespace zevo::lclient {

// Mirrors the DockerClient interface one method at a time. The override on each entry makes the
// compiler reject a signature that no longer matches the interface, so a change there has to be
// repeated here. Parameter lists stand in parentheses because the macro would otherwise split them
// at their commas.
class MockDockerClient : public DockerClient {
 public:
  // The host and networking configurations are pointers, so a matcher that looks inside them
  // should use Pointee, which does not match null.
  MOCK_METHOD(Result<docker::ContainerCreateResponse>, ContainerCreate,
              (const docker::Context&, const docker::ContainerConfig&, const docker::HostConfig*,
               const docker::NetworkingConfig*, const std::string&),
              (override));
  // The result owns a move-only connection, so one prepared value can serve only one call. For
  // repeated calls, use an action that builds a new connection each time.
  MOCK_METHOD(Result<std::unique_ptr<docker::HijackedConnection>>, ContainerExecAttach,
              (const docker::Context&, const std::string&, const docker::ExecStartCheck&),
              (override));
  MOCK_METHOD(Result<std::string>, ContainerExecCreate,
              (const docker::Context&, const std::string&, const docker::ExecConfig&), (override));
  // The client inspects again while an exec is reported as running, so an expectation may need
  // several answers in sequence, ending with a finished state.
  MOCK_METHOD(Result<docker::ExecInspect>, ContainerExecInspect,
              (const docker::Context&, const std::string&), (override));
  MOCK_METHOD(Result<docker::ContainerJSON>, ContainerInspect,
              (const docker::Context&, const std::string&), (override));
  MOCK_METHOD(Result<std::vector<docker::Container>>, ContainerList,
              (const docker::Context&, const docker::ContainerListOptions&), (override));
  MOCK_METHOD(Status, ContainerRemove,
              (const docker::Context&, const std::string&, const docker::ContainerRemoveOptions&),
              (override));
  MOCK_METHOD(Status, ContainerStart,
              (const docker::Context&, const std::string&, const docker::ContainerStartOptions&),
              (override));
  MOCK_METHOD(Result<docker::PendingWait>, ContainerWait,
              (const docker::Context&, const std::string&, docker::WaitCondition), (override));
  // The content arrives as a reader, not as bytes; an action that wants to check it must read it
  // during the call.
  MOCK_METHOD(Status, CopyToContainer,
              (const docker::Context&, const std::string&, const std::string&, stream::Reader&,
               const docker::CopyToContainerOptions&),
              (override));
  MOCK_METHOD(Result<std::string>, CopyFromContainer,
              (const docker::Context&, const std::string&, const std::string&), (override));
  MOCK_METHOD(Result<docker::DistributionInspect>, DistributionInspect,
              (const docker::Context&, const std::string&, const std::string&), (override));
  MOCK_METHOD(Result<std::vector<docker::ImageSummary>>, ImageList,
              (const docker::Context&, const docker::ImageListOptions&), (override));
  // Move-only like the exec connection. A successful return does not yet mean a successful pull,
  // because the client also looks for error messages in the stream.
  MOCK_METHOD(Result<std::unique_ptr<docker::ReadCloser>>, ImagePull,
              (const docker::Context&, const std::string&, const docker::ImagePullOptions&),
              (override));
  MOCK_METHOD(Result<docker::Volume>, VolumeCreate,
              (const docker::Context&, const docker::VolumeCreateBody&), (override));
  MOCK_METHOD(Result<docker::VolumeListResponse>, VolumeList,
              (const docker::Context&, const docker::Filters&), (override));
  MOCK_METHOD(Status, VolumeRemove, (const docker::Context&, const std::string&, bool), (override));
};

}  // namespace zevo::lclient
