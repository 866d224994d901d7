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

}  // namespace zevo::testing
