#include "pkg/preference/preference.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "lib/scratch/scoped_env.h"
#include "lib/scratch/scratch_dir.h"
#include "pkg/config/settings_test_support.h"

namespace zevo::preference {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHead = "kind: Preference\napiversion: zevo.halvoreen.io/v1alpha1\n";

class PreferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testingutil::FreshTestDir("preference-test");
    env_.Set("GLOBALZEVOCONFIG", File());
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path File() const { return home_ / ".zevo" / "preference.yaml"; }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  PreferenceInfo Load() {
    auto p = PreferenceInfo::NewPreferenceInfo();
    EXPECT_TRUE(p) << p.error().What();
    return std::move(*p);
  }
  fs::path home_;
  testingutil::ScopedEnv env_;
};

TEST_F(PreferenceTest, MissingFileGivesDefaultsAndFirstSetCreatesIt) {
  PreferenceInfo p = Load();
  EXPECT_EQ(p.Filename(), File().string());
  EXPECT_EQ(p.GetTimeout(), 1);
  EXPECT_EQ(p.GetPushTimeout(), 240);
  EXPECT_TRUE(p.GetUpdateNotification());
  EXPECT_EQ(p.GetNamePrefix(), "");
  EXPECT_FALSE(p.GetExperimental());
  EXPECT_EQ(p.GetPushTarget(), "kube");
  EXPECT_FALSE(fs::exists(File()));

  ASSERT_TRUE(p.SetConfiguration("timeout", "20"));
  EXPECT_EQ(Read(File()), std::string(kHead) + "ZevoSettings:\n  Timeout: 20\n");
  EXPECT_EQ(Load().GetTimeout(), 20);
}

TEST_F(PreferenceTest, EverySettingRoundTrips) {
  struct Case {
    std::string parameter, value, written;
  };
  const Case cases[] = {
      {"UpdateNotification", "false", "  UpdateNotification: false\n"},
      {"updatenotification", "T", "  UpdateNotification: true\n"},
      {"NamePrefix", "app", "  NamePrefix: app\n"},
      {"NAMEPREFIX", "", "  NamePrefix: \"\"\n"},
      {"Timeout", "0", "  Timeout: 0\n"},
      {"PushTimeout", "30", "  PushTimeout: 30\n"},
      {"Experimental", "TRUE", "  Experimental: true\n"},
      {"PushTarget", "DOCKER", "  PushTarget: docker\n"},
      {"pushtarget", "kube", "  PushTarget: kube\n"},
  };
  for (const Case& c : cases) {
    PreferenceInfo p = Load();
    ASSERT_TRUE(p.SetConfiguration(c.parameter, c.value)) << c.parameter;
    EXPECT_EQ(Read(File()), std::string(kHead) + "ZevoSettings:\n" + c.written) << c.parameter;
    PreferenceInfo back = Load();
    EXPECT_TRUE(back.IsSet(c.parameter)) << c.parameter;
    EXPECT_EQ(back.zevoSettings, p.zevoSettings) << c.parameter;
    ASSERT_TRUE(back.DeleteConfiguration(c.parameter)) << c.parameter;
    EXPECT_FALSE(back.IsSet(c.parameter));
    EXPECT_EQ(Read(File()), kHead) << c.parameter;
  }
}

TEST_F(PreferenceTest, AllSettingsInFileOrderAndDefaultsAfterClearing) {
  PreferenceInfo p = Load();
  for (auto [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"PushTarget", "docker"},
                                                        {"Experimental", "1"},
                                                        {"PushTimeout", "30"},
                                                        {"Timeout", "5"},
                                                        {"NamePrefix", "pre"},
                                                        {"UpdateNotification", "f"}}) {
    ASSERT_TRUE(p.SetConfiguration(name, value)) << name;
  }
  EXPECT_EQ(Read(File()), std::string(kHead) +
                              "ZevoSettings:\n"
                              "  UpdateNotification: false\n"
                              "  NamePrefix: pre\n"
                              "  Timeout: 5\n"
                              "  PushTimeout: 30\n"
                              "  Experimental: true\n"
                              "  PushTarget: docker\n");
  PreferenceInfo back = Load();
  EXPECT_EQ(back.GetPushTarget(), "docker");
  EXPECT_TRUE(back.GetExperimental());
  EXPECT_FALSE(back.GetUpdateNotification());
  ASSERT_TRUE(back.DeleteConfiguration("Timeout"));
  EXPECT_EQ(Load().GetTimeout(), 1);
  EXPECT_EQ(Read(File()).find("Timeout: 5"), std::string::npos);
}

