#include "pkg/zevo/cli/debug/debug.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "lib/fsutil/files.h"
#include "lib/interrupt/interrupt.h"
#include "pkg/config/local_config.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/log/log.h"
#include "pkg/util/util.h"
#include "pkg/zevo/util/cmdutil.h"

namespace zevo::cli::debug {
namespace {

namespace domain = ::zevo::debug;
using genericclioptions::OrExit;
using genericclioptions::TryNewContext;

constexpr int kDefaultPort = 5858;

class DiscardWriter : public stream::Writer {
 public:
  Status Write(std::string_view) override { return {}; }
};
class EmptyReader : public stream::Reader {
 public:
  Result<std::size_t> Read(std::span<char>) override { return std::size_t{0}; }
};
DiscardWriter g_discard;
EmptyReader g_empty;

domain::DefaultPortForwarder MakeForwarder(const genericclioptions::Context& context) {
  std::string component, app;
  if (context.LocalConfigInfo) {
    component = context.LocalConfigInfo->GetName();
    app = context.LocalConfigInfo->GetApplication();
  }
  return domain::NewDefaultPortForwarder(component, app, *context.Client, &g_empty, &g_discard,
                                         &g_discard);
}

// Opens and closes a listener on localhost:`port`: whether the port is free.
Status ProbeLocalPort(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failf("listen tcp: {}", fsutil::ErrnoText(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
    int err = errno;
    ::close(fd);
    return Failf("listen tcp 127.0.0.1:{}: bind: {}", port, fsutil::ErrnoText(err));
  }
  if (::close(fd) != 0) return Failf("close tcp 127.0.0.1:{}: {}", port, fsutil::ErrnoText(errno));
  return {};
}

}  // namespace

// ---- port-forward ----

Status PortForwardOptions::Complete(const std::string&, Command& cmd, const Args&) {
  Context = OrExit(TryNewContext(cmd, {}));
  int remote = kDefaultPort;
  if (Context->LocalConfigInfo) remote = static_cast<int>(Context->LocalConfigInfo->GetDebugPort());
  if (auto probe = ProbeLocalPort(localPort); !probe) {
    if (cmd.Flags().Changed("local-port")) return probe;
    log::Errorf("the local debug port {} is not free, cause: {}", localPort, probe.error().What());
    auto free_port = util::HttpGetFreePort();
    if (!free_port) return std::unexpected(free_port.error());
    localPort = *free_port;
    log::Infof("The local port {} is auto selected", localPort);
  }
  PortPair = fmt::format("{}:{}", localPort, remote);
  PortForwarder = MakeForwarder(*Context);
  return {};
}

Status PortForwardOptions::Validate() {
  if (PortPair.empty()) return Fail("ports cannot be empty");
  return {};
}

Status PortForwardOptions::Run() {
  // The signals that end a forwarding become a stop request, answered by
  // closing the listener and removing the record below.
  interrupt::InterruptScope signals({SIGHUP, SIGINT, SIGTERM, SIGQUIT});
  // Whatever way Run ends, the record of this forwarding goes with it.
  struct RemoveRecord {
    const domain::DefaultPortForwarder& forwarder;
    ~RemoveRecord() { (void)domain::RemoveDebugInfoFile(forwarder); }
  } remove_record{*PortForwarder};
  if (auto st = domain::CreateDebugInfoFile(*PortForwarder, PortPair); !st) return st;
  return PortForwarder->ForwardPorts(PortPair, signals.Token(), nullptr);
}

std::unique_ptr<Command> NewCmdPortForward(const std::string& name, const std::string&) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<PortForwardOptions>(name);
  cmd->short_help = "Forward one or more local ports to a pod";
  cmd->long_help =
      "Forward a local port to a remote port on the pod where the application is listening for "
      "a debugger.\n\nBy default the local port and the remote port will be same. To change the "
      "local port you can use --local-port argument and to change the remote port use\n\"zevo "
      "config set DebugPort <port>\"";
  cmd->example = Examples(
      "# Listen on default port and forwarding to the default port in the pod\nzevo debug "
      "port-forward\n\n# Listen on the 5000 port locally, forwarding to default port in the "
      "pod\nzevo debug port-forward --local-port 5000");
  cmd->args = ArbitraryArgs();
  genericclioptions::AddContextFlag(*cmd, &o->contextDir);
  cmd->Flags().IntVarP(&o->localPort, "local-port", "l", kDefaultPort, "Set the local port");
  return cmd;
}

// ---- info ----

Status InfoOptions::Complete(const std::string&, Command& cmd, const Args&) {
  Context = OrExit(TryNewContext(cmd, {}));
  auto config = config::LocalConfigInfo::NewLocalConfigInfo(contextDir);
  if (!config) return std::unexpected(config.error());
  Context->LocalConfigInfo = std::move(*config);
  PortForwarder = MakeForwarder(*Context);
  return {};
}

Status InfoOptions::Run() {
  if (auto running = domain::GetDebugInfo(*PortForwarder)) {
    log::Infof("Debug is running for the component on the local port : {}\n", running->LocalPort);
  } else {
    log::Infof("Debug is not running for the component {}\n",
               Context->LocalConfigInfo ? Context->LocalConfigInfo->GetName() : "");
  }
  return {};
}

std::unique_ptr<Command> NewCmdInfo(const std::string& name, const std::string&) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<InfoOptions>(name);
  cmd->short_help = "Displays debug info of a component";
  cmd->long_help = "Gets information regarding any debug session of the component.";
  cmd->example =
      Examples("# Get information regarding any debug session of the component\nzevo debug info");
  cmd->args = ArbitraryArgs();
  genericclioptions::AddContextFlag(*cmd, &o->contextDir);
  return cmd;
}

// ---- group ----

std::unique_ptr<Command> NewCmdDebug(const std::string& name, const std::string& full_name) {
  auto cmd = std::make_unique<Command>(name);
  cmd->short_help = "Debug commands";
  cmd->long_help =
      "Warning - Debug is currently in tech preview and hence is subject to change in "
      "future.\n\nDebug allows you to remotely debug your application";
  cmd->aliases = {"d"};
  cmd->annotations["command"] = "main";
  cmd->args = ArbitraryArgs();
  cmd->SetUsageTemplate(cmdutil::CmdUsageTemplate);
  cmd->AddCommand(
      NewCmdPortForward("port-forward", cmdutil::GetFullName(full_name, "port-forward")));
  cmd->AddCommand(NewCmdInfo("info", cmdutil::GetFullName(full_name, "info")));
  return cmd;
}

}  // namespace zevo::cli::debug
