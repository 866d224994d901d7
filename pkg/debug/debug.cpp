// The debug-info file of a running forwarding and the forwarding itself.
#include "pkg/debug/debug.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/base/strings.h"
#include "lib/klog/klog.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/labels/component.h"
#include "pkg/log/log.h"
#include "pkg/testingutil/filesystem/filesystem.h"
#include "pkg/util/util.h"

namespace zevo::debug {

namespace fs = testingutil::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

// A decimal int, the whole text; std::nullopt otherwise.
std::optional<int> ParseInt(std::string_view text) {
  int value = 0;
  // from_chars takes a leading minus but no plus or blank, and reports overflow through ec. It
  // stops at the first character that does not fit, so "58x" leaves `end` before the x and the
  // next line refuses it.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Whether a name part can stand in the file name as it is.
bool IsSafeNamePart(std::string_view part) {
  // A slash would move the file to another directory. Single dots are allowed: "a.b" passes,
  // "a..b" does not.
  return part.find('/') == std::string_view::npos && part.find("..") == std::string_view::npos;
}

// What stands at `path` when it is a regular file of this user (the link
// itself is looked at, not what it points to).
bool IsOwnRegularFile(fs::Filesystem& files, const std::string& path) {
  // A failed Lstat also gives false, so callers cannot tell a missing file from a foreign one.
  auto info = files.Lstat(path);
  return info && info->IsRegular() && info->uid == ::getuid();
}

// Whether a TCP listener can be opened on localhost:port now (it is closed
// again at once). SO_REUSEADDR, so that a port left in TIME_WAIT counts as
// free while one with a listener does not.
bool PortIsFree(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Without a socket nothing is known about the port, and it counts as not free.
  if (fd < 0) return false;
  int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The cast keeps only 16 bits, 65536 would become 0, so the caller must check the range first.
  // Port 0 lets the system choose a port and so normally counts as free.
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The result is taken before the close, whose failure is only traced and does not change the
  // answer.
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::listen(fd, 1) == 0;
  if (::close(fd) != 0) {
    klog::Infof(4, "error occurred while closing the listener, cause :{}", std::strerror(errno));
  }
  return free;
}

}  // namespace

// The forwarder keeps the address of `client` and the stream pointers, not copies, so these must
// outlive it.
DefaultPortForwarder NewDefaultPortForwarder(std::string component_name, std::string app_name,
                                             const hvclient::Client& client, stream::Reader* in,
                                             stream::Writer* out, stream::Writer* err) {
  return DefaultPortForwarder(std::move(component_name), std::move(app_name), client, in, out, err);
}

// ---- the record ----

std::string ToJsonText(const ZevoDebugFile& record) {
  // The ordered variant keeps keys in the order they are set; plain nlohmann::json would sort them
  // by name.
  ordered_json doc = ordered_json::object();
  if (!record.Kind.empty()) doc["kind"] = record.Kind;
  if (!record.APIVersion.empty()) doc["apiVersion"] = record.APIVersion;
  doc["DebugProcessId"] = record.DebugProcessId;
  doc["ProjectName"] = record.ProjectName;
  doc["AppName"] = record.AppName;
  doc["ComponentName"] = record.ComponentName;
  doc["RemotePort"] = record.RemotePort;
  doc["LocalPort"] = record.LocalPort;
  // Indent -1 gives a single line. The replace handler turns invalid UTF-8 into the replacement
  // character, where the default handler would throw.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<ZevoDebugFile> ParseDebugFile(std::string_view text) {
  // With exceptions off, bad text yields a discarded value, which the next line turns into an
  // error.
  auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Fail("the debug file is not valid JSON");
  if (!doc.is_object()) return Fail("the debug file does not hold a JSON object");
  ZevoDebugFile record;
  // Pairs a JSON key with the record field it fills, so that one loop checks and stores the fields
  // of a kind.
  struct TextField {
    const char* key;
    std::string* out;
  };
  struct IntField {
    const char* key;
    int* out;
  };
  for (const auto& [key, out] :
       {TextField{"kind", &record.Kind}, TextField{"apiVersion", &record.APIVersion},
        TextField{"ProjectName", &record.ProjectName}, TextField{"AppName", &record.AppName},
        TextField{"ComponentName", &record.ComponentName}}) {
    auto it = doc.find(key);
    // An explicit null is treated like a missing key: the field keeps its default.
    if (it == doc.end() || it->is_null()) continue;
    if (!it->is_string()) return Failf("the debug file's {} is not a text", key);
    *out = it->get<std::string>();
  }
  for (const auto& [key, out] :
       {IntField{"DebugProcessId", &record.DebugProcessId},
        IntField{"RemotePort", &record.RemotePort}, IntField{"LocalPort", &record.LocalPort}}) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) continue;
    // A number written with a fraction or exponent, such as 5858.0, is a float to the parser and
    // is refused.
    if (!it->is_number_integer()) return Failf("the debug file's {} is not an integer", key);
    // Read as 64 bits so that the range check comes before the narrowing: 2147483648 is refused
    // instead of turning into a negative int.
    const auto value = it->get<int64_t>();
    if (value < INT32_MIN || value > INT32_MAX)
      return Failf("the debug file's {} is out of range", key);
    *out = static_cast<int>(value);
  }
  return record;
}

