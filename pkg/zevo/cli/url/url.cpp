/*
 * Implements `url delete`, `url describe` and `url list`, and the `url` group that joins them with
 * `create`. For each, Complete resolves the mode and the context, and Validate and Run then branch
 * on that result, so Complete has to come first. In experimental mode the URLs come from the
 * environment file and the cluster's ingresses, or from the environment file alone on the Docker
 * target or without a cluster client. Otherwise they come from the local configuration, which
 * describe and list combine with what the cluster client reports.
 */
#include "pkg/zevo/cli/url/url.h"

#include <fmt/format.h>

#include "pkg/experimental/experimental.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/kclient/kclient.h"
#include "pkg/log/log.h"
#include "pkg/machineoutput/machineoutput.h"
#include "pkg/pushtarget/pushtarget.h"
#include "pkg/url/url.h"
#include "pkg/zevo/cli/url/table.h"
#include "pkg/zevo/util/cmdutil.h"
#include "pkg/zevo/util/completion/completion.h"

namespace zevo::cli::url {
namespace {

namespace domain = ::zevo::url;
using genericclioptions::OrExit;
using genericclioptions::TryNewContext;
using genericclioptions::TryNewDevfileContext;
using json = nlohmann::ordered_json;

constexpr std::string_view kLocalChanges = "There are local changes. Please run 'zevo push'.";
constexpr std::string_view kPushHint = "\nTo delete the URL on the cluster, please use `zevo push`";

std::string DeleteExample(const std::string& full_name) {
  return "# Delete a URL to a component\n" + full_name + " myurl";
}
std::string DescribeExample(const std::string& full_name) {
  return "# Describe a URL\n" + full_name + " myurl";
}
std::string ListExample(const std::string& full_name) {
  return "# List the available URLs\n" + full_name;
}

// The protocol and host of a URL record: "://" for one not yet pushed.
std::string RecordURL(const domain::URL& u) { return u.Spec.Protocol + "://" + u.Spec.Host; }

// The callers ask this only after finding experimental mode on; outside it the push target plays
// no part.
bool OnDocker() { return pushtarget::IsPushTargetDocker(); }

// On the Docker target the devfile Context holds no environment file: the
// commands read it from the component directory themselves.
Result<envinfo::EnvSpecificInfo> EnvFileOf(const genericclioptions::Context& ctx,
                                           const std::string& component_context) {
  // The context's environment file is handed out as a copy, so changes to the result would not
  // reach the context. Describe and list only read it.
  if (ctx.EnvSpecificInfo) return *ctx.EnvSpecificInfo;
  return envinfo::EnvSpecificInfo::NewEnvSpecificInfo(component_context);
}

// A URL of the Docker target as a record: reached on this machine at its
// exposed port.
domain::URL LocalRecord(const envinfo::EnvInfoURL& entry) {
  domain::URL u;
  u.TypeMeta = {.Kind = std::string(domain::kURLKind),
                .APIVersion = std::string(machineoutput::kAPIVersion)};
  u.ObjectMeta.Name = entry.Name;
  // A valid port is at most 65535, so the cast to int loses nothing.
  u.Spec.Port = static_cast<int>(entry.Port);
  if (entry.ExposedPort > 0) {
    u.Spec.Protocol = "http";
    u.Spec.Host = fmt::format("127.0.0.1:{}", entry.ExposedPort);
  }
  return u;
}

// A URL of the Docker target as a NAME, URL, PORT, EXPOSED PORT table row.
std::string LocalRow(const envinfo::EnvInfoURL& entry) {
  // An entry with port 8080 and no exposed port (0) still fills all four columns: its name, "<no
  // exposed port>", "8080" and "0".
  return Row({entry.Name, entry.ExposedPort > 0 ? LocalURL(entry.ExposedPort) : "<no exposed port>",
              std::to_string(entry.Port), std::to_string(entry.ExposedPort)});
}

}  // namespace

// ---- delete ----

Status URLDeleteOptions::Complete(const std::string&, Command& cmd, const Args& args) {
  // The member has the same name as its type, so the type must be written with its namespace here.
  component::CommonPushOptions& push = *CommonPushOptions;
  // The test keeps args[0] from being read on an empty list, although the command is registered to
  // take exactly one argument.
  urlName = args.empty() ? "" : args[0];
  experimentalMode = experimental::IsExperimentalModeEnabled();
  if (experimentalMode) {
    push.Context = OrExit(TryNewDevfileContext(cmd));
    return push.InitEnvInfoFromContext();
  }
  // As in `url create`, an application may be created for the context only when a push follows.
  // Validate and Run later read the local configuration through this context.
  push.Context = OrExit(TryNewContext(cmd, {.create_app_if_needed = now}));
  if (auto st = push.InitConfigFromContext(); !st) return st;
  // Only a push needs what follows; removing the entry from the configuration does not.
  if (!now) return {};
  // As `push` does: the source directory and its ignore rules first, so that
  // the upload leaves ignored files out and deleted paths are made relative
  // to the source directory.
  if (auto st = push.SetSourceInfo(); !st) {
    return WrapFail(st.error(), "unable to set source information");
  }
  genericclioptions::ApplyIgnore(push.ignores, push.sourcePath);
  push.ResolveSrcAndConfigFlags();
  return push.ResolveProject(push.Context->LocalConfigInfo->GetProject());
}

// Makes sure the URL is recorded locally, so that a mistyped name is reported before Run asks for
// confirmation. A match ends the search with success; falling out of the loop means the name is
// unknown.
Status URLDeleteOptions::Validate() {
  component::CommonPushOptions& push = *CommonPushOptions;
  if (experimentalMode) {
    for (const auto& u : push.EnvSpecificInfo->GetURL()) {
      if (u.Name == urlName) return {};
    }
    return Fail(fmt::format("the URL {} does not exist within the component {}", urlName,
                            push.EnvSpecificInfo->GetName()));
  }
  // With --now the component is checked before the name is searched, so a component that cannot be
  // pushed is reported first and nothing has been removed yet.
  if (now) {
    if (auto st = push.ValidateComponentCreate(); !st) return st;
  }
  for (const auto& u : push.Context->LocalConfigInfo->GetURL()) {
    if (u.Name == urlName) return {};
  }
  std::string component = OrExit(push.Context->TryComponent());
  return Fail(fmt::format("the URL {} does not exist within the component {}", urlName, component));
}

Status URLDeleteOptions::Run() {
  component::CommonPushOptions& push = *CommonPushOptions;
  // --force skips the question altogether. A refusal is returned as a failure here, whereas `url
  // create` ends with success when its own question is refused.
  if (!urlForceDeleteFlag &&
      !log::Proceed(fmt::format("Are you sure you want to delete the url {}", urlName))) {
    return Fail(fmt::format("aborting deletion of URL: {}", urlName));
  }
  if (experimentalMode) {
    if (auto st = push.EnvSpecificInfo->DeleteURL(urlName); !st) return st;
    log::Successf("URL {} removed from the env file", urlName);
    log::Italic(kPushHint);
    return {};
  }
  // The push works from the local configuration, so the entry has to be gone from it before Push
  // runs.
  if (auto st = push.Context->LocalConfigInfo->DeleteURL(urlName); !st) return st;
  log::Successf("URL {} removed from the config file", urlName);
  if (now) {
    // When the push fails, the entry stays removed from the configuration; nothing here puts it
    // back.
    if (auto pushed = push.Push(); !pushed)
      return WrapFail(pushed.error(), "failed to push changes");
    return {};
  }
  log::Italic(kPushHint);
  return {};
}

std::unique_ptr<Command> NewCmdURLDelete(const std::string& name, const std::string& full_name) {
  // The flags below are bound to fields of `o`, some of them inside its push options, so those
  // options must already exist at this point and live as long as the command.
  auto [o, cmd] = genericclioptions::NewLeafCommand<URLDeleteOptions>(name);
  cmd->use = name + " [url name]";
  cmd->short_help = "Delete a URL";
  cmd->long_help = "Delete the given URL, hence making the service inaccessible.";
  cmd->example = Examples(DeleteExample(full_name));
  // Unlike `create`, which can make up a name, deletion needs one to be given.
  cmd->args = ExactArgs(1);
  cmd->Flags().BoolVarP(&o->urlForceDeleteFlag, "force", "f", false,
                        "Delete url without prompting");
  genericclioptions::AddContextFlag(*cmd, &o->CommonPushOptions->componentContext);
  genericclioptions::AddNowFlag(*cmd, &o->now);
  completion::RegisterCommandHandler(*cmd, completion::URLCompletionHandler);
  completion::RegisterCommandFlagHandler(*cmd, "context", completion::FileCompletionHandler);
  return cmd;
}

// ---- describe ----

Status URLDescribeOptions::Complete(const std::string&, Command& cmd, const Args& args) {
  experimentalMode = experimental::IsExperimentalModeEnabled();
  Context = experimentalMode ? OrExit(TryNewDevfileContext(cmd)) : OrExit(TryNewContext(cmd, {}));
  // The local configuration is loaded in both modes, though only the classic part of Run uses it,
  // so a failure to load it stops the command in experimental mode too.
  auto local = ::zevo::config::LocalConfigInfo::NewLocalConfigInfo(componentContext);
  if (!local) return WrapFail(local.error(), "failed initialize local config");
  localConfigInfo = std::move(*local);
  url = args.empty() ? "" : args[0];
  return {};
}

Status URLDescribeOptions::Validate() { return cmdutil::CheckOutputFlag(Context->OutputFlag); }

// Looks the URL up in one of three places: the environment file, the cluster's ingresses, or the
// classic configuration together with the cluster. In each, JSON output returns before any table
// text is written, so the two never mix.
Status URLDescribeOptions::Run() {
  if (experimentalMode) {
    // The null test also protects the ingress lookup further down, which dereferences the client.
    if (OnDocker() || Context->KClient == nullptr) {
      auto env = EnvFileOf(*Context, componentContext);
      if (!env) return std::unexpected(env.error());
      for (const auto& entry : env->GetURL()) {
        // The first entry with the name is shown and ends the command; the failure after the loop
        // is reached only when none matches.
        if (entry.Name != url) continue;
        if (log::IsJSON()) {
          machineoutput::OutputSuccess(LocalRecord(entry).ToJson());
          return {};
        }
        auto w = cmdutil::StdoutTable();
        w.Write(Row({"NAME", "URL", "PORT", "EXPOSED PORT"}));
        w.Write(LocalRow(entry));
        w.Flush();
        return {};
      }
      return Fail(fmt::format("the url {} does not exist", url));
    }
    // This part relies on the context carrying an environment file, which it does not on the
    // Docker target; that case has already returned above.
    auto ingress = domain::GetIngress(*Context->KClient, *Context->EnvSpecificInfo, url);
    if (!ingress) return std::unexpected(ingress.error());
    if (log::IsJSON()) {
      // The ingress is JSON already and goes out as the cluster gave it, while the other two
      // branches convert a record first.
      machineoutput::OutputSuccess(*ingress);
      return {};
    }
    // The default makes a missing name an empty cell instead of an exception.
    std::string name = ingress->value("/metadata/name"_json_pointer, std::string());
    auto w = cmdutil::StdoutTable();
    w.Write(Row({"NAME", "URL", "PORT"}));
    w.Write(Row({name, IngressURL(*ingress), IngressPort(*ingress)}));
    w.Flush();
    return {};
  }
  auto u = domain::Get(*Context->Client, *localConfigInfo, url, Context->Application);
  if (!u) return std::unexpected(u.error());
  if (log::IsJSON()) {
    machineoutput::OutputSuccess(u->ToJson());
    return {};
  }
  auto w = cmdutil::StdoutTable();
  w.Write(Row({"NAME", "STATE", "URL", "PORT"}));
  w.Write(Row({u->ObjectMeta.Name, u->Status.State, RecordURL(*u), std::to_string(u->Spec.Port)}));
  w.Flush();
  // Written after the flush, so the note stands below the table. It appears for any state other
  // than pushed.
  if (u->Status.State != domain::StateTypePushed)
    cmdutil::WriteOut(fmt::format("\n{}\n", kLocalChanges));
  return {};
}

std::unique_ptr<Command> NewCmdURLDescribe(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<URLDescribeOptions>(name);
  cmd->use = name + " [url name]";
  cmd->short_help = "Describe a URL";
  cmd->example = Examples(DescribeExample(full_name));
  cmd->args = ExactArgs(1);
  cmd->annotations["machineoutput"] = "json";
  cmd->annotations["command"] = "url";
  cmd->SetUsageTemplate(cmdutil::CmdUsageTemplate);
  genericclioptions::AddContextFlag(*cmd, &o->componentContext);
  completion::RegisterCommandHandler(*cmd, completion::URLCompletionHandler);
  completion::RegisterCommandFlagHandler(*cmd, "context", completion::FileCompletionHandler);
  return cmd;
}

// ---- list ----

Status URLListOptions::Complete(const std::string&, Command& cmd, const Args&) {
  experimentalMode = experimental::IsExperimentalModeEnabled();
  Context = experimentalMode ? OrExit(TryNewDevfileContext(cmd)) : OrExit(TryNewContext(cmd, {}));
  auto local = ::zevo::config::LocalConfigInfo::NewLocalConfigInfo(componentContext);
  if (!local) return WrapFail(local.error(), "failed intiating local config");
  // Run's classic branch reads the configuration through the context, so the one loaded from the
  // --context directory replaces whatever the context held. Describe keeps its own in a separate
  // member.
  Context->LocalConfigInfo = std::move(*local);
  return {};
}

Status URLListOptions::Validate() { return cmdutil::CheckOutputFlag(Context->OutputFlag); }

// Chooses its source as describe does. In all three branches JSON output comes before the test for
// an empty list, so a script gets an empty list where a user at the terminal gets a failure.
Status URLListOptions::Run() {
  if (experimentalMode) {
    if (OnDocker() || Context->KClient == nullptr) {
      // No cluster: the environment file's URLs and the local ports they bind.
      auto env = EnvFileOf(*Context, componentContext);
      if (!env) return std::unexpected(env.error());
      std::vector<domain::URL> records;
      // The records serve the JSON output and the test for emptiness. The table is made from the
      // entries themselves, because its last column needs the exposed port, which a record holds
      // only as part of its host.
      for (const auto& entry : env->GetURL()) records.push_back(LocalRecord(entry));
      if (log::IsJSON()) {
        machineoutput::OutputSuccess(
            domain::getMachineReadableFormatForList(std::move(records)).ToJson());
        return {};
      }
      if (records.empty())
        return Fail(fmt::format("no URLs found for component {}", env->GetName()));
      log::Infof("Found the following URLs for component {}", env->GetName());
      auto w = cmdutil::StdoutTable();
      w.Write(Row({"NAME", "URL", "PORT", "EXPOSED PORT"}));
      for (const auto& entry : env->GetURL()) w.Write(LocalRow(entry));
      w.Flush();
      return {};
    }
    const envinfo::EnvSpecificInfo& env = *Context->EnvSpecificInfo;
    const std::string component = env.GetName();
    auto list = domain::ListPushedIngress(*Context->KClient, component);
    if (!list) return std::unexpected(list.error());
    if (log::IsJSON()) {
      machineoutput::OutputSuccess(*list);
      return {};
    }
    // contains() is asked first because operator[] on this non-const object would add a null
    // "items" member when there is none.
    const json* items = list->contains("items") ? &(*list)["items"] : nullptr;
    if (items == nullptr || !items->is_array() || items->empty()) {
      return Fail(fmt::format("no URLs found for component {}", component));
    }
    log::Infof("Found the following URLs for component {}", component);
    auto w = cmdutil::StdoutTable();
    w.Write(Row({"NAME", "URL", "PORT", "SECURE"}));
    // The environment file decides which rows appear and in what order; an ingress without an
    // entry of the same name there is not listed.
    for (const auto& entry : env.GetURL()) {
      // Points into `list`, which outlives the loop, so the ingress is not copied. It stays null
      // when no ingress has the entry's name.
      const json* found = nullptr;
      for (const auto& item : *items) {
        if (item.value("/metadata/name"_json_pointer, std::string()) == entry.Name) {
          found = &item;
          break;
        }
      }
      if (found == nullptr) {
        // With no ingress to read from, the port shown is the one recorded in the environment
        // file.
        w.Write(Row({entry.Name, "<not created on cluster>", std::to_string(entry.Port)}));
        continue;
      }
      // Once an ingress is found, its own host, port and TLS list are shown, so the row tells what
      // the cluster has, even if the local entry has changed since.
      w.Write(Row({entry.Name, IngressURL(*found), IngressPort(*found),
                   IngressSecure(*found) ? "true" : "false"}));
    }
    w.Flush();
    return {};
  }
  std::string component = OrExit(Context->TryComponent());
  auto list =
      domain::List(*Context->Client, *Context->LocalConfigInfo, component, Context->Application);
  if (!list) return std::unexpected(list.error());
  if (log::IsJSON()) {
    machineoutput::OutputSuccess(list->ToJson());
    return {};
  }
  // Stops before the heading, so an empty table is never printed.
  if (list->Items.empty()) {
    return Fail(fmt::format("no URLs found for component {} in application {}", component,
                            Context->Application));
  }
  log::Infof("Found the following URLs for component {} in application {}:", component,
             Context->Application);
  auto w = cmdutil::StdoutTable();
  w.Write(Row({"NAME", "STATE", "URL", "PORT", "SECURE"}));
  // Collects over all rows whether any URL is not in the pushed state, so that the note is printed
  // once below the table: with three URLs of which two are unpushed, it still appears a single
  // time.
  bool local_changes = false;
  for (const auto& u : list->Items) {
    w.Write(Row({u.ObjectMeta.Name, u.Status.State, RecordURL(u), std::to_string(u.Spec.Port),
                 u.Spec.Secure ? "true" : "false"}));
    if (u.Status.State != domain::StateTypePushed) local_changes = true;
  }
  w.Flush();
  if (local_changes) cmdutil::WriteOut(fmt::format("\n{}\n", kLocalChanges));
  return {};
}

std::unique_ptr<Command> NewCmdURLList(const std::string& name, const std::string& full_name) {
  // As with the other commands, the --context flag below writes into `o`, where Complete reads it.
  auto [o, cmd] = genericclioptions::NewLeafCommand<URLListOptions>(name);
  cmd->short_help = "List URLs";
  cmd->long_help = "Lists all the available URLs which can be used to access the components.";
  cmd->example = Examples(ListExample(full_name));
  // The list always covers the whole component, so a URL name as an argument is refused.
  cmd->args = NoArgs();
  cmd->annotations["machineoutput"] = "json";
  genericclioptions::AddContextFlag(*cmd, &o->componentContext);
  completion::RegisterCommandFlagHandler(*cmd, "context", completion::FileCompletionHandler);
  return cmd;
}

// ---- group ----

std::unique_ptr<Command> NewCmdURL(const std::string& name, const std::string& full_name) {
  // Each full name is used twice, in the group's examples and for the subcommand itself, so both
  // show the same text. For a group called "zevo url" the first is "zevo url create".
  const std::string create_name = cmdutil::GetFullName(full_name, "create");
  const std::string delete_name = cmdutil::GetFullName(full_name, "delete");
  const std::string list_name = cmdutil::GetFullName(full_name, "list");
  const std::string describe_name = cmdutil::GetFullName(full_name, "describe");

  auto cmd = std::make_unique<Command>(name);
  cmd->short_help = "Expose component to the outside world";
  cmd->long_help =
      "Expose component to the outside world.\n\n"
      "The URLs that are generated using this command, can be used to access the deployed "
      "components from outside the cluster.";
  // The group's help repeats the examples of its four subcommands, with an empty line between
  // them. CreateExample again picks the set that fits the current mode and push target.
  cmd->example = fmt::format("{}\n\n{}\n\n{}\n\n{}", Examples(CreateExample(create_name)),
                             Examples(DeleteExample(delete_name)), Examples(ListExample(list_name)),
                             Examples(DescribeExample(describe_name)));
  cmd->annotations["command"] = "main";
  cmd->SetUsageTemplate(cmdutil::CmdUsageTemplate);
  // Each subcommand is handed over to the group, so the returned command owns the whole tree.
  cmd->AddCommand(NewCmdURLCreate("create", create_name));
  cmd->AddCommand(NewCmdURLDelete("delete", delete_name));
  cmd->AddCommand(NewCmdURLList("list", list_name));
  cmd->AddCommand(NewCmdURLDescribe("describe", describe_name));
  return cmd;
}

}  // namespace zevo::cli::url
