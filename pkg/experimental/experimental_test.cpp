/*
 * Checks how the preference file and the environment variables together decide experimental mode
 * and the push target. Each test writes its own preference file in a temporary directory, sets or
 * unsets the variables, and asks the real functions. The two settings differ in precedence: for
 * experimental mode either source can turn it on, while a non-empty push target variable overrides
 * the preference.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "lib/scratch/scoped_env.h"
#include "lib/scratch/scratch_dir.h"
#include "pkg/experimental/experimental.h"
#include "pkg/log/capture_test.h"
#include "pkg/log/log.h"
#include "pkg/pushtarget/pushtarget.h"

namespace zevo {
namespace {

namespace fs = std::filesystem;

// Both questions, with the preference file in a temporary directory and the
// environment variables under the test's control.
class ModesTest : public ::testing::Test {
 protected:
  // The preference path points into the fresh directory, where no file exists until Prefer()
  // writes one. Both variables are unset so that the environment of whoever runs the tests cannot
  // change a result.
  void SetUp() override {
    dir_ = testingutil::FreshTestDir("modes-test");
    env_.Set("GLOBALZEVOCONFIG", dir_ / "preference.yaml");
    env_.Unset("ZEVO_EXPERIMENTAL");
    env_.Unset("ZEVO_PUSH_TARGET");
  }
  void TearDown() override {
    log::SetStreamsForTesting(nullptr, nullptr);
    fs::remove_all(dir_);
  }
  void Prefer(const std::string& settings) {
    // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
    // next read finds the complete text.
    std::ofstream(dir_ / "preference.yaml")
        << "kind: Preference\napiversion: zevo.halvoreen.io/v1alpha1\nZevoSettings:\n"
        << settings;
  }
  fs::path dir_;
  testingutil::ScopedEnv env_;
};

TEST_F(ModesTest, ExperimentalFromPreferenceOrVariable) {
  struct Case {
    const char* preference;  // nullptr: no file
    const char* variable;    // nullptr: unset
    bool on;
  };
  // Only the exact text "true" counts, so "True", "TRUE" and "1" do nothing; and "false" does not
  // switch off a preference that is on.
  const Case cases[] = {
      {nullptr, nullptr, false},
      {"  Experimental: true\n", nullptr, true},
      {"  Experimental: false\n", "true", true},
      {"  Experimental: false\n", "True", false},
      {nullptr, "1", false},
      {nullptr, "TRUE", false},
      {"  Experimental: true\n", "false", true},
  };
  for (const Case& c : cases) {
    // Removing the file keeps a row without a preference from inheriting the one written by the
    // row before.
    fs::remove(dir_ / "preference.yaml");
    if (c.preference) Prefer(c.preference);
    env_.SetOrUnset("ZEVO_EXPERIMENTAL", c.variable);
    EXPECT_EQ(experimental::IsExperimentalModeEnabled(), c.on)
        << (c.preference ? c.preference : "no file") << " / "
        << (c.variable ? c.variable : "unset");
  }
}

TEST_F(ModesTest, PreferenceIsReadAfreshEachTime) {
  EXPECT_FALSE(experimental::IsExperimentalModeEnabled());
  EXPECT_FALSE(pushtarget::IsPushTargetDocker());
  Prefer("  Experimental: true\n  PushTarget: docker\n");
  EXPECT_TRUE(experimental::IsExperimentalModeEnabled());
  EXPECT_TRUE(pushtarget::IsPushTargetDocker());
}

TEST_F(ModesTest, OneCommandTreeIsBuiltFromOneReading) {
  Prefer("  Experimental: true\n");
  {
    experimental::CommandTreeReading tree;
    EXPECT_TRUE(experimental::IsExperimentalModeEnabledForCommandTree());
    // The file now says off, yet both the nested and the outer scope must go on answering from the
    // first reading.
    Prefer("  Experimental: false\n");
    {
      experimental::CommandTreeReading nested;
      EXPECT_TRUE(experimental::IsExperimentalModeEnabledForCommandTree());
    }
    EXPECT_TRUE(experimental::IsExperimentalModeEnabledForCommandTree());
    EXPECT_FALSE(experimental::IsExperimentalModeEnabled());  // the other question reads afresh
  }
  // The outermost scope has ended and its reading is gone, so the changed file is seen, first
  // without a scope and then in a new one.
  EXPECT_FALSE(experimental::IsExperimentalModeEnabledForCommandTree());
  experimental::CommandTreeReading next_tree;
  EXPECT_FALSE(experimental::IsExperimentalModeEnabledForCommandTree());
}

TEST_F(ModesTest, PushTargetFromVariableOrPreference) {
  struct Case {
    const char* preference;
    const char* variable;
    bool docker;
  };
  const Case cases[] = {
      {nullptr, nullptr, false},
      {"  PushTarget: docker\n", nullptr, true},
      {"  PushTarget: kube\n", "docker", true},
      {"  PushTarget: docker\n", "kube", false},
      {"  PushTarget: docker\n", "Docker", false},  // logged, and Kubernetes
      {"  PushTarget: docker\n", "", true},         // empty: the preference decides
      {"  PushTarget: DOCKER\n", nullptr, false},   // hand-written values are used as they are
  };
  for (const Case& c : cases) {
    fs::remove(dir_ / "preference.yaml");
    if (c.preference) Prefer(c.preference);
    env_.SetOrUnset("ZEVO_PUSH_TARGET", c.variable);
    EXPECT_EQ(pushtarget::IsPushTargetDocker(), c.docker)
        << (c.preference ? c.preference : "no file") << " / "
        << (c.variable ? c.variable : "unset");
  }
}

TEST_F(ModesTest, UnreadablePreferencesCountAsOff) {
  Prefer("  Experimental: [true]\n  PushTarget: docker\n");
  std::string printed;
  {
    log::capture::Streams streams;
    EXPECT_FALSE(experimental::IsExperimentalModeEnabled());
    EXPECT_FALSE(pushtarget::IsPushTargetDocker());
    // The variable still turns the mode on when the preference cannot be read.
    env_.Set("ZEVO_EXPERIMENTAL", "true");
    EXPECT_TRUE(experimental::IsExperimentalModeEnabled());
    printed = streams.Err() + streams.Out();
  }
  EXPECT_NE(printed.find("failed to read zevo preferences config. err: 'unable to unmarshal zevo "
                         "config file: "),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("line 4: cannot unmarshal !!seq into bool'"), std::string::npos)
      << printed;
}

}  // namespace
}  // namespace zevo
