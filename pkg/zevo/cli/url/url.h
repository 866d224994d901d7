// The `url` group: a component's URLs. `create` and `delete` edit the
// component's settings file (the local configuration on the classic road, the
// environment file on the devfile road) and, with --now, push at once; `list`
// and `describe` show the URLs with their state on the cluster (routes, or
// ingresses in experimental mode; on the Docker push target the environment
// file's port bindings, since there is no cluster).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "pkg/config/local_config.h"
#include "pkg/envinfo/envinfo.h"
#include "pkg/zevo/cli/component/common_push.h"
#include "pkg/zevo/cli/component/push.h"
#include "pkg/zevo/genericclioptions/context.h"
#include "pkg/zevo/genericclioptions/runnable.h"

namespace zevo::cli::url {

inline constexpr std::string_view RecommendedCommandName = "url";

// Each constructor takes the command's name and its full path ("zevo url list").
NewCommandFunc NewCmdURL, NewCmdURLCreate, NewCmdURLDelete, NewCmdURLDescribe, NewCmdURLList;

// The example text of `create` for the mode and push target of this process,
// with `full_name` in place of the command path (not yet normalised).
std::string CreateExample(const std::string& full_name);

class URLCreateOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  // The push this command runs with --now; it also holds the Context, the
  // component directory (--context), the devfile (--devfile) and, on the
  // devfile road, the environment file.
  std::shared_ptr<component::PushOptions> PushOptions = component::NewPushOptions();

  std::string urlName;
  int urlPort = -1;  // --port; -1: not given
  bool secureURL = false;
  int componentPort = -1;
  bool now = false;
  std::string host;       // --host
  std::string tlsSecret;  // --tls-secret
  int exposedPort = 0;    // --exposed-port; the chosen local port after Complete
  bool forceFlag = false;
  // Found once by Complete: experimental mode is on and the devfile exists
  // (the path as given); and, on that road, whether the push target is Docker.
  bool devfileRoad = false;
  bool docker = false;

 private:
  Status completeDevfile(const Args& args);
  Status completeClassic(Command& cmd, const Args& args);
  Status validateCommon();
  // Classic road with --now: what `push` prepares before its push.
  Status preparePush();
};

class URLDeleteOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  // The classic push of --now; it also holds the Context, the component
  // directory (--context) and, on the devfile road, the environment file.
  std::shared_ptr<component::CommonPushOptions> CommonPushOptions =
      std::make_shared<component::CommonPushOptions>();
  std::string urlName;
  bool urlForceDeleteFlag = false;  // --force
  bool now = false;                 // --now
  bool experimentalMode = false;    // as Complete found it
};

class URLDescribeOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  std::optional<::zevo::config::LocalConfigInfo> localConfigInfo;
  std::string componentContext;  // --context
  std::string url;
  std::unique_ptr<genericclioptions::Context> Context;
  bool experimentalMode = false;  // as Complete found it
};

class URLListOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  std::string componentContext;  // --context
  std::unique_ptr<genericclioptions::Context> Context;
  bool experimentalMode = false;  // as Complete found it
};

}  // namespace zevo::cli::url
