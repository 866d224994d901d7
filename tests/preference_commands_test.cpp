// `zevo preference view|set|unset` run as a user runs them.
#include "tests/process_test.h"

namespace zevo::testing {
namespace {

namespace fs = std::filesystem;

// The tests compare the whole preference file byte for byte, so these two lines open the expected
// text and the ZevoSettings block is appended to them.
constexpr const char* kHead = "kind: Preference\napiversion: zevo.halvoreen.io/v1alpha1\n";
constexpr const char* kUpdated = "Global preference was successfully updated";

// Each test gets a new fixture object and with it its own Sandbox, so what one Run writes is there
// for the next Run of the same test but not for another test.
class PreferenceCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(Work()); }
  fs::path Root() const { return sandbox_.Root(); }
  fs::path Work() const { return Root() / "work"; }
  // Where the preference file is: below the sandbox's home.
  fs::path Preference() const { return fs::path(sandbox_.Home()) / ".zevo" / "preference.yaml"; }
  std::string ReadFile(const fs::path& path) const { return sandbox_.ReadFile(path); }
  // `input` becomes the command's standard input and carries the answers to its questions. The
  // default leaves it empty, so a test that expects a question must supply the answer, such as
  // "y\n".
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    return sandbox_.Run(args, input, Work().string());
  }
  Sandbox sandbox_;
};

