// A small program over the command context, for the process tests of the
// context: commands named as zevo's own whose Complete step builds a context
// and whose Run prints what it resolved, one "key=value" line each. The form
// is chosen by CONTEXT_PROBE_FORM ("classic" by default, "devfile", "config");
// `create` falls back to the application "app", the catalog's describe service
// command accepts a missing configuration, and the top-level `push` needs a
// component.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lib/cli/command.h"
#include "pkg/kclient/kclient.h"
#include "pkg/zevo/cli/cli.h"
#include "pkg/zevo/genericclioptions/context.h"
#include "pkg/zevo/genericclioptions/runnable.h"
#include "pkg/zevo/util/cmdutil.h"

namespace {

using namespace zevo;
namespace gco = zevo::genericclioptions;

// Complete builds the context and Run prints it. Run uses ctx_ without a null check, so Complete
// must have succeeded first.
class ProbeOptions : public gco::Runnable {
 public:
  // The form is looked at before the command name, so the per-command options below apply only to
  // the classic form. A form other than "devfile" or "config" takes the classic branches too, but
  // skips the component check at the end.
  Status Complete(const std::string& name, cli::Command& cmd, const cli::Args&) override {
    const char* env = std::getenv("CONTEXT_PROBE_FORM");
    const std::string form = env != nullptr ? env : "classic";
    if (form == "devfile") {
      ctx_ = gco::OrExit(gco::TryNewDevfileContext(cmd));
    } else if (form == "config") {
      ctx_ = gco::OrExit(gco::TryNewConfigContext(cmd));
    } else if (name == "create") {
      // Only the command's own name is compared, so `url create`, `project create` and `component
      // create` come here as well as the top-level `create`.
      ctx_ = gco::OrExit(gco::TryNewContext(cmd, {.create_app_if_needed = true}));
    } else if (name == "service" && cmd.Parent()->Name() == "describe") {
      ctx_ = gco::OrExit(gco::TryNewContext(cmd, {.ignore_missing_configuration = true}));
    } else {
      ctx_ = gco::OrExit(gco::TryNewContext(cmd, {}));
    }
    // The parent of the top-level `push` is the root, which has no parent itself. For `component
    // push` the parent is `component`, which sits below the root, so that command runs without a
    // component name.
    if (name == "push" && !cmd.Parent()->HasParent() && form == "classic")
      component_ = gco::OrExit(ctx_->TryComponent());
    return {};
  }
  Status Validate() override { return {}; }
  Status Run() override {
    // The process tests compare this output as one exact text, so the keys, their order and the
    // words "yes" and "none" must stay as they are.
    std::printf("project=%s\napp=%s\ncomponent=%s\n", ctx_->Project.c_str(),
                ctx_->Application.c_str(), ctx_->cmp.c_str());
    std::printf("client=%s\n", ctx_->Client ? "yes" : "none");
    // Prints the namespace the client holds, which can differ from the project above: with project
    // "shop" in the configuration, the tests expect "myproject" from the kubeconfig here.
    std::printf("kclient=%s\n", ctx_->KClient ? ctx_->KClient->Namespace.c_str() : "none");
    std::printf("config=%s\n", ctx_->LocalConfigInfo ? "yes" : "none");
    std::printf("env=%s\n", ctx_->EnvSpecificInfo ? "yes" : "none");
    return {};
  }

 private:
  std::unique_ptr<gco::Context> ctx_;
  std::string component_;
};

std::unique_ptr<cli::Command> Leaf(const std::string& name) {
  auto cmd = std::make_unique<cli::Command>(name);
  cmd->annotations["machineoutput"] = "json";
  auto options = std::make_shared<ProbeOptions>();
  cmd->run = gco::RunAction(options);
  gco::AddContextFlag(*cmd);
  // Each flag writes through a raw pointer, so its string must outlive the command and keep its
  // address. The static vector gives the first, and the separate heap allocation gives the second
  // when the vector grows.
  static std::vector<std::unique_ptr<std::string>> texts;
  for (const char* flag : {"app", "project", "component"}) {
    texts.push_back(std::make_unique<std::string>());
    cmd->Flags().StringVar(texts.back().get(), flag, "", "");
  }
  return cmd;
}

// A group holding leaves (and groups) by name.
cli::TopLevelCommand Group(const std::string& name, std::vector<std::vector<std::string>> paths) {
  // The builder is called after Group has returned, so it captures the name and paths by value;
  // references would dangle.
  return {name, [name, paths](const std::string&, const std::string&) {
            auto top = std::make_unique<cli::Command>(name);
            for (const auto& path : paths) {
              cli::Command* at = top.get();
              // Walks all words but the last, reusing or adding a group for each. {"list",
              // "components"} adds `list` below `catalog` and then the leaf `components`;
              // {"create"} skips the loop and hangs its leaf directly on the top command. A path
              // needs at least one word, because back() is taken below.
              for (size_t i = 0; i + 1 < path.size(); ++i) {
                cli::Command* next = nullptr;
                for (cli::Command* c : at->Commands()) {
                  if (c->Name() == path[i]) next = c;
                }
                at = next != nullptr ? next
                                     : &at->AddCommand(std::make_unique<cli::Command>(path[i]));
              }
              at->AddCommand(Leaf(path.back()));
            }
            return top;
          }};
}

cli::TopLevelCommand Single(const std::string& name) {
  return {name, [name](const std::string&, const std::string&) { return Leaf(name); }};
}

}  // namespace

int main(int argc, char** argv) {
  cli::Args args(argv + 1, argv + argc);
  std::vector<cli::TopLevelCommand> commands = {
      Single("create"),
      Single("delete"),
      Single("list"),
      Single("push"),
      Group("url", {{"create"}, {"list"}}),
      Group("project", {{"create"}, {"list"}}),
      Group("catalog", {{"list", "components"}, {"describe", "service"}}),
      Group("component", {{"create"}, {"push"}}),
  };
  auto root = cli::ZevoRootCmd("zevo", "zevo", commands);
  cli::AddStandardFlagsToRoot(*root);
  (void)cli::CommandLine().ParseSingleDash(args);
  // A failed command must end the process here with its error status, since the next line exits
  // with 0.
  cmdutil::LogErrorAndExit(root->Execute(args));
  cmdutil::Exit(0);
}
