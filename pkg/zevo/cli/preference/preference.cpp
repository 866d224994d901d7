#include "pkg/zevo/cli/preference/preference.h"

#include "lib/term/tabwriter.h"
#include "pkg/config/settings_file.h"
#include "pkg/log/log.h"
#include "pkg/preference/preference.h"
#include "pkg/zevo/genericclioptions/runnable.h"
#include "pkg/zevo/util/cmdutil.h"

namespace zevo::cli::preference {
namespace {

using ::zevo::preference::PreferenceInfo;

// The parameters the set and unset examples show, in their order.
constexpr cmdutil::ExampleSetting kExampleSettings[] = {
    {"UpdateNotification", "false"}, {"NamePrefix", "\"app\""}, {"Timeout", "20"},
    {"PushTimeout", "30"},           {"Experimental", "true"},  {"PushTarget", "docker"}};

// The examples of `heading` without the last line's "\n".
std::string Example(std::string_view heading, const std::string& full_name, bool with_values) {
  std::string out = cmdutil::SettingExamples(heading, full_name, kExampleSettings, with_values);
  out.pop_back();
  return out;
}

std::string SetExample(const std::string& full_name) {
  return Example("# Set a preference value in the global preference", full_name, true);
}

std::string UnsetExample(const std::string& full_name) {
  return Example("# Unset a preference value in the global preference", full_name, false);
}

std::string ViewExample(const std::string& full_name) {
  return "# For viewing the current local preference\n" + full_name +
         "\n\n# For viewing the current global preference\n" + full_name;
}

std::string WithParameters(std::string_view head) {
  return std::string(head) + "\n" + ::zevo::preference::FormatSupportedParameters();
}

constexpr std::string_view kUpdated = "Global preference was successfully updated";
constexpr std::string_view kAborted = "Aborted by the user";

}  // namespace

// ---- set ----

Status SetOptions::Complete(const std::string&, Command&, const Args& args) {
  paramName = args.at(0);
  paramValue = args.at(1);
  return {};
}

Status SetOptions::Run() {
  auto prefs = PreferenceInfo::NewPreferenceInfo();
  if (!prefs) return std::unexpected(prefs.error());
  if (!configForceFlag && prefs->IsSet(paramName)) {
    if (!log::Proceed(fmt::format("{} is already set. Do you want to override it in the config",
                                  paramName))) {
      log::Info(kAborted);
      return {};
    }
  }
  if (auto s = prefs->SetConfiguration(::zevo::config::ToLower(paramName), paramValue); !s) {
    return s;
  }
  log::Info(kUpdated);
  return {};
}

std::unique_ptr<Command> NewCmdSet(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<SetOptions>(name);
  cmd->short_help = "Set a value in zevo config file";
  cmd->long_help = WithParameters("Set an individual value in the zevo preference file.");
  cmd->example = Examples(SetExample(full_name));
  cmd->args = [](const Command&, const Args& args) -> Status {
    if (args.size() < 2) return Fail("please provide a parameter name and value");
    if (args.size() > 2) return Fail("only one value per parameter is allowed");
    return {};
  };
  cmd->Flags().BoolVarP(&o->configForceFlag, "force", "f", false,
                        "Don't ask for confirmation, set the preference directly");
  return cmd;
}

// ---- unset ----

Status UnsetOptions::Complete(const std::string&, Command&, const Args& args) {
  paramName = args.at(0);
  return {};
}

Status UnsetOptions::Run() {
  auto prefs = PreferenceInfo::NewPreferenceInfo();
  if (!prefs) return std::unexpected(prefs.error());
  if (!preferenceForceFlag) {
    if (!prefs->IsSet(paramName)) {
      return Fail("preference already unset, cannot unset a preference which is not set");
    }
    if (!log::Proceed(fmt::format("Do you want to unset {} in the preference", paramName))) {
      log::Info(kAborted);
      return {};
    }
  }
  if (auto s = prefs->DeleteConfiguration(::zevo::config::ToLower(paramName)); !s) return s;
  log::Info(kUpdated);
  return {};
}

std::unique_ptr<Command> NewCmdUnset(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<UnsetOptions>(name);
  cmd->short_help = "Unset a value in zevo preference file";
  cmd->long_help = WithParameters("Unset an individual value in the zevo preference file.");
  cmd->example = Examples(UnsetExample(full_name));
  cmd->args = [](const Command&, const Args& args) -> Status {
    if (args.empty()) return Fail("please provide a parameter name");
    if (args.size() > 1) return Fail("only one parameter is allowed");
    return {};
  };
  cmd->Flags().BoolVarP(&o->preferenceForceFlag, "force", "f", false,
                        "Don't ask for confirmation, unsetting the preference directly");
  return cmd;
}

// ---- view ----

Status ViewOptions::Complete(const std::string&, Command&, const Args&) { return {}; }
Status ViewOptions::Run() {
  auto prefs = PreferenceInfo::NewPreferenceInfo();
  cmdutil::LogErrorAndExit(prefs);
  const auto& s = prefs->zevoSettings;
  auto flag = [](const std::optional<bool>& b) -> std::string {
    return b ? (*b ? "true" : "false") : "";
  };
  auto number = [](const std::optional<int64_t>& n) -> std::string {
    return n ? std::to_string(*n) : "";
  };
  auto w = cmdutil::StdoutTable(2);
  auto row = [&w](std::string_view a, std::string_view b) {
    w.Write(term::TabWriter::Literal(a) + " \t " + term::TabWriter::Literal(b) + "\n");
  };
  row("PARAMETER", "CURRENT_VALUE");
  row("UpdateNotification", flag(s.UpdateNotification));
  row("NamePrefix", s.NamePrefix.value_or(""));
  row("Timeout", number(s.Timeout));
  row("PushTimeout", number(s.PushTimeout));
  row("Experimental", flag(s.Experimental));
  row("PushTarget", s.PushTarget.value_or(""));
  w.Flush();
  return {};
}

std::unique_ptr<Command> NewCmdView(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<ViewOptions>(name);
  cmd->short_help = "View current preference values";
  cmd->example = Examples(ViewExample(full_name));
  cmd->args = ExactArgs(0);
  return cmd;
}

// ---- group ----

std::unique_ptr<Command> NewCmdPreference(const std::string& name, const std::string& full_name) {
  auto view = NewCmdView("view", cmdutil::GetFullName(full_name, "view"));
  auto set = NewCmdSet("set", cmdutil::GetFullName(full_name, "set"));
  auto unset = NewCmdUnset("unset", cmdutil::GetFullName(full_name, "unset"));

  auto cmd = std::make_unique<Command>(name);
  cmd->short_help = "Modifies preference settings";
  cmd->long_help = WithParameters(
      "Modifies zevo specific configuration settings within the global preference file.");
  cmd->example = Examples(ViewExample(cmdutil::GetFullName(full_name, "view")) + "\n" +
                          SetExample(cmdutil::GetFullName(full_name, "set")) + "\n" +
                          UnsetExample(cmdutil::GetFullName(full_name, "unset")));
  cmd->annotations["command"] = "main";
  cmd->SetUsageTemplate(cmdutil::CmdUsageTemplate);
  cmd->AddCommand(std::move(view));
  cmd->AddCommand(std::move(set));
  cmd->AddCommand(std::move(unset));
  return cmd;
}

}  // namespace zevo::cli::preference
