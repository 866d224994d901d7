/*
 * Turns a half-typed command line into a list of candidate words. Registration stores a handler in
 * one process-wide map; LookupPredictor later wraps a copy of that handler in a callback, and no
 * Context is loaded until the callback runs. The callback goes through Predict, which parses the
 * typed words into the command's own flags, builds a Context from that command, and hands both to
 * the predictor. Predictors treat a failed lookup as "no candidates" and report, at most, through
 * Debug, so ordinary output stays free of errors. The exception is a missing current component,
 * which ends the process through OrExit.
 */
#include "pkg/zevo/util/completion/completion.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "lib/base/error.h"
#include "pkg/application/application.h"
#include "pkg/catalog/catalog.h"
#include "pkg/component/component.h"
#include "pkg/config/local_config.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/service/service.h"
#include "pkg/url/url.h"
#include "pkg/util/util.h"

namespace zevo::completion {
namespace {

// Orders entries by command address, then by flag name. std::less is used because the built-in <
// gives no guaranteed order for pointers to unrelated objects, which a map key needs. The pointer
// is const so that lookups work from a const Command, while the stored handler keeps a mutable one
// for Predict to parse flags into.
struct handlerKey {
  const cli::Command* cmd;
  std::string flag;
  bool operator<(const handlerKey& other) const {
    return cmd != other.cmd ? std::less<const cli::Command*>()(cmd, other.cmd) : flag < other.flag;
  }
};

// Built on first use, so a registration made during static initialisation still finds a
// constructed map. Entries refer to commands by address: a command must stay alive and in place
// for as long as its handler may run.
std::map<handlerKey, completionHandler>& Registry() {
  static std::map<handlerKey, completionHandler> registry;
  return registry;
}

// The completion facility's debug output: on when COMP_DEBUG is set.
void Debug(const std::string& line) {
  if (std::getenv("COMP_DEBUG") != nullptr) std::fprintf(stderr, "%s\n", line.c_str());
}

// Gives every item the value "true" so that a set can go through the same map formatter as the
// flag values.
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
  // A failed parse returns before anything is written, so the caller's containers keep what they
  // held.
  if (!cmd.ParseFlags(words)) return;
  for (const cli::Flag* flag : cmd.Flags().Flags()) {
    // Flags left at their defaults are skipped; a predictor can therefore read a missing name in
    // flagValues as "not typed".
    if (flag->Changed()) (*flags)[flag->name] = flag->value->String();
  }
  if (commands != nullptr) {
    for (const std::string& arg : cmd.Flags().Args()) commands->insert(arg);
  }
}

// Adds the candidates in order; any candidate already typed means none at all.
std::vector<std::string> UnlessTyped(const std::vector<std::string>& candidates,
                                     const parsedArgs& args) {
  // With candidates myproject and shop, a typed "shop" gives an empty list, not just myproject:
  // the argument is taken as already filled.
  for (const std::string& candidate : candidates) {
    if (args.commands.contains(candidate)) return {};
  }
  return candidates;
}

// The service class typed as the second word of the line; null (and a
// debug line) when there is none.
const std::string* TypedServiceName(const parsedArgs& args) {
  // Counts over the whole completed line, not over `typed`. For "zevo create mysql-persistent
  // --plan " the completed words are create, mysql-persistent and --plan, so index 1 is the class.
  // The returned pointer refers into `args` and is valid only while `args` lives.
  if (args.original.completed.size() < 2) {
    Debug("Couldn't extract the service name");
    return nullptr;
  }
  return &args.original.completed[1];
}

}  // namespace

// Parses up to three times. The full parse gives commands and flags; a second parse without the
// last word rescues flags when that word is a flag still waiting for its value; the final parse
// puts the full words back on the command after the shorter one. Its result is dropped because a
// half-typed line may well fail to parse.
parsedArgs NewParsedArgs(const cli::CompletionArgs& args, cli::Command& cmd) {
  parsedArgs parsed;
  parsed.original = args;
  bool collecting = false;
  for (const std::string& word : args.completed) {
    // This test comes first so that the command's own name is consumed once, as the start marker,
    // and a later word with the same text is kept as an argument.
    if (collecting) {
      parsed.typed.push_back(word);
    } else if (word == cmd.Name()) {
      collecting = true;
    }
  }
  getCommandsAndFlags(cmd, parsed.typed, &parsed.commands, &parsed.flagValues);
  Debug("Parsed commands values for full input: " + FormatSet(parsed.commands));
  Debug("Parsed flag values for full input: " + gofmt::Map(parsed.flagValues));
  // For "mysql --plan dev --parameters" the full parse fails and the shorter one yields plan=dev.
  // Lines of one or two typed words skip this step.
  if (parsed.typed.size() > 2) {
    std::vector<std::string> without_last(parsed.typed.begin(), parsed.typed.end() - 1);
    std::map<std::string, std::string> flags;
    // Passing null for the commands means only flags are recovered. When the full parse failed,
    // `commands` stays empty and the already-typed rule cannot apply.
    getCommandsAndFlags(cmd, without_last, nullptr, &flags);
    Debug("Parsed flag values for input without last: " + gofmt::Map(flags));
    // Where both parses found the same flag, the value from the shorter parse is the one kept.
    for (const auto& [name, value] : flags) parsed.flagValues[name] = value;
  }
  (void)cmd.ParseFlags(parsed.typed);
  return parsed;
}

