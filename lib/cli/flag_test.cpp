/*
 * Exercises the flag set from the outside: flags are bound to local variables, argument lists are
 * parsed, and the bound variables, leftover arguments, exact error texts and help listing are
 * compared. Parsing writes through the pointers given at definition, so each bound variable has to
 * stay in place while its set is in use. The table tests for Parse() build a new set per case,
 * because list values append and the changed mark persists between parses. Messages are matched
 * whole, so rewording one breaks a test.
 */
#include "lib/cli/flag.h"

#include <gtest/gtest.h>

namespace zevo::cli {
namespace {

struct Values {
  std::string name;
  std::string output = "json";
  bool force = false;
  bool all = false;
  int port = 0;
  std::vector<std::string> env;
  std::vector<std::string> files;
};

// The returned set keeps pointers into `v`, not copies, so `v` must outlive it and must not be
// moved. The definitions also write their defaults into `v`. Backquotes in a usage text pick the
// placeholder: `NAME` replaces the type word in the listing and loses its quotes in the
// description.
FlagSet MakeSet(Values& v) {
  FlagSet fs("test");
  fs.StringVarP(&v.name, "name", "n", "", "the `NAME` to use");
  fs.StringVarP(&v.output, "output", "o", "json", "output format");
  fs.BoolVarP(&v.force, "force", "f", false, "don't ask");
  fs.BoolVarP(&v.all, "all", "a", false, "everything");
  fs.IntVarP(&v.port, "port", "p", 0, "port to use");
  fs.StringSliceVarP(&v.env, "env", "e", {}, "environment");
  fs.StringArrayVar(&v.files, "file", {}, "files");
  return fs;
}

// A case names just the fields it expects to differ from the defaults. The omitted ones are still
// compared, so they assert that the parse left those flags alone.
TEST(FlagSetTest, ParseForms) {
  struct Case {
    std::vector<std::string> argv;
    std::string name{};
    bool force = false;
    bool all = false;
    int port = 0;
    std::vector<std::string> env{};
    std::vector<std::string> files{};
    std::vector<std::string> args{};
  };
  // In "-fan y" the booleans f and a take no value, so scanning goes on to n, which ends the group
  // and takes the next argument, "y". "A=1,B=2" becomes two env entries and C=3 is appended, while
  // "a,b" stays one files element. "0x10" is read by its prefix as 16, and a lone "-" is
  // positional.
  const Case cases[] = {
      {.argv = {"--name=x"}, .name = "x"},
      {.argv = {"--name", "x", "pos"}, .name = "x", .args = {"pos"}},
      {.argv = {"-n", "x"}, .name = "x"},
      {.argv = {"-n=x"}, .name = "x"},
      {.argv = {"-nx"}, .name = "x"},
      {.argv = {"-fa"}, .force = true, .all = true},
      {.argv = {"-fan", "y"}, .name = "y", .force = true, .all = true},
      {.argv = {"a", "--force", "b", "-p", "8080"},
       .force = true,
       .port = 8080,
       .args = {"a", "b"}},
      {.argv = {"--force=false"}},
      {.argv = {"--", "--force", "-n"}, .args = {"--force", "-n"}},
      {.argv = {"-e", "A=1,B=2", "--env", "C=3"}, .env = {"A=1", "B=2", "C=3"}},
      {.argv = {"--file", "a,b", "--file=c"}, .files = {"a,b", "c"}},
      {.argv = {"-p", "0x10"}, .port = 16},
      {.argv = {"-", "x"}, .args = {"-", "x"}},
  };
  for (const auto& c : cases) {
    Values v;
    FlagSet fs = MakeSet(v);
    auto st = fs.Parse(c.argv);
    // The streamed message is evaluated just on failure, so st.error() is not called on a
    // successful status.
    ASSERT_TRUE(st) << testing::PrintToString(c.argv) << ": " << st.error().What();
    EXPECT_EQ(v.name, c.name) << testing::PrintToString(c.argv);
    EXPECT_EQ(v.force, c.force) << testing::PrintToString(c.argv);
    EXPECT_EQ(v.all, c.all) << testing::PrintToString(c.argv);
    EXPECT_EQ(v.port, c.port) << testing::PrintToString(c.argv);
    EXPECT_EQ(v.env, c.env) << testing::PrintToString(c.argv);
    EXPECT_EQ(v.files, c.files) << testing::PrintToString(c.argv);
    EXPECT_EQ(fs.Args(), c.args) << testing::PrintToString(c.argv);
  }
}

TEST(FlagSetTest, ParseErrors) {
  // For "-fx" the message says "in -x" because f was already consumed and the rest of the group is
  // quoted. A bad value is reported with both spellings, "-p, --port", even if the long one was
  // typed.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--nope"}, "unknown flag: --nope"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-fx"}, "unknown shorthand flag: 'x' in -x"},
      {{"--name"}, "flag needs an argument: --name"},
      {{"-n"}, "flag needs an argument: 'n' in -n"},
      {{"--port=abc"},
       "invalid argument \"abc\" for \"-p, --port\" flag: strconv.ParseInt: parsing \"abc\": "
       "invalid syntax"},
      {{"--force=maybe"},
       "invalid argument \"maybe\" for \"-f, --force\" flag: strconv.ParseBool: parsing "
       "\"maybe\": invalid syntax"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const auto& [argv, message] : cases) {
    Values v;
    FlagSet fs = MakeSet(v);
    auto st = fs.Parse(argv);
    ASSERT_FALSE(st) << testing::PrintToString(argv);
    EXPECT_EQ(st.error().What(), message);
  }
  Values v;
  FlagSet fs = MakeSet(v);
  // MakeSet defines neither "help" nor the shorthand "h", which is what makes both spellings end
  // in the help error. A defined help flag would be parsed normally.
  auto st = fs.Parse({"--help"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrorKind::kHelpRequested));
  st = fs.Parse({"-h"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrorKind::kHelpRequested));
}

TEST(FlagSetTest, ChangedAndSliceDefaults) {
  Values v;
  FlagSet fs("t");
  fs.StringSliceVar(&v.env, "env", {"X=1"}, "environment");
  EXPECT_FALSE(fs.Changed("env"));
  ASSERT_TRUE(fs.Parse({"--env", "A=1", "--env", "B=2"}));
  EXPECT_TRUE(fs.Changed("env"));
  // The list goes from [X=1] to [A=1] to [A=1,B=2]: the first use drops the default, the second
  // appends.
  EXPECT_EQ(v.env, (std::vector<std::string>{"A=1", "B=2"}));
  EXPECT_EQ(fs.Lookup("env")->value->String(), "[A=1,B=2]");
  // The default text was captured at definition, so parsing does not alter it.
  EXPECT_EQ(fs.Lookup("env")->def_value, "[X=1]");
}

TEST(FlagSetTest, UsageListing) {
  Values v;
  FlagSet fs = MakeSet(v);
  std::string hidden_value;
  fs.StringVar(&hidden_value, "secret", "", "not shown");
  ASSERT_TRUE(fs.MarkHidden("secret"));
  std::vector<std::string> defaults;
  fs.StringSliceVar(&defaults, "label", {"a", "b"}, "labels");
  int retries = 0;
  fs.IntVar(&retries, "retries", 3, "how often");
  // Rows are sorted by name, so label and retries land among the earlier flags. The longest left
  // part, "      --file stringArray", is 24 characters, and three spaces put every usage text at
  // column 27. Zero defaults ("", false, 0, empty list) are left out, and string defaults are
  // quoted.
  EXPECT_EQ(fs.FlagUsages(),
            "  -a, --all                everything\n"
            "  -e, --env strings        environment\n"
            "      --file stringArray   files\n"
            "  -f, --force              don't ask\n"
            "      --label strings      labels (default [a,b])\n"
            "  -n, --name NAME          the NAME to use\n"
            "  -o, --output string      output format (default \"json\")\n"
            "  -p, --port int           port to use\n"
            "      --retries int        how often (default 3)\n");
}

TEST(FlagSetTest, SingleDashParseStopsAtFirstWord) {
  std::string o = "json";
  std::string v = "0";
  bool y = false;
  FlagSet fs("zevo");
  fs.StringVar(&o, "o", "json", "output");
  fs.StringVar(&v, "v", "0", "level");
  fs.BoolVar(&y, "y", false, "yes");
  // "-y" is boolean and does not take "url" as its value, so "url" ends the flags. The later "-v
  // 9" stays in Args() and v keeps "4".
  ASSERT_TRUE(fs.ParseSingleDash({"-v", "4", "--o=yaml", "-y", "url", "-v", "9"}));
  EXPECT_EQ(v, "4");
  EXPECT_EQ(o, "yaml");
  EXPECT_TRUE(y);
  EXPECT_EQ(fs.Args(), (std::vector<std::string>{"url", "-v", "9"}));
  EXPECT_TRUE(fs.Changed("o"));

  // Names are reported with one dash even when typed with two, and the boolean error is worded
  // differently from the one Parse() gives.
  const std::pair<std::vector<std::string>, std::string> errors[] = {
      {{"--context", "dir", "push"}, "flag provided but not defined: -context"},
      {{"-v"}, "flag needs an argument: -v"},
      {{"-y=maybe"}, "invalid boolean value \"maybe\" for -y: parse error"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& [argv, message] : errors) {
    auto st = fs.ParseSingleDash(argv);
    ASSERT_FALSE(st) << testing::PrintToString(argv);
    EXPECT_EQ(st.error().What(), message);
  }
  for (const auto& help : {"-h", "--help", "-help"}) {
    auto st = fs.ParseSingleDash({help, "url"});
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(ErrorKind::kHelpRequested)) << help;
  }
  // The "--" itself is dropped. The exact match also shows that Args() holds nothing from the
  // earlier parses of this set.
  ASSERT_TRUE(fs.ParseSingleDash({"--", "-y"}));
  EXPECT_EQ(fs.Args(), (std::vector<std::string>{"-y"}));
}

TEST(FlagSetTest, WrapSharesValueAndChanged) {
  std::string o = "json";
  FlagSet standard("zevo");
  standard.StringVar(&o, "o", "json", "output");
  auto wrapped = Wrap(*standard.Lookup("o"));
  EXPECT_EQ(wrapped->shorthand, "o");
  FlagSet framework("root");
  framework.AddFlag(wrapped);
  // "-o" works here because wrapping turned the one-letter name into a shorthand; the flag in
  // `standard` was defined without one.
  ASSERT_TRUE(framework.Parse({"-o", "yaml"}));
  EXPECT_EQ(o, "yaml");
  EXPECT_TRUE(standard.Changed("o"));
  standard.Lookup("o")->hidden = true;
  EXPECT_FALSE(wrapped->hidden);
}

}  // namespace
}  // namespace zevo::cli

