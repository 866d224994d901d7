// `push`: creates the component when needed, applies its configuration and
// sends its source. With experimental mode on and a devfile at --devfile it
// pushes the devfile component through the push target's platform adapter;
// otherwise it runs the classic steps of CommonPushOptions.
#pragma once

#include <memory>
#include <string>

#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "pkg/zevo/cli/component/common_push.h"
#include "pkg/zevo/genericclioptions/runnable.h"

namespace zevo::cli::component {

inline constexpr std::string_view PushRecommendedCommandName = "push";

class PushOptions : public CommonPushOptions, public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  // Pushes the devfile component of componentContext; a failed adapter push
  // ends the process with an error line.
  Status DevfilePush();

  // The devfile this command reads: --devfile, relative to componentContext
  // when that is set.
  std::string ResolvedDevfilePath() const;
  // Experimental mode is on and the devfile exists.
  bool IsDevfileRoad() const;
  // IsDevfileRoad as Complete found it; Validate and Run take that road.
  bool devfileRoad = false;

  std::string DevfilePath = "./devfile.yaml";  // --devfile
  std::string devfileBuildCommand;             // --build-command
  std::string devfileRunCommand;               // --run-command
  std::string namespace_;                      // --namespace, else the Context's namespace
};

std::shared_ptr<PushOptions> NewPushOptions();

}  // namespace zevo::cli::component