std::vector<std::string> completionHandler::Predict(const cli::CompletionArgs& args) const {
  // Must run before ctxLoader: the loader is given only the command, so the typed flags have to be
  // on it by then.
  parsedArgs parsed = NewParsedArgs(args, *cmd);
  std::unique_ptr<genericclioptions::Context> context = ctxLoader(*cmd);
  if (!context) return {};
  return predictor(*cmd, parsed, *context);
}

void RegisterCommandHandler(cli::Command& cmd, ContextualizedPredictor predictor) {
  // The empty flag name is the slot for positional arguments, and GetCommandHandler looks up the
  // same key. A flag handler therefore needs a non-empty name, or it would take this slot.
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
  // Returns a copy, so registering another predictor later does not change a handler already
  // fetched. The copy still points at the same command.
  return it->second;
}

// For "src/ma" this lists src/ and returns each visible entry with "src/" in front. The "ma" part
// is not used to filter, except that a leading dot there brings in hidden names.
std::vector<std::string> PredictFiles(const std::string& typed) {
  // The directory part of the word is listed; candidates keep that prefix.
  std::string dir_part;
  if (size_t slash = typed.rfind('/'); slash != std::string::npos) {
    dir_part = typed.substr(0, slash + 1);
  }
  // "." is used only to open the directory; candidates for a word without a slash carry no "./"
  // prefix.
  std::string dir = dir_part.empty() ? "." : dir_part;
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* entry = readdir(d)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // rfind with position 0 tests just the first character after the directory part. "src/" hides
    // .git, "src/." shows it; "." and ".." are dropped either way by the check before.
    if (name[0] == '.' && typed.substr(dir_part.size()).rfind('.', 0) != 0) continue;
    std::string candidate = dir_part + name;
    struct stat st {};
    // stat follows symbolic links, so a link to a directory also gets the slash. An entry that
    // cannot be examined is still offered, without one.
    if (stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) candidate += "/";
    out.push_back(candidate);
  }
  closedir(d);
  // readdir promises no order; sorting makes the result repeatable.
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

// Works on the word under the cursor, not on the completed ones, and needs no cluster client.
const ContextualizedPredictor FileCompletionHandler = [](cli::Command&, const parsedArgs& args,
                                                         genericclioptions::Context&) {
  return PredictFiles(args.original.last);
};

const ContextualizedPredictor CreateCompletionHandler = [](cli::Command&, const parsedArgs&,
                                                           genericclioptions::Context& context) {
  if (!context.Client) return std::vector<std::string>{};
  auto types = catalog::ListComponents(*context.Client);
  if (!types) return std::vector<std::string>{};
  std::vector<std::string> names;
  // No already-typed rule here: the full list comes back whatever else is on the line.
  for (const auto& type : types->Items) names.push_back(type.ObjectMeta.Name);
  return names;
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
      // External names are offered because these are what the user types.
      // ServicePlanCompletionHandler later takes such a word back from the line to find the class.
      for (const auto& c : *classes) names.push_back(c.ExternalName());
      return UnlessTyped(names, args);
    };

const ContextualizedPredictor ServicePlanCompletionHandler =
    [](cli::Command&, const parsedArgs& args, genericclioptions::Context& context) {
      std::vector<std::string> out;
      const std::string* typed_name = TypedServiceName(args);
      if (typed_name == nullptr) return out;
      const std::string& service_name = *typed_name;
      Debug("Using input: serviceName = " + service_name);
      if (!context.Client) return out;
      auto service_class = context.Client->GetClusterServiceClass(service_name);
      if (!service_class) {
        Debug("Error retrieving details of service");
        return out;
      }
      // Two steps: the typed word finds the class, then the class's own Name(), not the typed
      // text, is the key for its plans.
      auto plans = context.Client->GetClusterPlansFromServiceName(service_class->Name());
      if (!plans) {
        Debug("Error retrieving details of plans of service");
        return out;
      }
      for (const auto& plan : *plans) out.push_back(plan.ExternalName());
      return out;
    };

