// `zevo version`: the client's version and, when the cluster answers, the
// server's address and versions; and the update check's body.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/cli/command.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/zevo/genericclioptions/runnable.h"

namespace zevo::cli::version {

inline constexpr std::string_view RecommendedCommandName = "version";

class VersionOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Run() override;

  bool clientFlag = false;                         // --client
  std::optional<hvclient::ServerInfo> serverInfo;  // absent when not obtained
};

NewCommandFunc NewCmdVersion;

// The update check: hands the notice to `send` only when a newer release than
// this program exists; failures go to the level-4 log only.
void GetLatestReleaseInfo(const std::function<void(std::string)>& send);

}  // namespace zevo::cli::version