TEST_F(PreferenceCommandsTest, SetReadBackUnset) {
  auto r = Run({"preference", "set", "Timeout", "20"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(kUpdated));
  EXPECT_EQ(ReadFile(Preference()), std::string(kHead) + "ZevoSettings:\n  Timeout: 20\n");

  // Names match without regard to case and values are normalised: pushtarget DOCKER is stored as
  // PushTarget: docker, and experimental TRUE as Experimental: true.
  r = Run({"preference", "set", "pushtarget", "DOCKER"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run({"preference", "set", "NamePrefix", "app"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run({"preference", "set", "experimental", "TRUE"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(Preference()), std::string(kHead) +
                                        "ZevoSettings:\n"
                                        "  NamePrefix: app\n"
                                        "  Timeout: 20\n"
                                        "  Experimental: true\n"
                                        "  PushTarget: docker\n");

  r = Run({"preference", "view"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A preference without a value still gets a row. Names are padded to 22 columns, the longest
  // (18) plus 4, so the blanks after UpdateNotification and PushTimeout are part of the exact
  // match and must survive editing.
  EXPECT_EQ(r.out,
            "PARAMETER             CURRENT_VALUE\n"
            "UpdateNotification    \n"
            "NamePrefix            app\n"
            "Timeout               20\n"
            "PushTimeout           \n"
            "Experimental          true\n"
            "PushTarget            docker\n");

  r = Run({"preference", "unset", "Timeout"}, "y\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Do you want to unset Timeout in the preference"));
  EXPECT_THAT(r.out, HasSubstr(kUpdated));
  EXPECT_THAT(ReadFile(Preference()), Not(HasSubstr("Timeout")));
}

TEST_F(PreferenceCommandsTest, OverridingAsksUnlessForced) {
  ASSERT_EQ(Run({"preference", "set", "Timeout", "20"}).status, 0);
  const std::string before = ReadFile(Preference());
  auto no = Run({"preference", "set", "timeout", "5"}, "n\n");
  // Declining is a normal end with status 0; the message and the unchanged file are what show that
  // nothing was set.
  ASSERT_EQ(no.status, 0) << no.err;
  EXPECT_THAT(no.out,
              HasSubstr("timeout is already set. Do you want to override it in the config"));
  EXPECT_THAT(no.out, HasSubstr("Aborted by the user"));
  EXPECT_EQ(ReadFile(Preference()), before);
  auto yes = Run({"preference", "set", "timeout", "5"}, "Y\n");
  ASSERT_EQ(yes.status, 0) << yes.err;
  EXPECT_THAT(ReadFile(Preference()), HasSubstr("Timeout: 5\n"));
  auto forced = Run({"preference", "set", "-f", "Timeout", "7"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_THAT(forced.out, Not(HasSubstr("already set")));
  EXPECT_THAT(ReadFile(Preference()), HasSubstr("Timeout: 7\n"));
  auto unset_no = Run({"preference", "unset", "Timeout"}, "n\n");
  ASSERT_EQ(unset_no.status, 0) << unset_no.err;
  EXPECT_THAT(unset_no.out, HasSubstr("Aborted by the user"));
  EXPECT_THAT(ReadFile(Preference()), HasSubstr("Timeout: 7\n"));
}

TEST_F(PreferenceCommandsTest, Errors) {
  // Gives the cases below a file to leave unchanged. Timeout must stay unset, or the later unset
  // of it would find something to remove instead of failing.
  ASSERT_EQ(Run({"preference", "set", "NamePrefix", "keep"}).status, 0);
  const std::string before = ReadFile(Preference());
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // In the Timeout case with -5, the -- ends the options so that -5 is read as a value. Unknown
  // names come back in lower case (Colour as 'colour'), and -f does not get an unknown name past
  // the check.
  const Case cases[] = {
      {{"preference", "set", "Timeout"}, "please provide a parameter name and value"},
      {{"preference", "set", "Timeout", "1", "2"}, "only one value per parameter is allowed"},
      {{"preference", "unset"}, "please provide a parameter name"},
      {{"preference", "unset", "a", "b"}, "only one parameter is allowed"},
      {{"preference", "set", "Timeout", "--", "-5"}, "cannot set timeout to less than 0"},
      {{"preference", "set", "PushTimeout", "soon"},
       "parsing \"soon\" as an integer: invalid syntax"},
      {{"preference", "set", "PushTarget", "podman"},
       "cannot set pushtarget to values other than 'docker' or 'kube'"},
      {{"preference", "set", "Experimental", "yes"},
       "parsing \"yes\" as a boolean: invalid syntax"},
      {{"preference", "set", "Colour", "red"},
       "unknown parameter :'colour' is not a parameter in zevo preference"},
      {{"preference", "unset", "-f", "Colour"},
       "unknown parameter :'colour' is not a parameter in the zevo preference"},
      {{"preference", "unset", "Timeout"},
       "preference already unset, cannot unset a preference which is not set"},
      {{"preference", "view", "-o", "json"},
       "Machine readable output is not yet implemented for this command"},
  };
  for (const Case& c : cases) {
    // A yes is waiting in case a command asks, so a failure cannot be put down to a declined
    // question.
    auto r = Run(c.args, "y\n");
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(ReadFile(Preference()), before) << c.message;
  }
}

TEST_F(PreferenceCommandsTest, ForcedUnsetOfAnUnsetPreferenceWritesTheFile) {
  // Without --force the same request fails, as the Errors test shows. Here it succeeds and writes
  // a file with no ZevoSettings block, since no setting has a value.
  auto r = Run({"preference", "unset", "--force", "Timeout"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("Do you want")));
  EXPECT_THAT(r.out, HasSubstr(kUpdated));
  EXPECT_EQ(ReadFile(Preference()), kHead);
}

TEST_F(PreferenceCommandsTest, CustomHomeDirectory) {
  // The variable takes the place of the home directory as the parent of .zevo.
  sandbox_.SetEnv("CUSTOM_HOMEDIR", (Root() / "custom").string());
  auto r = Run({"preference", "set", "PushTimeout", "30"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(Root() / "custom" / ".zevo" / "preference.yaml"),
            std::string(kHead) + "ZevoSettings:\n  PushTimeout: 30\n");
  EXPECT_FALSE(fs::exists(Preference()));
}

TEST_F(PreferenceCommandsTest, BrokenFileIsReportedAndLeftAlone) {
  const std::string broken = std::string(kHead) + "ZevoSettings:\n  Timeout: [1]\n";
  sandbox_.WriteFile(Preference(), broken);
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"preference", "set", "-f", "Timeout", "5"},
                                             {"preference", "unset", "-f", "Timeout"},
                                             {"preference", "view"}}) {
    auto r = Run(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_THAT(r.err,
                HasSubstr(Preference().string() + ": line 4: cannot unmarshal !!seq into int"))
        << args[1];
    EXPECT_EQ(ReadFile(Preference()), broken);
  }
}

TEST_F(PreferenceCommandsTest, WriterKilledMidWriteLeavesTheOldFile) {
  ASSERT_EQ(Run({"preference", "set", "NamePrefix", "old"}).status, 0);
  const std::string before = ReadFile(Preference());
  // Goes to the sandbox directly because the Run helper takes no limits. kHead alone is 56 bytes,
  // so a 24-byte limit stops a write of the new text partway; writing over the old file in place
  // would leave it cut short.
  auto r = sandbox_.Run({"preference", "set", "-f", "NamePrefix", std::string(300, 'p')},
                        RunOptions{.cwd = Work().string(), .file_size_limit = 24});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(ReadFile(Preference()), before);
  auto view = Run({"preference", "view"});
  ASSERT_EQ(view.status, 0) << view.err;
  EXPECT_THAT(view.out, HasSubstr("NamePrefix            old\n"));
}

}  // namespace
}  // namespace zevo::testing
