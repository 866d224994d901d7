// The questions `create` asks in interactive mode, one function per question
// (two for the git repository and its ref). Each asks on the terminal and
// returns the answer; a refused answer is shown with the validator's message
// and asked again.
//
// None of them returns an error: Ctrl-C ends the process with status 1, and
// so does the end of standard input (the command cannot go on without the
// answer). Callers make sure standard input is a terminal before the first
// question (RequireTerminal).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "pkg/catalog/catalog.h"
#include "pkg/config/local_config.h"
#include "pkg/zevo/genericclioptions/context.h"

namespace zevo::cli::component::ui {

// An error unless standard input is a terminal: interactive questions cannot
// be answered from a pipe or a file.
Status RequireTerminal();

std::string SelectDevfileComponentType(const std::vector<catalog::DevfileComponentType>& types);
std::string EnterDevfileComponentName(const std::string& defaultName);
std::string EnterDevfileComponentNamespace(const std::string& defaultNamespace);

std::string SelectComponentType(const std::vector<catalog::ComponentType>& types);
std::string SelectImageTag(const std::vector<catalog::ComponentType>& types,
                           const std::string& typeName);
// The source type whose text is the answer; "" when none is.
config::SrcType SelectSourceType(const std::vector<config::SrcType>& sourceTypes);
// `defaultPath` is taken only when exactly one is given.
std::string EnterInputTypePath(const std::string& inputType, const std::string& currentDir,
                               const std::vector<std::string>& defaultPath = {});
std::string EnterComponentName(const std::string& defaultName, genericclioptions::Context& context);
std::string EnterHalvoreenName(const std::string& defaultName, const std::string& message,
                               genericclioptions::Context& context);
// The repository address and the ref (default "master").
std::pair<std::string, std::string> EnterGitInfo();
std::vector<std::string> EnterPorts();
std::vector<std::string> EnterEnvVars();
std::string EnterMemory(const std::string& typeOfMemory, const std::string& defaultMemory);
std::string EnterCPU(const std::string& typeOfCPU, const std::string& defaultCPU);
// A yes/no question, "no" by default. As with the other questions, Ctrl-C and
// the end of standard input end the process with status 1.
bool Proceed(const std::string& question);

// Exposed for tests.
std::vector<std::string> getDevfileComponentTypeNameCandidates(
    const std::vector<catalog::DevfileComponentType>& types);
std::vector<std::string> getComponentTypeNameCandidates(
    const std::vector<catalog::ComponentType>& types);
std::vector<std::string> getTagCandidates(const std::vector<catalog::ComponentType>& types,
                                          const std::string& typeName);
// The component-name check of EnterComponentName: a valid name not used by a
// component of the context's application.
Status createComponentNameValidator(genericclioptions::Context& context, const std::string& name);

}  // namespace zevo::cli::component::ui
