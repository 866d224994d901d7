// Creation's checks and naming: the default name, the mandatory fields, the
// validation against the catalog of the fake cluster.
#include "pkg/component/create.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "lib/base/strings.h"
#include "pkg/util/util.h"

#include "lib/scratch/scoped_env.h"
#include "pkg/hvclient/fixture_test.h"

namespace zevo::component {
namespace {

using namespace hvclient::testing;

// GetComponentDir is run over a table of path, type and wanted name. A git address gives its last
// part in lower case without `.git`, a local path its last directory even with a closing slash,
// and a binary its file name without `.jar`, where the dot of `1.0` becomes a dash: `app-1-0`.
TEST(GetComponentDirTest, EachSourceTypeGivesItsCleanedNamePart) {
  // The case with an empty type expects the name of the directory the test runs in, so it is
  // worked out here rather than written down.
  const std::string cwd_name = std::filesystem::current_path().filename().string();
  struct Case {
    std::string path;
    std::string type;
    std::string want;
  } cases[] = {
      {"https://github.example/team/Repo.git", "git", "repo"},
      {"https://github.example/team/plain", "git", "plain"},
      {"no-slash.git", "git", "no-slash"},
      {"/home/dev/My Project", "local", "my-project"},
      {"/home/dev/web/", "local", "web"},
      {"/home/dev/target/app-1.0.jar", "binary", "app-1-0"},
      {"/whatever", "", util::GetDNS1123Name(AsciiLower(cwd_name))},
  };
  for (const auto& c : cases) {
    auto dir = GetComponentDir(c.path, c.type);
    // A failed call has no value to read, so the test stops here instead of dereferencing it on
    // the next line.
    ASSERT_TRUE(dir) << c.path;
    EXPECT_EQ(*dir, c.want) << c.path << " (" << c.type << ")";
  }
}

class DefaultNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testingutil::FreshTestDir("component-name-test");
    // The file does not exist yet: a test runs without preferences until it writes this path, and
    // those of the person running it do not change the result.
    env_.Set("GLOBALZEVOCONFIG", dir_ / "preference.yaml");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
  testingutil::ScopedEnv env_;
};

// The directory name averyveryverylongname is cut to its first 12 characters, averyveryver, while
// the 19-character prefix averylongteamprefix goes in whole. The four closing letters vary, so a
// pattern is matched instead of a fixed text.
TEST_F(DefaultNameTest, ThePreferencePrefixIsKeptWholeAndTheDirectoryNameIsCut) {
  auto plain = GetDefaultComponentName("/src/averyveryverylongname", "local", "nodejs", {});
  ASSERT_TRUE(plain) << plain.error().What();
  EXPECT_TRUE(std::regex_match(*plain, std::regex("nodejs-averyveryver-[a-z]{4}"))) << *plain;

  WriteText(dir_ / "preference.yaml",
            "kind: Preference\napiversion: zevo.halvoreen.io/v1alpha1\nZevoSettings:\n"
            "  NamePrefix: averylongteamprefix\n");
  // This call must see the file just written, not settings kept from the call above. The prefix
  // takes the place of the directory name: `web` does not appear in the result.
  auto prefixed = GetDefaultComponentName("/src/web", "local", "nodejs", {});
  ASSERT_TRUE(prefixed) << prefixed.error().What();
  EXPECT_TRUE(std::regex_match(*prefixed, std::regex("nodejs-averylongteamprefix-[a-z]{4}")))
      << *prefixed;
}

TEST(CheckComponentMandatoryParamsTest, OnlyAbsentFieldsAreReportedInOrder) {
  config::ComponentSettings empty_values{.Type = "",
                                         .SourceLocation = "",
                                         .SourceType = "",
                                         .Application = "",
                                         .Project = "",
                                         .Name = ""};
  // An empty string counts as given; a field is missing only when its optional holds nothing, as
  // after the resets below.
  EXPECT_TRUE(CheckComponentMandatoryParams(empty_values));

  config::ComponentSettings some = empty_values;
  some.Name.reset();
  some.Project.reset();
  auto missing = CheckComponentMandatoryParams(some);
  ASSERT_FALSE(missing);
  // `project name` is one label, so this text reports two fields, the name and the project.
  EXPECT_EQ(missing.error().What(), "missing mandatory parameters: name project name");

  auto all = CheckComponentMandatoryParams({});
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().What(),
            "missing mandatory parameters: name application project name source type source "
            "location type");
}

