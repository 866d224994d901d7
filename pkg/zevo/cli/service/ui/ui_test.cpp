/*
 * Checks the text helpers behind the interactive questions, without opening a prompt: sort order,
 * wrapping, the class details block and parameter labels. The expected strings include the raw
 * terminal escape codes.
 */
#include "pkg/zevo/cli/service/ui/ui.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/base/strings.h"

namespace zevo::cli::service::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

// Null metadata leaves the key out altogether. The "-id" suffix keeps the object's name apart from
// its external name, so using one for the other would show up.
hvclient::ClusterServiceClass Class(const std::string& name, const std::string& description,
                                    json metadata = nullptr) {
  json spec = {{"externalName", name}, {"description", description}};
  if (!metadata.is_null()) spec["externalMetadata"] = metadata;
  return hvclient::ClusterServiceClass(
      json{{"metadata", {{"name", name + "-id"}}}, {"spec", spec}});
}

TEST(ServiceUiTest, NamesSortInByteOrder) {
  ClassesByCategory classes = {{"other", {}}, {"Database", {}}, {"app", {}}};
  // Byte order puts uppercase before lowercase, hence "Database" before "app".
  EXPECT_THAT(getServiceClassesCategories(classes), ElementsAre("Database", "app", "other"));
  // "b" occurs twice, and the later class replaces the earlier one.
  auto map = getServiceClassMap({Class("b", "first"), Class("A", "x"), Class("b", "last")});
  EXPECT_THAT(getServiceClassNames(map), ElementsAre("A", "b"));
  EXPECT_EQ(map.at("b").Description(), "last");
}

TEST(ServiceUiTest, WrapsAtTheWidth) {
  // 65 + 14 = 79 is the largest sum below 80, so the text stays as it is.
  const std::string short_text(65, 'a');
  EXPECT_EQ(wrapIfNeeded(short_text, 14, 80), short_text);
  std::string words;
  // Eleven words of five letters and ten spaces make 55 + 10 = 65 bytes; the added "z" brings the
  // sum to 80, the first that wraps.
  for (int i = 0; i < 11; ++i) words += (i ? " " : "") + std::string(5, 'a' + i);  // 65 bytes
  words += "z";                                                                    // 66 bytes
  std::string wrapped = wrapIfNeeded(words, 14, 80);
  EXPECT_NE(wrapped, words);
  EXPECT_THAT(wrapped, HasSubstr("\n"));
  for (const auto& line : ::zevo::SplitString(wrapped, '\n'))
    EXPECT_LT(line.size() + 14, 80u) << line;
  // One long word can't be broken, and the newline put before it is trimmed away again.
  EXPECT_EQ(wrapIfNeeded(std::string(100, 'x'), 3, 80), std::string(100, 'x'));
}

TEST(ServiceUiTest, ClassInfoBlock) {
  std::map<std::string, hvclient::ClusterServiceClass> classes = {
      {"db", Class("db", "A database", json{{"longDescription", "Keeps rows"}})},
      {"bare", Class("bare", "")},
  };
  std::string info = displayClassInfo(classes, 0, {"db"});
  EXPECT_THAT(info, HasSubstr("\x1b[1;4;39mService class details\x1b[0m"));
  EXPECT_THAT(info, HasSubstr("\x1b[1;39mName\x1b[0m: db\n"));
  EXPECT_THAT(info, HasSubstr("\x1b[1;39mDescription\x1b[0m: A database\n"));
  EXPECT_THAT(info, HasSubstr("\x1b[1;39mLong\x1b[0m: Keeps rows\n"));
  std::string bare = displayClassInfo(classes, 0, {"bare"});
  EXPECT_THAT(bare, HasSubstr("Name"));
  // An empty description removes its line, not just its value.
  EXPECT_THAT(bare, Not(HasSubstr("Description")));
  // Index 3 lies beyond a page of one entry.
  EXPECT_EQ(displayClassInfo(classes, 3, {"db"}), "No matching entry");
  // A number is shown in its JSON form.
  EXPECT_EQ(getLongDescription(Class("x", "", json{{"longDescription", 7}})), "7");
  // Metadata that is a plain string has no keys to look up, so the result is empty.
  EXPECT_EQ(getLongDescription(Class("x", "", json("text"))), "");
}

TEST(ServiceUiTest, PropertyDescriptions) {
  ::zevo::service::ServicePlanParameter p;
  p.Name = "USER";
  EXPECT_EQ(propDesc(p), "USER");
  p.Description = " who ";
  EXPECT_EQ(propDesc(p), "USER (who)");
  // The description is still set here, so this shows that the title wins.
  p.Title = " Login ";
  EXPECT_EQ(propDesc(p), "USER (Login)");
  EXPECT_EQ(StyledOutput("x", "cyan"), "\x1b[36mx\x1b[0m");
}

}  // namespace
}  // namespace zevo::cli::service::ui
