// scripts/check-layers on small repositories made for each case: which
// include graphs between top-level folders pass, and how a cycle is named.
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/harness.h"

namespace zevo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One repository to build, the flags to run with, and what the script must answer. The cases are
// initialised by position, so a new field or another order of fields means changing every entry.
struct LayersCase {
  const char* name;
  std::map<std::string, std::string> tracked;    // path -> content, added to the index
  std::map<std::string, std::string> untracked;  // written only
  std::vector<std::string> flags;
  int status;
  std::vector<std::string> err_has;
  std::vector<std::string> err_lacks;
  std::string out_has;
};

// GoogleTest finds this overload by argument lookup and prints the case's name. Without it a
// failure would dump the bytes of the struct.
void PrintTo(const LayersCase& c, std::ostream* os) { *os << c.name; }

// The table is built on the first call. Test registration below runs during static initialisation,
// so a namespace-level table would have to rely on being defined earlier.
const std::vector<LayersCase>& Cases() {
  // A folder is the first two parts of a path, so pkg/util/sub counts as pkg/util. In the first
  // case pkg/util -> lib/base and pkg/component -> pkg/util make the "2 folder includes": repeated
  // includes count once, and those from cmd or to tests do not count. LongerCycleFails has a ring
  // of three folders in which no two include each other directly, hence 0 pairs but 1 group. lib/d
  // points into that ring without being part of it and must not be named.
  static const std::vector<LayersCase> cases = {
      {"LayeredTreePasses",
       {{"lib/base/base.h", "#pragma once\n#include <string>\n"},
        {"pkg/util/util.h", "#include \"lib/base/base.h\"\n"},
        {"pkg/util/sub/deep.cpp", "#include \"pkg/util/util.h\"\n#include \"lib/base/base.h\"\n"},
        {"pkg/component/component.cpp", "  #  include \"pkg/util/sub/deep.h\"\n"},
        {"pkg/component/component_test.cpp", "#include \"pkg/util/util.h\"\n"},
        // The command layer and the process tests stand above everything.
        {"cmd/zevo/main.cpp", "#include \"pkg/component/component.h\"\n"},
        {"lib/base/uses_tests.h", "#include \"tests/harness.h\"\n"},
        {"tests/all_test.cpp", "#include \"lib/base/base.h\"\n#include \"pkg/util/util.h\"\n"}},
       {},
       {},
       0,
       {},
       {"cycle"},
       "2 folder includes, 0 pairs including each other, 0 cycle groups"},
      {"PairFails",
       {{"pkg/url/url.h", "#include \"pkg/component/labels.h\"\n"},
        {"pkg/component/component.cpp", "#include <map>\n#include \"pkg/url/url.h\"\n"}},
       {},
       {},
       1,
       {"these folders include each other in a cycle: pkg/component pkg/url",
        "pkg/component -> pkg/url -> pkg/component",
        "(pkg/component/component.cpp:2 includes pkg/url/url.h)",
        "pkg/url -> pkg/component -> pkg/url", "(pkg/url/url.h:1 includes pkg/component/labels.h)"},
       {},
       "1 pairs including each other, 1 cycle groups"},
      {"LongerCycleFails",
       {{"pkg/a/a.h", "#include \"pkg/b/b.h\"\n"},
        {"pkg/b/b.h", "#include \"lib/c/c.h\"\n"},
        {"lib/c/c.cpp", "#include \"pkg/a/a.h\"\n"},
        {"lib/d/d.h", "#include \"lib/c/c.h\"\n"}},
       {},
       {},
       1,
       {"in a cycle: lib/c pkg/a pkg/b\n", "lib/c -> pkg/a -> pkg/b -> lib/c",
        "pkg/a -> pkg/b -> lib/c -> pkg/a", "pkg/b -> lib/c -> pkg/a -> pkg/b"},
       {"lib/d"},
       "0 pairs including each other, 1 cycle groups"},
      {"TestFileClosesACycle",
       {{"pkg/testingutil/tempdir.h", "#include \"lib/fsutil/files.h\"\n"},
        {"lib/fsutil/files.h", "#pragma once\n"},
        {"lib/fsutil/files_test.cpp", "#include \"pkg/testingutil/tempdir.h\"\n"}},
       {},
       {},
       1,
       {"lib/fsutil -> pkg/testingutil -> lib/fsutil",
        "(lib/fsutil/files_test.cpp:1 includes pkg/testingutil/tempdir.h)"},
       {},
       "1 cycle groups"},
      {"TwoGroupsAreNamedApart",
       {{"pkg/a/a.h", "#include \"pkg/b/b.h\"\n"},
        {"pkg/b/b.h", "#include \"pkg/a/a.h\"\n"},
        {"lib/x/x.h", "#include \"lib/y/y.h\"\n"},
        {"lib/y/y.h", "#include \"lib/x/x.h\"\n"}},
       {},
       {},
       1,
       {"in a cycle: lib/x lib/y\n", "in a cycle: pkg/a pkg/b\n"},
       {},
       "2 pairs including each other, 2 cycle groups"},
      {"UntrackedFilesAndOtherIncludesDoNotCount",
       {{"pkg/a/a.h", "#include \"pkg/b/b.h\"\n"},
        {"pkg/b/b.h", "// #include \"pkg/a/a.h\"\n#include <pkg/a/a.h>\n"},
        {"pkg/b/notes.txt", "#include \"pkg/a/a.h\"\n"}},
       {{"pkg/b/draft.cpp", "#include \"pkg/a/a.h\"\n"}},
       {},
       0,
       {},
       {"cycle"},
       "0 cycle groups"},
      {"ReportModeNamesButPasses",
       {{"pkg/a/a.h", "#include \"pkg/b/b.h\"\n"}, {"pkg/b/b.h", "#include \"pkg/a/a.h\"\n"}},
       {},
       {"--report"},
       0,
       {"pkg/a -> pkg/b -> pkg/a"},
       {},
       "1 cycle groups"},
  };
  return cases;
}

