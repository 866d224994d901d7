#include "pkg/zevo/cli/config/config.h"

#include "lib/term/tabwriter.h"
#include "pkg/config/settings_file.h"
#include "pkg/log/log.h"
#include "pkg/zevo/genericclioptions/runnable.h"
#include "pkg/zevo/util/cmdutil.h"

namespace zevo::cli::config {
namespace {

using ::zevo::config::LocalConfigInfo;

constexpr std::string_view kPushHint =
    "\nRun `zevo push --config` command to apply changes to the cluster";
constexpr std::string_view kAborted = "Aborted by the user.";

void PrintLine(std::string_view text) { cmdutil::WriteOut(std::string(text) + "\n"); }

// The parameters the set and unset examples show, in their order.
constexpr cmdutil::ExampleSetting kExampleSettings[] = {
    {"Type", "java"},   {"Name", "test"},      {"MinMemory", "50M"}, {"MaxMemory", "500M"},
    {"Memory", "250M"}, {"DebugPort", "4040"}, {"Ignore", "false"},  {"MinCPU", "0.5"},
    {"MaxCPU", "2"},    {"CPU", "1"}};

std::string SetExample(const std::string& full_name) {
  return cmdutil::SettingExamples("# Set a configuration value in the local config", full_name,
                                  kExampleSettings, true) +
         "# Set a env variable in the local config\n" + full_name +
         " --env KAFKA_HOST=kafka --env KAFKA_PORT=6639";
}

std::string UnsetExample(const std::string& full_name) {
  return cmdutil::SettingExamples("# Unset a configuration value in the local config", full_name,
                                  kExampleSettings, false) +
         "# Unset a env variable in the local config\n" + full_name +
         " --env KAFKA_HOST --env KAFKA_PORT";
}

std::string ViewExample(const std::string& full_name) {
  return "# For viewing the current local configuration\n" + full_name;
}

// With --now: the classic Context (application "app" when none is named),
// both push switches and the configuration's project, made when missing.
// Without: the Context holds the local configuration only.
Status CompleteContext(component::CommonPushOptions& o, Command& cmd, bool now) {
  if (!now) {
    o.Context = genericclioptions::OrExit(genericclioptions::TryNewConfigContext(cmd));
    return {};
  }
  o.Context = genericclioptions::OrExit(
      genericclioptions::TryNewContext(cmd, {.create_app_if_needed = true}));
  o.ResolveSrcAndConfigFlags();
  return o.ResolveProject(o.Context->LocalConfigInfo->GetProject());
}

// After the file is written: the push with --now, else the hint to push.
Status PushOrHint(component::CommonPushOptions& o, bool now) {
  if (!now) {
    log::Italic(kPushHint);
    return {};
  }
  if (auto s = o.SetSourceInfo(); !s) return WrapFail(s.error(), "failed to push changes");
  if (auto s = o.Push(); !s) return WrapFail(s.error(), "failed to push changes");
  return {};
}

std::string WithParameters(std::string_view head) {
  return std::string(head) + "\n" + ::zevo::config::FormatLocallySupportedParameters();
}

}  // namespace

// ---- set ----

Status SetOptions::Complete(const std::string&, Command& cmd, const Args& args) {
  if (cmd.Flags().Changed("env")) {
    envArray = envFlag;
  } else {
    paramName = args.at(0);
    paramValue = args.at(1);
  }
  return CompleteContext(*this, cmd, now);
}

Status SetOptions::Validate() { return now ? ValidateComponentCreate() : Status{}; }

Status SetOptions::Run() {
  auto& lci = Context->LocalConfigInfo;
  if (envArray) {
    auto envs = ::zevo::config::NewEnvVarListFromSlice(*envArray);
    if (!envs) return std::unexpected(envs.error());
    if (auto s = lci->SetEnvVars(lci->GetEnvVars().Merge(*envs)); !s) return s;
    log::Success("Environment variables were successfully updated");
  } else {
    if (!configForceFlag && lci->IsSet(paramName)) {
      const std::string lower = ::zevo::config::ToLower(paramName);
      std::string question;
      if (lower == "name" || lower == "project" || lower == "application") {
        const std::string component = lci->GetName();
        question = fmt::format(
            "Are you sure you want to change the component's {}?\nThis action might result in "
            "the creation of a duplicate component.\nIf your component is already pushed, please "
            "delete the component {} after you apply the changes (zevo component delete {} --app "
            "{} --project {})",
            paramName, gofmt::Quote(component), component, lci->GetApplication(),
            lci->GetProject());
      } else {
        question =
            fmt::format("{} is already set. Do you want to override it in the config", paramName);
      }
      if (!log::Proceed(question)) {
        PrintLine(kAborted);
        return {};
      }
    }
    if (auto s = lci->SetConfiguration(::zevo::config::ToLower(paramName), paramValue); !s) {
      return s;
    }
    log::Success("Local config successfully updated");
  }
  return PushOrHint(*this, now);
}

std::unique_ptr<Command> NewCmdSet(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<SetOptions>(name);
  cmd->short_help = "Set a value in zevo config file";
  cmd->long_help = WithParameters("Set an individual value in the zevo configuration file.");
  cmd->example = Examples(SetExample(full_name));
  cmd->args = [](const Command& c, const Args& args) -> Status {
    if (const_cast<Command&>(c).Flags().Changed("env")) {
      if (!args.empty()) return Fail("expected 0 args");
      return {};
    }
    if (args.size() < 2) return Fail("please provide a parameter name and value");
    if (args.size() > 2) return Fail("only one value per parameter is allowed");
    return {};
  };
  cmd->Flags().BoolVarP(&o->configForceFlag, "force", "f", false,
                        "Don't ask for confirmation, set the config directly");
  cmd->Flags().StringSliceVarP(&o->envFlag, "env", "e", {},
                               "Set the environment variables in config");
  o->AddContextFlag(*cmd);
  genericclioptions::AddNowFlag(*cmd, &o->now);
  return cmd;
}

// ---- unset ----

Status UnsetOptions::Complete(const std::string&, Command& cmd, const Args& args) {
  if (cmd.Flags().Changed("env")) {
    envArray = envFlag;
  } else {
    paramName = args.at(0);
  }
  return CompleteContext(*this, cmd, now);
}

Status UnsetOptions::Validate() { return now ? ValidateComponentCreate() : Status{}; }

Status UnsetOptions::Run() {
  auto& lci = Context->LocalConfigInfo;
  if (envArray) {
    auto envs = ::zevo::config::RemoveEnvVarsFromList(lci->GetEnvVars(), *envArray);
    if (!envs) return std::unexpected(envs.error());
    if (auto s = lci->SetEnvVars(*envs); !s) return s;
    log::Success("Environment variables were successfully updated");
  } else {
    if (!lci->IsSet(paramName)) {
      return Fail("config already unset, cannot unset a configuration which is not set");
    }
    if (!configForceFlag &&
        !log::Proceed(fmt::format("Do you want to unset {} in the config", paramName))) {
      PrintLine(kAborted);
      return {};
    }
    if (auto s = lci->DeleteConfiguration(::zevo::config::ToLower(paramName)); !s) return s;
    PrintLine("Local config was successfully updated.");
  }
  return PushOrHint(*this, now);
}

std::unique_ptr<Command> NewCmdUnset(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<UnsetOptions>(name);
  cmd->short_help = "Unset a value in zevo config file";
  cmd->long_help = WithParameters("Unset an individual value in the zevo configuration file.");
  cmd->example = Examples(UnsetExample(full_name));
  cmd->args = [](const Command& c, const Args& args) -> Status {
    if (const_cast<Command&>(c).Flags().Changed("env")) {
      if (!args.empty()) return Fail("expected 0 args");
      return {};
    }
    if (args.empty()) return Fail("please provide a parameter name");
    if (args.size() > 1) return Fail("only one parameter is allowed");
    return {};
  };
  cmd->Flags().BoolVarP(&o->configForceFlag, "force", "f", false,
                        "Don't ask for confirmation, unsetting the config directly");
  cmd->Flags().StringSliceVarP(&o->envFlag, "env", "e", {},
                               "Unset the environment variables in config");
  o->AddContextFlag(*cmd);
  genericclioptions::AddNowFlag(*cmd, &o->now);
  return cmd;
}

// ---- view ----

Status ViewOptions::Complete(const std::string&, Command&, const Args&) {
  auto loaded = LocalConfigInfo::NewLocalConfigInfo(contextDir);
  if (!loaded) return std::unexpected(loaded.error());
  lci = std::move(*loaded);
  return {};
}

Status ViewOptions::Validate() {
  if (!lci->ConfigFileExists()) {
    return Fail(
        "the directory doesn't contain a component. Use 'zevo create' to create a component");
  }
  return {};
}

std::string FormatView(const LocalConfigInfo& lci) {
  std::string out;
  term::TabWriter w(
      [&out](std::string_view text) {
        out.append(text);
        return true;
      },
      5, 2, 2, ' ', term::TabWriter::kTabIndent);
  const std::string ruler(48, '-');
  auto row = [&w](std::string_view a, std::string_view b) {
    w.Write(term::TabWriter::Literal(a) + " \t " + term::TabWriter::Literal(b) + "\n");
  };
  const auto& cs = lci.componentSettings;
  auto text = [](const std::optional<std::string>& v) { return v.value_or(""); };

  const auto envs = lci.GetEnvVars();
  if (!envs.empty()) {
    w.Write("ENVIRONMENT VARIABLES\n");
    w.Write(ruler + "\n");
    row("NAME", "VALUE");
    for (const auto& e : envs) row(e.Name, e.Value);
    w.Write("\n");
  }
  w.Write("COMPONENT SETTINGS\n");
  w.Write(ruler + "\n");
  row("PARAMETER", "CURRENT_VALUE");
  row("Type", text(cs.Type));
  row("Application", text(cs.Application));
  row("Project", text(cs.Project));
  row("SourceType", text(cs.SourceType));
  row("Ref", text(cs.Ref));
  row("SourceLocation", text(cs.SourceLocation));
  std::string ports;
  if (cs.Ports) {
    for (std::size_t i = 0; i < cs.Ports->size(); ++i) ports += (i ? "," : "") + (*cs.Ports)[i];
  }
  row("Ports", ports);
  row("Name", text(cs.Name));
  row("MinMemory", text(cs.MinMemory));
  row("MaxMemory", text(cs.MaxMemory));
  row("DebugPort", cs.DebugPort ? std::to_string(*cs.DebugPort) : "");
  row("Ignore", cs.Ignore ? (*cs.Ignore ? "true" : "false") : "");
  row("MinCPU", text(cs.MinCPU));
  row("MaxCPU", text(cs.MaxCPU));
  w.Flush();
  return out;
}

Status ViewOptions::Run() {
  const std::string text = FormatView(*lci);
  cmdutil::WriteOut(text);
  return {};
}

std::unique_ptr<Command> NewCmdView(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<ViewOptions>(name);
  cmd->short_help = "View current configuration values";
  cmd->example = Examples(ViewExample(full_name));
  cmd->args = ExactArgs(0);
  genericclioptions::AddContextFlag(*cmd, &o->contextDir);
  return cmd;
}

// ---- group ----

std::unique_ptr<Command> NewCmdConfiguration(const std::string& name,
                                             const std::string& full_name) {
  auto view = NewCmdView("view", cmdutil::GetFullName(full_name, "view"));
  auto set = NewCmdSet("set", cmdutil::GetFullName(full_name, "set"));
  auto unset = NewCmdUnset("unset", cmdutil::GetFullName(full_name, "unset"));

  auto cmd = std::make_unique<Command>(name);
  cmd->short_help = "Change or view configuration";
  cmd->long_help =
      WithParameters("Modifies zevo specific configuration settings within the config file.");
  cmd->example = Examples(ViewExample(cmdutil::GetFullName(full_name, "view")) + "\n" +
                          SetExample(cmdutil::GetFullName(full_name, "set")) + "\n" +
                          UnsetExample(cmdutil::GetFullName(full_name, "unset")));
  cmd->aliases = {"configuration"};
  cmd->annotations["command"] = "main";
  cmd->SetUsageTemplate(cmdutil::CmdUsageTemplate);
  cmd->AddCommand(std::move(view));
  cmd->AddCommand(std::move(set));
  cmd->AddCommand(std::move(unset));
  return cmd;
}

}  // namespace zevo::cli::config
