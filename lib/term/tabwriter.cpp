#include "lib/term/tabwriter.h"

#include <algorithm>
#include <utility>

namespace zevo::term {
namespace {

// Number of UTF-8 runes in `text`; each byte that starts no valid sequence
// counts as one rune, so widths stay defined for any input.
std::size_t RuneCount(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto cont = [&](std::size_t at, unsigned char lo, unsigned char hi) {
    if (at >= n) return false;
    auto c = static_cast<unsigned char>(text[at]);
    return c >= lo && c <= hi;
  };
  while (i < n) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t size = 1;
    if (c >= 0xC2 && c <= 0xDF) {
      if (cont(i + 1, 0x80, 0xBF)) size = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
      unsigned char hi = c == 0xED ? 0x9F : 0xBF;
      if (cont(i + 1, lo, hi) && cont(i + 2, 0x80, 0xBF)) size = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
      unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
      if (cont(i + 1, lo, hi) && cont(i + 2, 0x80, 0xBF) && cont(i + 3, 0x80, 0xBF)) size = 4;
    }
    i += size;
    ++count;
  }
  return count;
}

}  // namespace

std::string TabWriter::Literal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == kEscape) {
      out += "\\xff";
    } else {
      out += ch;
    }
  }
  return out;
}

TabWriter::TabWriter(Sink sink, int minwidth, int tabwidth, int padding, char padchar,
                     unsigned flags)
    : sink_(std::move(sink)),
      minwidth_(static_cast<std::size_t>(std::max(minwidth, 0))),
      tabwidth_(static_cast<std::size_t>(std::max(tabwidth, 0))),
      padding_(static_cast<std::size_t>(std::max(padding, 0))),
      padchar_(padchar),
      flags_(flags) {
  // Padding with tabs only works left-aligned.
  if (padchar_ == '\t') flags_ &= ~static_cast<unsigned>(kAlignRight);
  Reset();
}

TabWriter::TabWriter(std::ostream& out, int minwidth, int tabwidth, int padding, char padchar,
                     unsigned flags)
    : TabWriter(
          [&out](std::string_view text) {
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            return static_cast<bool>(out);
          },
          minwidth, tabwidth, padding, padchar, flags) {}

void TabWriter::Reset() {
  buf_.clear();
  pos_ = 0;
  cell_ = Cell{};
  end_char_ = 0;
  lines_.clear();
  widths_.clear();
  AddLine(true);
}

void TabWriter::AddLine(bool flushed) {
  lines_.emplace_back();
  // The previous line is a good guess for the size of this one.
  if (!flushed && lines_.size() >= 2) lines_.back().reserve(lines_[lines_.size() - 2].size());
}

void TabWriter::Append(std::string_view text) {
  buf_.append(text);
  cell_.size += text.size();
}

void TabWriter::UpdateWidth() {
  cell_.width += RuneCount(std::string_view(buf_).substr(pos_));
  pos_ = buf_.size();
}

std::size_t TabWriter::TerminateCell(bool htab) {
  cell_.htab = htab;
  auto& line = lines_.back();
  line.push_back(cell_);
  cell_ = Cell{};
  return line.size();
}

void TabWriter::StartEscape(char ch) {
  switch (ch) {
    case kEscape:
      end_char_ = kEscape;
      break;
    case '<':
      end_char_ = '>';
      break;
    case '&':
      end_char_ = ';';
      break;
    default:
      break;
  }
}

void TabWriter::EndEscape() {
  switch (end_char_) {
    case kEscape:
      UpdateWidth();
      // The two escape bytes are not part of the displayed text.
      if ((flags_ & kStripEscape) == 0) cell_.width -= 2;
      break;
    case '>':  // a tag has no width
      break;
    case ';':  // an entity shows as one character
      cell_.width++;
      break;
    default:
      break;
  }
  pos_ = buf_.size();
  end_char_ = 0;
}

void TabWriter::Out(std::string_view text) {
  if (failed_ || text.empty()) return;
  if (!sink_(text)) failed_ = true;
}

void TabWriter::OutN(char ch, std::size_t n) {
  if (n == 0) return;
  Out(std::string(n, ch));
}

void TabWriter::WritePadding(std::size_t textw, std::size_t cellw, bool use_tabs) {
  if (padchar_ == '\t' || use_tabs) {
    // Tabs of no width cannot pad.
    if (tabwidth_ == 0) return;
    // Round the cell width up to a multiple of the tab width.
    cellw = (cellw + tabwidth_ - 1) / tabwidth_ * tabwidth_;
    std::size_t n = cellw >= textw ? cellw - textw : 0;
    OutN('\t', (n + tabwidth_ - 1) / tabwidth_);
    return;
  }
  OutN(padchar_, cellw >= textw ? cellw - textw : 0);
}

