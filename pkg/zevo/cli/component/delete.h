// `delete`: removes a component from the cluster and, with --all, its local
// settings. With experimental mode on and a devfile in the component
// directory the push target's platform adapter deletes the devfile
// component; otherwise the classic component goes, after its links from the
// application's other components are removed.
#pragma once

#include <memory>
#include <string>

#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "pkg/envinfo/envinfo.h"
#include "pkg/zevo/cli/component/component.h"
#include "pkg/zevo/genericclioptions/runnable.h"

namespace zevo::hvclient {
class Client;
}

namespace zevo::cli::component {

inline constexpr std::string_view DeleteRecommendedCommandName = "delete";

class DeleteOptions : public ComponentOptions, public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  // The devfile road's Run: confirm, delete the component, then with --all
  // its environment file. A failed or refused deletion is an error, and the
  // environment file then stays.
  Status DevFileRun();
  // Deletes the devfile component of the component directory.
  Status DevfileComponentDelete();
  // Experimental mode is on and the devfile exists.
  bool IsDevfileRoad() const;
  // IsDevfileRoad as Complete found it; Validate and Run take that road.
  bool devfileRoad = false;

  bool componentForceDeleteFlag = false;  // --force
  bool componentDeleteAllFlag = false;    // --all
  bool componentDeleteWaitFlag = false;   // --wait
  std::string componentContext;           // --context
  bool isCmpExists = false;
  std::string devfilePath = "./devfile.yaml";  // --devfile, then joined to componentContext
  std::string namespace_;                      // the Kubernetes target's namespace
  std::shared_ptr<envinfo::EnvSpecificInfo> EnvSpecificInfo;  // devfile road
};

// Prints what goes with the component: its URLs and its storage.
Status printDeleteComponentInfo(const hvclient::Client& client, const std::string& componentName,
                                const std::string& appName, const std::string& projectName);

}  // namespace zevo::cli::component
