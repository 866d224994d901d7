// The field table of a settings record: one row per field, in file order,
// drives everything done to the record by key or by name, as LLVM's YAML
// mapping traits name each key once. Reading the record from its file,
// writing it back, and the by-name operations of the "set" and "unset"
// commands (is it set, clear it, set it from a user's value, list and
// describe the parameters) all walk the same rows.
//
//   const FieldTable<Settings, std::string_view> kFields("Settings", {
//       {.name = "Timeout", .value = Stored<&Settings::Timeout>(),
//        .description = "Timeout in seconds", .set = ...},
//   });
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/strings.h"
#include "pkg/config/settings_file.h"

namespace zevo::config {

// How a row reads, writes, tests and clears its value. Any part may be empty:
// a row without `decode` and `encode` is no key of the file (a parameter that
// sets other fields), one without `clear` cannot be cleared by name, one
// without `is_set` is never set.
template <class R>
struct FieldValue {
  std::function<Status(R&, const YamlNode&, const YamlDecoder&)> decode{};
  std::function<void(const R&, std::string_view key, YamlValue& map)> encode{};
  std::function<bool(const R&)> is_set{};
  std::function<void(R&)> clear{};
};

// One field. `V` is what the "set" command gives a parameter.
template <class R, class V>
struct FieldRow {
  std::string_view name;   // the name the by-name operations take, in any case
  std::string_view key{};  // its key in the file when that is not `name`
  FieldValue<R> value{};
  // Non-empty: the row is a parameter of the "set"/"unset" commands, listed
  // with this text.
  std::string_view description{};
  // Sets the parameter from the user's value; `parameter` names it in errors.
  std::function<Status(R&, std::string_view parameter, const V& value)> set{};

  std::string_view Key() const { return key.empty() ? name : key; }
};

template <class R, class V = std::string_view>
class FieldTable {
 public:
  using Row = FieldRow<R, V>;

  // `type_name` names the record in the error for a value that is no mapping.
  FieldTable(std::string_view type_name, std::vector<Row> rows)
      : type_name_(type_name), rows_(std::move(rows)) {}

  // Reads the mapping `node` into `record`: keys missing from it leave the
  // record's values as they were, unknown keys are ignored, a value of the
  // wrong kind fails naming the file and line.
  Status Decode(R& record, const YamlNode& node, const YamlDecoder& decoder) const {
    return decoder.Mapping(node, type_name_,
                           [&](const std::string& key, const YamlNode& value) -> Status {
                             for (const Row& row : rows_) {
                               if (row.value.decode && row.Key() == key) {
                                 return row.value.decode(record, value, decoder);
                               }
                             }
                             return {};
                           });
  }

  // The record as a mapping, keys in row order.
  YamlValue Encode(const R& record) const {
    YamlValue map = YamlValue::Map();
    for (const Row& row : rows_) {
      if (row.value.encode) row.value.encode(record, row.Key(), map);
    }
    return map;
  }

  // The row named `name` ignoring letter case (simple Unicode case folding);
  // null when none is.
  const Row* Find(std::string_view name) const {
    for (const Row& row : rows_) {
      if (EqualFold(row.name, name)) return &row;
    }
    return nullptr;
  }

  // The parameter whose lower-case name (ToLower) is `lower`; null when no
  // parameter has it.
  const Row* Parameter(std::string_view lower) const {
    for (const Row& row : rows_) {
      if (!row.description.empty() && ToLower(row.name) == lower) return &row;
    }
    return nullptr;
  }

  // Whether the field named `name` (any letter case) holds a value; false
  // when no field has that name.
  bool IsSet(const R& record, std::string_view name) const {
    const Row* row = Find(name);
    return row != nullptr && row->value.is_set && row->value.is_set(record);
  }

  // Clears the field named `name` (any letter case). Nothing is written; the
  // caller writes its file.
  Status Clear(R& record, std::string_view name) const {
    const Row* row = Find(name);
    if (row == nullptr || !row->value.clear) {
      return Failf("unknown parameter :'{}' is not a parameter in zevo config", name);
    }
    row->value.clear(record);
    return {};
  }