// ---- the file ----

Result<std::string> GetDebugInfoFilePath(const hvclient::Client& client,
                                         const std::string& component_name,
                                         const std::string& application_name) {
  for (const std::string* part : {&client.Namespace, &application_name, &component_name}) {
    if (!IsSafeNamePart(*part)) {
      return Failf("invalid name {} for the debug info file: it must not hold \"/\" or \"..\"",
                   gofmt::Quote(*part));
    }
  }
  // Project "proj", application "shop" and component "web" give proj-shop-web-zevo-debug.json. The
  // application comes first here but last in the parameters; both are strings, so swapped
  // arguments would compile and name another file.
  const std::string name =
      fmt::format("{}-{}-{}-zevo-debug.json", client.Namespace, application_name, component_name);
  return fs::CleanPath(fs::SystemTempDir() + "/" + name);
}

Status createDebugInfoFile(const DefaultPortForwarder& forwarder, const std::string& port_pair,
                           fs::Filesystem& files) {
  // The pair is checked before the file system is touched, so a malformed one leaves an earlier
  // file as it was. "5858" and "1:2:3" both fail the count.
  const auto ports = SplitString(port_pair, ':');
  if (ports.size() != 2) return Fail("port pair should be of the format localPort:RemotePort");
  const auto local = ParseInt(ports[0]);
  if (!local) return Fail("local port should be a int");
  const auto remote = ParseInt(ports[1]);
  if (!remote) return Fail("remote port should be a int");

  ZevoDebugFile record;
  record.Kind = "ZevoDebugInfo";
  record.APIVersion = "v1";
  // The process that writes the file must be the one that forwards: getDebugInfo probes this pid,
  // and removeDebugInfoFile deletes the file only when the pid is its own.
  record.DebugProcessId = static_cast<int>(::getpid());
  record.ProjectName = forwarder.client().Namespace;
  record.AppName = forwarder.appName();
  record.ComponentName = forwarder.componentName();
  record.RemotePort = *remote;
  record.LocalPort = *local;
  const std::string data = ToJsonText(record);

  auto path =
      GetDebugInfoFilePath(forwarder.client(), forwarder.componentName(), forwarder.appName());
  if (!path) return std::unexpected(path.error());
  // The name is predictable and the directory shared: the file is made
  // afresh, never through a link, readable by this user only. A file of an
  // earlier forwarding of ours is replaced; anything else there is refused.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  auto file = files.OpenFile(*path, kFlags, 0600);
  // Only the "already exists" error leads to a replacement, and only for a regular file of this
  // user; other errors fall through to the handling below.
  if (!file && fs::IsExist(file.error()) && IsOwnRegularFile(files, *path)) {
    // A file that vanished in the meantime is no failure, since the name is then free.
    if (auto removed = files.Remove(*path); !removed && !fs::IsNotExist(removed.error())) {
      return std::unexpected(removed.error());
    }
    // One retry with the same flags: if another process takes the name between the removal and
    // this call, O_EXCL makes it fail and not overwrite.
    file = files.OpenFile(*path, kFlags, 0600);
  }
  if (!file) {
    if (fs::IsExist(file.error())) {
      return WrapFail(file.error(),
                      fmt::format("refusing to write the debug info file {}: something other than "
                                  "a regular file of the current user is in its place",
                                  *path));
    }
    return std::unexpected(file.error());
  }
  // The outcome of the write is returned, so the caller learns when the record was not stored.
  return fs::WriteAndClose(**file, data);
}

Status CreateDebugInfoFile(const DefaultPortForwarder& forwarder, const std::string& port_pair) {
  fs::DefaultFs files;
  return createDebugInfoFile(forwarder, port_pair, files);
}

