// The `debug` command group: `port-forward` forwards a local port to the
// debug port of a classic component's pod until a signal stops it, and
// `info` tells whether such a forwarding is running and on which port.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lib/cli/command.h"
#include "pkg/debug/debug.h"
#include "pkg/zevo/genericclioptions/context.h"
#include "pkg/zevo/genericclioptions/runnable.h"

namespace zevo::cli::debug {

inline constexpr std::string_view RecommendedCommandName = "debug";

NewCommandFunc NewCmdDebug, NewCmdPortForward, NewCmdInfo;

class PortForwardOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  std::string PortPair;
  int localPort = 5858;
  std::string contextDir;
  std::optional<::zevo::debug::DefaultPortForwarder> PortForwarder;
  std::unique_ptr<genericclioptions::Context> Context;
};

class InfoOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Run() override;

  std::optional<::zevo::debug::DefaultPortForwarder> PortForwarder;
  std::unique_ptr<genericclioptions::Context> Context;
  std::string contextDir;
};

}  // namespace zevo::cli::debug
