/*
 * Runs the glob compiler, matcher and escaper against tables of patterns and texts. Match compiles
 * and matches in one call, and its Result carries either a yes or no, or a compile error.
 * Glob::Compile is called directly where the error itself is under test, or where one compiled
 * pattern serves two texts. Results are asserted to hold a value before the table loops read it.
 */
#include "lib/glob/glob.h"

#include <gtest/gtest.h>

namespace zevo::glob {
namespace {

// The nested case shows how alternatives expand: "{a,b{c,d}}" stands for a, bc and bd, so "bd"
// matches while a bare "b" does not.
TEST(GlobTest, Matching) {
  struct Case {
    const char* pattern;
    const char* text;
    bool want;
  } cases[] = {
      // * crosses "/" and must cover the whole text
      {"*.log", "a.log", true},
      {"*.log", "sub/dir/b.log", true},
      {"/src/*.log", "/src/sub/dir/b.log", true},
      {"*.log", "a.log.bak", false},
      {"*", "", true},
      {"**", "a/b/c", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"/src/node_modules", "/src/node_modules", true},
      {"/src/node_modules", "/src/node_modules/x", false},
      // ?
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"?", "/", true},
      {"?", "\xc3\xa9", true},  // one character, two bytes
      // brackets
      {"[abc].go", "b.go", true},
      {"[abc].go", "d.go", false},
      {"[a-c]x", "cx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "ax", false},
      {"[!abc]", "z", true},
      {"[!abc]", "a", false},
      {"[!]", "q", true},
      {"[]", "q", false},
      {"x[-]y", "x-y", true},
      // braces
      {"*.{js,ts}", "a/b.ts", true},
      {"*.{js,ts}", "a/b.py", false},
      {"{a,b{c,d}}", "bd", true},
      {"{a,b{c,d}}", "b", false},
      {"x{,y}", "x", true},
      {"{*.log,build}", "out/1.log", true},
      // ordinary characters outside their constructs
      {"a]b", "a]b", true},
      {"a}b", "a}b", true},
      {"a,b", "a,b", true},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", true},
  };
  for (const auto& c : cases) {
    auto got = Match(c.pattern, c.text);
    ASSERT_TRUE(got) << c.pattern << ": " << got.error().What();
    EXPECT_EQ(*got, c.want) << c.pattern << " vs " << c.text;
  }
}

TEST(GlobTest, InvalidPatterns) {
  // "[a-cd]" is closed but mixes a range with a further character, which a bracket cannot hold.
  // "[!" fails for want of its "]", whereas the table above accepts "[!]".
  for (const char* pattern : {"[", "[abc", "[a-", "[a-c", "[a-cd]", "{a,b", "x{", "[!"}) {
    auto glob = Glob::Compile(pattern);
    ASSERT_FALSE(glob) << pattern;
    EXPECT_NE(glob.error().What().find("invalid glob pattern"), std::string::npos) << pattern;
  }
}

TEST(GlobTest, EscapedTextMatchesOnlyItself) {
  for (const char* text : {"my[app]", "a*b?c", "{x,y}", "[!a-z]", "plain", "[", "}{,]"}) {
    std::string escaped = Escape(text);
    auto self = Match(escaped, text);
    ASSERT_TRUE(self) << escaped << ": " << self.error().What();
    EXPECT_TRUE(*self) << escaped;
    EXPECT_TRUE(*Match(escaped + "/*", std::string(text) + "/node_modules")) << escaped;
  }
  // Unescaped, "[app]" would be a list matching one of a or p, and "mya" would pass.
  EXPECT_FALSE(*Match(Escape("my[app]"), "mya"));
  EXPECT_FALSE(*Match(Escape("a*"), "abc"));
}

TEST(GlobTest, ManyStarsStayLinear) {
  // A pattern that makes a backtracking matcher explode.
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "*a";
  pattern += "b";
  std::string text(5000, 'a');
  auto glob = Glob::Compile(pattern);
  ASSERT_TRUE(glob);
  EXPECT_FALSE(glob->Match(text));
  // The surplus letters are absorbed by the stars, so one final "b" turns the failure into a
  // match.
  EXPECT_TRUE(glob->Match(text + "b"));
}

}  // namespace
}  // namespace zevo::glob
