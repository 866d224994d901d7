// Shell completion of positional arguments and flag values: a registry, keyed
// by command and flag, of predictors that look candidates up in the cluster
// or the local component configuration. Command constructors register; the
// completion tree asks the registry once per command and flag (Install()).
//
//   completion::RegisterCommandHandler(*cmd, completion::ProjectNameCompletionHandler);
//   completion::RegisterCommandFlagHandler(*cmd, "context", completion::FileCompletionHandler);
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/cli/command.h"
#include "lib/cli/complete.h"
#include "pkg/zevo/genericclioptions/context.h"

namespace zevo::completion {

// What a predictor learns of the typed line.
struct parsedArgs {
  cli::CompletionArgs original;
  // The completed words after the first occurrence of the command's name.
  std::vector<std::string> typed;
  // The non-flag words of `typed`.
  std::set<std::string> commands;
  // The flags set by the typed words, name to value text.
  std::map<std::string, std::string> flagValues;
};

// Builds parsedArgs for `cmd`, leaving the command's flags parsed from the
// typed words so that --project, --app, --component and --context steer the
// Context built afterwards.
parsedArgs NewParsedArgs(const cli::CompletionArgs& args, cli::Command& cmd);

using ContextualizedPredictor = std::function<std::vector<std::string>(
    cli::Command& cmd, const parsedArgs& args, genericclioptions::Context& context)>;

struct completionHandler {
  cli::Command* cmd = nullptr;
  genericclioptions::ContextLoader ctxLoader;
  ContextualizedPredictor predictor;
  // Parses the line, loads the Context (its failures end the process) and
  // runs the predictor.
  std::vector<std::string> Predict(const cli::CompletionArgs& args) const;
};

// Registers a predictor for the command's positional arguments; a second
// registration replaces the first.
void RegisterCommandHandler(cli::Command& cmd, ContextualizedPredictor predictor);
// Registers a predictor for the value of the flag `flag` (long name, no dashes).
void RegisterCommandFlagHandler(cli::Command& cmd, const std::string& flag,
                                ContextualizedPredictor predictor);
std::optional<completionHandler> GetCommandHandler(const cli::Command& cmd);
std::optional<completionHandler> GetCommandFlagHandler(const cli::Command& cmd,
                                                       const std::string& flag);

// The registry as the completion tree asks it: the predictor for a command's
// positional arguments (flag "") or one of its flags; nullopt when none.
std::optional<cli::Predictor> LookupPredictor(const cli::Command& cmd, std::string_view flag);

// Attaches the predictors of the common flags (--project, and the others as
// their data sources exist) as the flag helpers add them. Call before the
// command tree is built.
void InstallCommonFlagHandlers();

// The predictors whose data the program reads. Each returns no candidates on
// a failed lookup; those marked so apply the already-typed rule (a candidate
// already typed as an argument means no candidates at all).
extern const ContextualizedPredictor ProjectNameCompletionHandler;  // already-typed
extern const ContextualizedPredictor FileCompletionHandler;         // files matching "*"
// The builder-image type names of the catalog.
extern const ContextualizedPredictor CreateCompletionHandler;
extern const ContextualizedPredictor StorageDeleteCompletionHandler;  // already-typed
extern const ContextualizedPredictor ServiceClassCompletionHandler;   // already-typed
extern const ContextualizedPredictor ServicePlanCompletionHandler;
extern const ContextualizedPredictor ServiceParameterCompletionHandler;
extern const ContextualizedPredictor ServiceCompletionHandler;        // already-typed
extern const ContextualizedPredictor AppCompletionHandler;            // already-typed
extern const ContextualizedPredictor ComponentNameCompletionHandler;  // already-typed
extern const ContextualizedPredictor URLCompletionHandler;            // already-typed
extern const ContextualizedPredictor LinkCompletionHandler;           // already-typed
extern const ContextualizedPredictor UnlinkCompletionHandler;         // already-typed

// Files and directories for the word being typed, relative to it.
std::vector<std::string> PredictFiles(const std::string& typed);

}  // namespace zevo::completion
