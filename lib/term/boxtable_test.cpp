/*
 * Compares whole rendered tables with literal text, so a change in padding, separators or wrapping
 * shows as a difference. The cases cover the default frame, tables without a frame, lines between
 * rows and UTF-8 text; WrapWords is checked on its own at the end.
 */
#include "lib/term/boxtable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zevo::term {
namespace {

using ::testing::ElementsAre;

TEST(BoxTable, FramedWithHeader) {
  BoxTable table;
  table.SetHeader({"Name", "Count"});
  table.Append({"back-off", "7"});
  table.Append({"pull"});  // a short row gets an empty cell
  EXPECT_EQ(table.Render(),
            "+----------+-------+\n"
            "|   NAME   | COUNT |\n"
            "+----------+-------+\n"
            "| back-off |     7 |\n"
            "| pull     |       |\n"
            "+----------+-------+\n");
}

// The message has 36 code points, over the default width of 30. Its first three words take 26, and
// "container" would bring them back to 36, so it moves to a second line.
TEST(BoxTable, NoSeparatorsLeftAligned) {
  BoxTable table;
  table.SetHeader({"Name", "Count", "Reason", "Message"});
  table.SetBorder(false);
  table.SetAlignment(BoxTable::Align::kLeft);
  table.SetHeaderAlignment(BoxTable::Align::kLeft);
  table.SetCenterSeparator("");
  table.SetColumnSeparator("");
  table.SetRowSeparator("");
  table.Append({"web.1", "12", "BackOff", "Back-off restarting failed container"});
  EXPECT_EQ(table.Render(),
            " NAME   COUNT  REASON   MESSAGE\n"
            " web.1  12     BackOff  Back-off restarting failed\n"
            "                        container\n");
}

// The first line of the long cell stops at 29 columns, since "longer" would make it 36. The last
// row keeps its bar because only blanks are trimmed.
TEST(BoxTable, BorderlessWithColumnBarsWrapsLongCells) {
  BoxTable table;
  table.SetBorder(false);
  table.SetAlignment(BoxTable::Align::kLeft);
  table.Append({"Long Description", "a description that is clearly longer than thirty"});
  table.Append({""});
  EXPECT_EQ(table.Render(),
            " Long Description | a description that is clearly\n"
            "                  | longer than thirty\n"
            "                  |\n");
}

// "naïve" is 5 columns wide in a column of 6; centring puts the one spare blank on its right.
TEST(BoxTable, RowLinesAndUnicodeWidths) {
  BoxTable table;
  table.SetRowLine(true);
  table.SetAutoFormatHeaders(false);
  table.SetHeader({"naïve"});
  table.Append({"ü"});
  table.Append({"abcdef"});
  EXPECT_EQ(table.Render(),
            "+--------+\n"
            "| naïve  |\n"
            "+--------+\n"
            "| ü      |\n"
            "+--------+\n"
            "| abcdef |\n"
            "+--------+\n");
  // A table with neither header nor rows has no columns, so not even a frame is drawn.
  EXPECT_EQ(BoxTable().Render(), "");
}

TEST(WrapWords, KeepsLongWordsAndLineEnds) {
  EXPECT_THAT(WrapWords("aa bb cc", 5), ElementsAre("aa bb", "cc"));
  EXPECT_THAT(WrapWords("averyverylongword x", 5), ElementsAre("averyverylongword", "x"));
  EXPECT_THAT(WrapWords("one\ntwo three", 20), ElementsAre("one", "two three"));
  EXPECT_THAT(WrapWords("", 5), ElementsAre(""));
}

}  // namespace
}  // namespace zevo::term
