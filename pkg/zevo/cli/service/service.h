// The `service` command group: create (from the service catalog or, in
// experimental mode, from an installed operator), list and delete the
// services of an application.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/cli/command.h"
#include "pkg/zevo/genericclioptions/context.h"
#include "pkg/zevo/genericclioptions/runnable.h"

namespace zevo::cli::service {

inline constexpr std::string_view RecommendedCommandName = "service";

NewCommandFunc NewCmdService, NewCmdServiceCreate, NewCmdServiceDelete, NewCmdServiceList;

class ServiceCreateOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  // The check of a service name: a DNS-1123 label not used in the application.
  Status validateServiceName(const std::string& answer) const;
  // The command line that creates the same service without questions (values
  // that look secret shown as ***), "" unless it was asked for.
  std::string outputNonInteractiveEquivalent() const;
  // Takes the group, version, resource and service name of the custom
  // resource in CustomResourceDefinition, of kind CustomResource, that the
  // operator `csv` owns.
  Status useOperatorDefinition(const nlohmann::json& csv);

  std::vector<std::string> parameters;  // --parameters, each key=value
  std::string Plan;
  std::string ServiceType;
  std::string ServiceName;
  std::map<std::string, std::string> ParametersMap;
  bool interactive = false;
  bool outputCLI = false;
  std::string CmdFullName;
  bool wait = false;
  std::unique_ptr<genericclioptions::Context> Context;
  std::string componentContext;
  std::string CustomResource;               // --crd, or the file's kind
  nlohmann::json CustomResourceDefinition;  // the custom resource to create
  std::string group;
  std::string version;
  std::string resource;
  bool DryRun = false;
  std::string fromFile;
  // Names of the plan's parameters that its schema marks as secret.
  std::vector<std::string> secretParameters;
  bool experimentalMode = false;  // as Complete found it
};

class ServiceDeleteOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  bool serviceForceDeleteFlag = false;
  std::string serviceName;
  std::unique_ptr<genericclioptions::Context> Context;
  std::string componentContext;
};

class ServiceListOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  std::unique_ptr<genericclioptions::Context> Context;
  std::string componentContext;
};

// ---- operator-road helpers, exposed for their tests ----
Result<nlohmann::json> doesCRExist(const std::string& kind,
                                   const std::vector<nlohmann::json>& csvs);
Result<nlohmann::json> getAlmExample(const nlohmann::json& examples, const std::string& kind,
                                     const std::string& operator_name);
Result<std::pair<std::string, std::string>> groupVersionALMExample(const nlohmann::json& document);
std::string resourceFromCSV(const nlohmann::json& csv, const std::string& kind);
Result<std::string> serviceNameFromCRD(const nlohmann::json& document,
                                       const std::string& service_name);
// Whether a parameter's name suggests that its value is a credential.
bool LooksSecret(const std::string& parameter_name);
// The word as a POSIX shell reads it back: unchanged when it holds only
// harmless characters, else single-quoted.
std::string ShellWord(const std::string& word);

}  // namespace zevo::cli::service
