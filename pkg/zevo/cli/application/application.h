// The `app` command group (alias `application`): list the applications of a
// project, describe one with its components and services, and delete one
// after a summary of what it holds.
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

namespace zevo::cli::application {

inline constexpr std::string_view RecommendedCommandName = "app";

// Each constructor takes the command's name and its full path ("zevo app list").
NewCommandFunc NewCmdApplication, NewCmdDelete, NewCmdDescribe, NewCmdList;

class DeleteOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  std::string appName;
  bool force = false;  // --force
  std::unique_ptr<genericclioptions::Context> context;
};

class DescribeOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  std::string appName;
  std::unique_ptr<genericclioptions::Context> context;
};

class ListOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  std::unique_ptr<genericclioptions::Context> context;
};

// Prints (as information lines) what deleting the application takes with it:
// its components with their URLs and storage, then its services. Failures of
// the component and URL listings are returned; a failed storage listing ends
// the process; a failed service listing is reported and passed over.
Status printDeleteAppInfo(hvclient::Client& client, const std::string& appName,
                          const std::string& projectName);

}  // namespace zevo::cli::application
