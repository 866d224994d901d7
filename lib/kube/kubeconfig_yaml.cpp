#include "lib/kube/kubeconfig_yaml.h"

#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "lib/kube/internal.h"
#include "lib/yamljson/yamljson.h"

namespace zevo::kube::internal {
namespace {

using ojson = nlohmann::ordered_json;

constexpr std::string_view kDataKeys[] = {"certificate-authority-data", "client-certificate-data",
                                          "client-key-data"};
// Shorter values cost the scanner little; they stay in the text.
constexpr std::size_t kLeastSetAside = 256;

bool IsDataKey(std::string_view key) {
  for (auto k : kDataKeys) {
    if (key == k) return true;
  }
  return false;
}

// The characters of base64 text, by byte: a table, since the values are most
// of the text.
constexpr std::array<bool, 256> kBase64Chars = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/' || c == '=';
  }
  return table;
}();

bool IsBase64Char(char c) { return kBase64Chars[static_cast<unsigned char>(c)]; }

struct Value {
  std::size_t begin;
  std::size_t size;
  bool restored = false;
};

// The end of the line that starts at `pos` (its '\n', or the end of the text).
std::size_t LineEnd(std::string_view text, std::size_t pos) {
  std::size_t eol = text.find('\n', pos);
  return eol == std::string_view::npos ? text.size() : eol;
}

// Whether the first line after `pos` that is not blank is indented by at most
// `column` spaces (or there is none): a plain scalar ending on the line before
// cannot go on there in block context.
bool NextLineEndsScalar(std::string_view text, std::size_t pos, std::size_t column) {
  while (pos < text.size()) {
    const std::size_t eol = LineEnd(text, pos);
    std::size_t i = pos;
    while (i < eol && text[i] == ' ') ++i;
    std::size_t j = i;
    while (j < eol && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r')) ++j;
    if (j < eol) return text[i] != '\t' && i - pos <= column;
    pos = eol + 1;
  }
  return true;
}

// The one-line base64 values of the data keys in block mappings ("key:
// value", the key at the start of its line or after "- " entries), long enough
// to be worth setting aside.
std::vector<Value> FindDataValues(std::string_view text) {
  std::vector<Value> values;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t eol = LineEnd(text, pos);
    std::string_view line = text.substr(pos, eol - pos);
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    while (line.substr(i, 2) == "- ") {
      i += 2;
      while (i < line.size() && line[i] == ' ') ++i;
    }
    const std::size_t column = i;
    std::string_view rest = line.substr(i);
    for (auto key : kDataKeys) {
      if (!rest.starts_with(key) || rest.substr(key.size(), 2) != ": ") continue;
      std::size_t v = column + key.size() + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      std::size_t end = v;
      while (end < line.size() && IsBase64Char(line[end])) ++end;
      std::size_t tail = end;
      while (tail < line.size() && (line[tail] == ' ' || line[tail] == '\t')) ++tail;
      if (tail < line.size() && line[tail] == '\r') ++tail;
      if (tail == line.size() && end - v >= kLeastSetAside &&
          NextLineEndsScalar(text, eol + 1, column)) {
        values.push_back({pos + v, end - v});
      }
      break;
    }
    pos = eol + 1;
  }
  return values;
}

// Puts the set-aside values back in place of their stand-ins (`prefix` and
// the value's number), as the YAML reader types a plain scalar. False when a
// stand-in is met twice; the caller counts the ones met.
bool Restore(ojson& node, std::string_view text, std::string_view prefix,
             std::vector<Value>& values, std::size_t& restored) {
  if (node.is_array()) {
    for (auto& item : node) {
      if (!Restore(item, text, prefix, values, restored)) return false;
    }
    return true;
  }
  if (!node.is_object()) return true;
  for (auto& [key, value] : node.items()) {
    if (value.is_string() && IsDataKey(key)) {
      const std::string& s = value.get_ref<const std::string&>();
      if (!s.starts_with(prefix)) continue;
      std::size_t index = 0;
      const char* first = s.data() + prefix.size();
      const char* last = s.data() + s.size();
      auto [ptr, ec] = std::from_chars(first, last, index);
      if (ec != std::errc() || ptr != last || index >= values.size()) continue;
      Value& v = values[index];
      if (v.restored) return false;
      v.restored = true;
      ++restored;
      value = yamljson::ResolvePlainScalar(text.substr(v.begin, v.size));
    } else if (!Restore(value, text, prefix, values, restored)) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<ojson> ParseKubeconfigYaml(std::string_view text) {
  std::vector<Value> values = FindDataValues(text);
  if (values.empty()) return ParseYaml(text);
  // A stand-in the text does not hold anywhere, so that every one found in
  // the document is one put there.
  std::string prefix = "_zevoSetAsideData";
  for (int tries = 0; text.find(prefix) != std::string_view::npos; ++tries) {
    if (tries == 3) return ParseYaml(text);
    prefix += "_";
  }
  std::string shortened;
  std::size_t set_aside = 0;
  for (const auto& v : values) set_aside += v.size;
  shortened.reserve(text.size() - set_aside + values.size() * (prefix.size() + 8));
  std::size_t from = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    shortened.append(text.substr(from, values[i].begin - from));
    shortened += prefix;
    shortened += std::to_string(i);
    from = values[i].begin + values[i].size;
  }
  shortened.append(text.substr(from));

  auto doc = ParseYaml(shortened);
  if (!doc) return ParseYaml(text);  // the error as the whole text gives it
  std::size_t restored = 0;
  if (!Restore(*doc, text, prefix, values, restored) || restored != values.size())
    return ParseYaml(text);
  return doc;
}

}  // namespace zevo::kube::internal
