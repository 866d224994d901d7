// A boxed table: rows of cells in columns as wide as their widest cell, with
// an optional header row, a frame and separator lines, and long cell text
// wrapped at word boundaries onto further lines of the same row.
//
//   term::BoxTable table;                       // framed, "+", "-", "|"
//   table.SetHeader({"Name", "Count"});         // shown as NAME, COUNT
//   table.Append({"back-off", "7"});
//   std::string text = table.Render();
//
//   +----------+-------+
//   |   NAME   | COUNT |
//   +----------+-------+
//   | back-off |     7 |
//   +----------+-------+
//
// Widths count code points of UTF-8 text. A separator set to the empty text
// draws nothing: with the row separator empty no separator line is drawn at
// all, and lines without a right frame lose their trailing blanks.
#pragma once

#include <string>
#include <vector>

namespace zevo::term {

class BoxTable {
 public:
  enum class Align {
    kDefault,  // cells: numbers to the right, other text to the left; header: centred
    kLeft,
    kCenter,
    kRight,
  };

  // Column titles; none by default (no header row).
  void SetHeader(std::vector<std::string> header) { header_ = std::move(header); }
  // A row; rows shorter than the widest row get empty cells.
  void Append(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

  // The outer frame (on by default).
  void SetBorder(bool on) { border_ = on; }
  // Where lines cross ("+"), the horizontal line ("-"), between cells ("|").
  void SetCenterSeparator(std::string text) { center_ = std::move(text); }
  void SetRowSeparator(std::string text) { row_sep_ = std::move(text); }
  void SetColumnSeparator(std::string text) { column_sep_ = std::move(text); }
  // A separator line between rows too (off by default).
  void SetRowLine(bool on) { row_line_ = on; }
  void SetAlignment(Align align) { align_ = align; }
  void SetHeaderAlignment(Align align) { header_align_ = align; }
  // Header titles in upper case (on by default).
  void SetAutoFormatHeaders(bool on) { auto_format_headers_ = on; }
  // Wrapping of cell text longer than the column width (on by default, 30).
  void SetAutoWrapText(bool on) { auto_wrap_ = on; }
  void SetColWidth(int width) { col_width_ = width; }

  // The whole table, each line ended by "\n"; empty when it has no cells.
  std::string Render() const;

 private:
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
  bool border_ = true;
  std::string center_ = "+";
  std::string row_sep_ = "-";
  std::string column_sep_ = "|";
  bool row_line_ = false;
  Align align_ = Align::kDefault;
  Align header_align_ = Align::kDefault;
  bool auto_format_headers_ = true;
  bool auto_wrap_ = true;
  int col_width_ = 30;
};

// The lines of `text` wrapped at blanks so that each is at most `width` code
// points, where words allow; a longer word stands alone on its line. Line
// ends in `text` are kept.
std::vector<std::string> WrapWords(const std::string& text, int width);

}  // namespace zevo::term
