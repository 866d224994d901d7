// A client of the Docker Engine API over its Unix socket, pinned to one API
// version. Each method is one engine call; results are the API's objects.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/docker/types.h"
#include "lib/stream/stream.h"

namespace zevo::docker {

inline constexpr const char* kDefaultSocket = "/var/run/docker.sock";
inline constexpr const char* kDefaultAPIVersion = "1.30";

// What a call runs under: a stop request aborts the call in flight (its error
// then says so). The background context is never stopped.
struct Context {
  std::stop_token stop;
  static Context Background() { return {}; }
};

// A stream from the engine that the caller must close (or destroy) when done
// with it; closing early aborts the transfer.
class ReadCloser : public stream::Reader {
 public:
  virtual void Close() = 0;
};

// A connection taken over from HTTP after an attach or exec start: the
// engine's raw stream in, the process's standard input out. Safe to read from
// one thread while another writes. Closed on destruction.
class HijackedConnection {
 public:
  virtual ~HijackedConnection() = default;
  // The engine's stream, buffered; ends when the engine closes it.
  virtual stream::Reader& Reader() = 0;
  // Towards the engine (the process's standard input).
  virtual stream::Writer& Writer() = 0;
  // Ends the standard input; the stream in keeps flowing.
  virtual Status CloseWrite() = 0;
  // Closes both ways; a blocked read returns the end of the stream.
  virtual void Close() = 0;
};

// A wait the engine has registered: Get blocks until the condition is met.
// Destroying it abandons the wait.
class PendingWait {
 public:
  explicit PendingWait(std::unique_ptr<ReadCloser> body) : body_(std::move(body)) {}
  // The outcome, once; an error when the wait failed or the engine reported
  // one.
  Result<ContainerWaitResponse> Get();

 private:
  std::unique_ptr<ReadCloser> body_;
};

struct EngineOptions {
  std::string socket_path = kDefaultSocket;
  std::string api_version = kDefaultAPIVersion;
};

// One engine. Creating it does not contact the engine. Methods may be called
// from several threads at once.
class Engine {
 public:
  explicit Engine(EngineOptions options = {});

  const EngineOptions& options() const { return options_; }

  // GET /_ping: "OK" when the engine answers.
  Result<std::string> Ping(const Context& ctx) const;

  Result<ContainerCreateResponse> ContainerCreate(const Context& ctx, const ContainerConfig& config,
                                                  const HostConfig* host_config,
                                                  const NetworkingConfig* networking_config,
                                                  const std::string& name) const;
  // Starts the exec instance and takes over its connection.
  Result<std::unique_ptr<HijackedConnection>> ContainerExecAttach(
      const Context& ctx, const std::string& exec_id, const ExecStartCheck& options) const;
  // The new exec instance's identifier.
  Result<std::string> ContainerExecCreate(const Context& ctx, const std::string& container,
                                          const ExecConfig& config) const;
  Result<ExecInspect> ContainerExecInspect(const Context& ctx, const std::string& exec_id) const;
  Result<ContainerJSON> ContainerInspect(const Context& ctx, const std::string& container) const;
  Result<std::vector<Container>> ContainerList(const Context& ctx,
                                               const ContainerListOptions& options) const;
  Status ContainerRemove(const Context& ctx, const std::string& container,
                         const ContainerRemoveOptions& options) const;
  Status ContainerStart(const Context& ctx, const std::string& container,
                        const ContainerStartOptions& options) const;
  // Returns once the engine has registered the wait (so a container started
  // afterwards is seen by a "next-exit" wait); the pending wait then gives
  // the outcome. An error here means the wait could not be registered.
  Result<PendingWait> ContainerWait(const Context& ctx, const std::string& container,
                                    WaitCondition condition) const;
  // Sends the tar archive read from `content` (to its end, in bounded
  // memory) to be unpacked at `path` in the container.
  Status CopyToContainer(const Context& ctx, const std::string& container, const std::string& path,
                         stream::Reader& content, const CopyToContainerOptions& options) const;
  // GET /containers/{id}/archive: the tar archive of `path` in the container
  // (running or not, its volumes included), read whole; an error of kind
  // not-found when the path does not exist. For small files only.
  Result<std::string> CopyFromContainer(const Context& ctx, const std::string& container,
                                        const std::string& path) const;
  Result<docker::DistributionInspect> DistributionInspect(const Context& ctx,
                                                          const std::string& image,
                                                          const std::string& encoded_auth) const;
  Result<std::vector<ImageSummary>> ImageList(const Context& ctx,
                                              const ImageListOptions& options) const;
  // Starts pulling; the stream of JSON progress messages ends when the pull
  // has finished. Errors met during the pull are messages in the stream.
  Result<std::unique_ptr<ReadCloser>> ImagePull(const Context& ctx, const std::string& ref,
                                                const ImagePullOptions& options) const;
  Result<Volume> VolumeCreate(const Context& ctx, const VolumeCreateBody& body) const;
  Result<VolumeListResponse> VolumeList(const Context& ctx, const Filters& filters) const;
  Status VolumeRemove(const Context& ctx, const std::string& volume, bool force) const;

 private:
  EngineOptions options_;
};

// Percent-encodes `text` for one path segment or query value: every byte but
// A-Z a-z 0-9 - . _ ~ (and those in `keep`) becomes %XX.
std::string Escape(std::string_view text, std::string_view keep = "");

// Splits an image reference into the name and the tag or digest the engine's
// pull wants: "a/b:1" -> {"a/b", "1"}, "a@sha256:..." -> {"a", "sha256:..."},
// "a" -> {"a", "latest"}. Fails on an empty reference or one with blanks or
// control characters.
Result<std::pair<std::string, std::string>> SplitReference(std::string_view ref);

}  // namespace zevo::docker
