// The `config` command group: view, set and unset the local component
// configuration (`.zevo/config.yaml`) of a component directory.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "pkg/config/local_config.h"
#include "pkg/zevo/cli/component/common_push.h"
#include "pkg/zevo/genericclioptions/context.h"
#include "pkg/zevo/genericclioptions/runnable.h"

namespace zevo::cli::config {

inline constexpr std::string_view RecommendedCommandName = "config";

// Each constructor takes the command's name and its full path ("zevo config set").
NewCommandFunc NewCmdConfiguration, NewCmdSet, NewCmdUnset, NewCmdView;

// `config set`: one parameter, or environment variables with --env.
// With --now the change is pushed at once through the shared push steps
// (the Context is then the classic one, else the configuration form).
class SetOptions : public component::CommonPushOptions, public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  std::string paramName;
  std::string paramValue;
  bool configForceFlag = false;                      // --force
  std::optional<std::vector<std::string>> envArray;  // --env; absent when not given
  std::vector<std::string> envFlag;
  bool now = false;  // --now
};

// `config unset`: one parameter, or environment variables with --env.
class UnsetOptions : public component::CommonPushOptions, public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  std::string paramName;
  bool configForceFlag = false;
  std::optional<std::vector<std::string>> envArray;
  std::vector<std::string> envFlag;
  bool now = false;  // --now
};

// `config view`: the environment variables and the component settings.
class ViewOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  std::string contextDir;  // --context
  std::optional<::zevo::config::LocalConfigInfo> lci;
};

// The tables `config view` prints, as text.
std::string FormatView(const ::zevo::config::LocalConfigInfo& lci);

}  // namespace zevo::cli::config
