// Label and field selectors as the API server parses and applies them.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace zevo::testingutil::fakecluster {

class LabelSelector {
 public:
  enum class Op { kEquals, kNotEquals, kIn, kNotIn, kExists, kNotExists };
  struct Requirement {
    std::string key;
    Op op = Op::kExists;
    std::set<std::string> values;
  };

  // Parses "a=b,c!=d,e in (f,g),h notin (i),j,!k" ("==" is "="). An empty text
  // selects everything. Errors read like the server's 400 messages.
  static Result<LabelSelector> Parse(std::string_view text);
  // Whether a metadata.labels object (or null) satisfies every requirement.
  bool Matches(const nlohmann::json& labels) const;
  bool Empty() const { return requirements_.empty(); }
  const std::vector<Requirement>& requirements() const { return requirements_; }

 private:
  std::vector<Requirement> requirements_;
};

class FieldSelector {
 public:
  struct Requirement {
    std::string field;  // dotted path such as "metadata.name"
    bool equals = true;
    std::string value;
  };

  // Parses "metadata.name=x,spec.a!=y" with the escapes "\," "\=" "\\".
  static Result<FieldSelector> Parse(std::string_view text);
  bool Matches(const nlohmann::json& object) const;
  bool Empty() const { return requirements_.empty(); }
  const std::vector<Requirement>& requirements() const { return requirements_; }

 private:
  std::vector<Requirement> requirements_;
};

// The text value at a dotted path of an object: strings as they are, numbers
// and booleans in their JSON form, "" when absent.
std::string FieldValue(const nlohmann::json& object, std::string_view path);

}  // namespace zevo::testingutil::fakecluster