namespace zevo::cli {
namespace {

TEST(FlagSetTest, TypedReadsAndMore) {
  std::string name;
  bool force = false;
  int port = 0;
  int64_t size = 0;
  std::vector<std::string> env;
  FlagSet fs("t");
  fs.StringVar(&name, "name", "", "");
  fs.BoolVar(&force, "force", false, "");
  fs.IntVar(&port, "port", 0, "");
  fs.Int64Var(&size, "size", 0, "");
  fs.StringSliceVar(&env, "env", {}, "");
  // Without this, "--force" after "cmd" would be parsed as a flag and set force to true.
  fs.SetInterspersed(false);
  ASSERT_TRUE(
      fs.Parse({"--name", "web", "--size=9000000000", "--env", "a=1,b=2", "cmd", "--force"}));
  EXPECT_EQ(fs.Args(), (std::vector<std::string>{"cmd", "--force"}));
  EXPECT_FALSE(force);
  // 9000000000 is above the 32-bit maximum of 2147483647, so it has to travel through the 64-bit
  // value.
  EXPECT_EQ(size, 9000000000);
  EXPECT_EQ(*fs.GetString("name"), "web");
  EXPECT_EQ(*fs.GetBool("force"), false);
  EXPECT_EQ(*fs.GetInt("port"), 0);
  EXPECT_EQ(*fs.GetStringList("env"), (std::vector<std::string>{"a=1", "b=2"}));
  // A read with the wrong type fails instead of converting the value to text.
  EXPECT_EQ(fs.GetString("force").error().What(),
            "trying to get string value of flag of type bool");
  EXPECT_EQ(fs.GetBool("nope").error().What(), "flag accessed but not defined: nope");

  const std::pair<std::string, std::string> ints[] = {
      {"99999999999", "strconv.ParseInt: parsing \"99999999999\": value out of range"},
      {"-", "strconv.ParseInt: parsing \"-\": invalid syntax"},
      {"+-1", "strconv.ParseInt: parsing \"+-1\": invalid syntax"},
      {"1.5", "strconv.ParseInt: parsing \"1.5\": invalid syntax"},
  };
  for (const auto& [text, message] : ints) {
    int v = 0;
    auto st = ParseInt(text, v);
    ASSERT_FALSE(st) << text;
    EXPECT_EQ(st.error().What(), message);
  }
  int v = 0;
  // The lowest int has a magnitude one above the highest, so a parser that range-checks before
  // applying the sign would reject it. "0o17" is octal: 1*8 + 7 = 15.
  ASSERT_TRUE(ParseInt("-2147483648", v));
  EXPECT_EQ(v, INT32_MIN);
  ASSERT_TRUE(ParseInt("0o17", v));
  EXPECT_EQ(v, 15);
}

TEST(FlagSetTest, DeprecatedFlagsAreHiddenButWork) {
  bool wait = false;
  FlagSet fs("t");
  fs.BoolVar(&wait, "wait", false, "wait for it");
  ASSERT_TRUE(fs.MarkDeprecated("wait", "it is the default now"));
  EXPECT_EQ(fs.FlagUsages(), "");
  // Capture has to start before the parse, since the deprecation line is printed while the flag is
  // being set.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(fs.Parse({"--wait"}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Flag --wait has been deprecated, it is the default now\n");
  EXPECT_TRUE(wait);
}

}  // namespace
}  // namespace zevo::cli
