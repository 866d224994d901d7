// The `project` command group: create, set, get, list and delete the cluster
// projects (namespaces) a developer works in. The current project is the
// namespace of the kubeconfig's current context.
#pragma once

#include <memory>
#include <string>

#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "pkg/zevo/genericclioptions/context.h"
#include "pkg/zevo/genericclioptions/runnable.h"

namespace zevo::hvclient {
class Client;
}

namespace zevo::cli::project {

inline constexpr std::string_view RecommendedCommandName = "project";

// Each constructor takes the command's name and its full path ("zevo project set").
NewCommandFunc NewCmdProject, NewCmdProjectCreate, NewCmdProjectSet, NewCmdProjectGet,
    NewCmdProjectList, NewCmdProjectDelete;

class ProjectCreateOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Run() override;

  std::string projectName;
  bool wait = false;  // --wait
  std::unique_ptr<genericclioptions::Context> context;
};

class ProjectSetOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  bool projectShortFlag = false;  // --short
  std::string projectName;
  std::unique_ptr<genericclioptions::Context> context;
};

class ProjectGetOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Run() override;

  bool projectShortFlag = false;  // --short
  std::unique_ptr<genericclioptions::Context> context;
};

class ProjectListOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Run() override;

  std::unique_ptr<genericclioptions::Context> context;
};

// `project delete`: the summary, the question, the deletion, and then the
// kubeconfig left on a project that still exists (or on none). The kubeconfig
// is not touched before the user has confirmed.
class ProjectDeleteOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  std::string projectName;
  bool projectForceDeleteFlag = false;  // --force
  std::unique_ptr<genericclioptions::Context> context;
};

// Prints (as information lines) what deleting the project takes with it: its
// applications with their components, URLs, storage and services. The client
// must point at the project. Listing failures are returned, except that of a
// component's storage, which ends the process, and that of the services,
// which is only reported.
Status printDeleteProjectInfo(hvclient::Client& client, const std::string& projectName);

}  // namespace zevo::cli::project
