#include "pkg/zevo/cli/component/ui/ui.h"

#include <unistd.h>

#include <algorithm>
#include <any>
#include <cstdio>

#include <fmt/format.h>

#include "lib/klog/klog.h"
#include "lib/term/confirm.h"
#include "lib/term/prompt.h"
#include "pkg/component/component.h"
#include "pkg/log/log.h"
#include "pkg/util/util.h"
#include "pkg/util/validation/validators.h"
#include "pkg/zevo/util/cmdutil.h"

namespace zevo::cli::component::ui {
namespace {

namespace validation = util::validation;

// A validator of the validation package as the prompt library takes it.
term::Validator Adapt(Status (*check)(const std::any&)) {
  return [check](const std::string& answer) { return check(std::any(answer)); };
}

// The answer, or the empty answer after a failed question: Ctrl-C and the
// end of input end the process with status 1; anything else is traced.
template <typename T>
T Answer(Result<T> answer) {
  if (answer) return std::move(*answer);
  if (answer.error().Is(ErrorKind::kEndOfInput)) {
    cmdutil::ExitWithError(Error("standard input ended before the question was answered"));
  }
  log::HandleError(answer.error());
  return T{};
}

std::string Ask(std::string message, std::string defaultAnswer, term::Validator validator) {
  term::InputQuestion q;
  q.message = std::move(message);
  q.default_answer = std::move(defaultAnswer);
  q.validator = std::move(validator);
  return Answer(term::Input(q));
}

std::string Choose(std::string message, std::vector<std::string> options) {
  term::SelectQuestion q;
  q.message = std::move(message);
  q.options = std::move(options);
  q.validator = term::Required();
  return Answer(term::Select(q));
}

std::string enterGitInputTypePath() {
  return Ask("What is the URL of the git repository you wish the new component to use", "",
             term::Required());
}

std::string enterGitRef(const std::string& defaultRef) {
  return Ask("What git ref (branch, tag, commit) do you wish to use", defaultRef, term::Required());
}

}  // namespace

Status RequireTerminal() {
  if (::isatty(STDIN_FILENO)) return {};
  return Fail(
      "interactive mode needs a terminal on standard input; give the component type as an "
      "argument to create the component without questions");
}

std::vector<std::string> getDevfileComponentTypeNameCandidates(
    const std::vector<catalog::DevfileComponentType>& types) {
  std::vector<std::string> names;
  for (const auto& t : types) names.push_back(t.Name);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> getComponentTypeNameCandidates(
    const std::vector<catalog::ComponentType>& types) {
  std::vector<std::string> names;
  for (const auto& t : types) names.push_back(t.ObjectMeta.Name);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> getTagCandidates(const std::vector<catalog::ComponentType>& types,
                                          const std::string& typeName) {
  for (const auto& t : types) {
    if (t.ObjectMeta.Name != typeName) continue;
    std::vector<std::string> tags = t.Spec.NonHiddenTags;
    std::sort(tags.begin(), tags.end());
    return tags;
  }
  klog::Infof(4, "Selected component type {} was not part of the catalog images", typeName);
  return {};
}

Status createComponentNameValidator(genericclioptions::Context& context, const std::string& name) {
  if (auto st = validation::ValidateName(name); !st) return st;
  if (!context.Client)
    return Fail(fmt::format("Unable to determine if component '{}' exists or not", name));
  auto exists = zevo::component::Exists(*context.Client, name, context.Application);
  if (!exists) {
    klog::Infof(4, "{}", exists.error().What());
    return Fail(fmt::format("Unable to determine if component '{}' exists or not", name));
  }
  if (*exists) {
    return Fail(fmt::format("Component with name '{}' already exists in application '{}'", name,
                            context.Application));
  }
  return {};
}

std::string SelectDevfileComponentType(const std::vector<catalog::DevfileComponentType>& types) {
  return Choose("Which devfile component type do you wish to create",
                getDevfileComponentTypeNameCandidates(types));
}

std::string EnterDevfileComponentName(const std::string& defaultName) {
  return Ask("What do you wish to name the new devfile component", defaultName, term::Required());
}

std::string EnterDevfileComponentNamespace(const std::string& defaultNamespace) {
  return Ask("What namespace do you want the devfile component to be created in", defaultNamespace,
             Adapt(&validation::NameValidator));
}

std::string SelectComponentType(const std::vector<catalog::ComponentType>& types) {
  return Choose("Which component type do you wish to create",
                getComponentTypeNameCandidates(types));
}

std::string SelectImageTag(const std::vector<catalog::ComponentType>& types,
                           const std::string& typeName) {
  return Choose(fmt::format("Which version of '{}' component type do you wish to create", typeName),
                getTagCandidates(types, typeName));
}

config::SrcType SelectSourceType(const std::vector<config::SrcType>& sourceTypes) {
  std::string answer = Choose("Which input type do you wish to use for the component", sourceTypes);
  for (const auto& t : sourceTypes) {
    if (t == answer) return t;
  }
  klog::Infof(4, "Selected source type {} was not part of the source type options", answer);
  return "";
}

std::string EnterInputTypePath(const std::string& inputType, const std::string& currentDir,
                               const std::vector<std::string>& defaultPath) {
  return Ask(fmt::format("Location of {} component, relative to '{}'", inputType, currentDir),
             defaultPath.size() == 1 ? defaultPath.front() : "", Adapt(&validation::PathValidator));
}

std::string EnterComponentName(const std::string& defaultName,
                               genericclioptions::Context& context) {
  return Ask("What do you wish to name the new component", defaultName,
             [&context](const std::string& answer) {
               return createComponentNameValidator(context, answer);
             });
}

std::string EnterHalvoreenName(const std::string& defaultName, const std::string& message,
                               genericclioptions::Context&) {
  return Ask(message, defaultName, Adapt(&validation::NameValidator));
}

std::pair<std::string, std::string> EnterGitInfo() {
  std::string url = enterGitInputTypePath();
  std::string ref = enterGitRef("master");
  return {url, ref};
}

std::vector<std::string> EnterPorts() {
  return util::GetSplitValuesFromStr(
      Ask("Enter the ports you wish to set (for example: 8080,8100/tcp,9100/udp). Simply press "
          "'Enter' to avoid setting them",
          "", Adapt(&validation::PortsValidator)));
}

std::vector<std::string> EnterEnvVars() {
  return util::GetSplitValuesFromStr(
      Ask("Enter the environment variables you would like to set (for example: "
          "MY_TYPE=backed,PROFILE=dev). Simply press 'Enter' to avoid setting them",
          "", Adapt(&validation::KeyEqValFormatValidator)));
}

std::string EnterMemory(const std::string& typeOfMemory, const std::string& defaultMemory) {
  return Ask(fmt::format("Enter the {} memory (for example 100Mi)", typeOfMemory), defaultMemory,
             term::Required());
}

std::string EnterCPU(const std::string& typeOfCPU, const std::string& defaultCPU) {
  return Ask(fmt::format("Enter the {} CPU (for example 100m or 2)", typeOfCPU), defaultCPU,
             term::Required());
}

bool Proceed(const std::string& question) {
  return Answer(term::Confirm(question, false, stdin, stdout));
}

}  // namespace zevo::cli::component::ui
