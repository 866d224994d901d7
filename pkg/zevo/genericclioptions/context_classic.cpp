#include "pkg/zevo/genericclioptions/context.h"

#include <utility>

#include "pkg/component/component.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/kclient/kclient.h"
#include "pkg/project/project.h"
#include "pkg/zevo/genericclioptions/context_internal.h"
#include "pkg/zevo/util/cmdutil.h"

namespace zevo::genericclioptions {
namespace {

using internal::CheckProjectCreateOrDeleteOnlyOnInvalidNamespace;
using internal::ErrorLine;
using internal::ExitWith;
using internal::NewKClient;
using internal::ProjectHint;
using internal::ResolveApp;

ContextResult<std::shared_ptr<hvclient::Client>> NewHvClient() {
  auto client = hvclient::Client::New();
  if (!client) return ExitWith(client.error());
  return std::make_shared<hvclient::Client>(std::move(*client));
}

ContextResult<std::string> ResolveProject(cli::Command& cmd, hvclient::Client& client,
                                          const config::LocalConfigInfo& local) {
  std::string ns = cmdutil::FlagValueIfSet(cmd, "project");
  if (!ns.empty()) {
    // A project given by flag need not exist; only a failed lookup stops.
    if (auto exists = project::Exists(client, ns); !exists) return ExitWith(exists.error());
  } else {
    ns = local.GetProject();
    if (ns.empty()) ns = client.Namespace;
    if (ns.empty()) {
      auto checked = CheckProjectCreateOrDeleteOnlyOnInvalidNamespace(
          cmd,
          "Could not get current project. Please create or set a project\n\t" + ProjectHint(cmd));
      if (!checked) return std::unexpected(checked.error());
    } else if (auto exists = project::Exists(client, ns); !exists) {
      auto checked = CheckProjectCreateOrDeleteOnlyOnInvalidNamespace(
          cmd, "You don't have permission to create or set project '" + ns +
                   "' or the project doesn't exist. Please create or set a different project\n\t" +
                   ProjectHint(cmd));
      if (!checked) return std::unexpected(checked.error());
    }
  }
  client.Namespace = ns;
  return ns;
}

// Ends with an error line when the component does not exist in the context's
// application; a failed lookup goes through the error exit.
ContextResult<void> CheckComponentExistsOrFail(Context& ctx, const std::string& name) {
  if (ctx.Client == nullptr) return ExitWith(Error("this command's context has no cluster client"));
  auto exists = component::Exists(*ctx.Client, name, ctx.Application);
  if (!exists) return ExitWith(exists.error());
  if (!*exists) {
    return ErrorLine("Component " + name + " does not exist in application " + ctx.Application);
  }
  return {};
}

ContextResult<std::string> ResolveComponent(cli::Command& cmd, const config::LocalConfigInfo& local,
                                            Context& ctx) {
  std::string name = cmdutil::FlagValueIfSet(cmd, "component");
  if (!name.empty()) {
    auto checked = CheckComponentExistsOrFail(ctx, name);
    if (!checked) return std::unexpected(checked.error());
    return name;
  }
  return local.GetName();
}

}  // namespace

ContextResult<std::unique_ptr<Context>> TryNewContext(cli::Command& cmd, ClassicOptions options) {
  auto ctx = std::make_unique<Context>();
  ctx->command = &cmd;
  auto client = NewHvClient();
  if (!client) return std::unexpected(client.error());
  ctx->Client = std::move(*client);
  auto kc = NewKClient();
  if (!kc) return std::unexpected(kc.error());
  ctx->KClient = std::move(*kc);
  auto local = GetValidConfig(cmd, options.ignore_missing_configuration);
  if (!local) return std::unexpected(local.error());
  ctx->LocalConfigInfo = std::move(*local);
  auto project = ResolveProject(cmd, *ctx->Client, *ctx->LocalConfigInfo);
  if (!project) return std::unexpected(project.error());
  ctx->Project = std::move(*project);
  ctx->Application = ResolveApp(cmd, options.create_app_if_needed, *ctx->LocalConfigInfo);
  ctx->OutputFlag = cmdutil::FlagValueIfSet(cmd, "output");
  auto cmp = ResolveComponent(cmd, *ctx->LocalConfigInfo, *ctx);
  if (!cmp) return std::unexpected(cmp.error());
  ctx->cmp = std::move(*cmp);
  return ctx;
}

ContextLoader CompletionContextLoader() {
  return [](cli::Command& cmd) {
    return OrExit(TryNewContext(cmd, {.ignore_missing_configuration = true}));
  };
}

UpdatedContextResult UpdatedContext(const Context& context) {
  UpdatedContextResult result;
  auto local = GetValidConfig(*context.command, false);
  if (local) {
    result.config = std::move(*local);
  } else {
    result.error = local.error().error;
  }
  result.context = OrExit(TryNewContext(*context.command, {.create_app_if_needed = true}));
  return result;
}

ContextResult<std::shared_ptr<hvclient::Client>> TryClient(cli::Command&) { return NewHvClient(); }

ContextResult<std::string> Context::TryComponent(const std::vector<std::string>& names) {
  return TryComponentAllowingEmpty(false, names);
}

ContextResult<std::string> Context::TryComponentAllowingEmpty(
    bool allow_empty, const std::vector<std::string>& names) {
  if (names.empty()) {
    if (!allow_empty && cmp.empty()) return ErrorLine("No component is set");
  } else if (names.size() == 1) {
    if (!names[0].empty()) {
      auto checked = CheckComponentExistsOrFail(*this, names[0]);
      if (!checked) return std::unexpected(checked.error());
      cmp = names[0];
    }
  } else {
    return ErrorLine(
        "ComponentAllowingEmpty function only accepts one optional argument, was "
        "given: " +
        gofmt::List(names));
  }
  return cmp;
}

}  // namespace zevo::genericclioptions
