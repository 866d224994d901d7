// `catalog describe service`: one class of the service catalog with its plans
// and their parameters, as a boxed table.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/cli/command.h"
#include "pkg/service/service.h"
#include "pkg/zevo/genericclioptions/context.h"
#include "pkg/zevo/genericclioptions/runnable.h"

namespace zevo::cli::catalog::describe {

NewCommandFunc NewCmdCatalogDescribe, NewCmdCatalogDescribeService;
std::string DescribeExample(const std::string& full_name);

class DescribeServiceOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  std::string serviceName;
  service::ServiceClass service;
  std::vector<service::ServicePlan> plans;
  std::unique_ptr<genericclioptions::Context> context;
};

// The table text of a class and its plans (empty plans: the error).
Result<std::string> RenderServiceDescription(const service::ServiceClass& service,
                                             const std::vector<service::ServicePlan>& plans,
                                             const std::string& service_name);

}  // namespace zevo::cli::catalog::describe
