// Shell completion driven by the COMP_LINE variable: a tree of commands,
// flags and argument predictors answers with the candidates for the last,
// partly typed word.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace zevo::cli {

// What has been typed: every word after the program name, the last one
// (possibly empty) still being typed.
struct CompletionArgs {
  std::vector<std::string> all;
  std::vector<std::string> completed;
  std::string last;
  std::string last_completed;
};

using Predictor = std::function<std::vector<std::string>(const CompletionArgs&)>;

// Accepts any value: offers no candidates, and stops other candidates.
Predictor PredictAnything();
// Offers nothing.
Predictor PredictNothing();

struct CompletionNode {
  std::map<std::string, CompletionNode> sub;  // sub-command name to node
  std::map<std::string, Predictor> flags;     // "--name" and "-n" to the value predictor
  Predictor args;                             // positional arguments
};

// Splits the line on blanks into words, dropping the program name.
CompletionArgs ParseCompletionLine(std::string_view line);

// The candidates for the last word that begin with it.
std::vector<std::string> Complete(const CompletionNode& root, std::string_view line);

}  // namespace zevo::cli

namespace zevo::cli {

// Adds the completion hook "complete -C '<program_path>' <program>" to the
// user's bash start-up file in `home` (and to ~/.zshrc, with bash-style
// completion switched on, when that file exists), and, when fish's
// configuration directory ~/.config/fish exists, writes fish's completion
// file completions/<program>.fish there, which asks the program the same
// way. Fails when the hook is already there or a file cannot be written.
Status InstallCompletion(std::string_view program, std::string_view program_path,
                         std::string_view home);
// Removes the hook lines again; fails when none is installed.
Status UninstallCompletion(std::string_view program, std::string_view program_path,
                           std::string_view home);

}  // namespace zevo::cli
