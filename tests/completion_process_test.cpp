// Shell completion as the shell asks for it: COMP_LINE set, candidates one
// per line on standard output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/harness.h"

namespace zevo::testing {
namespace {

TEST(CompletionProcessTest, CommandWordsAndFlags) {
  struct Case {
    std::string line;
    std::string out;
  } cases[] = {
      {"zevo vers", "version\n"},
      {"zevo version --cl", "--client\n"},
      {"zevo utils ", "terminal\n"},
      {"zevo utils terminal ", ""},  // no predictor registered: nothing offered
      {"zevo pref", "preference\n"},
  };
  for (const Case& c : cases) {
    Sandbox box;
    box.SetEnv("COMP_LINE", c.line);
    RunResult r = box.Run({});
    EXPECT_EQ(r.status, 0) << c.line;
    EXPECT_EQ(r.out, c.out) << c.line;
    EXPECT_EQ(r.err, "") << c.line;
  }
}

}  // namespace
}  // namespace zevo::testing