std::size_t TabWriter::WriteLines(std::size_t pos, std::size_t line0, std::size_t line1) {
  for (std::size_t i = line0; i < line1; ++i) {
    const auto& line = lines_[i];
    // With kTabIndent, leading empty cells are padded with tabs.
    bool use_tabs = (flags_ & kTabIndent) != 0;
    for (std::size_t j = 0; j < line.size(); ++j) {
      const Cell& c = line[j];
      if (j > 0 && (flags_ & kDebug) != 0) Out("|");
      if (c.size == 0) {
        if (j < widths_.size()) WritePadding(c.width, widths_[j], use_tabs);
      } else {
        use_tabs = false;
        if ((flags_ & kAlignRight) == 0) {
          Out(std::string_view(buf_).substr(pos, c.size));
          pos += c.size;
          if (j < widths_.size()) WritePadding(c.width, widths_[j], false);
        } else {
          if (j < widths_.size()) WritePadding(c.width, widths_[j], false);
          Out(std::string_view(buf_).substr(pos, c.size));
          pos += c.size;
        }
      }
    }
    if (i + 1 == lines_.size()) {
      // The last buffered line has no newline yet: write what is pending.
      Out(std::string_view(buf_).substr(pos, cell_.size));
      pos += cell_.size;
    } else {
      Out("\n");
    }
  }
  return pos;
}

std::size_t TabWriter::Format(std::size_t pos, std::size_t line0, std::size_t line1) {
  const std::size_t column = widths_.size();
  for (std::size_t current = line0; current < line1; ++current) {
    // The last cell of a line ends at the newline and belongs to no column.
    if (column + 1 >= lines_[current].size()) continue;

    // This line opens a column block: print the lines before it.
    pos = WriteLines(pos, line0, current);
    line0 = current;

    std::size_t width = minwidth_;
    bool discardable = true;  // every cell of the block empty and not tab-ended
    for (; current < line1; ++current) {
      const auto& line = lines_[current];
      if (column + 1 >= line.size()) break;
      const Cell& c = line[column];
      width = std::max(width, c.width + padding_);
      if (c.width > 0 || c.htab) discardable = false;
    }
    if (discardable && (flags_ & kDiscardEmptyColumns) != 0) width = 0;

    // Lay out the columns to the right, now that this one's width is known.
    widths_.push_back(width);
    pos = Format(pos, line0, current);
    widths_.pop_back();
    // The line that ended the block has no cell in this column, so the
    // increment may step over it.
    line0 = current;
  }
  return WriteLines(pos, line0, line1);
}

void TabWriter::FlushNoReset() {
  if (cell_.size > 0) {
    // An escape still open at the end is closed as it stands.
    if (end_char_ != 0) EndEscape();
    TerminateCell(false);
  }
  Format(0, 0, lines_.size());
}

bool TabWriter::Flush() {
  FlushNoReset();
  Reset();
  bool ok = !failed_;
  failed_ = false;
  return ok;
}

bool TabWriter::Write(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (end_char_ == 0) {
      switch (ch) {
        case '\t':
        case '\v':
        case '\n':
        case '\f': {
          Append(text.substr(n, i - n));
          UpdateWidth();
          n = i + 1;
          const std::size_t ncells = TerminateCell(ch == '\t');
          if (ch == '\n' || ch == '\f') {
            AddLine(ch == '\f');
            // A '\f' always flushes. So does a line of one cell: the last cell
            // of a line takes no part in the layout of the lines after it.
            if (ch == '\f' || ncells == 1) {
              FlushNoReset();
              Reset();
              if (ch == '\f' && (flags_ & kDebug) != 0) Out("---\n");
            }
          }
          break;
        }
        case kEscape:
          Append(text.substr(n, i - n));
          UpdateWidth();
          n = i;
          if ((flags_ & kStripEscape) != 0) ++n;
          StartEscape(kEscape);
          break;
        case '<':
        case '&':
          if ((flags_ & kFilterHTML) != 0) {
            Append(text.substr(n, i - n));
            UpdateWidth();
            n = i;
            StartEscape(ch);
          }
          break;
        default:
          break;
      }
    } else if (ch == end_char_) {
      std::size_t j = i + 1;
      if (ch == kEscape && (flags_ & kStripEscape) != 0) j = i;
      Append(text.substr(n, j - n));
      n = i + 1;
      EndEscape();
    }
  }
  Append(text.substr(n));
  if (failed_) {
    failed_ = false;
    Reset();
    return false;
  }
  return true;
}

}  // namespace zevo::term