// Resolves the class from the second completed word, picks one plan, and offers that plan's
// parameters minus those already present in --parameters.
const ContextualizedPredictor ServiceParameterCompletionHandler =
    [](cli::Command&, const parsedArgs& args, genericclioptions::Context& context) {
      std::vector<std::string> out;
      const std::string* typed_name = TypedServiceName(args);
      if (typed_name == nullptr) return out;
      const std::string& service_name = *typed_name;
      // On a line ending in a bare "--parameters", the plan is known only through the second parse
      // in NewParsedArgs.
      auto plan_it = args.flagValues.find("plan");
      std::string plan_name = plan_it == args.flagValues.end() ? "" : plan_it->second;
      Debug("Using input: serviceName = " + service_name + ", servicePlan = " + plan_name);
      if (!context.Client) return out;
      auto class_and_plans = service::GetServiceClassAndPlans(*context.Client, service_name);
      if (!class_and_plans) {
        Debug("Error retrieving details of service");
        return out;
      }
      const auto& plans = class_and_plans->second;
      if (plans.empty()) {
        Debug("Service has no plans so no parameters can be found");
        return out;
      }
      const service::ServicePlan* chosen = nullptr;
      // A sole plan is assumed only when no plan was typed. With one plan "default", an absent
      // --plan picks it, while "--plan other" goes to the search, matches nothing and gives no
      // candidates.
      if (plans.size() == 1 && plan_name.empty()) {
        chosen = &plans.front();
      } else {
        for (const auto& plan : plans) {
          if (plan.Name == plan_name) {
            // Points into class_and_plans, which outlives every use of `chosen` below.
            chosen = &plan;
            break;
          }
        }
      }
      if (chosen == nullptr) {
        Debug("No service plan for the service matched the supplied plan name");
        return out;
      }
      auto typed_it = args.flagValues.find("parameters");
      std::string typed = typed_it == args.flagValues.end() ? "" : typed_it->second;
      for (const auto& parameter : chosen->Parameters) {
        // Looks for the name anywhere in the raw flag text instead of splitting it into pairs:
        // "MYSQL_USER=a" drops MYSQL_USER and leaves MYSQL_DATABASE.
        if (typed.find(parameter.Name) == std::string::npos) out.push_back(parameter.Name);
      }
      return out;
    };

const ContextualizedPredictor AppCompletionHandler = [](cli::Command&, const parsedArgs& args,
                                                        genericclioptions::Context& context) {
  auto names = application::ListInProject(context.Client.get());
  if (!names) return std::vector<std::string>{};
  return UnlessTyped(*names, args);
};

namespace {

// The application's components, without the local configuration.
Result<std::vector<std::string>> ComponentNames(genericclioptions::Context& context) {
  if (!context.Client) return Fail("no cluster client");
  auto list = component::List(context.Client.get(), context.Application, nullptr);
  if (!list) {
    // Logged here because the predictors that call this turn the error into an empty list and its
    // text would be lost.
    Debug("Unable to list components: " + list.error().What());
    return std::unexpected(list.error());
  }
  std::vector<std::string> names;
  for (const auto& c : list->Items) names.push_back(c.ObjectMeta.Name);
  return names;
}

// Like ComponentNames, reports a missing client as an error, so callers need no client check of
// their own.
Result<std::vector<std::string>> ServiceNames(genericclioptions::Context& context) {
  if (!context.Client) return Fail("no cluster client");
  auto list = service::List(*context.Client, context.Application);
  if (!list) return std::unexpected(list.error());
  std::vector<std::string> names;
  for (const auto& s : list->Items) names.push_back(s.ObjectMeta.Name);
  return names;
}

}  // namespace

const ContextualizedPredictor ComponentNameCompletionHandler =
    [](cli::Command&, const parsedArgs& args, genericclioptions::Context& context) {
      auto names = ComponentNames(context);
      if (!names) return std::vector<std::string>{};
      return UnlessTyped(*names, args);
    };

const ContextualizedPredictor ServiceCompletionHandler = [](cli::Command&, const parsedArgs& args,
                                                            genericclioptions::Context& context) {
  auto names = ServiceNames(context);
  if (!names) return std::vector<std::string>{};
  return UnlessTyped(*names, args);
};