  // The parameter names in ascending byte order.
  std::vector<std::string> ParameterNames() const {
    std::vector<std::string> names;
    for (const Row& row : rows_) {
      if (!row.description.empty()) names.emplace_back(row.name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The help text listing the parameters in name order: "\n<heading>:\n" then
  // "<name> - <description>\n" each.
  std::string FormatParameters(std::string_view heading) const {
    std::vector<const Row*> params;
    for (const Row& row : rows_) {
      if (!row.description.empty()) params.push_back(&row);
    }
    std::sort(params.begin(), params.end(),
              [](const Row* a, const Row* b) { return a->name < b->name; });
    std::string out = "\n" + std::string(heading) + ":\n";
    for (const Row* row : params) {
      out += std::string(row->name) + " - " + std::string(row->description) + "\n";
    }
    return out;
  }

 private:
  std::string_view type_name_;
  std::vector<Row> rows_;
};

// When a stored value is left out of the written file.
enum class Omit {
  kDefault,        // an optional when absent; a plain value when zero or empty
  kNever,          // a plain value is always written
  kAbsentOrEmpty,  // an optional list when absent or empty
};

namespace field_detail {

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Record = C;
  using Type = T;
};

template <auto First, auto... Rest>
struct MemberPath {
  using Record = typename MemberOf<decltype(First)>::Record;
  template <class X>
  static auto& Get(X& x) {
    if constexpr (sizeof...(Rest) == 0) {
      return x.*First;
    } else {
      return MemberPath<Rest...>::Get(x.*First);
    }
  }
  using Type = std::remove_cvref_t<decltype(Get(std::declval<Record&>()))>;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

inline Status Read(const YamlNode& n, const YamlDecoder& d, std::string& out) {
  return d.Text(n, out);
}
inline Status Read(const YamlNode& n, const YamlDecoder& d, std::optional<std::string>& out) {
  return d.Text(n, out);
}
inline Status Read(const YamlNode& n, const YamlDecoder& d, int64_t& out) { return d.Int(n, out); }
inline Status Read(const YamlNode& n, const YamlDecoder& d, std::optional<int64_t>& out) {
  return d.Int(n, out);
}
inline Status Read(const YamlNode& n, const YamlDecoder& d, bool& out) { return d.Bool(n, out); }
inline Status Read(const YamlNode& n, const YamlDecoder& d, std::optional<bool>& out) {
  return d.Bool(n, out);
}
inline Status Read(const YamlNode& n, const YamlDecoder& d,
                   std::optional<std::vector<std::string>>& out) {
  return d.Texts(n, out);
}

inline YamlValue Write(const std::string& v) { return YamlValue::Text(v); }
inline YamlValue Write(int64_t v) { return YamlValue::Int(v); }
inline YamlValue Write(bool v) { return YamlValue::Bool(v); }
inline YamlValue Write(const std::vector<std::string>& v) {
  YamlValue seq = YamlValue::Seq();
  for (const auto& item : v) seq.Push(YamlValue::Text(item));
  return seq;
}

template <class T>
bool IsZero(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else {
    return v.empty();
  }
}

// Whether the value of a member of type T is written under `omit`.
template <class T>
bool Written(const T& v, Omit omit) {
  if constexpr (IsOptional<T>::value) {
    return v.has_value() && !(omit == Omit::kAbsentOrEmpty && IsZero(*v));
  } else {
    return omit == Omit::kNever || !IsZero(v);
  }
}

}  // namespace field_detail

// A field held in `Path` (a member, or a member of a member...): a text, an
// integer, a boolean or a list of texts, plain or optional. A plain value is
// always set and clears to its zero; an optional one is set when present and
// clears to absent.
template <auto... Path>
auto Stored(Omit omit = Omit::kDefault) {
  using R = typename field_detail::MemberPath<Path...>::Record;
  using T = typename field_detail::MemberPath<Path...>::Type;
  auto at = [](auto& r) -> auto& { return field_detail::MemberPath<Path...>::Get(r); };
  FieldValue<R> value;
  value.decode = [at](R& r, const YamlNode& n, const YamlDecoder& d) {
    return field_detail::Read(n, d, at(r));
  };
  value.encode = [at, omit](const R& r, std::string_view key, YamlValue& map) {
    const T& v = at(r);
    if (!field_detail::Written(v, omit)) return;
    if constexpr (field_detail::IsOptional<T>::value) {
      map.Add(std::string(key), field_detail::Write(*v));
    } else {
      map.Add(std::string(key), field_detail::Write(v));
    }
  };
  value.is_set = [at](const R& r) {
    if constexpr (field_detail::IsOptional<T>::value) {
      return at(r).has_value();
    } else {
      return true;
    }
  };
  value.clear = [at](R& r) { at(r) = T{}; };
  return value;
}

// A field holding a record of its own, read and written through `table`:
// reading its key starts from a fresh record; it is left out of the file
// when it writes no key.
template <auto Member, class E, class V>
auto StoredRecord(const FieldTable<E, V>& table) {
  using R = typename field_detail::MemberOf<decltype(Member)>::Record;
  FieldValue<R> value;
  value.decode = [&table](R& r, const YamlNode& n, const YamlDecoder& d) {
    r.*Member = E{};
    return table.Decode(r.*Member, n, d);
  };
  value.encode = [&table](const R& r, std::string_view key, YamlValue& map) {
    YamlValue inner = table.Encode(r.*Member);
    if (!inner.Empty()) map.Add(std::string(key), std::move(inner));
  };
  return value;
}

// An optional list of records, each read and written through `table`; a null
// item reads as a fresh record.
template <auto Member, class E, class V>
auto StoredRecords(const FieldTable<E, V>& table, Omit omit = Omit::kDefault) {
  using R = typename field_detail::MemberOf<decltype(Member)>::Record;
  using T = typename field_detail::MemberOf<decltype(Member)>::Type;  // std::optional<list>
  using List = typename T::value_type;
  FieldValue<R> value;
  value.decode = [&table](R& r, const YamlNode& n, const YamlDecoder& d) -> Status {
    std::optional<std::vector<E>> items;
    auto read =
        d.Seq<E>(n, items, [&](const YamlNode& item, E& e) { return table.Decode(e, item, d); });
    if (!read) return read;
    if (items) {
      r.*Member = List(items->begin(), items->end());
    } else {
      (r.*Member).reset();
    }
    return {};
  };
  value.encode = [&table, omit](const R& r, std::string_view key, YamlValue& map) {
    const T& v = r.*Member;
    if (!field_detail::Written(v, omit)) return;
    YamlValue seq = YamlValue::Seq();
    for (const E& e : *v) seq.Push(table.Encode(e));
    map.Add(std::string(key), std::move(seq));
  };
  value.is_set = [](const R& r) { return (r.*Member).has_value(); };
  value.clear = [](R& r) { (r.*Member).reset(); };
  return value;
}

}  // namespace zevo::config
