/*
 * Checks TabWriter's layout against a table of inputs and expected texts, then its behaviour from
 * one call to the next in separate tests. Lay runs a row of the table through a fresh writer whose
 * sink gathers the output in a string, so one row cannot affect another. The table is used twice,
 * with each input written whole and then cut into small chunks, and both ways must give the same
 * text. The remaining tests check when lines reach the output, how a failing sink is reported, and
 * what Literal does to escape bytes.
 */
#include "lib/term/tabwriter.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace zevo::term {
namespace {

using TW = TabWriter;

// A layout and the text it gives; rows name what differs from the common
// layout (cells of at least 8, padded by one '.').
struct Case {
  // Printed when a row fails, as the loops over the table share one expectation.
  const char* name;
  // A column is as wide as its widest text plus the padding, but at least this wide. In "d)
  // foo\tbar\n" the first cell holds 6 characters; 6 + 1 = 7 is below 8, so the cell is padded to
  // 8 with two dots.
  int minwidth = 8;
  int tabwidth = 0;
  int padding = 1;
  char padchar = '.';
  unsigned flags = 0;
  std::string in{};
  std::string out{};
};

// Gives the text the writer produces for `c.in` when it arrives in pieces of `chunk` bytes.
// `chunk` must not be 0 for a non-empty input, or the loop would not advance. The checks are
// EXPECT rather than ASSERT because ASSERT can only be used in functions returning void.
std::string Lay(const Case& c, std::size_t chunk) {
  std::string got;
  // The sink holds a reference to `got`, which is declared first and so outlives the writer.
  TabWriter w(
      [&got](std::string_view s) {
        got.append(s);
        return true;
      },
      c.minwidth, c.tabwidth, c.padding, c.padchar, c.flags);
  for (std::size_t i = 0; i < c.in.size(); i += chunk) {
    EXPECT_TRUE(w.Write(std::string_view(c.in).substr(i, chunk)));
  }
  EXPECT_TRUE(w.Flush());
  return got;
}

// Shows where columns begin and end. With minwidth 4 and padding 1, the first column of the first
// four lines is 9 + 1 = 10 wide because of "999999999". The second and third cells of the fourth
// line are empty and get the minimum, so 10 + 4 + 4 = 18 pad characters precede "88888888". The
// blank line ends these columns, and the two lines below it are measured on their own: their first
// column is 6 + 1 = 7 wide. This string and the next must stay above kCases, which copies them
// when it is initialized.
const std::string k13 =
    "4444\t日本語\t22\t1\t333\n"
    "999999999\t22\n"
    "7\t22\n"
    "\t\t\t88888888\n"
    "\n"
    "666666\t666666\t666666\t4444\n"
    "1\t1\t999999999\t0000000000\n";

// The last line ends in two tabs instead of a tab and a newline. The second tab leaves a cell
// after "-13.3", so that text is still padded to its column. With padding 2 the second column is
// 10 + 2 = 12 wide, set by "12345678.9".
const std::string k14 =
    ".0\t.3\t2.4\t-5.1\t\n"
    "23.0\t12345678.9\t2.4\t-989.4\t\n"
    "5.1\t12.0\t2.4\t-7.0\t\n"
    ".0\t0.0\t332.0\t8908.0\t\n"
    ".0\t-.3\t456.4\t22.1\t\n"
    ".0\t1.2\t44.4\t-13.3\t\t";

// Fields a row omits keep the defaults of Case, and those it names must follow the order of
// declaration. Several rows differ only in a terminator: "*\t" gives a bare "*" as nothing follows
// the tab, while "*\t\n" is padded to 8. With kDiscardEmptyColumns, the empty column in "a\v\vb"
// vanishes but the one in "a\t\tb" stays 4 wide. In "tab indent" an empty leading cell of width 5
// takes three tabs of width 2, the count being rounded up.
const Case kCases[] = {
    {.name = "empty", .in = "", .out = ""},
    {.name = "escape kept", .in = "\xff\t\xff", .out = "\xff\t\xff"},
    {.name = "escape stripped",
     .flags = TW::kStripEscape,
     .in = "\xff\"foo\t\n\tbar\"\xff",
     .out = "\"foo\t\n\tbar\""},
    {.name = "newlines only", .in = "\n\n\n", .out = "\n\n\n"},
    {.name = "no tabs", .in = "a\nb\nc", .out = "a\nb\nc"},
    {.name = "lone tab", .in = "\t", .out = ""},
    {.name = "lone tab right", .flags = TW::kAlignRight, .in = "\t", .out = ""},
    {.name = "open cell", .in = "*\t", .out = "*"},
    {.name = "cell and newline", .in = "*\t\n", .out = "*.......\n"},
    {.name = "two tabs", .in = "*\t\t", .out = "*......."},
    {.name = "two tabs right", .flags = TW::kAlignRight, .in = "*\t\t", .out = ".......*"},
    {.name = "empty cell line", .in = "\t\n", .out = "........\n"},
    {.name = "plain", .in = "a) foo", .out = "a) foo"},
    {.name = "blank pad", .padchar = ' ', .in = "b) foo\tbar", .out = "b) foo  bar"},
    {.name = "trailing tab", .in = "c) foo\tbar\t", .out = "c) foo..bar"},
    {.name = "trailing newline", .in = "d) foo\tbar\n", .out = "d) foo..bar\n"},
    {.name = "tab newline", .in = "e) foo\tbar\t\n", .out = "e) foo..bar.....\n"},
    {.name = "html",
     .flags = TW::kFilterHTML,
     .in = "f) f&lt;o\t<b>bar</b>\t\n",
     .out = "f) f&lt;o..<b>bar</b>.....\n"},
    {.name = "html debug",
     .flags = TW::kFilterHTML | TW::kDebug,
     .in = "g) f&lt;o\t<b>bar</b>\t non-terminated entity &amp",
     .out = "g) f&lt;o..|<b>bar</b>.....| non-terminated entity &amp"},
    {.name = "star pad unused", .padchar = '*', .in = "Hello, world!\n", .out = "Hello, world!\n"},
    {.name = "minwidth 1",
     .minwidth = 1,
     .padding = 0,
     .in = "1\t2\t3\t4\n11\t222\t3333\t44444\n",
     .out = "1.2..3...4\n11222333344444\n"},
    {.name = "formfeed flushes",
     .minwidth = 1,
     .padding = 0,
     .in = "1\t2\t3\t4\f11\t222\t3333\t44444\n",
     .out = "1234\n11222333344444\n"},
    {.name = "formfeed debug",
     .minwidth = 1,
     .padding = 0,
     .flags = TW::kDebug,
     .in = "1\t2\t3\t4\f11\t222\t3333\t44444\n",
     .out = "1|2|3|4\n---\n11|222|3333|44444\n"},
    {.name = "minwidth 5",
     .minwidth = 5,
     .padding = 0,
     .in = "1\t2\t3\t4\n",
     .out = "1....2....3....4\n"},
    {.name = "minwidth 5 trailing",
     .minwidth = 5,
     .padding = 0,
     .in = "1\t2\t3\t4\t\n",
     .out = "1....2....3....4....\n"},
    {.name = "runes",
     .in = "本\tb\tc\naa\t本本本\tcccc\tddddd\naaa\tbbbb\n",
     .out = "本.......b.......c\naa......本本本.....cccc....ddddd\naaa.....bbbb\n"},
    {.name = "align right",
     .padchar = ' ',
     .flags = TW::kAlignRight,
     .in = "a\tè\tc\t\naa\tèèè\tcccc\tddddd\t\naaa\tèèèè\t\n",
     .out = "       a       è       c\n      aa     èèè    cccc   ddddd\n     aaa    èèèè\n"},
    {.name = "narrow",
     .minwidth = 2,
     .padding = 0,
     .padchar = ' ',
     .in = "a\tb\tc\naa\tbbb\tcccc\naaa\tbbbb\n",
     .out = "a  b  c\naa bbbcccc\naaabbbb\n"},
    {.name = "underscore",
     .padchar = '_',
     .in = "a\tb\tc\naa\tbbb\tcccc\naaa\tbbbb\n",
     .out = "a_______b_______c\naa______bbb_____cccc\naaa_____bbbb\n"},
    {.name = "blocks",
     .minwidth = 4,
     .padchar = '-',
     .in = k13,
     .out = "4444------日本語-22--1---333\n"
            "999999999-22\n"
            "7---------22\n"
            "------------------88888888\n"
            "\n"
            "666666-666666-666666----4444\n"
            "1------1------999999999-0000000000\n"},
    {.name = "blocks padding 3",
     .minwidth = 4,
     .padding = 3,
     .in = k13,
     .out = "4444........日本語...22...1...333\n"
            "999999999...22\n"
            "7...........22\n"
            "....................88888888\n"
            "\n"
            "666666...666666...666666......4444\n"
            "1........1........999999999...0000000000\n"},
    {.name = "numbers right",
     .minwidth = 1,
     .padding = 2,
     .padchar = ' ',
     .flags = TW::kAlignRight,
     .in = k14,
     .out = "    .0          .3    2.4    -5.1\n"
            "  23.0  12345678.9    2.4  -989.4\n"
            "   5.1        12.0    2.4    -7.0\n"
            "    .0         0.0  332.0  8908.0\n"
            "    .0         -.3  456.4    22.1\n"
            "    .0         1.2   44.4   -13.3"},
    {.name = "numbers right debug",
     .minwidth = 1,
     .padding = 2,
     .padchar = ' ',
     .flags = TW::kAlignRight | TW::kDebug,
     .in = k14,
     .out = "    .0|          .3|    2.4|    -5.1|\n"
            "  23.0|  12345678.9|    2.4|  -989.4|\n"
            "   5.1|        12.0|    2.4|    -7.0|\n"
            "    .0|         0.0|  332.0|  8908.0|\n"
            "    .0|         -.3|  456.4|    22.1|\n"
            "    .0|         1.2|   44.4|   -13.3|"},
    {.name = "empty column kept", .minwidth = 4, .padding = 0, .in = "a\t\tb", .out = "a.......b"},
    {.name = "empty column tab-ended kept",
     .minwidth = 4,
     .padding = 0,
     .flags = TW::kDiscardEmptyColumns,
     .in = "a\t\tb",
     .out = "a.......b"},
    {.name = "empty column discarded",
     .minwidth = 4,
     .padding = 0,
     .flags = TW::kDiscardEmptyColumns,
     .in = "a\v\vb",
     .out = "a...b"},
    {.name = "empty column discarded right",
     .minwidth = 4,
     .padding = 0,
     .flags = TW::kAlignRight | TW::kDiscardEmptyColumns,
     .in = "a\v\vb",
     .out = "...ab"},
    {.name = "tab padding",
     .minwidth = 100,
     .tabwidth = 100,
     .padding = 0,
     .padchar = '\t',
     .in = "a\tb\t\td\na\tb\t\td\te\na\na\tb\tc\td\na\tb\tc\td\te\n",
     .out = "a\tb\t\td\na\tb\t\td\te\na\na\tb\tc\td\na\tb\tc\td\te\n"},
    {.name = "tab indent",
     .minwidth = 5,
     .tabwidth = 2,
     .padding = 2,
     .padchar = ' ',
     .flags = TW::kTabIndent,
     .in = "\tx\ty\n\t\tz\n",
     .out = "\t\t\tx    y\n\t\t\t\t\t\tz\n"},
    {.name = "settings table",
     .minwidth = 5,
     .tabwidth = 2,
     .padding = 2,
     .padchar = ' ',
     .flags = TW::kTabIndent,
     .in = "PARAMETER \t CURRENT_VALUE\nType \t java\nDebugPort \t \n",
     .out = "PARAMETER    CURRENT_VALUE\nType         java\nDebugPort    \n"},
};

TEST(TabWriterTest, LaysOutCells) {
  for (const Case& c : kCases) {
    // One more than the length puts the whole input in a single Write; the empty row makes no
    // Write and tests Flush alone.
    EXPECT_EQ(Lay(c, c.in.size() + 1), c.out) << c.name;
  }
}

TEST(TabWriterTest, OutputDoesNotDependOnHowTextIsSplit) {
  for (const Case& c : kCases) {
    // Pieces this short cut through units that the writer must carry over from one Write to the
    // next: the three bytes of "本", an entity such as "&lt;", a tag, or escaped text.
    for (std::size_t chunk : {1u, 2u, 3u, 7u}) {
      EXPECT_EQ(Lay(c, chunk), c.out) << c.name << " in chunks of " << chunk;
    }
  }
}

TEST(TabWriterTest, SettledLinesAreWrittenBeforeFlush) {
  std::ostringstream out;
  TabWriter w(out, 5, 2, 2, ' ', TW::kTabIndent);
  ASSERT_TRUE(w.Write("HEADING\n"));
  EXPECT_EQ(out.str(), "HEADING\n");  // a one-cell line settles everything before it
  ASSERT_TRUE(w.Write("a\tb\n"));
  EXPECT_EQ(out.str(), "HEADING\n");  // a row may still widen by a later row
  // The column is 5 wide, as 1 + 2 is below the minimum, so "a" gets four spaces.
  ASSERT_TRUE(w.Flush());
  EXPECT_EQ(out.str(), "HEADING\na    b\n");
}

TEST(TabWriterTest, ReportsAFailingSink) {
  TabWriter w([](std::string_view) { return false; }, 5, 2, 2, ' ', 0);
  // A line with one cell is written at once, so the failure shows in Write itself.
  EXPECT_FALSE(w.Write("one line\n"));
  // The failed writer has been reset and takes text again. This row is only buffered, so the sink
  // is not called until Flush.
  ASSERT_TRUE(w.Write("a\tb\n"));
  EXPECT_FALSE(w.Flush());
  // The failed Flush dropped the row. The sink refuses every call, so true here means it was not
  // called.
  EXPECT_TRUE(w.Flush());  // nothing left to write
}

// Outside text passed through Literal cannot open escaped text: the rows
// after it keep their columns.
TEST(TabWriterTest, LiteralTextKeepsLaterRowsAligned) {
  // The literal is split because "\xffb" would be read as one hex escape.
  EXPECT_EQ(TW::Literal("a\xff"
                        "b\xff"),
            "a\\xffb\\xff");
  EXPECT_EQ(TW::Literal("plain"), "plain");
  std::ostringstream out;
  TabWriter w(out, 5, 2, 2, ' ', 0);
  // A raw 0xff here would open escaped text and take in the tab and newline after it. Spelled out,
  // the first cell is 5 characters wide and gets three spaces to reach the 6 + 2 = 8 of "longer".
  ASSERT_TRUE(w.Write(TW::Literal("x\xff") + "\tone\nlonger\ttwo\n"));
  ASSERT_TRUE(w.Flush());
  EXPECT_EQ(out.str(), "x\\xff   one\nlonger  two\n");
}

}  // namespace
}  // namespace zevo::term
