#include "pkg/lclient/lclient.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/base/strings.h"
#include "lib/docker/stdcopy.h"
#include "lib/klog/klog.h"

namespace zevo::lclient {
namespace {

// Watches the engine's pull progress for the error message that ends a
// failed pull; the messages are JSON documents one per line.
class PullProgress {
 public:
  void Feed(std::string_view chunk) {
    while (!chunk.empty()) {
      auto nl = chunk.find('\n');
      std::string_view piece = chunk.substr(0, nl);
      if (line_.size() + piece.size() <= kMaxLine) {
        line_.append(piece);
      } else {
        overlong_ = true;  // a message this long is not one we read
      }
      if (nl == std::string_view::npos) break;
      EndLine();
      chunk.remove_prefix(nl + 1);
    }
  }
  void Finish() { EndLine(); }
  const std::optional<std::string>& error() const { return error_; }

 private:
  static constexpr std::size_t kMaxLine = 1 << 20;

  void EndLine() {
    if (!overlong_ && !line_.empty() && !error_) {
      auto j = nlohmann::json::parse(line_, nullptr, false);
      if (j.is_object()) {
        if (auto it = j.find("error"); it != j.end() && it->is_string() && !it->empty()) {
          error_ = it->get<std::string>();
        } else if (auto detail = j.find("errorDetail"); detail != j.end() && detail->is_object()) {
          if (auto m = detail->find("message"); m != detail->end() && m->is_string()) {
            error_ = m->get<std::string>();
          }
        }
      }
    }
    line_.clear();
    overlong_ = false;
  }

