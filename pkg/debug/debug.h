// Debugging a classic component from the developer's machine: a local TCP
// port forwarded to the debug port of the component's pod, and the small
// debug-info file through which `debug info`, run in another process, learns
// that a forwarding is running and on which local port.
//
//   debug::DefaultPortForwarder forwarder = debug::NewDefaultPortForwarder(
//       "web", "shop", client, nullptr, &discard, &discard);
//   debug::CreateDebugInfoFile(forwarder, "5858:5858");
//   forwarder.ForwardPorts("5858:5858", stop_token, nullptr);   // until stopped
//   debug::RemoveDebugInfoFile(forwarder);
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/kube/client.h"
#include "lib/stream/stream.h"
#include "pkg/hvclient/component_objects.h"

namespace zevo::hvclient {
class Client;
}
namespace zevo::testingutil::filesystem {
class Filesystem;
}

namespace zevo::debug {

// Called once the local listener is up, with the ports actually bound.
using ReadyFunc = std::function<void(const std::vector<kube::PortPair>& bound)>;

// The forwarder of one component of one application; the client's Namespace
// is the project of the forwarding.
class DefaultPortForwarder {
 public:
  DefaultPortForwarder(std::string component_name, std::string app_name,
                       const hvclient::Client& client, stream::Reader* in, stream::Writer* out,
                       stream::Writer* err)
      : client_(&client),
        in_(in),
        out_(out),
        err_(err),
        componentName_(std::move(component_name)),
        appName_(std::move(app_name)) {}

  // Forwards the local port of `port_pair` ("local:remote") to the pod's port
  // until `stop` is requested or the connection to the pod fails. Prints
  // "Started port forwarding at ports - <pair>" first (not in JSON mode).
  // Fails when the pod is not running ("unable to forward port because pod
  // is not running. Current status=%v"), cannot be found, or the pair or the
  // local port cannot be used.
  Status ForwardPorts(const std::string& port_pair, std::stop_token stop,
                      const ReadyFunc& ready) const;
  // The one pod of the component's one deployment configuration.
  Result<hvclient::Pod> getPodUsingComponentName() const;

  const hvclient::Client& client() const { return *client_; }
  const std::string& componentName() const { return componentName_; }
  const std::string& appName() const { return appName_; }

 private:
  const hvclient::Client* client_;
  stream::Reader* in_;
  stream::Writer* out_;
  stream::Writer* err_;
  std::string componentName_;
  std::string appName_;
};

DefaultPortForwarder NewDefaultPortForwarder(std::string component_name, std::string app_name,
                                             const hvclient::Client& client, stream::Reader* in,
                                             stream::Writer* out, stream::Writer* err);

// The record of a running forwarding, written as one compact JSON object with
// these keys in this order ("kind" and "apiVersion" left out when empty).
struct ZevoDebugFile {
  std::string Kind{};
  std::string APIVersion{};
  int DebugProcessId = 0;
  std::string ProjectName{};
  std::string AppName{};
  std::string ComponentName{};
  int RemotePort = 0;
  int LocalPort = 0;
  bool operator==(const ZevoDebugFile&) const = default;
};

std::string ToJsonText(const ZevoDebugFile& record);
// Unknown keys are ignored and missing ones left zero; a value of the wrong
// type, or text that is no JSON object, is an error.
Result<ZevoDebugFile> ParseDebugFile(std::string_view text);

// $TMPDIR (or "/tmp") joined with "<namespace>-<app>-<component>-zevo-debug.json",
// cleaned. A name part holding "/" or ".." is refused, so that the file
// cannot land outside the temporary directory.
Result<std::string> GetDebugInfoFilePath(const hvclient::Client& client,
                                         const std::string& component_name,
                                         const std::string& application_name);

// Writes the record of a forwarding on `port_pair` to the debug-info file,
// mode 0600. The file is created afresh (never through a link): a regular
// file of this user left at the name is replaced, anything else there is
// refused. Errors: "port pair should be of the format localPort:RemotePort",
// "local port should be a int", "remote port should be a int", the path's
// error, the file system's.
Status createDebugInfoFile(const DefaultPortForwarder& forwarder, const std::string& port_pair,
                           testingutil::filesystem::Filesystem& fs);
Status CreateDebugInfoFile(const DefaultPortForwarder& forwarder, const std::string& port_pair);

// The record of the component's forwarding when one is running: the file is a
// regular file of this user holding a record whose process lives and whose
// local port is taken. std::nullopt otherwise (each reason traced at level
// 4); never an error, and the file is never removed here.
std::optional<ZevoDebugFile> getDebugInfo(const DefaultPortForwarder& forwarder,
                                          testingutil::filesystem::Filesystem& fs);
std::optional<ZevoDebugFile> GetDebugInfo(const DefaultPortForwarder& forwarder);

// Removes the debug-info file when it is a regular file of this user written
// by this process; nothing else is ever removed, and nothing recursively. A
// missing file is no error.
Status removeDebugInfoFile(const DefaultPortForwarder& forwarder,
                           testingutil::filesystem::Filesystem& fs);
Status RemoveDebugInfoFile(const DefaultPortForwarder& forwarder);

}  // namespace zevo::debug
