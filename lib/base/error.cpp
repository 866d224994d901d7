/*
 * Implements an error as a chain of levels, plus formatters that render values as Go prints them.
 * Wrapping adds an outer level that points at an immutable copy of the one it wraps. The queries
 * walk from the outermost level inwards: status, reason and details come from the first level that
 * has them, a kind matches at any level, and the text joins them all. The Go formatters share no
 * state with the chain.
 */
#include "lib/base/error.h"

#include <cstdint>

#include "lib/base/strings.h"

namespace zevo {

Error Error::Api(int status, std::string reason, std::string message) {
  Error error(std::move(message));
  error.status_ = status;
  error.reason_ = std::move(reason);
  return error;
}

Error Error::Wrap(std::string context) const {
  Error outer(std::move(context));
  // Holds a copy of this level, so later Mark or SetDetail calls on the original don't reach the
  // wrapped error. Deeper causes are shared, not copied.
  outer.cause_ = std::make_shared<const Error>(*this);
  return outer;
}

std::string Error::What() const {
  std::string text = message_;
  for (const Error* level = cause_.get(); level != nullptr; level = level->cause_.get()) {
    // A level without a message adds no separator, so the text never shows a stray ": ".
    if (!level->message_.empty()) {
      if (!text.empty()) text += ": ";
      text += level->message_;
    }
  }
  return text;
}

const Error& Error::Innermost() const {
  const Error* level = this;
  while (level->cause_) level = level->cause_.get();
  return *level;
}

int Error::Status() const {
  for (const Error* level = this; level != nullptr; level = level->cause_.get()) {
    // Zero means "no status here", so a plain context level lets the cause's status show through.
    if (level->status_ != 0) return level->status_;
  }
  return 0;
}

const std::string& Error::Reason() const {
  for (const Error* level = this; level != nullptr; level = level->cause_.get()) {
    if (!level->reason_.empty()) return level->reason_;
  }
  // The function returns a reference, so the empty answer needs an object that outlives the call.
  static const std::string kEmpty;
  return kEmpty;
}

Error& Error::Mark(ErrorKind kind) {
  // One bit per enumerator: kTimedOut has value 4 and sets bit 16. Enumerator values must stay
  // below 32 to fit the mask.
  kinds_ |= std::uint32_t{1} << static_cast<unsigned>(kind);
  return *this;
}

bool Error::Is(ErrorKind kind) const {
  const std::uint32_t bit = std::uint32_t{1} << static_cast<unsigned>(kind);
  for (const Error* level = this; level != nullptr; level = level->cause_.get()) {
    if ((level->kinds_ & bit) != 0) return true;
  }
  return false;
}

Error& Error::SetDetail(std::string key, std::string value) {
  details_[std::move(key)] = std::move(value);
  return *this;
}

Error& Error::SetDetail(std::string key, std::int64_t value) {
  details_[std::move(key)] = value;
  return *this;
}

// Matches on the key alone. An outer number therefore hides an inner text under the same key, and
// TextDetail then gives null. The pointer stays valid only while the level that owns the entry
// lives.
const std::variant<std::string, std::int64_t>* Error::FindDetail(std::string_view key) const {
  for (const Error* level = this; level != nullptr; level = level->cause_.get()) {
    auto it = level->details_.find(key);
    if (it != level->details_.end()) return &it->second;
  }
  return nullptr;
}

const std::string* Error::TextDetail(std::string_view key) const {
  const auto* value = FindDetail(key);
  return value == nullptr ? nullptr : std::get_if<std::string>(value);
}

std::optional<std::int64_t> Error::NumberDetail(std::string_view key) const {
  const auto* value = FindDetail(key);
  if (value == nullptr) return std::nullopt;
  if (const auto* number = std::get_if<std::int64_t>(value)) return *number;
  return std::nullopt;
}

namespace gofmt {

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    auto [decoded, len] = DecodeRune(text.substr(i));
    // Size 1 separates a broken byte from a properly encoded U+FFFD, which has size 3 and is
    // copied as it stands.
    if (decoded == kRuneError && len == 1) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    auto rune = static_cast<uint32_t>(decoded);
    switch (rune) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        // Control characters with a short escape were handled above; the rest become hex, so byte
        // 1 gives \x01.
        if (rune < 0x20 || rune == 0x7F) {
          out += fmt::format("\\x{:02x}", rune);
        } else if (rune >= 0x80 && rune < 0xA0) {
          out += fmt::format("\\u{:04x}", rune);
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string List(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += items[i];
  }
  return out + "]";
}

std::string Record(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out = "{";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ' ';
    out += fields[i].first + ":" + fields[i].second;
  }
  return out + "}";
}

std::string Map(const std::map<std::string, std::string>& items) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, v] : items) {
    if (!first) out += ' ';
    first = false;
    out += k + ":" + v;
  }
  return out + "]";
}

// Once an hour or minute part is printed, the smaller units follow even when zero. 3723000 ms is
// 3723 s: 1h, then 62 % 60 = 2m, then 3s.
std::string Duration(std::chrono::milliseconds duration) {
  long long ms = duration.count();
  if (ms == 0) return "0s";
  std::string text = ms < 0 ? "-" : "";
  if (ms < 0) ms = -ms;
  if (ms < 1000) return text + std::to_string(ms) + "ms";
  long long seconds = ms / 1000;
  if (seconds >= 3600) text += std::to_string(seconds / 3600) + "h";
  if (seconds >= 60) text += std::to_string(seconds / 60 % 60) + "m";
  text += std::to_string(seconds % 60);
  if (long long frac = ms % 1000; frac != 0) {
    // Padding to three digits keeps the place value: 1050 ms leaves 50, "050", trimmed to "05", so
    // "1.05s".
    std::string digits = fmt::format("{:03d}", frac);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + "s";
}

}  // namespace gofmt
}  // namespace zevo
