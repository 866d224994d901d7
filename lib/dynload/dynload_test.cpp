/*
 * Exercises LazyLibrary against the C library, which a running process already has mapped, and
 * against a library name that should not exist, so both success and failure need no fixture.
 */
#include "lib/dynload/dynload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace zevo::dynload {
namespace {

using ::testing::HasSubstr;

TEST(LazyLibraryTest, ResolvesFunctionsOfALibraryOnFirstUse) {
  LazyLibrary libc("libc.so.6");
  auto length = libc.Resolve<std::size_t (*)(const char*)>("strlen");
  ASSERT_NE(length, nullptr) << libc.Error();
  EXPECT_EQ(length("zevo"), 4u);
  EXPECT_EQ(libc.Error(), "");
}

TEST(LazyLibraryTest, MissingLibraryOrSymbolIsAnErrorThatNamesIt) {
  LazyLibrary missing("libzevo-absent.so.7");
  EXPECT_FALSE(missing.Load());
  EXPECT_EQ(missing.Symbol("strlen"), nullptr);
  // Read after Symbol() has failed as well, so the message must still blame the library and not
  // "strlen".
  EXPECT_THAT(missing.Error(), HasSubstr("cannot load libzevo-absent.so.7: "));

  LazyLibrary libc("libc.so.6");
  EXPECT_TRUE(libc.Load());
  EXPECT_EQ(libc.Symbol("zevo_no_such_function"), nullptr);
  EXPECT_THAT(libc.Error(), HasSubstr("libc.so.6 has no zevo_no_such_function"));
}

}  // namespace
}  // namespace zevo::dynload
