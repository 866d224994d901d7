// Local configurations for tests of the code that reads one.
#pragma once

#include <filesystem>

#include <gtest/gtest.h>

#include "pkg/config/local_config.h"

namespace zevo::config::testing {

// The local configuration of the component folder `dir`; a failure to read
// it fails the test (and throws, which ends the test there).
inline LocalConfigInfo ReadLocalConfig(const std::filesystem::path& dir) {
  auto lc = LocalConfigInfo::NewLocalConfigInfo(dir.string());
  EXPECT_TRUE(lc) << lc.error().What();
  return std::move(lc).value();
}

// The local configuration of `dir` (made when missing) set to `settings`.
inline LocalConfigInfo LocalConfigWith(const std::filesystem::path& dir,
                                       const ComponentSettings& settings) {
  std::filesystem::create_directories(dir);
  auto lc = ReadLocalConfig(dir);
  auto set = lc.SetComponentSettings(settings);
  EXPECT_TRUE(set) << set.error().What();
  return lc;
}

}  // namespace zevo::config::testing
