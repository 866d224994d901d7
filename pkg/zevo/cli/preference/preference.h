// The `preference` command group: view, set and unset the global preferences.
#pragma once

#include <memory>
#include <string>

#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "pkg/zevo/genericclioptions/runnable.h"

namespace zevo::cli::preference {

inline constexpr std::string_view RecommendedCommandName = "preference";

// Each constructor takes the command's name and its full path.
NewCommandFunc NewCmdPreference, NewCmdSet, NewCmdUnset, NewCmdView;

class SetOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Run() override;

  std::string paramName;
  std::string paramValue;
  bool configForceFlag = false;  // --force
};

class UnsetOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Run() override;

  std::string paramName;
  bool preferenceForceFlag = false;  // --force
};

class ViewOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Run() override;
};

}  // namespace zevo::cli::preference
