// The file index's record format: the JSON text of
// .zevo/zevo-file-index.json, its strict reader and its writer, and reading
// and replacing the record file. Shared by the indexing and its tests; not
// part of pkg/util's interface.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/strings.h"
#include "pkg/util/file_time.h"

namespace zevo::util::index_record {

// The kind of a recorded entry; kUnknown for records written before kinds
// were kept.
enum class EntryType : std::uint8_t { kUnknown, kFile, kDir, kSymlink, kOther };
// Each kind's name in the record, by its value; kUnknown is not written.
inline constexpr std::string_view kEntryTypeNames[] = {"", "file", "dir", "symlink", "other"};

// The entry type of a file mode.
EntryType TypeOfMode(unsigned mode);

// One file of a record. `valid` is false for an entry whose fields could not
// be read (a date the reader refuses): the caller drops it.
struct Entry {
  std::int64_t size = 0;
  FileTime mtime;
  EntryType type = EntryType::kUnknown;
  bool valid = true;
};

// Appends `text` as a JSON string, escaping as the record has always been
// written: quote, backslash, control characters, <, >, & and U+2028/U+2029.
void AppendJsonString(std::string& out, std::string_view text);

// Builds the text of a record: {"kind":..,"apiVersion":..,"Files":{..}},
// kind and apiVersion left out when empty, the files in the order added
// (callers add them in byte order of paths), each "Size" then
// "LastModifiedDate", then "Type" when the type is known; "Target" after the
// files when one is given.
class Writer {
 public:
  Writer(std::string_view kind, std::string_view api_version, std::size_t files_hint = 0);
  void Add(std::string_view path, std::int64_t size, FileTime mtime,
           EntryType type = EntryType::kUnknown);
  std::string Finish(std::string_view target = {}) &&;

  // The text made since the last TakePending(), which clears it: a large
  // record is written out piece by piece as it is made, and Finish() gives
  // the rest.
  std::string_view Pending() const { return out_; }
  void TakePending() { out_.clear(); }

 private:
  std::string out_;
  bool first_ = true;
};

// A small strict JSON reader for the record: it decodes exactly what a JSON
// decoder into the record would accept, and refuses the rest. Keys of a
// file's entry match in any letter case.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  // Calls `entry(key, data)` for every file; strings that hold escapes are
  // decoded into `arena` and the key points there, else into the text. The
  // target the record was last pushed to goes to `target` when given.
  template <class OnEntry>
  bool Read(std::string& kind, std::string& api_version, std::deque<std::string>& arena,
            OnEntry&& entry, std::string* target = nullptr) {
    Space();
    if (Literal("null")) return End();
    bool read = Object(arena, [&](std::string_view key) {
      if (key == "kind") return NullOrString(kind, arena);
      if (key == "apiVersion") return NullOrString(api_version, arena);
      if (key == "Files") return Files(arena, entry);
      if (key == "Target" && target != nullptr) return NullOrString(*target, arena);
      return Skip(0);
    });
    return read && End();
  }

 private:
  template <class OnEntry>
  bool Files(std::deque<std::string>& arena, OnEntry& entry) {
    if (Literal("null")) return true;
    return Object(arena, [&](std::string_view path) {
      Entry data;
      if (!Literal("null") &&
          !Object(arena, [&](std::string_view key) { return EntryMember(key, data, arena); })) {
        return false;
      }
      entry(path, data);
      return true;
    });
  }

  bool EntryMember(std::string_view key, Entry& data, std::deque<std::string>& arena) {
    if (EqualFold(key, "Size")) return Literal("null") || Int(data.size);
    if (EqualFold(key, "LastModifiedDate")) {
      if (Literal("null")) return true;
      std::string_view text;
      if (!String(text, arena)) return false;
      auto time = ParseFileTime(text);
      if (time) {
        data.mtime = *time;
      } else {
        data.valid = false;
      }
      return true;
    }
    if (EqualFold(key, "Type")) {
      if (Literal("null")) return true;
      std::string_view text;
      if (!String(text, arena)) return false;
      data.type = TypeOfName(text);
      return true;
    }
    return Skip(0);
  }

  // An object: `member(key)` reads the value of each member once its key and
  // colon are read.
  template <class OnMember>
  bool Object(std::deque<std::string>& arena, OnMember&& member) {
    if (!Eat('{')) return false;
    Space();
    if (Eat('}')) return true;
    for (;;) {
      std::string_view key;
      if (!String(key, arena)) return false;
      Space();
      if (!Eat(':')) return false;
      Space();
      if (!member(key)) return false;
      Space();
      if (Eat(',')) {
        Space();
        continue;
      }
      return Eat('}');
    }
  }

  // A string into `out`, or null, which leaves `out` as it is.
  bool NullOrString(std::string& out, std::deque<std::string>& arena) {
    if (Literal("null")) return true;
    std::string_view value;
    if (!String(value, arena)) return false;
    out = value;
    return true;
  }

  static EntryType TypeOfName(std::string_view name) {
    for (std::size_t i = 1; i < std::size(kEntryTypeNames); ++i) {
      if (name == kEntryTypeNames[i]) return static_cast<EntryType>(i);
    }
    return EntryType::kUnknown;
  }

