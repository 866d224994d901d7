// An elastic-tabstop table writer. Text written to it is split into cells at
// '\t', '\v', '\n' and '\f'; the tab-terminated cells of adjacent lines form
// columns, and each column is padded to the width of its widest cell plus the
// padding. Lines are buffered until a line with a single cell, a '\f' or a
// Flush shows that no later line can change their layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zevo::term {

class TabWriter {
 public:
  // Formatting options, combined with |.
  enum Flags : unsigned {
    // Treat HTML tags as zero-width and entities ("&amp;") as one cell of width 1.
    kFilterHTML = 1u << 0,
    // Drop the escape characters around escaped text instead of passing them on.
    kStripEscape = 1u << 1,
    // Pad on the left: cell contents end at the column edge.
    kAlignRight = 1u << 2,
    // Columns made only of empty, newline-terminated cells get width 0.
    kDiscardEmptyColumns = 1u << 3,
    // Pad leading empty cells with tabs regardless of the pad character.
    kTabIndent = 1u << 4,
    // Print a '|' between columns and "---" at each '\f'.
    kDebug = 1u << 5,
  };

  // Escaped text (between two kEscape bytes) passes through as one unit; its
  // width is its rune count, and the escape bytes themselves count zero.
  static constexpr char kEscape = '\xff';
  // `text` with each kEscape byte spelled as the four characters "\xff", so
  // that outside text written into a cell cannot open escaped text (which
  // would swallow the cell ends of every later row).
  static std::string Literal(std::string_view text);

  // A sink for formatted text; it returns false when the text could not be
  // written, which makes Write/Flush report failure.
  using Sink = std::function<bool(std::string_view)>;

  // `minwidth`: smallest cell width including padding; `tabwidth`: width of
  // a tab when padding with tabs; `padding`: added to each cell's text width;
  // `padchar`: the padding byte ('\t' forces left alignment). Negative sizes
  // are treated as 0.
  TabWriter(Sink sink, int minwidth, int tabwidth, int padding, char padchar, unsigned flags);
  TabWriter(std::ostream& out, int minwidth, int tabwidth, int padding, char padchar,
            unsigned flags);

  // Buffers `text`, writing out every block of lines whose layout is settled.
  // False when the sink failed; the writer is then reset.
  bool Write(std::string_view text);
  // Writes out everything buffered, ending any open cell. False when the sink
  // failed.
  bool Flush();

 private:
  struct Cell {
    std::size_t size = 0;   // bytes of text
    std::size_t width = 0;  // display width in runes
    bool htab = false;      // ended by '\t'
  };

  void Reset();
  void AddLine(bool flushed);
  void Append(std::string_view text);
  void UpdateWidth();
  std::size_t TerminateCell(bool htab);
  void StartEscape(char ch);
  void EndEscape();
  void FlushNoReset();
  std::size_t Format(std::size_t pos, std::size_t line0, std::size_t line1);
  std::size_t WriteLines(std::size_t pos, std::size_t line0, std::size_t line1);
  void WritePadding(std::size_t textw, std::size_t cellw, bool use_tabs);
  void Out(std::string_view text);
  void OutN(char ch, std::size_t n);

  Sink sink_;
  std::size_t minwidth_;
  std::size_t tabwidth_;
  std::size_t padding_;
  char padchar_;
  unsigned flags_;

  std::string buf_;      // text of the buffered cells
  std::size_t pos_ = 0;  // end of the text already counted in cell_.width
  Cell cell_;            // the cell being collected
  char end_char_ = 0;    // terminator of the escape in progress, 0 outside one
  std::vector<std::vector<Cell>> lines_;
  std::vector<std::size_t> widths_;  // column widths of the block being formatted
  bool failed_ = false;
};

}  // namespace zevo::term
