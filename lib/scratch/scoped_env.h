// Environment variables set or unset for a test's duration: the one way tests
// change the process environment.
//
//   testingutil::ScopedEnv env_;              // a fixture member
//   env_.Set("GLOBALZEVOCONFIG", path);       // in SetUp or a test body
//   env_.Unset("KUBERNETES_SERVICE_HOST");
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zevo::testingutil {

// Sets and unsets variables; when destroyed, puts back every variable it
// touched as it was before the first change (its old value, or unset).
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const std::string& name, const std::string& value) { Set(name, value); }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::string& name, const std::string& value) {
    Save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Save(name);
    ::unsetenv(name.c_str());
  }
  // Set to `value`, or unset when it is null (for case tables).
  void SetOrUnset(const std::string& name, const char* value) {
    if (value != nullptr) {
      Set(name, value);
    } else {
      Unset(name);
    }
  }

 private:
  void Save(const std::string& name) {
    for (const auto& [saved, _] : saved_) {
      if (saved == name) return;
    }
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace zevo::testingutil
