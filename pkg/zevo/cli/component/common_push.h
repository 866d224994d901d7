// The state and steps shared by the commands that bring a classic component
// to the cluster (push, create --now, update, url create/delete --now,
// config set/unset --now): make sure the project exists, check that the
// component can be created, create it when missing, apply its configuration
// and upload the source that changed.
//
// Each command calls the subset it needs, in this order: its Complete sets
// the Context and calls ResolveSrcAndConfigFlags and ResolveProject; its
// Validate calls ValidateComponentCreate (or sets doesComponentExist itself);
// its Run calls Push.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "lib/stream/stream.h"
#include "pkg/config/local_config.h"
#include "pkg/envinfo/envinfo.h"
#include "pkg/zevo/genericclioptions/context.h"

namespace zevo::cli::component {

class CommonPushOptions {
 public:
  // --context bound to componentContext.
  void AddContextFlag(Command& cmd);
  // Reads the local configuration of componentContext into the Context
  // (made when there is none; left without one when the read fails) and
  // returns the read's error.
  Status InitConfigFromContext();
  // Reads the environment file of componentContext into EnvSpecificInfo.
  Status InitEnvInfoFromContext();
  // Neither --config nor --source: both.
  void ResolveSrcAndConfigFlags();
  // Creates the project when it does not exist (waiting until it can be
  // used) and points the platform client at it.
  Status ResolveProject(const std::string& project);
  // sourceType and sourcePath from the local configuration.
  Status SetSourceInfo();
  // Sets doesComponentExist and checks that the configured component could
  // be created, under the status line "Checking component".
  Status ValidateComponentCreate();
  // Applies the configuration (pushConfig) and uploads the source
  // (pushSource): the changed files, or everything when forced or new.
  Status Push();

  // The configuration half of Push; a failure to create or update the
  // component ends the process.
  Status createCmpIfNotExistsAndApplyCmpConfig(stream::Writer& out);

  std::vector<std::string> ignores;  // ignore rules, relative to the source directory
  bool show = false;                 // show the build log
  config::SrcType sourceType;        // "local", "git" or "binary"
  std::string sourcePath;            // absolute directory, binary file or repository URL
  std::string componentContext;      // the component directory (--context)
  std::shared_ptr<envinfo::EnvSpecificInfo> EnvSpecificInfo;  // devfile roads
  bool pushConfig = false;
  bool pushSource = false;
  bool forceBuild = false;
  bool doesComponentExist = false;  // false until someone checked
  std::unique_ptr<genericclioptions::Context> Context;

 protected:
  // The Context's local configuration; an error when there is none.
  Result<config::LocalConfigInfo*> LocalConfig();
  // ValidateComponentCreate; with `refuse_source_only_for_new`, also refuses
  // a source-only push of a component that is not on the cluster (push).
  Status validateComponentCreate(bool refuse_source_only_for_new);
};

}  // namespace zevo::cli::component