  std::string line_;
  bool overlong_ = false;
  std::optional<std::string> error_;
};

}  // namespace

// ---- the engine behind the seam ----

Result<docker::ContainerCreateResponse> EngineDockerClient::ContainerCreate(
    const docker::Context& ctx, const docker::ContainerConfig& config,
    const docker::HostConfig* host_config, const docker::NetworkingConfig* networking_config,
    const std::string& name) {
  return engine_.ContainerCreate(ctx, config, host_config, networking_config, name);
}
Result<std::unique_ptr<docker::HijackedConnection>> EngineDockerClient::ContainerExecAttach(
    const docker::Context& ctx, const std::string& exec_id, const docker::ExecStartCheck& options) {
  return engine_.ContainerExecAttach(ctx, exec_id, options);
}
Result<std::string> EngineDockerClient::ContainerExecCreate(const docker::Context& ctx,
                                                            const std::string& container,
                                                            const docker::ExecConfig& config) {
  return engine_.ContainerExecCreate(ctx, container, config);
}
Result<docker::ExecInspect> EngineDockerClient::ContainerExecInspect(const docker::Context& ctx,
                                                                     const std::string& exec_id) {
  return engine_.ContainerExecInspect(ctx, exec_id);
}
Result<docker::ContainerJSON> EngineDockerClient::ContainerInspect(const docker::Context& ctx,
                                                                   const std::string& container) {
  return engine_.ContainerInspect(ctx, container);
}
Result<std::vector<docker::Container>> EngineDockerClient::ContainerList(
    const docker::Context& ctx, const docker::ContainerListOptions& options) {
  return engine_.ContainerList(ctx, options);
}
Status EngineDockerClient::ContainerRemove(const docker::Context& ctx, const std::string& container,
                                           const docker::ContainerRemoveOptions& options) {
  return engine_.ContainerRemove(ctx, container, options);
}
Status EngineDockerClient::ContainerStart(const docker::Context& ctx, const std::string& container,
                                          const docker::ContainerStartOptions& options) {
  return engine_.ContainerStart(ctx, container, options);
}
Result<docker::PendingWait> EngineDockerClient::ContainerWait(const docker::Context& ctx,
                                                              const std::string& container,
                                                              docker::WaitCondition condition) {
  return engine_.ContainerWait(ctx, container, condition);
}
Status EngineDockerClient::CopyToContainer(const docker::Context& ctx, const std::string& container,
                                           const std::string& path, stream::Reader& content,
                                           const docker::CopyToContainerOptions& options) {
  return engine_.CopyToContainer(ctx, container, path, content, options);
}

Result<std::string> EngineDockerClient::CopyFromContainer(const docker::Context& ctx,
                                                          const std::string& container,
                                                          const std::string& path) {
  return engine_.CopyFromContainer(ctx, container, path);
}
Result<docker::DistributionInspect> EngineDockerClient::DistributionInspect(
    const docker::Context& ctx, const std::string& image, const std::string& encoded_auth) {
  return engine_.DistributionInspect(ctx, image, encoded_auth);
}
Result<std::vector<docker::ImageSummary>> EngineDockerClient::ImageList(
    const docker::Context& ctx, const docker::ImageListOptions& options) {
  return engine_.ImageList(ctx, options);
}
Result<std::unique_ptr<docker::ReadCloser>> EngineDockerClient::ImagePull(
    const docker::Context& ctx, const std::string& ref, const docker::ImagePullOptions& options) {
  return engine_.ImagePull(ctx, ref, options);
}
Result<docker::Volume> EngineDockerClient::VolumeCreate(const docker::Context& ctx,
                                                        const docker::VolumeCreateBody& body) {
  return engine_.VolumeCreate(ctx, body);
}
Result<docker::VolumeListResponse> EngineDockerClient::VolumeList(const docker::Context& ctx,
                                                                  const docker::Filters& filters) {
  return engine_.VolumeList(ctx, filters);
}
Status EngineDockerClient::VolumeRemove(const docker::Context& ctx, const std::string& volume,
                                        bool force) {
  return engine_.VolumeRemove(ctx, volume, force);
}

// ---- the client ----

Result<Client> New() {
  // The engine is named here and nowhere else: no address, TLS or version
  // setting is taken from the environment.
  docker::EngineOptions options;
  options.socket_path = docker::kDefaultSocket;
  options.api_version = docker::kDefaultAPIVersion;
  std::shared_ptr<DockerClient> engine;
  try {
    engine = std::make_shared<EngineDockerClient>(options);
  } catch (const std::exception& e) {
    return WrapFail(Error(e.what()),
                    "\nPlease ensure that Docker is currently running on your machine.\n");
  }
  return NewWith(std::move(engine));
}

Client NewWith(std::shared_ptr<DockerClient> docker_client) {
  lclient::Client client;
  client.Context = docker::Context::Background();
  client.Client = std::move(docker_client);
  return client;
}

Result<std::vector<docker::Container>> Client::GetContainerList() const {
  auto containers = Client->ContainerList(Context, docker::ContainerListOptions{});
  if (!containers) return WrapFail(containers.error(), "Unable to retrieve Docker containers");
  return containers;
}

Result<std::vector<docker::Container>> Client::GetAllContainers(
    const docker::Filters& filters) const {
  docker::ContainerListOptions options;
  options.All = true;
  options.Filters = filters;
  auto containers = Client->ContainerList(Context, options);
  if (!containers) return WrapFail(containers.error(), "Unable to retrieve Docker containers");
  return containers;
}

std::vector<docker::Container> Client::GetContainersByComponent(
    const std::string& component_name, const std::vector<docker::Container>& containers) const {
  std::vector<docker::Container> matching;
  for (const auto& container : containers) {
    if (container.Label("component") == component_name) matching.push_back(container);
  }
  return matching;
}

Result<std::vector<docker::Container>> Client::GetContainersByComponentAndAlias(
    const std::string& component_name, const std::string& alias) const {
  auto containers = GetContainerList();
  if (!containers) return containers;
  std::vector<docker::Container> matching;
  for (const auto& container : *containers) {
    if (container.Label("component") == component_name && container.Label("alias") == alias) {
      matching.push_back(container);
    }
  }
  return matching;
}

Status Client::StartContainer(const docker::ContainerConfig* config,
                              const docker::HostConfig* host_config,
                              const docker::NetworkingConfig* networking_config) const {
  docker::ContainerConfig empty;
  auto created = Client->ContainerCreate(Context, config != nullptr ? *config : empty, host_config,
                                         networking_config, "");
  if (!created) return std::unexpected(created.error());
  return Client->ContainerStart(Context, created->ID, docker::ContainerStartOptions{});
}

Result<std::int64_t> Client::RunContainerToExit(const docker::ContainerConfig& config,
                                                const docker::HostConfig* host_config,
                                                std::chrono::milliseconds timeout,
                                                std::string* id) const {
  auto created = Client->ContainerCreate(Context, config, host_config, nullptr, "");
  if (!created) return std::unexpected(created.error());
  if (id != nullptr) *id = created->ID;
  // The wait is registered before the start, so that a container that ends
  // at once is still seen; it is given up when the time is over.
  std::stop_source give_up;
  docker::Context waiting{give_up.get_token()};
  auto wait = Client->ContainerWait(waiting, created->ID, docker::WaitCondition::NextExit);
  if (!wait) return std::unexpected(wait.error());
  if (auto started = Client->ContainerStart(Context, created->ID, docker::ContainerStartOptions{});
      !started) {
    return std::unexpected(started.error());
  }
  std::mutex mutex;
  std::condition_variable_any ended;
  std::jthread timer([&](std::stop_token done) {
    std::unique_lock lock(mutex);
    if (!ended.wait_for(lock, done, timeout, [] { return false; }) && !done.stop_requested()) {
      give_up.request_stop();
    }
  });
  auto outcome = wait->Get();
  timer.request_stop();
  timer.join();
  if (give_up.stop_requested()) {
    return Failf("container {} did not exit within {}s", created->ID,
                 std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
  }
  if (!outcome) return std::unexpected(outcome.error());
  return outcome->StatusCode;
}

Result<std::string> Client::CreateContainer(const docker::ContainerConfig& config,
                                            const docker::HostConfig* host_config) const {
  auto created = Client->ContainerCreate(Context, config, host_config, nullptr, "");
  if (!created) return std::unexpected(created.error());
  return created->ID;
}

Result<bool> Client::ContainerPathExists(const std::string& container_id,
                                         const std::string& path) const {
  auto archive = Client->CopyFromContainer(Context, container_id, path);
  if (archive) return true;
  if (archive.error().IsNotFound()) return false;
  return WrapFail(archive.error(),
                  fmt::format("unable to look for {} in container {}", path, container_id));
}

Status Client::RemoveContainer(const std::string& container_id) const {
  docker::ContainerRemoveOptions options;
  options.Force = true;
  if (auto removed = Client->ContainerRemove(Context, container_id, options); !removed) {
    return WrapFail(removed.error(), fmt::format("unable to remove container {}", container_id));
  }
  return {};
}

Status Client::RemoveVolume(const std::string& volume_id) const {
  if (TrimSpace(volume_id).empty()) {
    return Fail("A valid volume ID must be specified " + gofmt::Quote(volume_id));
  }
  if (auto removed = Client->VolumeRemove(Context, volume_id, true); !removed) {
    return WrapFail(removed.error(), fmt::format("unable to remove volume {}", volume_id));
  }
  return {};
}

Result<ContainerSettings> Client::GetContainerConfigHostConfigAndMounts(
    const std::string& container_id) const {
  auto inspected = Client->ContainerInspect(Context, container_id);
  if (!inspected) {
    return WrapFail(inspected.error(), fmt::format("unable to inspect container {}", container_id));
  }
  return ContainerSettings{std::move(inspected->Config), std::move(inspected->HostConfig),
                           std::move(inspected->Mounts)};
}

Status Client::ExecCMDInContainer(const devfile::adapters::common::ComponentInfo& info,
                                  const std::vector<std::string>& command, stream::Writer* out,
                                  stream::Writer* err, stream::Reader* in, bool tty) {
  docker::ExecConfig config;
  config.Cmd = command;
  config.AttachStdin = in != nullptr;
  config.AttachStdout = out != nullptr;
  config.AttachStderr = err != nullptr;
  config.Tty = tty;
  auto exec_id = Client->ContainerExecCreate(Context, info.ContainerName, config);
  if (!exec_id) return std::unexpected(exec_id.error());

  docker::ExecStartCheck start;  // not detached, no terminal: a multiplexed stream
  auto attached = Client->ContainerExecAttach(Context, *exec_id, start);
  if (!attached) return std::unexpected(attached.error());
  std::unique_ptr<docker::HijackedConnection> conn = std::move(*attached);

  // The command's standard input, fed until `in` ends; a failed write means
  // the command stopped reading, which is not an error of ours.
  std::optional<Error> input_error;
  std::jthread feeder;
  if (in != nullptr) {
    feeder = std::jthread([&conn, in, &input_error] {
      std::vector<char> buffer(32 * 1024);
      for (;;) {
        auto n = in->Read(buffer);
        if (!n) {
          input_error = n.error();
          break;
        }
        if (*n == 0) break;
        if (!conn->Writer().Write(std::string_view(buffer.data(), *n))) break;
      }
      (void)conn->CloseWrite();
    });
  }

  // One task separates the engine's two output streams; its single report
  // is awaited here.
  std::promise<Status> report;
  auto reported = report.get_future();
  std::jthread output(
      [&conn, out, err, &report] { report.set_value(docker::StdCopy(out, err, conn->Reader())); });
  Status copied = reported.get();
  output.join();
  conn->Close();
  if (feeder.joinable()) feeder.join();
  if (!copied) return copied;
  if (input_error) return std::unexpected(*input_error);

  // The stream ends when the command has exited; its exit code is set by
  // then, but allow the engine a bounded moment to record it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto inspected = Client->ContainerExecInspect(Context, *exec_id);
    if (!inspected) return std::unexpected(inspected.error());
    if (!inspected->Running && inspected->ExitCode) {
      if (*inspected->ExitCode != 0) {
        return Failf("command terminated with exit code {}", *inspected->ExitCode);
      }
      return {};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Failf("the exit code of the command in container {} is not known", info.ContainerName);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Status Client::ExtractProjectToComponent(const devfile::adapters::common::ComponentInfo& info,
                                         const std::string& target_path, stream::Reader& tar) {
  return Client->CopyToContainer(Context, info.ContainerName, target_path, tar,
                                 docker::CopyToContainerOptions{});
}

docker::ContainerConfig Client::GenerateContainerConfig(
    const std::string& image, const std::vector<std::string>& entrypoint,
    const std::vector<std::string>& cmd, const std::vector<std::string>& env,
    const std::map<std::string, std::string>& labels, const docker::PortSet& ports) const {
  docker::ContainerConfig config;
  config.User = "root";
  config.Image = image;
  config.Entrypoint = entrypoint;
  config.Cmd = cmd;
  config.Env = env;
  config.Labels = labels;
  config.ExposedPorts = ports;
  return config;
}

docker::HostConfig Client::GenerateHostConfig(bool privileged, bool publish_ports,
                                              const docker::PortMap& port_bindings) const {
  docker::HostConfig host;
  host.Privileged = privileged;
  host.PublishAllPorts = publish_ports;
  host.PortBindings = port_bindings;
  return host;
}

Status Client::PullImage(const std::string& image) const {
  auto pulled = Client->ImagePull(Context, image, docker::ImagePullOptions{});
  if (!pulled) return WrapFail(pulled.error(), "Unable to pull image");
  std::unique_ptr<docker::ReadCloser> progress = std::move(*pulled);  // closed on every way out

  const bool show = klog::V(4);
  stream::FdWriter stdout_writer(1);
  PullProgress watch;
  std::vector<char> buffer(32 * 1024);
  for (;;) {
    auto n = progress->Read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    std::string_view chunk(buffer.data(), *n);
    if (show) {
      if (auto written = stdout_writer.Write(chunk); !written) return written;
    }
    watch.Feed(chunk);
  }
  progress->Close();
  watch.Finish();
  // The engine reports a failure met during the pull as the last message
  // of a stream that otherwise ends normally.
  if (watch.error()) return WrapFail(Error(*watch.error()), "Unable to pull image");
  return {};
}

Result<docker::Volume> Client::CreateVolume(
    const std::string& name, const std::map<std::string, std::string>& labels) const {
  docker::VolumeCreateBody body;
  body.Name = name;
  body.Labels = labels;
  auto volume = Client->VolumeCreate(Context, body);
  if (!volume) return WrapFail(volume.error(), "error creating docker volume");
  return volume;
}

Result<std::vector<docker::Volume>> Client::GetVolumesByLabel(
    const std::map<std::string, std::string>& labels) const {
  auto listed = Client->VolumeList(Context, docker::Filters{});
  if (!listed) return WrapFail(listed.error(), "unable to get list of docker volumes");
  std::vector<docker::Volume> matching;
  for (auto& volume : listed->Volumes) {
    if (volume.Labels == labels) matching.push_back(std::move(volume));
  }
  return matching;
}

}  // namespace zevo::lclient
