/*
 * Exercises the ignore rules in two ways: rule files are written to scratch directories and read
 * back, and path matching runs on plain strings that need no file on disk. The cases pin which
 * ignore file is chosen, how its lines are filtered, how rules become absolute patterns, and what
 * an invalid pattern does to a single match and to a filtered list. IgnoreDir supplies a fresh
 * directory wherever files are needed, so no case sees the files of another.
 */
#include "pkg/util/ignore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "lib/scratch/scratch_dir.h"
#include "pkg/testingutil/filesystem/filesystem.h"

namespace zevo::util {
namespace {

using ::testing::ElementsAre;

class IgnoreDir {
 public:
  IgnoreDir() : scratch_("ignore-test"), path_(scratch_.path().string()) {}
  void Write(const std::string& name, const std::string& content) const {
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the rules are read. Binary mode keeps "\r\n" as written, which the line cases depend
    // on.
    std::ofstream(path_ + "/" + name, std::ios::binary) << content;
  }
  const std::string& path() const { return path_; }

 private:
  // Must stay declared before path_, whose initializer reads the scratch directory's path; members
  // are initialized in declaration order.
  testingutil::ScratchDir scratch_;
  std::string path_;
};

TEST(IgnoreRulesTest, WhichFileIsRead) {
  IgnoreDir neither;
  EXPECT_THAT(*GetIgnoreRulesFromDirectory(neither.path()), ElementsAre(".git"));

  IgnoreDir git_only;
  git_only.Write(".gitignore", "node_modules\n");
  EXPECT_THAT(*GetIgnoreRulesFromDirectory(git_only.path()), ElementsAre(".git", "node_modules"));

  IgnoreDir both;
  both.Write(".gitignore", "from-git\n");
  both.Write(".zevoignore", "from-zevo\n*.tmp");
  EXPECT_THAT(*GetIgnoreRulesFromDirectory(both.path()), ElementsAre(".git", "from-zevo", "*.tmp"));

  // A directory that does not exist counts as one without an ignore file, not as an error.
  EXPECT_THAT(*GetIgnoreRulesFromDirectory(neither.path() + "/missing"), ElementsAre(".git"));
}

TEST(IgnoreRulesTest, LineRules) {
  struct Case {
    const char* content;
    std::vector<std::string> want;
  } cases[] = {
      {"#comment\n\n.gitignore\n*.log\n   \n", {".git", "*.log"}},
      {"a\r\nb\r\n", {".git", "a", "b"}},
      {" spaced \n", {".git", " spaced "}},  // kept as read
      {"  #not a comment\n", {".git", "  #not a comment"}},
      {".github/\n.git\n.gitmodules\nkeep", {".git", "keep"}},
      {"", {".git"}},
      {"\t\n\r\n", {".git"}},
  };
  for (const auto& c : cases) {
    IgnoreDir dir;
    dir.Write(".zevoignore", c.content);
    auto rules = GetIgnoreRulesFromDirectory(dir.path());
    ASSERT_TRUE(rules) << c.content;
    EXPECT_EQ(*rules, c.want) << c.content;
  }
}

TEST(IgnoreRulesTest, AbsoluteRulesAndMatching) {
  // Cleaning drops the trailing "/" of "dir/" and resolves "./a/../b" to "b".
  auto rules = GetAbsGlobExps("/src", {".git", "*.log", "dir/", "./a/../b"});
  EXPECT_THAT(rules, ElementsAre("/src/.git", "/src/*.log", "/src/dir", "/src/b"));

  struct Case {
    const char* path;
    bool want;
  } cases[] = {
      {"/src/a.log", true},
      {"/src/sub/dir/b.log", true},  // "*" crosses "/"
      {"/src/.git", true},
      {"/src/.git/config", false},  // a rule naming a directory matches only it
      {"/src/dir", true},
      {"/src/main.go", false},
      {"\\src\\x.log", true},  // backslashes read as "/"
  };
  for (const auto& c : cases) {
    auto matched = IsGlobExpMatch(c.path, rules);
    ASSERT_TRUE(matched) << c.path;
    EXPECT_EQ(*matched, c.want) << c.path;
  }
  EXPECT_TRUE(*IsGlobExpMatch("/src/a.log", {"\\src\\*.log"}));

  // Glob characters in the directory's own name are plain text.
  for (const std::string dir : {"/w/my[app]", "/w/a*b", "/w/what?", "/w/{x,y}", "/w/back\\slash"}) {
    auto literal = GetAbsGlobExps(dir, {".git", "node_modules", "*.log"});
    for (const std::string rel : {"/.git", "/node_modules", "/sub/x.log"}) {
      auto matched = IsGlobExpMatch(dir + rel, literal);
      ASSERT_TRUE(matched) << dir << rel << ": " << matched.error().What();
      EXPECT_TRUE(*matched) << dir << rel;
    }
    EXPECT_FALSE(*IsGlobExpMatch(dir + "/main.go", literal)) << dir;
  }
  // Read as a character class, "[app]" would match the single letter "a" and so accept
  // "/w/mya/.git".
  EXPECT_FALSE(*IsGlobExpMatch("/w/mya/.git", GetAbsGlobExps("/w/my[app]", {".git"})));
  EXPECT_FALSE(*IsGlobExpMatch("/src/a.log", {}));
}

TEST(IgnoreRulesTest, InvalidRules) {
  auto bad = IsGlobExpMatch("/src/a.go", {"/src/*.log", "/src/[", "/src/*"});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().What(), ::testing::HasSubstr("/src/["));
  // A rule that matches before the invalid one decides.
  EXPECT_TRUE(*IsGlobExpMatch("/src/a.log", {"/src/*.log", "/src/["}));

  auto filtered = FilterIgnores({"/src/a.go", "/src/b.log", "/src/c.go"},
                                {"/src/old.log", "/src/d"}, {"/src/*.log"});
  EXPECT_THAT(filtered.changed, ElementsAre("/src/a.go", "/src/c.go"));
  EXPECT_THAT(filtered.deleted, ElementsAre("/src/d"));

  // "/src/a.log" is dropped because the first rule matches it; "/src/a.go" and "/src/x" get past
  // that rule, reach "[" and are dropped because matching fails.
  auto with_invalid = FilterIgnores({"/src/a.log", "/src/a.go"}, {"/src/x"}, {"/src/*.log", "["});
  EXPECT_THAT(with_invalid.changed, ElementsAre())
      << "paths that reach an invalid rule are dropped";
  EXPECT_THAT(with_invalid.deleted, ElementsAre());
}

}  // namespace
}  // namespace zevo::util