TEST_F(PreferenceTest, RefusedValuesChangeNothing) {
  PreferenceInfo seed = Load();
  ASSERT_TRUE(seed.SetConfiguration("Timeout", "3"));
  const std::string before = Read(File());
  struct Case {
    std::string parameter, value, message;
  };
  const Case cases[] = {
      {"Timeout", "-5", "cannot set timeout to less than 0"},
      {"PushTimeout", "-5", "cannot set timeout to less than 0"},
      {"Timeout", "abc",
       "unable to set Timeout to abc: parsing \"abc\" as an integer: invalid syntax"},
      {"pushTimeout", "1.5",
       "unable to set pushTimeout to 1.5: parsing \"1.5\" as an integer: invalid syntax"},
      {"PushTarget", "podman", "cannot set pushtarget to values other than 'docker' or 'kube'"},
      {"Experimental", "yes",
       "unable to set Experimental to yes: parsing \"yes\" as a boolean: invalid syntax"},
      {"UpdateNotification", "ON",
       "unable to set UpdateNotification to ON: parsing \"on\" as a boolean: invalid syntax"},
      {"Colour", "red", "unknown parameter :'Colour' is not a parameter in zevo preference"},
  };
  for (const Case& c : cases) {
    PreferenceInfo p = Load();
    auto r = p.SetConfiguration(c.parameter, c.value);
    ASSERT_FALSE(r) << c.parameter;
    EXPECT_EQ(r.error().What(), c.message);
    EXPECT_EQ(p.zevoSettings, seed.zevoSettings);
    EXPECT_EQ(Read(File()), before);
  }
  PreferenceInfo p = Load();
  auto r = p.DeleteConfiguration("Colour");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(),
            "unknown parameter :'Colour' is not a parameter in the zevo preference");
  EXPECT_EQ(Read(File()), before);
}

TEST_F(PreferenceTest, UnreadableFileFailsNamingTheLine) {
  fs::create_directories(File().parent_path());
  const std::string text = std::string(kHead) + "ZevoSettings:\n  Timeout: soon\n";
  std::ofstream(File()) << text;
  auto p = PreferenceInfo::NewPreferenceInfo();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().What(), "unable to unmarshal zevo config file: " + File().string() +
                                  ": line 4: cannot unmarshal !!str `soon` into int");
  EXPECT_EQ(Read(File()), text);
}

TEST_F(PreferenceTest, UnknownKeysAreIgnored) {
  fs::create_directories(File().parent_path());
  std::ofstream(File())
      << "kind: Preference\nZevoSettings:\n  Timeout: 7\n  Colour: red\nmore: 1\n";
  PreferenceInfo p = Load();
  EXPECT_EQ(p.GetTimeout(), 7);
  ASSERT_TRUE(p.SetConfiguration("Experimental", "true"));
  EXPECT_EQ(Read(File()),
            std::string(kHead) + "ZevoSettings:\n  Timeout: 7\n  Experimental: true\n");
}

TEST_F(PreferenceTest, FailedWriteKeepsTheOldFile) {
  PreferenceInfo seed = Load();
  ASSERT_TRUE(seed.SetConfiguration("NamePrefix", "old"));
  const std::string before = Read(File());
  const std::string report = config::test_support::ReportFromSizeLimitedChild(8, [] {
    auto p = PreferenceInfo::NewPreferenceInfo();
    std::string report = "no object";
    if (p) {
      auto r = p->SetConfiguration("NamePrefix", "a-much-longer-prefix");
      report = r ? "written" : r.error().What();
    }
    return report;
  });
  EXPECT_EQ(report, "unable to set NamePrefix: unable to write config to file " + File().string() +
                        ": write " + File().string() + ": file too large");
  EXPECT_EQ(Read(File()), before);
}

TEST(PreferenceParametersTest, ListAndHelpText) {
  EXPECT_EQ(GetSupportedParameters(),
            (std::vector<std::string>{"Experimental", "NamePrefix", "PushTarget", "PushTimeout",
                                      "Timeout", "UpdateNotification"}));
  EXPECT_EQ(FormatSupportedParameters(),
            "\nAvailable Parameters:\n"
            "Experimental - Set this value to true to expose features in development/experimental "
            "mode\n"
            "NamePrefix - Use this value to set a default name prefix (Default: current directory "
            "name)\n"
            "PushTarget - Set this value to 'kube' or 'docker' to tell zevo where to push "
            "applications to. (Default: kube)\n"
            "PushTimeout - PushTimeout (in seconds) for waiting for a Pod to come up (Default: "
            "240)\n"
            "Timeout - Timeout (in seconds) for Halvoreen server connection check (Default: 1)\n"
            "UpdateNotification - Flag to control if an update notification is shown or not "
            "(Default: true)\n");
}

}  // namespace
}  // namespace zevo::preference
