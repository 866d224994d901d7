#include "pkg/zevo/util/completion/completion.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "lib/base/error.h"
#include "pkg/config/local_config.h"
#include "pkg/hvclient/hvclient.h"

namespace zevo::completion {
namespace {

struct handlerKey {
  const cli::Command* cmd;
  std::string flag;
  bool operator<(const handlerKey& other) const {
    return cmd != other.cmd ? std::less<const cli::Command*>()(cmd, other.cmd) : flag < other.flag;
  }
};

std::map<handlerKey, completionHandler>& Registry() {
  static std::map<handlerKey, completionHandler> registry;
  return registry;
}

// The completion facility's debug output: on when COMP_DEBUG is set.
void Debug(const std::string& line) {
  if (std::getenv("COMP_DEBUG") != nullptr) std::fprintf(stderr, "%s\n", line.c_str());
}

std::string FormatSet(const std::set<std::string>& items) {
  std::map<std::string, std::string> shown;
  for (const std::string& item : items) shown[item] = "true";
  return gofmt::Map(shown);
}

// Parses `words` into the command's flags: the flags set and the remaining
// words; both empty when the parse fails.
void getCommandsAndFlags(cli::Command& cmd, const std::vector<std::string>& words,
                         std::set<std::string>* commands,
                         std::map<std::string, std::string>* flags) {
  if (words.empty()) return;
  if (!cmd.ParseFlags(words)) return;
  for (const cli::Flag* flag : cmd.Flags().Flags()) {
    if (flag->Changed()) (*flags)[flag->name] = flag->value->String();
  }
  if (commands != nullptr) {
    for (const std::string& arg : cmd.Flags().Args()) commands->insert(arg);
  }
}

// Adds the candidates in order; any candidate already typed means none at all.
std::vector<std::string> UnlessTyped(const std::vector<std::string>& candidates,
                                     const parsedArgs& args) {
  for (const std::string& candidate : candidates) {
    if (args.commands.contains(candidate)) return {};
  }
  return candidates;
}

}  // namespace

parsedArgs NewParsedArgs(const cli::CompletionArgs& args, cli::Command& cmd) {
  parsedArgs parsed;
  parsed.original = args;
  bool collecting = false;
  for (const std::string& word : args.completed) {
    if (collecting) {
      parsed.typed.push_back(word);
    } else if (word == cmd.Name()) {
      collecting = true;
    }
  }
  getCommandsAndFlags(cmd, parsed.typed, &parsed.commands, &parsed.flagValues);
  Debug("Parsed commands values for full input: " + FormatSet(parsed.commands));
  Debug("Parsed flag values for full input: " + gofmt::Map(parsed.flagValues));
  if (parsed.typed.size() > 2) {
    std::vector<std::string> without_last(parsed.typed.begin(), parsed.typed.end() - 1);
    std::map<std::string, std::string> flags;
    getCommandsAndFlags(cmd, without_last, nullptr, &flags);
    Debug("Parsed flag values for input without last: " + gofmt::Map(flags));
    for (const auto& [name, value] : flags) parsed.flagValues[name] = value;
  }
  (void)cmd.ParseFlags(parsed.typed);
  return parsed;
}

std::vector<std::string> completionHandler::Predict(const cli::CompletionArgs& args) const {
  parsedArgs parsed = NewParsedArgs(args, *cmd);
  std::unique_ptr<genericclioptions::Context> context = ctxLoader(*cmd);
  if (!context) return {};
  return predictor(*cmd, parsed, *context);
}

void RegisterCommandHandler(cli::Command& cmd, ContextualizedPredictor predictor) {
  Registry()[{&cmd, ""}] = {&cmd, genericclioptions::CompletionContextLoader(),
                            std::move(predictor)};
}

void RegisterCommandFlagHandler(cli::Command& cmd, const std::string& flag,
                                ContextualizedPredictor predictor) {
  Registry()[{&cmd, flag}] = {&cmd, genericclioptions::CompletionContextLoader(),
                              std::move(predictor)};
}

std::optional<completionHandler> GetCommandHandler(const cli::Command& cmd) {
  return GetCommandFlagHandler(cmd, "");
}

std::optional<completionHandler> GetCommandFlagHandler(const cli::Command& cmd,
                                                       const std::string& flag) {
  auto it = Registry().find({&cmd, flag});
  if (it == Registry().end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> PredictFiles(const std::string& typed) {
  // The directory part of the word is listed; candidates keep that prefix.
  std::string dir_part;
  if (size_t slash = typed.rfind('/'); slash != std::string::npos) {
    dir_part = typed.substr(0, slash + 1);
  }
  std::string dir = dir_part.empty() ? "." : dir_part;
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* entry = readdir(d)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name[0] == '.' && typed.substr(dir_part.size()).rfind('.', 0) != 0) continue;
    std::string candidate = dir_part + name;
    struct stat st {};
    if (stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) candidate += "/";
    out.push_back(candidate);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

const ContextualizedPredictor ProjectNameCompletionHandler =
    [](cli::Command&, const parsedArgs& args, genericclioptions::Context& context) {
      if (!context.Client) return std::vector<std::string>{};
      auto names = context.Client->GetProjectNames();
      if (!names) return std::vector<std::string>{};
      return UnlessTyped(*names, args);
    };

const ContextualizedPredictor FileCompletionHandler = [](cli::Command&, const parsedArgs& args,
                                                         genericclioptions::Context&) {
  return PredictFiles(args.original.last);
};

const ContextualizedPredictor StorageDeleteCompletionHandler =
    [](cli::Command&, const parsedArgs& args, genericclioptions::Context&) {
      // The working directory's configuration, whatever --context says.
      auto info = config::LocalConfigInfo::NewLocalConfigInfo("");
      if (!info) return std::vector<std::string>{};
      auto storage = info->StorageList();
      if (!storage) return std::vector<std::string>{};
      std::vector<std::string> names;
      for (const auto& s : *storage) names.push_back(s.Name);
      return UnlessTyped(names, args);
    };

const ContextualizedPredictor ServiceClassCompletionHandler =
    [](cli::Command&, const parsedArgs& args, genericclioptions::Context& context) {
      if (!context.Client) return std::vector<std::string>{};
      auto classes = context.Client->GetClusterServiceClasses();
      if (!classes) {
        Debug("error retrieving services");
        return std::vector<std::string>{};
      }
      Debug("found " + std::to_string(classes->size()) + " services");
      std::vector<std::string> names;
      for (const auto& c : *classes) names.push_back(c.ExternalName());
      return UnlessTyped(names, args);
    };

const ContextualizedPredictor ServicePlanCompletionHandler =
    [](cli::Command&, const parsedArgs& args, genericclioptions::Context& context) {
      std::vector<std::string> out;
      if (args.original.completed.size() < 2) {
        Debug("Couldn't extract the service name");
        return out;
      }
      const std::string& service_name = args.original.completed[1];
      Debug("Using input: serviceName = " + service_name);
      if (!context.Client) return out;
      auto service_class = context.Client->GetClusterServiceClass(service_name);
      if (!service_class) {
        Debug("Error retrieving details of service");
        return out;
      }
      auto plans = context.Client->GetClusterPlansFromServiceName(service_class->Name());
      if (!plans) {
        Debug("Error retrieving details of plans of service");
        return out;
      }
      for (const auto& plan : *plans) out.push_back(plan.ExternalName());
      return out;
    };

std::optional<cli::Predictor> LookupPredictor(const cli::Command& cmd, std::string_view flag) {
  auto handler = GetCommandFlagHandler(cmd, std::string(flag));
  if (!handler) return std::nullopt;
  return cli::Predictor(
      [h = *handler](const cli::CompletionArgs& args) { return h.Predict(args); });
}

void InstallCommonFlagHandlers() {
  genericclioptions::SetCommonFlagHook([](cli::Command& cmd, const std::string& flag) {
    if (flag == "project") RegisterCommandFlagHandler(cmd, flag, ProjectNameCompletionHandler);
  });
}

}  // namespace zevo::completion
