#include "lib/term/tabwriter.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace zevo::term {
namespace {

using TW = TabWriter;

struct Case {
  const char* name;
  int minwidth, tabwidth, padding;
  char padchar;
  unsigned flags;
  std::string in, out;
};

std::string Lay(const Case& c, std::size_t chunk) {
  std::string got;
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

const std::string k13 =
    "4444\t日本語\t22\t1\t333\n"
    "999999999\t22\n"
    "7\t22\n"
    "\t\t\t88888888\n"
    "\n"
    "666666\t666666\t666666\t4444\n"
    "1\t1\t999999999\t0000000000\n";

const std::string k14 =
    ".0\t.3\t2.4\t-5.1\t\n"
    "23.0\t12345678.9\t2.4\t-989.4\t\n"
    "5.1\t12.0\t2.4\t-7.0\t\n"
    ".0\t0.0\t332.0\t8908.0\t\n"
    ".0\t-.3\t456.4\t22.1\t\n"
    ".0\t1.2\t44.4\t-13.3\t\t";

const Case kCases[] = {
    {"empty", 8, 0, 1, '.', 0, "", ""},
    {"escape kept", 8, 0, 1, '.', 0, "\xff\t\xff", "\xff\t\xff"},
    {"escape stripped", 8, 0, 1, '.', TW::kStripEscape, "\xff\"foo\t\n\tbar\"\xff",
     "\"foo\t\n\tbar\""},
    {"newlines only", 8, 0, 1, '.', 0, "\n\n\n", "\n\n\n"},
    {"no tabs", 8, 0, 1, '.', 0, "a\nb\nc", "a\nb\nc"},
    {"lone tab", 8, 0, 1, '.', 0, "\t", ""},
    {"lone tab right", 8, 0, 1, '.', TW::kAlignRight, "\t", ""},
    {"open cell", 8, 0, 1, '.', 0, "*\t", "*"},
    {"cell and newline", 8, 0, 1, '.', 0, "*\t\n", "*.......\n"},
    {"two tabs", 8, 0, 1, '.', 0, "*\t\t", "*......."},
    {"two tabs right", 8, 0, 1, '.', TW::kAlignRight, "*\t\t", ".......*"},
    {"empty cell line", 8, 0, 1, '.', 0, "\t\n", "........\n"},
    {"plain", 8, 0, 1, '.', 0, "a) foo", "a) foo"},
    {"blank pad", 8, 0, 1, ' ', 0, "b) foo\tbar", "b) foo  bar"},
    {"trailing tab", 8, 0, 1, '.', 0, "c) foo\tbar\t", "c) foo..bar"},
    {"trailing newline", 8, 0, 1, '.', 0, "d) foo\tbar\n", "d) foo..bar\n"},
    {"tab newline", 8, 0, 1, '.', 0, "e) foo\tbar\t\n", "e) foo..bar.....\n"},
    {"html", 8, 0, 1, '.', TW::kFilterHTML, "f) f&lt;o\t<b>bar</b>\t\n",
     "f) f&lt;o..<b>bar</b>.....\n"},
    {"html debug", 8, 0, 1, '.', TW::kFilterHTML | TW::kDebug,
     "g) f&lt;o\t<b>bar</b>\t non-terminated entity &amp",
     "g) f&lt;o..|<b>bar</b>.....| non-terminated entity &amp"},
    {"star pad unused", 8, 0, 1, '*', 0, "Hello, world!\n", "Hello, world!\n"},
    {"minwidth 1", 1, 0, 0, '.', 0, "1\t2\t3\t4\n11\t222\t3333\t44444\n",
     "1.2..3...4\n11222333344444\n"},
    {"formfeed flushes", 1, 0, 0, '.', 0, "1\t2\t3\t4\f11\t222\t3333\t44444\n",
     "1234\n11222333344444\n"},
    {"formfeed debug", 1, 0, 0, '.', TW::kDebug, "1\t2\t3\t4\f11\t222\t3333\t44444\n",
     "1|2|3|4\n---\n11|222|3333|44444\n"},
    {"minwidth 5", 5, 0, 0, '.', 0, "1\t2\t3\t4\n", "1....2....3....4\n"},
    {"minwidth 5 trailing", 5, 0, 0, '.', 0, "1\t2\t3\t4\t\n", "1....2....3....4....\n"},
    {"runes", 8, 0, 1, '.', 0, "本\tb\tc\naa\t本本本\tcccc\tddddd\naaa\tbbbb\n",
     "本.......b.......c\naa......本本本.....cccc....ddddd\naaa.....bbbb\n"},
    {"align right", 8, 0, 1, ' ', TW::kAlignRight,
     "a\tè\tc\t\naa\tèèè\tcccc\tddddd\t\naaa\tèèèè\t\n",
     "       a       è       c\n      aa     èèè    cccc   ddddd\n     aaa    èèèè\n"},
    {"narrow", 2, 0, 0, ' ', 0, "a\tb\tc\naa\tbbb\tcccc\naaa\tbbbb\n",
     "a  b  c\naa bbbcccc\naaabbbb\n"},
    {"underscore", 8, 0, 1, '_', 0, "a\tb\tc\naa\tbbb\tcccc\naaa\tbbbb\n",
     "a_______b_______c\naa______bbb_____cccc\naaa_____bbbb\n"},
    {"blocks", 4, 0, 1, '-', 0, k13,
     "4444------日本語-22--1---333\n"
     "999999999-22\n"
     "7---------22\n"
     "------------------88888888\n"
     "\n"
     "666666-666666-666666----4444\n"
     "1------1------999999999-0000000000\n"},
    {"blocks padding 3", 4, 0, 3, '.', 0, k13,
     "4444........日本語...22...1...333\n"
     "999999999...22\n"
     "7...........22\n"
     "....................88888888\n"
     "\n"
     "666666...666666...666666......4444\n"
     "1........1........999999999...0000000000\n"},
    {"numbers right", 1, 0, 2, ' ', TW::kAlignRight, k14,
     "    .0          .3    2.4    -5.1\n"
     "  23.0  12345678.9    2.4  -989.4\n"
     "   5.1        12.0    2.4    -7.0\n"
     "    .0         0.0  332.0  8908.0\n"
     "    .0         -.3  456.4    22.1\n"
     "    .0         1.2   44.4   -13.3"},
    {"numbers right debug", 1, 0, 2, ' ', TW::kAlignRight | TW::kDebug, k14,
     "    .0|          .3|    2.4|    -5.1|\n"
     "  23.0|  12345678.9|    2.4|  -989.4|\n"
     "   5.1|        12.0|    2.4|    -7.0|\n"
     "    .0|         0.0|  332.0|  8908.0|\n"
     "    .0|         -.3|  456.4|    22.1|\n"
     "    .0|         1.2|   44.4|   -13.3|"},
    {"empty column kept", 4, 0, 0, '.', 0, "a\t\tb", "a.......b"},
    {"empty column tab-ended kept", 4, 0, 0, '.', TW::kDiscardEmptyColumns, "a\t\tb", "a.......b"},
    {"empty column discarded", 4, 0, 0, '.', TW::kDiscardEmptyColumns, "a\v\vb", "a...b"},
    {"empty column discarded right", 4, 0, 0, '.', TW::kAlignRight | TW::kDiscardEmptyColumns,
     "a\v\vb", "...ab"},
    {"tab padding", 100, 100, 0, '\t', 0, "a\tb\t\td\na\tb\t\td\te\na\na\tb\tc\td\na\tb\tc\td\te\n",
     "a\tb\t\td\na\tb\t\td\te\na\na\tb\tc\td\na\tb\tc\td\te\n"},
    {"tab indent", 5, 2, 2, ' ', TW::kTabIndent, "\tx\ty\n\t\tz\n",
     "\t\t\tx    y\n\t\t\t\t\t\tz\n"},
    {"settings table", 5, 2, 2, ' ', TW::kTabIndent,
     "PARAMETER \t CURRENT_VALUE\nType \t java\nDebugPort \t \n",
     "PARAMETER    CURRENT_VALUE\nType         java\nDebugPort    \n"},
};

TEST(TabWriterTest, LaysOutCells) {
  for (const Case& c : kCases) {
    EXPECT_EQ(Lay(c, c.in.size() + 1), c.out) << c.name;
  }
}

TEST(TabWriterTest, OutputDoesNotDependOnHowTextIsSplit) {
  for (const Case& c : kCases) {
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
  ASSERT_TRUE(w.Flush());
  EXPECT_EQ(out.str(), "HEADING\na    b\n");
}

TEST(TabWriterTest, ReportsAFailingSink) {
  TabWriter w([](std::string_view) { return false; }, 5, 2, 2, ' ', 0);
  EXPECT_FALSE(w.Write("one line\n"));
  ASSERT_TRUE(w.Write("a\tb\n"));
  EXPECT_FALSE(w.Flush());
  EXPECT_TRUE(w.Flush());  // nothing left to write
}

}  // namespace
}  // namespace zevo::term
