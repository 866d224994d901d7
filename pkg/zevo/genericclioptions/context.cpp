/*
 * Works out which component directory, settings file and namespace a command acts on, and packs
 * them into a Context. Both context makers first load their settings through ValidSettings, which
 * reads the file and then decides from the command's place in the tree whether a missing one
 * matters. Unless the push target is Docker, the devfile maker goes on to create a Kubernetes
 * client and resolve its namespace. Failures travel up as ContextFailure values, and ExitOnFailure
 * turns one into the end of the process. The flag helpers add shared flags and announce them to
 * one process-wide hook.
 */
#include "pkg/zevo/genericclioptions/context.h"

#include <utility>

#include "lib/klog/klog.h"
#include "lib/kube/client.h"
#include "pkg/kclient/kclient.h"
#include "pkg/log/log.h"
#include "pkg/pushtarget/pushtarget.h"
#include "pkg/util/ignore.h"
#include "pkg/util/util.h"
#include "pkg/zevo/genericclioptions/context_internal.h"
#include "pkg/zevo/util/cmdutil.h"

namespace zevo::genericclioptions {
namespace internal {

// std::unexpected converts to a ContextResult of any value type, so this one helper serves
// functions that return a directory, a client or nothing.
std::unexpected<ContextFailure> ExitWith(Error error) {
  return std::unexpected(ContextFailure{std::move(error), false});
}

std::unexpected<ContextFailure> ErrorLine(std::string text) {
  return std::unexpected(ContextFailure{Error(std::move(text)), true});
}

// Makes an unusable namespace a failure just for commands named create or delete outside the
// project group; the rest get success and carry on. So `zevo url create` fails with the message,
// while `zevo project create` and `zevo url list` do not.
ContextResult<void> CheckProjectCreateOrDeleteOnlyOnInvalidNamespace(cli::Command& cmd,
                                                                     std::string message) {
  if (cmd.Parent() == nullptr || cmd.Parent()->Name() == "project") return {};
  if (cmd.Name() != "create" && cmd.Name() != "delete") return {};
  return ExitWith(Error(std::move(message)));
}

std::string ProjectHint(cli::Command& cmd) {
  return cmd.Root().Name() + " project create|set <project_name>";
}

// The first non-empty source wins: the "app" flag, then the local configuration, then the literal
// "app" if create_app_if_needed is set. Without that option the result can be empty, and callers
// must allow for it.
std::string ResolveApp(cli::Command& cmd, bool create_app_if_needed,
                       const config::LocalConfigInfo& local) {
  std::string app = cmdutil::FlagValueIfSet(cmd, "app");
  if (!app.empty()) return app;
  app = local.GetApplication();
  if (!app.empty()) return app;
  return create_app_if_needed ? "app" : "";
}

ContextResult<std::shared_ptr<kclient::Client>> NewKClient() {
  auto client = kclient::Client::New();
  if (!client) return ExitWith(client.error());
  return std::make_shared<kclient::Client>(std::move(*client));
}

}  // namespace internal

namespace {

using internal::CheckProjectCreateOrDeleteOnlyOnInvalidNamespace;
using internal::ExitWith;
using internal::NewKClient;

constexpr std::string_view kMissingComponentDirectory =
    "The current directory does not represent an zevo component. Use 'zevo create' to create "
    "component here or switch to directory with a component";

// The directory the settings files are read from: the "context" flag made
// absolute, or "" to leave the choice to the file's own path rule.
ContextResult<std::string> ContextDirectory(cli::Command& cmd) {
  std::string dir = cmdutil::FlagValueIfSet(cmd, "context");
  if (dir.empty()) return dir;
  auto abs = util::GetAbsPath(dir);
  if (!abs) return ExitWith(abs.error());
  return *abs;
}

// The command just below the root that `cmd` lies in (`cmd` itself when it is
// there); null for the root.
cli::Command* TopLevelCommand(cli::Command& cmd) {
  // The climb stops one step below the root. For `zevo url list`, c starts at list, moves to url
  // because url has a parent, and stays there because the root has none.
  cli::Command* c = &cmd;
  while (c->Parent() != nullptr && c->Parent()->HasParent()) c = c->Parent();
  return c->Parent() != nullptr ? c : nullptr;
}

// Whether the command may run without the settings file of a component
// directory.
bool SettingsFileNotRequired(cli::Command& cmd, cli::Command& top) {
  // The rules combine the command's own name, its parent's and its top-level ancestor's, since the
  // same name means different things in different groups. `zevo create` passes because its parent
  // is the root, but `zevo url create` matches no rule and needs the file. An "app" flag given as
  // empty text counts as not given. The parent is dereferenced unchecked, so the root command must
  // not reach this function.
  const std::string name = cmd.Name();
  const std::string top_name = top.Name();
  const std::string parent_name = cmd.Parent()->Name();
  const bool root_parent = !cmd.Parent()->HasParent();
  const bool with_app = !cmdutil::FlagValueIfSet(cmd, "app").empty();
  if (name == "create" && (parent_name == "component" || root_parent)) return true;
  if ((top_name == "describe" || top_name == "delete") && with_app) return true;
  if (top_name == "list" || top_name == "project" || top_name == "app") return true;
  if (top_name == "catalog" && (parent_name == "list" || parent_name == "search")) return true;
  if ((top_name == "component" || top_name == "service") && name == "list") return true;
  if (top_name == "component" && with_app) return true;
  if (top_name == "logout") return true;
  if (top_name == "service" && (name == "create" || name == "delete")) return true;
  return false;
}

// The rule shared by the two settings files: the file is read, and a missing
// one is refused for the commands that need a component directory.
template <class Settings, class Reader, class Exists>
ContextResult<Settings> ValidSettings(cli::Command& cmd, Reader read, Exists exists,
                                      bool ignore_missing) {
  auto dir = ContextDirectory(cmd);
  if (!dir) return std::unexpected(dir.error());
  // The read comes before the exemptions below, so a failing read stops even a command that could
  // run without the file.
  Result<Settings> settings = read(*dir);
  if (!settings) return ExitWith(settings.error());
  // The root command is let through here; the steps below need a parent.
  if (!cmd.HasParent()) return std::move(*settings);
  cli::Command* top = TopLevelCommand(cmd);
  if (top == nullptr) return ExitWith(Error("Unable to get first child of command"));
  if (SettingsFileNotRequired(cmd, *top) || exists(*settings)) return std::move(*settings);
  if (ignore_missing) {
    klog::Infof(4,
                "There is NO config file that exists, we are however ignoring this as the "
                "ignoreMissingConfiguration flag has been passed in as true");
    return std::move(*settings);
  }
  return ExitWith(Error(std::string(kMissingComponentDirectory)));
}

// Picks the namespace and stores it in the client. One named by the "project" flag must be found,
// whatever the command. Without the flag the environment file comes first and the client's own
// namespace second, and a failed lookup then stops only the commands that
// CheckProjectCreateOrDeleteOnlyOnInvalidNamespace refuses.
ContextResult<std::string> ResolveNamespace(cli::Command& cmd, kclient::Client& client,
                                            const envinfo::EnvSpecificInfo& env) {
  auto get_namespace = [&](const std::string& name) -> Status {
    // An empty name fails here without a request to the cluster, so it takes the same path below
    // as a namespace that can't be fetched.
    if (name.empty()) return Fail("resource name may not be empty");
    auto got = client.KubeClient.Get(kube::kNamespaces.Cluster(name));
    if (!got) return std::unexpected(got.error());
    return {};
  };
  std::string ns = cmdutil::FlagValueIfSet(cmd, "project");
  if (!ns.empty()) {
    if (auto got = get_namespace(ns); !got) return ExitWith(got.error());
  } else {
    ns = env.GetNamespace();
    if (ns.empty()) ns = client.Namespace;
    if (ns.empty()) {
      auto checked = CheckProjectCreateOrDeleteOnlyOnInvalidNamespace(
          cmd, "Could not get current namespace. Please create or set a namespace\n");
      if (!checked) return std::unexpected(checked.error());
    }
    if (auto got = get_namespace(ns); !got) {
      auto checked = CheckProjectCreateOrDeleteOnlyOnInvalidNamespace(
          cmd, "You don't have permission to create or set namespace '" + ns +
                   "' or the namespace doesn't exist. Please create or set a different "
                   "namespace\n\t");
      if (!checked) return std::unexpected(checked.error());
    }
  }
  // This is also reached when the lookup failed but the command was allowed to go on, so the
  // stored namespace may be nonexistent or even empty.
  client.Namespace = ns;
  return ns;
}

// A function-local static is constructed on first use, so the hook can be set or called whatever
// the order of static initialisation. SetCommonFlagHook assigns through the returned reference.
CommonFlagHook& FlagHook() {
  static CommonFlagHook hook;
  return hook;
}

// A text or boolean flag value that owns its variable, for flags bound to
// nothing of the caller's.
template <class T>
class OwnedValue : public cli::Value {
 public:
  // The pointer's type selects the Make overload, so T can be std::string or bool. inner_ points
  // into this same object, which therefore has to stay where it was built; the helpers below
  // create it in place with make_shared.
  OwnedValue() : inner_(Make(&value_)) {}
  Status Set(std::string_view text) override { return inner_->Set(text); }
  std::string String() const override { return inner_->String(); }
  std::string Type() const override { return inner_->Type(); }
  bool IsZeroDefault(std::string_view def) const override { return inner_->IsZeroDefault(def); }

