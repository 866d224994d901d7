/*
 * Drives the logger through a parsed flag set and checks levels, error texts and defaults; the
 * logger's state is process-wide, so the test sets verbosity and module table back at its end.
 */
#include "lib/klog/flags.h"

#include <gtest/gtest.h>

#include "lib/klog/klog.h"

namespace zevo::klog {
namespace {

TEST(KlogFlagsTest, LevelAndModuleThroughFlags) {
  cli::FlagSet set("zevo");
  InitFlags(set);
  ASSERT_TRUE(set.ParseSingleDash({"-v", "4", "-vmodule=push*=6", "cmd"}));
  EXPECT_EQ(Verbosity(), 4);
  EXPECT_TRUE(V(4));
  // This file's base name is flags_test, which "push*" does not match, so the global level 4
  // decides alone.
  EXPECT_FALSE(V(5));
  EXPECT_EQ(set.Lookup("v")->value->String(), "4");
  EXPECT_EQ(VModule(), "push*=6");

  const std::pair<std::vector<std::string>, std::string> bad[] = {
      {{"-v=x"},
       "invalid value \"x\" for flag -v: strconv.ParseInt: parsing \"x\": invalid syntax"},
      {{"-vmodule", "a"},
       "invalid value \"a\" for flag -vmodule: syntax error: expect comma-separated list of "
       "filename=N"},
  };
  for (const auto& [argv, message] : bad) {
    auto st = set.ParseSingleDash(argv);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().What(), message);
  }
  // The failed settings left the level from the first parse in place.
  EXPECT_EQ(Verbosity(), 4);
  ASSERT_TRUE(set.Set("v", "10"));
  EXPECT_EQ(set.Lookup("v")->value->String(), "10");
  ASSERT_TRUE(set.Set("v", "0"));
  ASSERT_TRUE(set.Set("vmodule", ""));
  ASSERT_TRUE(set.Set("logtostderr", "true"));
  ASSERT_TRUE(set.Set("stderrthreshold", "WARNING"));
  EXPECT_EQ(set.Lookup("stderrthreshold")->value->String(), "1");
  // Setting the flag changes its value but not its recorded default.
  EXPECT_EQ(set.Lookup("stderrthreshold")->def_value, "2");
  EXPECT_EQ(set.Lookup("log_backtrace_at")->def_value, ":0");
}

}  // namespace
}  // namespace zevo::klog
