#include "lib/cli/complete.h"

#include <optional>

namespace zevo::cli {
namespace {

// A predictor given for a flag value; `only` tells that nothing else is offered.
struct Prediction {
  std::vector<std::string> options;
  bool only = false;
};

// The words as a sub-command's node sees them: from its own word on, so that
// a predictor can find where its command begins.
CompletionArgs From(const CompletionArgs& a, size_t i) {
  CompletionArgs out = a;
  if (i < a.completed.size()) {
    out.completed.assign(a.completed.begin() + static_cast<long>(i), a.completed.end());
    out.all.assign(a.all.begin() + static_cast<long>(std::min(i, a.all.size())), a.all.end());
  }
  return out;
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

Prediction Predict(const CompletionNode& node, const CompletionArgs& a, bool at_root) {
  Prediction result;
  // The first word is the node's own (none at the root).
  for (size_t i = at_root ? 0 : 1; i < a.completed.size(); ++i) {
    auto it = node.sub.find(a.completed[i]);
    if (it != node.sub.end()) return Predict(it->second, From(a, i), false);
  }
  if (auto it = node.flags.find(a.last_completed); it != node.flags.end() && it->second) {
    result.options = it->second(a);
    result.only = true;
    return result;
  }
  for (const auto& [name, sub] : node.sub) result.options.push_back(name);
  bool typing_flag = !a.last.empty() && a.last[0] == '-';
  if (typing_flag) {
    for (const auto& [flag, predictor] : node.flags) result.options.push_back(flag);
  }
  if (node.args) Append(result.options, node.args(a));
  return result;
}

}  // namespace

Predictor PredictAnything() {
  return [](const CompletionArgs&) { return std::vector<std::string>{}; };
}

Predictor PredictNothing() { return nullptr; }

CompletionArgs ParseCompletionLine(std::string_view line) {
  CompletionArgs a;
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  bool ends_with_blank = !line.empty() && (line.back() == ' ' || line.back() == '\t');
  if (!word.empty()) words.push_back(std::move(word));
  if (!words.empty()) words.erase(words.begin());  // the program name
  if (ends_with_blank || words.empty()) words.emplace_back();
  a.all = words;
  a.last = words.back();
  a.completed.assign(words.begin(), words.end() - 1);
  if (!a.completed.empty()) a.last_completed = a.completed.back();
  return a;
}

std::vector<std::string> Complete(const CompletionNode& root, std::string_view line) {
  CompletionArgs a = ParseCompletionLine(line);
  std::vector<std::string> out;
  for (const auto& option : Predict(root, a, true).options) {
    if (option.starts_with(a.last)) out.push_back(option);
  }
  return out;
}

}  // namespace zevo::cli