const ContextualizedPredictor URLCompletionHandler = [](cli::Command&, const parsedArgs& args,
                                                        genericclioptions::Context& context) {
  std::string current =
      genericclioptions::OrExit(context.TryComponent());  // ends the process without one
  if (!context.Client) return std::vector<std::string>{};
  // Only URLs of the current component within the application are candidates for the already-typed
  // check.
  auto urls = url::ListPushed(*context.Client, current, context.Application);
  if (!urls) return std::vector<std::string>{};
  std::vector<std::string> names;
  for (const auto& u : urls->Items) names.push_back(u.ObjectMeta.Name);
  return UnlessTyped(names, args);
};

const ContextualizedPredictor LinkCompletionHandler = [](cli::Command&, const parsedArgs& args,
                                                         genericclioptions::Context& context) {
  std::vector<std::string> out;
  auto components = ComponentNames(context);
  if (!components) return out;
  auto services = ServiceNames(context);
  if (!services) return out;
  // The current component is asked for only when there is something to exclude it from; otherwise
  // an application without components would end the process here instead of offering its services.
  std::string current =
      components->empty() ? "" : genericclioptions::OrExit(context.TryComponent());
  for (const std::string& name : *components) {
    // Tested before the current component is skipped, so typing the current component's own name
    // also ends the offer. With web (current) and api plus a service mysql, the result is api,
    // mysql.
    if (args.commands.contains(name)) return std::vector<std::string>{};
    if (name != current) out.push_back(name);
  }
  for (const std::string& name : *services) {
    if (args.commands.contains(name)) return std::vector<std::string>{};
    out.push_back(name);
  }
  return out;
};

// The current component's deployment configuration.
Result<hvclient::DeploymentConfig> getDCOfComponent(genericclioptions::Context& context) {
  // The caller must have checked context.Client, which is dereferenced below without a test. The
  // selector names both application and component, since a component name alone could match in
  // another application.
  std::string current = genericclioptions::OrExit(context.TryComponent());
  std::map<std::string, std::string> selector = {{"app.kubernetes.io/part-of", context.Application},
                                                 {"app.kubernetes.io/instance", current}};
  return context.Client->GetOneDeploymentConfigFromSelector(
      util::ConvertLabelsToSelector(selector));
}

const ContextualizedPredictor UnlinkCompletionHandler = [](cli::Command&, const parsedArgs& args,
                                                           genericclioptions::Context& context) {
  std::vector<std::string> out;
  if (!context.Client) return out;
  auto dc = getDCOfComponent(context);
  if (!dc) return out;
  // Linked items are recognised from these names: the secrets the deployment takes its environment
  // from.
  std::vector<std::string> secrets = hvclient::EnvFromSecretNames(*dc);
  auto components = ComponentNames(context);
  if (!components) return out;
  auto services = ServiceNames(context);
  if (!services) return out;
  std::string current = genericclioptions::OrExit(context.TryComponent());
  // Counts a name as linked when it occurs inside a secret's name: "db" is found in a secret
  // called "db-store". Names found in no secret are left out, which is what sets this apart from
  // LinkCompletionHandler.
  auto add_linked = [&](const std::string& name) {
    for (const std::string& secret : secrets) {
      if (!secret.empty() && secret.find(name) != std::string::npos) out.push_back(name);
    }
  };
  for (const std::string& name : *components) {
    if (args.commands.contains(name)) return std::vector<std::string>{};
    if (name != current) add_linked(name);
  }
  for (const std::string& name : *services) {
    if (args.commands.contains(name)) return std::vector<std::string>{};
    add_linked(name);
  }
  return out;
};

std::optional<cli::Predictor> LookupPredictor(const cli::Command& cmd, std::string_view flag) {
  auto handler = GetCommandFlagHandler(cmd, std::string(flag));
  if (!handler) return std::nullopt;
  // The lambda owns a copy of the handler and so does not depend on the registry entry afterwards.
  return cli::Predictor(
      [h = *handler](const cli::CompletionArgs& args) { return h.Predict(args); });
}

void InstallCommonFlagHandlers() {
  // Runs for each flag the helpers report and matches the exact long name; a flag with any other
  // name is left without a handler by this hook.
  genericclioptions::SetCommonFlagHook([](cli::Command& cmd, const std::string& flag) {
    if (flag == "project") RegisterCommandFlagHandler(cmd, flag, ProjectNameCompletionHandler);
    if (flag == "app") RegisterCommandFlagHandler(cmd, flag, AppCompletionHandler);
    if (flag == "component") RegisterCommandFlagHandler(cmd, flag, ComponentNameCompletionHandler);
  });
}

}  // namespace zevo::completion
