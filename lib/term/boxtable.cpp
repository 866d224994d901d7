/*
 * Lays out a text table in three passes: cells are split into lines, each column's width is taken
 * from its longest line, and then rows and separators are written. Render does this through
 * lambdas that share the widths and the output string, so measuring has to finish before the first
 * line is drawn. WrapWords can also be called alone and supplies the lines of cells that are too
 * long.
 */
#include "lib/term/boxtable.h"

#include <algorithm>
#include <cctype>

#include "lib/base/strings.h"

namespace zevo::term {

namespace {

// Counts decoded code points, not bytes, so "ü" is one column although it takes two bytes in
// UTF-8.
std::size_t Columns(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    auto decoded = DecodeRune(text);
    text.remove_prefix(decoded.size);
    ++count;
  }
  return count;
}

// Accepts one optional sign, digits and at most one dot, blanks around them ignored: "-1.5" and
// ".5" pass, while "1e3", "5%" and a lone "." do not.
bool IsNumber(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty()) return false;
  if (text.front() == '-' || text.front() == '+') text.remove_prefix(1);
  bool digit = false, dot = false;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digit = true;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  return digit;
}

// Gives at least one line, also for empty text; a final line end adds an empty last line, so "a\n"
// becomes "a" and "".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (true) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      return lines;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
}

// Text already as wide as the column comes back unchanged, which also keeps the unsigned
// subtraction from wrapping. Centring puts an odd blank on the right: "ab" in 5 columns gets 1
// before and 2 after.
std::string Pad(const std::string& text, std::size_t width, BoxTable::Align align) {
  std::size_t used = Columns(text);
  if (used >= width) return text;
  std::size_t space = width - used;
  switch (align) {
    case BoxTable::Align::kRight:
      return std::string(space, ' ') + text;
    case BoxTable::Align::kCenter: {
      std::size_t left = space / 2;
      return std::string(left, ' ') + text + std::string(space - left, ' ');
    }
    default:
      return text + std::string(space, ' ');
  }
}

std::string Repeat(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

}  // namespace

// Fills lines greedily and joins words with a single blank, so runs of blanks shrink to one. With
// width 5, "aa bb" needs 2 + 1 + 2 = 5 and fits; adding "cc" would need 8 and starts a new line.
std::vector<std::string> WrapWords(const std::string& text, int width) {
  std::vector<std::string> out;
  for (const auto& line : SplitLines(text)) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
      auto start = line.find_first_not_of(' ', at);
      if (start == std::string::npos) break;
      auto end = line.find(' ', start);
      if (end == std::string::npos) end = line.size();
      words.push_back(line.substr(start, end - start));
      at = end;
    }
    // A blank line has no words but still has to take up a line of its own.
    if (words.empty()) {
      out.emplace_back();
      continue;
    }
    std::string current;
    for (const auto& word : words) {
      if (current.empty()) {
        // The first word is taken without measuring, so a word longer than the width gets its own
        // line instead of being cut.
        current = word;
      } else if (Columns(current) + 1 + Columns(word) <= static_cast<std::size_t>(width)) {
        current += " " + word;
      } else {
        out.push_back(current);
        current = word;
      }
    }
    out.push_back(current);
  }
  return out;
}

std::string BoxTable::Render() const {
  std::size_t columns = header_.size();
  for (const auto& row : rows_) columns = std::max(columns, row.size());
  if (columns == 0) return "";

  // The length is that of the whole cell, line ends included, not of its longest line.
  auto lines_of = [&](const std::string& cell) {
    if (auto_wrap_ && Columns(cell) > static_cast<std::size_t>(col_width_)) {
      return WrapWords(cell, col_width_);
    }
    return SplitLines(cell);
  };
  using Cell = std::vector<std::string>;  // its lines
  auto cells_of = [&](const std::vector<std::string>& row, bool header) {
    std::vector<Cell> cells;
    for (std::size_t i = 0; i < columns; ++i) {
      std::string text = i < row.size() ? row[i] : "";
      if (header && auto_format_headers_) {
        // Underscores become blanks before the trim, so "_name" is shown as "NAME".
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
          return c == '_' ? ' ' : static_cast<char>(std::toupper(c));
        });
        text = std::string(TrimSpace(text));
      }
      cells.push_back(lines_of(text));
    }
    return cells;
  };
  const bool has_header = !header_.empty();
  std::vector<Cell> header_cells;
  if (has_header) header_cells = cells_of(header_, true);
  std::vector<std::vector<Cell>> body;
  for (const auto& row : rows_) body.push_back(cells_of(row, false));

  std::vector<std::size_t> widths(columns, 0);
  auto measure = [&](const std::vector<Cell>& cells) {
    for (std::size_t i = 0; i < columns; ++i) {
      for (const auto& line : cells[i]) widths[i] = std::max(widths[i], Columns(line));
    }
  };
  if (has_header) measure(header_cells);
  for (const auto& cells : body) measure(cells);

  std::string out;
  // Without a frame the padding of the last column would trail at the line's end; a line of
  // nothing but blanks becomes empty.
  auto finish = [&](std::string line) {
    if (!border_) {
      auto end = line.find_last_not_of(' ');
      line.erase(end == std::string::npos ? 0 : end + 1);
    }
    out += line + "\n";
  };
  auto separator_line = [&] {
    if (row_sep_.empty()) return;
    std::string line = border_ ? center_ : "";
    for (std::size_t i = 0; i < columns; ++i) {
      // The 2 covers the blank that write_row puts on each side of a cell.
      line += Repeat(row_sep_, widths[i] + 2);
      if (i + 1 < columns || border_) line += center_;
    }
    finish(line);
  };
  auto write_row = [&](const std::vector<Cell>& cells, bool header,
                       const std::vector<std::string>& raw) {
    // Shorter cells are filled up with empty lines to the height of the tallest one, so the
    // columns stay aligned.
    std::size_t height = 1;
    for (const auto& cell : cells) height = std::max(height, cell.size());
    for (std::size_t l = 0; l < height; ++l) {
      std::string line = border_ ? column_sep_ : "";
      for (std::size_t i = 0; i < columns; ++i) {
        Align align = header ? header_align_ : align_;
        if (align == Align::kDefault) {
          if (header) {
            align = Align::kCenter;
          } else {
            // Looks at the unwrapped cell, so all lines of one cell are aligned alike.
            align = i < raw.size() && IsNumber(raw[i]) ? Align::kRight : Align::kLeft;
          }
        }
        // The conditional yields a temporary string, which the reference keeps alive for this pass
        // of the loop.
        const std::string& text = l < cells[i].size() ? cells[i][l] : std::string();
        line += " " + Pad(text, widths[i], align) + " ";
        if (i + 1 < columns || border_) line += column_sep_;
      }
      finish(line);
    }
  };

  if (border_) separator_line();
  if (has_header) {
    write_row(header_cells, true, header_);
    separator_line();
  }
  for (std::size_t r = 0; r < body.size(); ++r) {
    write_row(body[r], false, rows_[r]);
    if (row_line_ && r + 1 < body.size()) separator_line();
  }
  // With no rows, the line under the header already closes the frame.
  if (border_ && !body.empty()) separator_line();
  return out;
}

}  // namespace zevo::term