 private:
  static std::shared_ptr<cli::Value> Make(std::string* p) { return cli::StringValue(p); }
  static std::shared_ptr<cli::Value> Make(bool* p) { return cli::BoolValue(p); }
  // value_ must stay declared before inner_: members are initialised in declaration order, and
  // inner_ is built from the address of value_.
  T value_{};
  std::shared_ptr<cli::Value> inner_;
};

}  // namespace

void ExitOnFailure(const ContextFailure& failure) {
  if (failure.error_line) {
    log::Error(failure.error.What());
    cmdutil::Exit(1);
  }
  cmdutil::ExitWithError(failure.error);
}

ContextResult<config::LocalConfigInfo> GetValidConfig(cli::Command& cmd,
                                                      bool ignore_missing_configuration) {
  return ValidSettings<config::LocalConfigInfo>(
      cmd, [](const std::string& dir) { return config::LocalConfigInfo::NewLocalConfigInfo(dir); },
      [](const config::LocalConfigInfo& c) { return c.ConfigFileExists(); },
      ignore_missing_configuration);
}

// Passing false leaves no way to ignore a missing environment file: a command outside the exempt
// list fails without one.
ContextResult<envinfo::EnvSpecificInfo> GetValidEnvinfo(cli::Command& cmd) {
  return ValidSettings<envinfo::EnvSpecificInfo>(
      cmd, [](const std::string& dir) { return envinfo::EnvSpecificInfo::NewEnvSpecificInfo(dir); },
      [](const envinfo::EnvSpecificInfo& e) { return e.EnvInfoFileExists(); }, false);
}

ContextResult<std::unique_ptr<Context>> TryNewDevfileContext(cli::Command& cmd) {
  auto ctx = std::make_unique<Context>();
  ctx->command = &cmd;
  ctx->OutputFlag = cmdutil::FlagValueIfSet(cmd, "output");
  // The environment file is checked for Docker too, although its contents are kept only on the
  // cluster path, so a missing component directory is reported before any client is made.
  auto env = GetValidEnvinfo(cmd);
  if (!env) return std::unexpected(env.error());
  if (!pushtarget::IsPushTargetDocker()) {
    auto kc = NewKClient();
    if (!kc) return std::unexpected(kc.error());
    ctx->KClient = std::move(*kc);
    ctx->EnvSpecificInfo = std::move(*env);
    // The settings are moved into the context first, so they must be read from there and no longer
    // from env. The returned name is needed just for its failure, as ResolveNamespace has already
    // set it on the client.
    auto ns = ResolveNamespace(cmd, *ctx->KClient, *ctx->EnvSpecificInfo);
    if (!ns) return std::unexpected(ns.error());
  }
  return ctx;
}

ContextResult<std::unique_ptr<Context>> TryNewConfigContext(cli::Command& cmd) {
  auto local = GetValidConfig(cmd, false);
  if (!local) return std::unexpected(local.error());
  auto ctx = std::make_unique<Context>();
  ctx->command = &cmd;
  ctx->LocalConfigInfo = std::move(*local);
  ctx->OutputFlag = cmdutil::FlagValueIfSet(cmd, "output");
  return ctx;
}

// With a non-null bind the flag writes to the caller's variable, which must live as long as the
// command's flags. Otherwise the flag owns its storage, and its value can be read back only by
// name.
void AddContextFlag(cli::Command& cmd, std::string* bind) {
  const std::string usage = "Use given context directory as a source for component settings";
  if (bind != nullptr) {
    cmd.Flags().StringVar(bind, "context", "", usage);
  } else {
    cmd.Flags().Var(std::make_shared<OwnedValue<std::string>>(), "context", "", usage);
  }
  AnnounceCommonFlag(cmd, "context");
}

void AddCommonTextFlag(cli::Command& cmd, const std::string& name, const std::string& usage) {
  cmd.Flags().Var(std::make_shared<OwnedValue<std::string>>(), name, "", usage);
  AnnounceCommonFlag(cmd, name);
}

void AddNowFlag(cli::Command& cmd, bool* bind) {
  const std::string usage = "Push changes to the cluster immediately";
  if (bind != nullptr) {
    cmd.Flags().BoolVar(bind, "now", false, usage);
  } else {
    cmd.Flags().Var(std::make_shared<OwnedValue<bool>>(), "now", "", usage);
  }
  AnnounceCommonFlag(cmd, "now");
}

void ApplyIgnore(std::vector<std::string>& ignores, const std::string& source_path) {
  if (!ignores.empty()) return;
  auto rules = util::GetIgnoreRulesFromDirectory(source_path);
  // The insert below dereferences rules, so it depends on this call not returning.
  if (!rules) cmdutil::ExitWithError(rules.error());
  ignores.insert(ignores.end(), rules->begin(), rules->end());
}

void SetCommonFlagHook(CommonFlagHook hook) { FlagHook() = std::move(hook); }

void AnnounceCommonFlag(cli::Command& cmd, const std::string& flag) {
  // An empty std::function tests false, so flags added before a hook is installed are skipped, and
  // they are not announced again later.
  if (FlagHook()) FlagHook()(cmd, flag);
}

}  // namespace zevo::genericclioptions
