// What the tests that run zevo as a process have in common: the test
// libraries, the process runner, and the short names they are written with.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/harness.h"

namespace zevo::testing {

namespace stdfs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using json = nlohmann::json;

// What a command run outside a component directory says when it needs one.
inline constexpr const char* kNotAComponent =
    "The current directory does not represent an zevo component. Use 'zevo create' to create "
    "component here or switch to directory with a component";

// Matches a run that failed (exit status 1) saying `message` on standard
// error.
MATCHER_P(FailsWith, message, "fails saying \"" + std::string(message) + "\"") {
  *result_listener << "status " << arg.status << ", standard error:\n" << arg.err;
  return arg.status == 1 && arg.err.find(message) != std::string::npos;
}

// Matches a text that holds each of `parts`.
inline ::testing::Matcher<const std::string&> HoldsAll(const std::vector<std::string>& parts) {
  std::vector<::testing::Matcher<const std::string&>> each;
  for (const std::string& part : parts) each.push_back(HasSubstr(part));
  return ::testing::AllOfArray(each);
}

// The JSON document that the successful run `r` printed; null, with a test
// failure, when the run failed or printed something else.
inline json PrintedJson(const RunResult& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  if (r.status != 0) return nullptr;
  json doc = json::parse(r.out, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << "not a JSON document:\n" << r.out;
  return doc.is_discarded() ? json() : doc;
}

}  // namespace zevo::testing