// The checks build on each other: the file yields the record, the record the pid and the port. A
// live pid alone proves little, since pids are reused, so the port must be in use as well.
std::optional<ZevoDebugFile> getDebugInfo(const DefaultPortForwarder& forwarder,
                                          fs::Filesystem& files) {
  auto path =
      GetDebugInfoFilePath(forwarder.client(), forwarder.componentName(), forwarder.appName());
  if (!path) {
    klog::Infof(4, "the debug info file has no valid name: {}", path.error().What());
    return std::nullopt;
  }
  // Only a regular file of ours is read: a link, a pipe or a device planted
  // at the name could make the read block or read something else.
  if (!IsOwnRegularFile(files, *path)) {
    klog::Infof(4, "the debug {} is not present", *path);
    return std::nullopt;
  }
  auto text = files.ReadFile(*path);
  // The file may vanish between the check and the read, which is traced with the same message as a
  // missing one.
  if (!text) {
    klog::Infof(4, "the debug {} is not present", *path);
    return std::nullopt;
  }
  auto record = ParseDebugFile(*text);
  if (!record) {
    klog::Infof(4, "couldn't unmarshal the debug file {}", *path);
    return std::nullopt;
  }
  // A record without DebugProcessId has 0 here and is turned down by the next check.
  const int pid = record->DebugProcessId;
  if (pid <= 0) {
    // 0 and negative numbers name process groups, not a process.
    klog::Infof(4, "error getting the process info for pid {}", pid);
    return std::nullopt;
  }
  // Signal 0 delivers nothing and only tests whether the process could be signalled. A process of
  // another user that now has the pid fails with EPERM and counts as not running.
  if (::kill(pid, 0) != 0) {
    klog::Infof(4, "error sending signal 0 to pid {}, cause: {}", pid, std::strerror(errno));
    return std::nullopt;
  }
  const int port = record->LocalPort;
  // The range test must stand before PortIsFree, which cuts the port to 16 bits. A port nobody
  // listens on means the recorded forwarding is gone, even if the process lives.
  if (port < 0 || port > 65535 || PortIsFree(port)) {
    klog::Infof(4, "the debug port {} is free, thus debug is not running", port);
    return std::nullopt;
  }
  return *record;
}

std::optional<ZevoDebugFile> GetDebugInfo(const DefaultPortForwarder& forwarder) {
  fs::DefaultFs files;
  return getDebugInfo(forwarder, files);
}

// Only an invalid name or a failed removal is an error; a file that is absent, unreadable or not
// ours is left alone and reported as success.
Status removeDebugInfoFile(const DefaultPortForwarder& forwarder, fs::Filesystem& files) {
  auto path =
      GetDebugInfoFilePath(forwarder.client(), forwarder.componentName(), forwarder.appName());
  if (!path) return std::unexpected(path.error());
  if (!IsOwnRegularFile(files, *path)) return {};
  // Another forwarding of the component may have replaced the file since.
  auto text = files.ReadFile(*path);
  if (!text) return {};
  auto record = ParseDebugFile(*text);
  // If process 100 wrote the file and process 200 has since replaced it, 100 finds 200 in it and
  // leaves it, so the newer forwarding stays visible. A file that does not parse is kept too.
  if (!record || record->DebugProcessId != static_cast<int>(::getpid())) return {};
  if (auto removed = files.Remove(*path); !removed && !fs::IsNotExist(removed.error())) {
    return removed;
  }
  return {};
}

Status RemoveDebugInfoFile(const DefaultPortForwarder& forwarder) {
  fs::DefaultFs files;
  return removeDebugInfoFile(forwarder, files);
}

// ---- forwarding ----

Result<hvclient::Pod> DefaultPortForwarder::getPodUsingComponentName() const {
  // Two lookups lead to the pod: the component's labels find the deployment configuration, and its
  // name then selects the pod, as in "deploymentconfig=web".
  const std::string selector = util::ConvertLabelsToSelector(
      component::labels::GetLabels(componentName_, appName_, /*additional=*/false));
  auto dc = client_->GetOneDeploymentConfigFromSelector(selector);
  if (!dc) return WrapFail(dc.error(), "unable to get deployment for component");
  return client_->GetOnePodFromSelector(fmt::format("deploymentconfig={}", dc->Name()));
}

Status DefaultPortForwarder::ForwardPorts(const std::string& port_pair, std::stop_token stop,
                                          const ReadyFunc& ready) const {
  auto pod = getPodUsingComponentName();
  if (!pod) return std::unexpected(pod.error());
  // Checked before the pair is parsed, so with a pending pod and a malformed pair the pod's status
  // is what gets reported.
  if (pod->Phase() != "Running") {
    return Failf("unable to forward port because pod is not running. Current status={}",
                 pod->Phase());
  }
  auto pair = kube::ParsePortPair(port_pair);
  if (!pair) return std::unexpected(pair.error());
  kube::PortForwardOptions options;
  // The listener is bound to the local machine's own name, the same side on which PortIsFree later
  // probes the port.
  options.address = "localhost";
  options.ports = {*pair};
  options.out = out_;
  options.err = err_;
  // An empty callback is not assigned, so on_ready keeps its default.
  if (ready) options.on_ready = ready;
  // Printed before the listener is opened, so the line does not prove that the port is ready;
  // `ready` serves that purpose.
  log::Info("Started port forwarding at ports -", port_pair);
  // Blocks for as long as the forwarding runs, so the debug-info file has to be written before
  // this call or from the `ready` callback.
  return client_->KubeClient.PortForward(client_->BuildPortForwardReq(pod->Name()), options, stop);
}

}  // namespace zevo::debug
