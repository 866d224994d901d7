// The per-command context: where a command acts. Built once in a command's
// Complete step and kept until the process ends, in one of three forms:
//
//  - classic (TryNewContext, UpdatedContext): the platform and Kubernetes
//    clients, the resolved project, application and component, and the local
//    configuration;
//  - devfile (TryNewDevfileContext): the Kubernetes client, the environment
//    file and the resolved namespace, or nothing of the cluster at all when
//    devfile components are pushed to Docker;
//  - configuration (TryNewConfigContext): the local configuration only.
//
// Every Try* returns its failure; a command that cannot go on without the
// value passes it through OrExit, which ends the process as the failure says
// (error exit, or an error line and status 1):
//
//   auto ctx = OrExit(TryNewContext(cmd, {}));
//   std::string name = OrExit(ctx->TryComponent());  // ends the process when none is set
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "pkg/config/local_config.h"
#include "pkg/envinfo/envinfo.h"

namespace zevo::hvclient {
class Client;
}
namespace zevo::kclient {
class Client;
}

namespace zevo::genericclioptions {

// How a context failure ends the process: through the error exit with the
// error (`error_line` false), or with the error's text as a plain error line
// (silent in machine-readable mode) and status 1.
struct ContextFailure {
  Error error;
  bool error_line = false;
};
template <class T>
using ContextResult = std::expected<T, ContextFailure>;

// Ends the process as the failure says. Main thread only.
[[noreturn]] void ExitOnFailure(const ContextFailure& failure);

// The value of `result`; a failure ends the process (ExitOnFailure).
template <class T>
T OrExit(ContextResult<T> result) {
  if (!result) ExitOnFailure(result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

struct internalCxt {
  std::shared_ptr<hvclient::Client> Client;  // platform client; classic form only
  cli::Command* command = nullptr;           // the command the context was made for
  std::string Project;                       // classic form only
  std::string Application;                   // classic form only
  std::string cmp;                           // through Component / ComponentAllowingEmpty
  std::string OutputFlag;                    // the command's "output" flag, "" without one
  std::optional<config::LocalConfigInfo> LocalConfigInfo;  // classic and configuration forms
  std::shared_ptr<kclient::Client> KClient;  // classic form; devfile form unless Docker
  std::optional<envinfo::EnvSpecificInfo> EnvSpecificInfo;  // devfile form unless Docker
};

class Context : public internalCxt {
 public:
  // TryComponentAllowingEmpty(false, names).
  ContextResult<std::string> TryComponent(const std::vector<std::string>& names = {});
  // With no name: the current component; the error line "No component is
  // set" when it is empty and empty is not allowed. With one non-empty name:
  // checks that the component exists (an error line when it does not, the
  // error exit when the lookup fails) and makes it current. More names are an
  // error line.
  ContextResult<std::string> TryComponentAllowingEmpty(bool allow_empty,
                                                       const std::vector<std::string>& names = {});
};

// Classic form. `create_app_if_needed`: the application falls back to "app";
// `ignore_missing_configuration`: a required local configuration that is
// missing is only traced (the form every shell-completion handler loads).
struct ClassicOptions {
  bool create_app_if_needed = false;
  bool ignore_missing_configuration = false;
};
ContextResult<std::unique_ptr<Context>> TryNewContext(cli::Command& cmd, ClassicOptions options);
// Devfile form.
ContextResult<std::unique_ptr<Context>> TryNewDevfileContext(cli::Command& cmd);
// Configuration form: the local configuration and the output flag, no client.
ContextResult<std::unique_ptr<Context>> TryNewConfigContext(cli::Command& cmd);

struct UpdatedContextResult {
  std::unique_ptr<Context> context;
  std::optional<config::LocalConfigInfo> config;  // the configuration read again
  std::optional<Error> error;                     // the failure of that read
};
// A new classic context for the command of `context`, the application falling
// back to "app", with the local configuration read again and that read's error.
// A failure to make the context ends the process.
UpdatedContextResult UpdatedContext(const Context& context);

// The platform client alone.
ContextResult<std::shared_ptr<hvclient::Client>> TryClient(cli::Command& cmd);

// The settings file of the command's component directory ("--context", else
// the file's own path rule), or the reason the command cannot run without it.
ContextResult<config::LocalConfigInfo> GetValidConfig(cli::Command& cmd,
                                                      bool ignore_missing_configuration);
ContextResult<envinfo::EnvSpecificInfo> GetValidEnvinfo(cli::Command& cmd);

// Adds the text flag "context" bound to `bind` (a fresh text when null).
void AddContextFlag(cli::Command& cmd, std::string* bind = nullptr);
// Adds the boolean flag "now" bound to `bind` (a fresh one when null).
void AddNowFlag(cli::Command& cmd, bool* bind = nullptr);
// Adds the local text flag `name` (default "") bound to a fresh text that only
// the Context reads back, by name, and announces it for shell completion.
void AddCommonTextFlag(cli::Command& cmd, const std::string& name, const std::string& usage);

// When `ignores` is empty, fills it with the ignore rules of `source_path`;
// a failure to read them ends the process. A list holding rules is left alone.
void ApplyIgnore(std::vector<std::string>& ignores, const std::string& source_path);

// Shell completion plugs in here, so that this package needs nothing of it.
// The common flag helpers (AddContextFlag, AddNowFlag and the shared project,
// application and component flags of the command groups) announce each flag
// they add through AnnounceCommonFlag; the completion package installs one
// hook, before the command tree is built, that attaches its predictor where
// the flag has one. Without a hook nothing is registered.
using CommonFlagHook = std::function<void(cli::Command& cmd, const std::string& flag)>;
void SetCommonFlagHook(CommonFlagHook hook);
void AnnounceCommonFlag(cli::Command& cmd, const std::string& flag);

// The context every shell-completion handler loads: the classic form that
// ignores a missing configuration; a failure ends the process.
using ContextLoader = std::function<std::unique_ptr<Context>(cli::Command&)>;
ContextLoader CompletionContextLoader();

}  // namespace zevo::genericclioptions