  bool End() {
    Space();
    return p_ == s_.size();
  }
  void Space() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t'))
      ++p_;
  }
  bool Eat(char c) {
    if (p_ < s_.size() && s_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool Literal(std::string_view word) {
    if (s_.substr(p_, word.size()) == word) {
      p_ += word.size();
      return true;
    }
    return false;
  }

  bool Hex4(unsigned& value) {
    if (p_ + 4 > s_.size()) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[p_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  static void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool String(std::string_view& out, std::deque<std::string>& arena) {
    if (!Eat('"')) return false;
    std::size_t start = p_;
    while (p_ < s_.size() && s_[p_] != '"' && s_[p_] != '\\') {
      if (static_cast<unsigned char>(s_[p_]) < 0x20) return false;
      ++p_;
    }
    if (p_ >= s_.size()) return false;
    if (s_[p_] == '"') {
      out = s_.substr(start, p_ - start);
      ++p_;
      return true;
    }
    std::string decoded(s_.substr(start, p_ - start));
    while (p_ < s_.size() && s_[p_] != '"') {
      char c = s_[p_++];
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        decoded += c;
        continue;
      }
      if (p_ >= s_.size()) return false;
      char e = s_[p_++];
      switch (e) {
        case '"':
          decoded += '"';
          break;
        case '\\':
          decoded += '\\';
          break;
        case '/':
          decoded += '/';
          break;
        case 'b':
          decoded += '\b';
          break;
        case 'f':
          decoded += '\f';
          break;
        case 'n':
          decoded += '\n';
          break;
        case 'r':
          decoded += '\r';
          break;
        case 't':
          decoded += '\t';
          break;
        case 'u': {
          unsigned cp;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(p_, 2) == "\\u") {
            std::size_t save = p_;
            p_ += 2;
            unsigned low;
            if (Hex4(low) && low >= 0xDC00 && low < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              p_ = save;
              cp = 0xFFFD;
            }
          } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
          }
          AppendUtf8(decoded, cp);
          break;
        }
        default:
          return false;
      }
    }
    if (!Eat('"')) return false;
    arena.push_back(std::move(decoded));
    out = arena.back();
    return true;
  }

  bool Int(std::int64_t& value) {
    bool negative = Eat('-');
    if (p_ >= s_.size() || s_[p_] < '0' || s_[p_] > '9') return false;
    if (s_[p_] == '0' && p_ + 1 < s_.size() && s_[p_ + 1] >= '0' && s_[p_ + 1] <= '9') return false;
    std::uint64_t magnitude = 0;
    while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') {
      unsigned digit = static_cast<unsigned>(s_[p_++] - '0');
      if (magnitude > (UINT64_MAX - digit) / 10) return false;
      magnitude = magnitude * 10 + digit;
    }
    // A fraction or exponent does not fit a whole-number field.
    if (p_ < s_.size() && (s_[p_] == '.' || s_[p_] == 'e' || s_[p_] == 'E')) return false;
    if (!negative && magnitude > static_cast<std::uint64_t>(INT64_MAX)) return false;
    if (negative && magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return false;
    value =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
  }

  bool Number() {
    Eat('-');
    if (p_ >= s_.size() || s_[p_] < '0' || s_[p_] > '9') return false;
    if (s_[p_] == '0') {
      ++p_;
    } else {
      while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
    }
    if (Eat('.')) {
      if (p_ >= s_.size() || s_[p_] < '0' || s_[p_] > '9') return false;
      while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      ++p_;
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      if (p_ >= s_.size() || s_[p_] < '0' || s_[p_] > '9') return false;
      while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
    }
    return true;
  }

  bool Skip(int depth) {
    if (depth > 512) return false;
    if (p_ >= s_.size()) return false;
    std::deque<std::string> scratch;
    std::string_view ignored;
    switch (s_[p_]) {
      case '"':
        return String(ignored, scratch);
      case '{': {
        ++p_;
        Space();
        if (Eat('}')) return true;
        for (;;) {
          Space();
          if (!String(ignored, scratch)) return false;
          Space();
          if (!Eat(':')) return false;
          Space();
          if (!Skip(depth + 1)) return false;
          Space();
          if (Eat(',')) continue;
          return Eat('}');
        }
      }
      case '[': {
        ++p_;
        Space();
        if (Eat(']')) return true;
        for (;;) {
          Space();
          if (!Skip(depth + 1)) return false;
          Space();
          if (Eat(',')) continue;
          return Eat(']');
        }
      }
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        return Number();
    }
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

// The record file's text: empty when there is none (a missing file, or one
// below a missing directory); the error of any other failure to read it.
Result<std::string> ReadText(const std::string& path);

// Replaces the record file with `text` in one step (a temporary file renamed
// over it), so that a reader or a killed writer never sees half a record; a
// new file gets mode 0600. Not flushed to disk: a record lost to a power cut
// only means a full indexing next time. The directory is not created.
Status WriteText(const std::string& path, std::string_view text);
// The same for a record made while it is written: `produce` hands each
// piece of the text, in order, to the sink it is given.
Status WriteStreamed(
    const std::string& path,
    const std::function<Status(const std::function<Status(std::string_view)>&)>& produce);

}  // namespace zevo::util::index_record
