// `create`: records a component in its directory. The classic road writes the
// local configuration (.zevo/config.yaml) from flags or from the questions of
// interactive mode, and with --now pushes it at once; in experimental mode a
// type the devfile registries support takes the devfile road instead, which
// downloads the type's devfile (and, with --downloadSource, its starter
// project) and writes the environment file (.zevo/env/env.yaml).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "pkg/config/local_config.h"
#include "pkg/zevo/cli/component/common_push.h"
#include "pkg/zevo/genericclioptions/runnable.h"

namespace zevo::cli::component {

// Where the devfile road keeps the devfile and the environment file; below
// --context when it is given.
extern std::string DevfilePath;  // "devfile.yaml"
extern std::string EnvFilePath;  // ".zevo/env/env.yaml"

// The choices of the devfile road.
struct DevfileMetadata {
  std::string componentType;
  std::string componentName;       // lower case
  std::string componentNamespace;  // lower case; may be empty for Docker
  bool devfileSupport = false;     // the devfile road is taken
  std::string devfileLink;         // the devfile's path on its registry
  std::string devfileRegistry;     // the registry's base address
  bool downloadSource = false;     // --downloadSource
};

class CreateOptions : public genericclioptions::Runnable {
 public:
  CreateOptions();

  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  config::ComponentSettings componentSettings;
  std::string componentBinary;
  std::string componentGit;
  std::string componentGitRef;
  std::string componentContext;
  std::vector<std::string> componentPorts;
  std::vector<std::string> componentEnvVars;
  std::string memoryMax, memoryMin, memory;
  std::string cpuMax, cpuMin, cpu;
  bool interactive = false;
  bool now = false;
  std::shared_ptr<CommonPushOptions> pushOptions;
  DevfileMetadata devfileMetadata;

 private:
  Status completeDevfile(Command& cmd, const Args& args);
  Status completeClassic(Command& cmd, const Args& args);
  Status completeInteractive();
  // Makes the local configuration of `dir` the one written (refused when
  // `dir` already holds a component).
  Status moveConfigurationTo(const std::string& dir);
  Status setComponentSourceAttributes();
  Status setComponentName(const Args& args);
  Status setResourceLimits();
  // The ports given, else those the builder image of the chosen type exposes.
  Status setPorts(std::vector<std::string> ports);
  Status downloadProject();
  bool onDevfileRoad() const;
};

// The component path relative to `currentDir` ("./" for the directory itself).
Result<std::string> getSourceLocation(const std::string& componentPath,
                                      const std::string& currentDir);
// The name proposed for a new component of that type and source.
Result<std::string> createDefaultComponentName(const std::string& componentType,
                                               const config::SrcType& sourceType,
                                               const std::string& sourcePath);
// Refuses negative bounds and a lone minimum or maximum; tells which of
// --<resource>, --min-<resource> and --max-<resource> are used.
Status ensureAndLogProperResourceUsage(const std::string& resource, const std::string& resourceMin,
                                       const std::string& resourceMax,
                                       const std::string& resourceName);
// Where a devfile project may be unpacked: the component directory
// (`workingDir`), or its clonePath below it. A clonePath that is absolute, leads out with "..", or
// reaches outside through a symbolic link is refused.
Result<std::string> projectDestination(const std::string& workingDir, const std::string& clonePath);

}  // namespace zevo::cli::component
