/*
 * Asks the questions of interactive service creation and formats the text shown with them. Each
 * question goes through one of two Ask overloads, which share one set of streams and turn a failed
 * prompt into an empty string. A class is found by category and then by external name, while a
 * render hook supplies the wrapped details of an entry. Parameters come from the parsed plan, the
 * required ones first.
 */
#include "pkg/zevo/cli/service/ui/ui.h"

#include <any>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lib/base/strings.h"
#include "lib/klog/klog.h"
#include "lib/term/term.h"
#include "pkg/log/log.h"
#include "pkg/util/validation/validators.h"

namespace zevo::cli::service::ui {
namespace {

// Returns a reference to one static object, so an assignment through it redirects the questions
// asked afterwards.
term::PromptStreams& Streams() {
  static term::PromptStreams streams;
  return streams;
}

std::string Ask(const term::SelectQuestion& question) {
  auto answer = term::Select(question, Streams());
  if (!answer) {
    log::HandleError(answer.error());
    return "";
  }
  return *answer;
}

std::string Ask(const term::InputQuestion& question) {
  auto answer = term::Input(question, Streams());
  if (!answer) {
    log::HandleError(answer.error());
    return "";
  }
  return *answer;
}

// Adapts a check that takes std::any to the prompt's string signature. The any holds a
// std::string, and the check is moved into the closure because the returned validator outlives
// this call.
term::Validator FromValidation(util::validation::Validator check) {
  return [check = std::move(check)](const std::string& answer) -> Status {
    return check(std::any(answer));
  };
}

void addValueFor(const ::zevo::service::ServicePlanParameter& parameter,
                 std::map<std::string, std::string>& answers) {
  term::InputQuestion question{
      .message =
          fmt::format("Enter a value for {} property {}:", parameter.Type, propDesc(parameter)),
      .default_answer = parameter.Default,
      .validator = FromValidation(util::validation::GetValidatorFor(parameter.AsValidatable())),
  };
  answers[parameter.Name] = Ask(question);
}

}  // namespace

void SetPromptStreamsForTesting(term::PromptStreams streams) { Streams() = streams; }

std::string StyledOutput(std::string_view text, std::string_view style) {
  std::string code;
  if (style == "default+b") {
    code = "\x1b[1;39m";
  } else if (style == "default+bu") {
    code = "\x1b[1;4;39m";
  } else if (style == "cyan") {
    code = "\x1b[36m";
  } else if (style == "reset") {
    code = "\x1b[0m";
  }
  // The reset code is appended for an unknown style too, which just gets no opening code. Style
  // "reset" with empty text therefore yields the reset code twice.
  return code + std::string(text) + "\x1b[0m";
}

std::vector<std::string> getServiceClassesCategories(const ClassesByCategory& classes) {
  std::vector<std::string> out;
  // A map's keys come in ascending order already.
  for (const auto& [category, _] : classes) out.push_back(category);
  return out;
}

std::map<std::string, hvclient::ClusterServiceClass> getServiceClassMap(
    const std::vector<hvclient::ClusterServiceClass>& classes) {
  std::map<std::string, hvclient::ClusterServiceClass> out;
  // Classes with the same external name collapse into one entry, the last in the list.
  for (const auto& c : classes) out[c.ExternalName()] = c;
  return out;
}

std::vector<std::string> getServiceClassNames(
    const std::map<std::string, hvclient::ClusterServiceClass>& classes) {
  std::vector<std::string> out;
  for (const auto& [name, _] : classes) out.push_back(name);
  return out;
}

std::vector<std::string> GetServicePlanNames(const PlansByName& plans) {
  std::vector<std::string> out;
  for (const auto& [name, _] : plans) out.push_back(name);
  return out;
}

// Wraps greedily, counting bytes, and keeps the line breaks already in the text. The limit is
// strict: with prefix 14 and width 80, 65 bytes make 79 and come back untouched, while 66 make 80
// and are wrapped.
std::string wrapIfNeeded(const std::string& text, std::size_t prefix_length, std::size_t width) {
  if (text.size() + prefix_length < width) return text;
  std::vector<std::string> lines;
  for (const std::string& line : SplitString(text, '\n')) {
    std::string rebuilt;
    std::size_t running = 0;
    for (const std::string& word : SplitString(TrimSpace(line), ' ')) {
      // The 1 is the space before the word. With prefix 14, width 80 and five-byte words, running
      // grows by 6: the tenth word gives 5 + 54 + 15 = 74 and fits, the eleventh gives 5 + 60 + 15
      // = 80 and starts a new line.
      if (word.size() + running + prefix_length + 1 < width) {
        rebuilt += " ";
        rebuilt += word;
        running += word.size() + 1;
      } else {
        // A word is never split: one that is too long gets a line to itself and runs past the
        // width.
        rebuilt += "\n";
        rebuilt += word;
        running = word.size();
      }
    }
    // The first word brings a leading space, or a newline if it is too long, and trimming removes
    // either.
    lines.emplace_back(TrimSpace(rebuilt));
  }
  return fmt::to_string(fmt::join(lines, "\n"));
}

std::string wrapIfNeeded(const std::string& text, std::size_t prefix_length) {
  int width = term::Width(Streams().in, 0);
  // Has to come before the cast, since a negative width would turn into a huge unsigned one and
  // switch wrapping off.
  if (width <= 0) width = 80;
  return wrapIfNeeded(text, prefix_length, static_cast<std::size_t>(width));
}

std::string classInfoItem(const std::string& label, const std::string& value) {
  // The label is measured without its escape codes, which take up no columns. "Description" gives
  // a prefix of 11 + 3 = 14.
  std::string wrapped = wrapIfNeeded(value, label.size() + 3);
  // An empty value drops the whole line, label included.
  if (wrapped.empty()) return "";
  return StyledOutput(label, "default+b") + ": " + wrapped + "\n";
}

// Gives "" when the metadata is absent, null or not an object, or has no such key, so that
// displayClassInfo leaves the line out. Only metadata of the wrong shape is logged.
std::string getLongDescription(const hvclient::ClusterServiceClass& service_class) {
  const nlohmann::json* meta = service_class.ExternalMetadata();
  if (meta == nullptr || meta->is_null()) return "";
  if (!meta->is_object()) {
    klog::Infof(4, "Unable unmarshal Extension metadata for ClusterServiceClass '{}'",
                service_class.ExternalName());
    return "";
  }
  auto it = meta->find("longDescription");
  if (it == meta->end()) return "";
  // A long description that is not text is shown in its JSON form.
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string displayClassInfo(const std::map<std::string, hvclient::ClusterServiceClass>& classes,
                             int index, const std::vector<std::string>& page) {
  // The sign is tested first because the cast would make a negative index large. The index counts
  // within the page, so the name found there, not the index, leads to the class.
  if (index < 0 || static_cast<std::size_t>(index) >= page.size()) return "No matching entry";
  auto it = classes.find(page[static_cast<std::size_t>(index)]);
  if (it == classes.end()) return "No matching entry";
  const auto& c = it->second;
  return StyledOutput("Service class details", "default+bu") + StyledOutput("", "reset") + ":\n" +
         classInfoItem("Name", c.ExternalName()) + classInfoItem("Description", c.Description()) +
         classInfoItem("Long", getLongDescription(c));
}

std::pair<hvclient::ClusterServiceClass, std::string> SelectClassInteractively(
    const ClassesByCategory& classes_by_category) {
  std::string category = Ask(term::SelectQuestion{
      .message = "Which kind of service do you wish to create",
      .options = getServiceClassesCategories(classes_by_category),
      .validator = term::Required(),
  });
  std::map<std::string, hvclient::ClusterServiceClass> classes;
  // After a failed prompt the category is "" and may match nothing; the next question then gets an
  // empty list of options.
  if (auto it = classes_by_category.find(category); it != classes_by_category.end()) {
    classes = getServiceClassMap(it->second);
  }
  // The hook holds a reference to the local map, which works because the question is finished
  // before this function returns.
  std::string name = Ask(term::SelectQuestion{
      .message = "Which " + category + " service class should we use",
      .options = getServiceClassNames(classes),
      .validator = term::Required(),
      .render_hook =
          [&classes](int index, const std::vector<std::string>& page) {
            return displayClassInfo(classes, index, page);
          },
  });
  auto it = classes.find(name);
  // A name that isn't in the map, such as the "" of a failed prompt, is returned with a
  // default-constructed class.
  return {it == classes.end() ? hvclient::ClusterServiceClass{} : it->second, name};
}

std::string SelectPlanNameInteractively(const PlansByName& plans, const std::string& message) {
  return Ask(term::SelectQuestion{.message = message, .options = GetServicePlanNames(plans)});
}

// The title takes precedence over the description, and with neither the bare name is used.
std::string propDesc(const ::zevo::service::ServicePlanParameter& parameter) {
  if (!parameter.Title.empty()) {
    return parameter.Name + " (" + std::string(TrimSpace(parameter.Title)) + ")";
  }
  if (!parameter.Description.empty()) {
    return parameter.Name + " (" + std::string(TrimSpace(parameter.Description)) + ")";
  }
  return parameter.Name;
}

std::map<std::string, std::string> EnterServicePropertiesInteractively(
    const hvclient::ClusterServicePlan& plan) {
  std::map<std::string, std::string> answers;
  auto built = ::zevo::service::NewServicePlan(plan);
  // A plan that can't be parsed leads to no questions and an empty map, the same result as a plan
  // without parameters.
  if (!built) return answers;
  auto parameters = built->Parameters;
  parameters.Sort();
  // Starts with all parameters and loses each required one once it is asked, so the optional ones
  // are left, in name order.
  std::map<std::string, ::zevo::service::ServicePlanParameter> remaining;
  for (const auto& p : parameters) remaining[p.Name] = p;
  for (const auto& p : parameters) {
    if (!p.Required) continue;
    addValueFor(p, answers);
    remaining.erase(p.Name);
  }
  // The emptiness test comes first, so the user isn't asked about optional values when there are
  // none.
  if (!remaining.empty() && log::Proceed("Provide values for non-required properties")) {
    for (const auto& [_, p] : remaining) addValueFor(p, answers);
  }
  return answers;
}

std::string EnterServiceNameInteractively(const std::string& default_name,
                                          const std::string& message,
                                          const term::Validator& validator) {
  return Ask(term::InputQuestion{
      .message = message, .default_answer = default_name, .validator = validator});
}

}  // namespace zevo::cli::service::ui
