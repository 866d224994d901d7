#include <sys/stat.h>

#include <unistd.h>
#include <cerrno>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "lib/cli/command.h"
#include "lib/fsutil/files.h"
#include "pkg/component/component.h"
#include "pkg/config/local_config.h"
#include "pkg/log/log.h"
#include "pkg/util/filepath.h"
#include "pkg/zevo/cli/application/flags.h"
#include "pkg/zevo/cli/component/common_push.h"
#include "pkg/zevo/cli/component/component.h"
#include "pkg/zevo/cli/project/flags.h"
#include "pkg/zevo/genericclioptions/context.h"
#include "pkg/zevo/genericclioptions/runnable.h"
#include "pkg/zevo/util/cmdutil.h"
#include "pkg/zevo/util/completion/completion.h"

namespace zevo::cli::component {
namespace {

namespace domain = ::zevo::component;
using genericclioptions::OrExit;

constexpr std::string_view kUpdateExample =
    "# Change the source code path of currently active component to local with source in "
    "./frontend directory\n"
    "{0} --local ./frontend\n\n"
    "# Change the source code path of currently active component to git \n"
    "{0} --git https://github.com/halvoreen/nodejs-ex.git\n\n"
    "# Change the source code path of of currently active component to a binary named "
    "sample.war in ./downloads directory\n"
    "{0} --binary ./downloads/sample.war";

// The location to record for a local directory named on the command line:
// the configuration resolves it against the component directory, while the
// user typed it against the working directory. It is kept as typed when both
// name the same directory, else written relative to the component directory.
Result<std::string> LocalSourceLocation(const config::LocalConfigInfo& lci,
                                        const std::string& typed) {
  auto target = util::filepath::Abs(typed);
  if (!target) return std::unexpected(target.error());
  std::string dir = util::filepath::Dir(lci.Filename());
  if (util::filepath::Base(dir) == ".zevo") dir = util::filepath::Dir(dir);
  auto base = util::filepath::Abs(dir);
  if (!base) return std::unexpected(base.error());
  // Joined as the configuration joins it: an absolute path goes below it.
  if (util::filepath::Clean(*base + "/" + typed) == *target) return typed;
  auto relative = util::filepath::Rel(*base, *target);
  if (!relative) return std::unexpected(relative.error());
  return *relative == "." ? std::string("./") : *relative;
}

class UpdateOptions : public genericclioptions::Runnable {
 public:
  UpdateOptions() {
    // An update re-applies the configuration and sends the whole source.
    common.pushConfig = true;
    common.pushSource = true;
    common.forceBuild = true;
  }

  Status Complete(const std::string&, Command& cmd, const Args&) override {
    common.Context = OrExit(genericclioptions::TryNewContext(cmd, {}));
    auto local = config::LocalConfigInfo::NewLocalConfigInfo(common.componentContext);
    if (!local) return WrapFail(local.error(), "failed to update component");
    common.Context->LocalConfigInfo = std::move(*local);
    return {};
  }