class CheckLayersTest : public ::testing::TestWithParam<LayersCase> {};

// Writes the case's files, makes a git repository of them, runs the script on it and checks status
// and output. Nothing is committed, since being in the index is enough for a file to count.
TEST_P(CheckLayersTest, Runs) {
  const LayersCase& c = GetParam();
  const std::string git = FindProgram("git");
  // A machine without git skips these cases and does not fail them.
  if (git.empty()) GTEST_SKIP() << "git is not installed";
  const char* source = std::getenv("ZEVO_SOURCE_DIR");
  // Must stop the test here, because building a std::string from a null pointer below would be
  // undefined behaviour.
  ASSERT_NE(source, nullptr);

  Sandbox sandbox;
  const std::string repo = sandbox.Root() + "/repo";
  for (const auto& [path, content] : c.tracked) sandbox.WriteFile("repo/" + path, content);
  for (const auto& [path, content] : c.untracked) sandbox.WriteFile("repo/" + path, content);
  RunResult init = sandbox.RunProgram(git, {"init", "-q"}, "", repo);
  ASSERT_EQ(init.status, 0) << init.err;
  // Paths are added one at a time and by name. Adding the whole directory would also put the
  // untracked files in the index and defeat the case that relies on them.
  for (const auto& [path, content] : c.tracked) {
    RunResult add = sandbox.RunProgram(git, {"add", path}, "", repo);
    ASSERT_EQ(add.status, 0) << add.err;
  }

  std::vector<std::string> args = {std::string(source) + "/scripts/check-layers"};
  // Flags go before the repository path, which is the last argument.
  args.insert(args.end(), c.flags.begin(), c.flags.end());
  args.push_back(repo);
  RunResult run = sandbox.RunProgram("/bin/bash", args);
  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  // Cycles are named on stderr, and the summary with the counts goes to stdout. In report mode the
  // names still appear there although the status is 0.
  for (const auto& text : c.err_has) EXPECT_THAT(run.err, HasSubstr(text));
  for (const auto& text : c.err_lacks) EXPECT_THAT(run.err, Not(HasSubstr(text)));
  EXPECT_THAT(run.out, HasSubstr(c.out_has));
}

// This tree itself: scripts/test runs the check before the build, and here it
// is part of every test run.
TEST(CheckLayersSourceTreeTest, HasNoCycle) {
  const char* source = std::getenv("ZEVO_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  Sandbox sandbox;
  // No --report here, so a cycle between folders of this tree makes the script, and with it the
  // test, fail.
  RunResult run =
      sandbox.RunProgram("/bin/bash", {std::string(source) + "/scripts/check-layers", source});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
}

// The case name becomes part of the test name. GoogleTest requires it to be unique and made of
// letters, digits and underscores, so a new case must not use spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Graphs, CheckLayersTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zevo::testing