TEST(AddDebugPortToEnvTest, TheDebugPortComesLastUnlessOneIsConfigured) {
  auto lc = config::LocalConfigInfo::NewLocalConfigInfo(
      testingutil::FreshTestDir("component-debug-port").string());
  ASSERT_TRUE(lc) << lc.error().What();
  // The variable stands first here, so the comparison shows that its value 9000 is kept and also
  // that it is neither moved to the end nor added twice.
  config::EnvVarList configured{{"DEBUG_PORT", "9000"}, {"A", "b"}};
  addDebugPortToEnv(configured, *lc);
  EXPECT_EQ(configured.ToStringSlice(), (std::vector<std::string>{"DEBUG_PORT=9000", "A=b"}));
  config::EnvVarList plain{{"A", "b"}};
  addDebugPortToEnv(plain, *lc);
  // The configuration comes from a new directory that sets no debug port, and 5858 is what is then
  // appended.
  EXPECT_EQ(plain.ToStringSlice(), (std::vector<std::string>{"A=b", "DEBUG_PORT=5858"}));
}

class ValidateCreateTest : public ClusterTest {
 protected:
  void SetUp() override {
    ClusterTest::SetUp();
    // The image is added with the tags 10 and latest and no others, which is why nodejs:12 fails
    // below while nodejs without a tag passes.
    ASSERT_TRUE(
        cluster_->AddBuilderImage("halvoreen", "nodejs", {"10", "latest"}, {}, {"8080/tcp"}));
    source_ = home_ / "src";
    std::filesystem::create_directories(source_);
    WriteText(home_ / "file.txt", "x");
  }

  // Fills all six mandatory fields, so that a case differs from a valid request just in the
  // arguments it passes.
  config::ComponentSettings Settings(std::string type, std::string source_type,
                                     std::string location, std::string name = "web") {
    return {.Type = std::move(type),
            .SourceLocation = std::move(location),
            .SourceType = std::move(source_type),
            .Application = "app",
            .Project = kNs,
            .Name = std::move(name)};
  }

  std::filesystem::path source_;
};

TEST_F(ValidateCreateTest, AcceptsAKnownImageAndRefusesEachBadSettingWithItsMessage) {
  EXPECT_TRUE(ValidateComponentCreateRequest(*client_, Settings("nodejs:10", "local", source_),
                                             home_.string()));
  EXPECT_TRUE(ValidateComponentCreateRequest(*client_, Settings("nodejs", "git", "https://g/r"),
                                             home_.string()));
  // An absolute binary elsewhere is accepted; only a climb out of the context is refused.
  EXPECT_TRUE(ValidateComponentCreateRequest(
      *client_, Settings("nodejs", "binary", "/elsewhere/app.jar"), home_.string()));

  // `want` holds the beginning of the message, because what follows it can come from the layer
  // that found the fault.
  struct Case {
    config::ComponentSettings settings;
    std::string want;
  } cases[] = {
      {Settings("nodejs:12", "local", source_),
       "failed to check component of type nodejs: unable to get from catalog"},
      {Settings("python", "local", source_),
       "failed to check component of type python: unable to get from catalog"},
      {Settings("nodejs", "local", source_, "Web_1"),
       "failed to check component of name Web_1: Web_1 is not a valid name:  "},
      {Settings("nodejs", "local", (home_ / "missing").string()),
       "failed to create component. Please view the settings used using the command `zevo "
       "config view`: "},
      {Settings("nodejs", "local", (home_ / "file.txt").string()),
       "source path for component created for local source needs to be a directory"},
      {Settings("nodejs", "binary", "../app.jar"),
       "../app.jar binary needs to be inside of the context directory (" + home_.string() + ")"},
  };
  for (const auto& c : cases) {
    auto result = ValidateComponentCreateRequest(*client_, c.settings, home_.string());
    ASSERT_FALSE(result) << c.want;
    EXPECT_THAT(result.error().What(), ::testing::StartsWith(c.want));
  }
}

}  // namespace
}  // namespace zevo::component