  Status Validate() override {
    const config::LocalConfigInfo& lci = *common.Context->LocalConfigInfo;
    const std::string name = lci.GetName();
    const std::string app = lci.GetApplication();
    auto exists = domain::Exists(*common.Context->Client, name, app);
    if (!exists) {
      return WrapFail(
          exists.error(),
          fmt::format("failed to check if component of name {} exists in application {}", name,
                      app));
    }
    common.doesComponentExist = *exists;

    int sources = 0;
    if (!binary.empty()) {
      ++sources;
      if (binary.starts_with("../")) {
        return Fail(fmt::format("{} binary needs to be inside of the context directory", binary));
      }
      common.sourceType = "binary";
      common.sourcePath = binary;
    }
    if (!git.empty()) {
      ++sources;
      common.sourceType = "git";
      common.sourcePath = git;
    }
    if (!local.empty()) {
      ++sources;
      struct stat st {};
      if (::stat(local.c_str(), &st) != 0) {
        return Fail(fmt::format("error while validating source path: stat {}: {}", local,
                                fsutil::ErrnoText(errno)));
      }
      if (!S_ISDIR(st.st_mode)) {
        return Fail("source path for component created for local source needs to be a directory");
      }
      common.sourceType = "local";
      common.sourcePath = local;
    }

    if (common.componentContext.empty()) {
      char buf[4096];
      if (::getcwd(buf, sizeof buf) == nullptr) {
        return WrapFail(Error(fsutil::ErrnoText(errno)),
                        fmt::format("failed to update component {}", name));
      }
      common.componentContext = buf;
    }
    struct stat ctx {};
    if (::stat(common.componentContext.c_str(), &ctx) != 0) {
      return Fail(fmt::format("stat {}: {}", common.componentContext, fsutil::ErrnoText(errno)));
    }
    if (!S_ISDIR(ctx.st_mode)) return Fail("Please provide a path to the directory as --context");

    if (sources != 1) return Fail("The source can be either --binary or --local or --git");
    if (!ref.empty() && git.empty()) return Fail("The --ref flag is only valid for --git flag");
    if (common.Context->Application.empty()) {
      return Fail("Cannot update as no application is set as active");
    }
    return {};
  }

  Status Run() override {
    config::LocalConfigInfo& lci = *common.Context->LocalConfigInfo;
    config::ComponentSettings settings = lci.GetComponentSettings();
    settings.SourceLocation = common.sourcePath;
    // A binary is typed against the working directory as a local directory
    // is, and recorded the same way.
    if (common.sourceType == "local" || common.sourceType == "binary") {
      auto location = LocalSourceLocation(lci, common.sourcePath);
      if (!location) return std::unexpected(location.error());
      settings.SourceLocation = std::move(*location);
    }
    settings.SourceType = common.sourceType;
    if (!ref.empty()) settings.Ref = ref;
    if (auto written = lci.SetComponentSettings(settings); !written) return written;
    // The upload leaves out what a plain push leaves out: the rules of the
    // new source directory.
    if (common.sourceType != "git") {
      auto source = lci.GetOSSourcePath();
      if (!source) {
        return WrapFail(source.error(), "unable to retrieve OS source path to source location");
      }
      genericclioptions::ApplyIgnore(common.ignores, *source);
    }

    if (auto pushed = common.Push(); !pushed) {
      return WrapFail(pushed.error(), "error while updating");
    }
    log::Successf("The component {} was updated successfully", lci.GetName());
    return {};
  }

  std::string binary;
  std::string git;
  std::string local;
  std::string ref;
  CommonPushOptions common;
};

}  // namespace

std::unique_ptr<Command> NewCmdUpdate(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<UpdateOptions>(name);
  cmd->short_help = "Update the source code path of a component";
  cmd->example = Examples(fmt::format(kUpdateExample, full_name));
  cmd->args = NoArgs();
  cmd->annotations["command"] = "component";
  cmd->SetUsageTemplate(cmdutil::CmdUsageTemplate);
  genericclioptions::AddContextFlag(*cmd, &o->common.componentContext);
  cmd->Flags().BoolVar(&o->common.show, "show-log", false,
                       "If enabled, logs will be shown when built");
  cmd->Flags().StringVarP(&o->git, "git", "g", "", "git source");
  cmd->Flags().StringVarP(&o->local, "local", "l", "",
                          "Use local directory as a source for component.");
  cmd->Flags().StringVarP(&o->ref, "ref", "r", "",
                          "Use a specific ref e.g. commit, branch or tag of the git repository");
  cmd->Flags().StringVar(&o->binary, "binary", "",
                         "Use a binary file inside the context directory as the source for the "
                         "component.");
  project::AddProjectFlag(*cmd);
  application::AddApplicationFlag(*cmd);
  completion::RegisterCommandHandler(*cmd, completion::ComponentNameCompletionHandler);
  completion::RegisterCommandFlagHandler(*cmd, "local", completion::FileCompletionHandler);
  completion::RegisterCommandFlagHandler(*cmd, "binary", completion::FileCompletionHandler);
  return cmd;
}

}  // namespace zevo::cli::component
