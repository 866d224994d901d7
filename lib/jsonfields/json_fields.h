// The field table of a record's JSON form: one row per key, in the order the
// keys are written, drives both reading a JSON object into the record and
// writing the record as one, so that each key, the member it fills and when
// it is left out are stated once.
//
//   const jsonfields::Table<Mount> kMountFields{
//       jsonfields::Value("Type", &Mount::Type, Omit::kEmpty),
//       jsonfields::Value("ReadOnly", &Mount::ReadOnly, Omit::kEmpty)};
//   Status read = kMountFields.Read(object, mount);
//   nlohmann::json written = kMountFields.Write(mount);
//
// A table knows nothing of the value types: each row's reader and writer
// decide how strict reading is and what its errors say.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace zevo::jsonfields {

// When a row leaves its key out of the written object. An optional member
// that holds nothing is always left out.
enum class Omit {
  kNever,  // always written
  kEmpty,  // left out when the written value is null, false, zero, or an empty text, array or
           // object
};

// One row. `In` is the JSON read, `Out` the JSON written (an ordered_json
// keeps the row order in the text).
template <class R, class In = nlohmann::json, class Out = In>
struct Field {
  // The key; empty for a row whose fields stand in the object itself.
  std::string_view key;
  // Reads the key's value (present and not null) into the record; `path`
  // names the value in errors. Empty: the key is not read.
  std::function<Status(R& record, const In& value, const std::string& path)> read{};
  // Adds the record's value to `object` under `key`, or leaves it out. Empty:
  // the key is not written.
  std::function<void(const R& record, std::string_view key, Out& object)> write{};
  // The key written when it is not the key read.
  std::string_view written_as{};
};

// The value of `key` in `object`, compared byte for byte; null when absent.
template <class J>
const J* ExactKey(const J& object, std::string_view key) {
  auto it = [&] {
    if constexpr (requires { object.find(key); }) {
      return object.find(key);
    } else {
      return object.find(std::string(key));
    }
  }();
  return it == object.end() ? nullptr : &*it;
}

template <class R, class In = nlohmann::json, class Out = In>
class Table {
 public:
  using Row = Field<R, In, Out>;
  // How a row's key is looked up in an object: its value, or null.
  using Finder = const In* (*)(const In& object, std::string_view key);

  Table(std::initializer_list<Row> rows, Finder find = &ExactKey<In>) : rows_(rows), find_(find) {}

  // Reads the rows' keys of `object` into `record` in row order. A key that
  // is absent or null leaves its field as it was; a value that is no object
  // reads nothing. Stops at the first row that fails. `path` names `object`
  // in errors ("" for a document's root); its key's value is "path.key".
  Status Read(const In& object, R& record, const std::string& path = {}) const {
    if (!object.is_object()) return {};
    for (const Row& row : rows_) {
      if (!row.read) continue;
      if (row.key.empty()) {
        if (auto read = row.read(record, object, path); !read) return read;
        continue;
      }
      const In* value = find_(object, row.key);
      if (value == nullptr || value->is_null()) continue;
      std::string at = path.empty() ? std::string(row.key) : path + "." + std::string(row.key);
      if (auto read = row.read(record, *value, at); !read) return read;
    }
    return {};
  }

  // Adds the record's keys to the object `object`, in row order.
  void WriteInto(const R& record, Out& object) const {
    for (const Row& row : rows_) {
      if (row.write) row.write(record, row.written_as.empty() ? row.key : row.written_as, object);
    }
  }

  // The record as a JSON object.
  Out Write(const R& record) const {
    Out object = Out::object();
    WriteInto(record, object);
    return object;
  }

 private:
  std::vector<Row> rows_;
  Finder find_;
};

// Whether a written value is empty in the sense of Omit::kEmpty.
template <class J>
bool IsEmpty(const J& value) {
  if (value.is_boolean()) return !value.template get<bool>();
  if (value.is_number()) return value == 0;
  if (value.is_string()) return value.template get_ref<const typename J::string_t&>().empty();
  return value.is_null() || value.empty();
}

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Reads into `out` through `read`: an optional member is read as its value,
// set only when reading succeeds, where `read` takes the value.
template <class In, class T, class Read>
Status ReadInto(const Read& read, const In& value, const std::string& path, T& out) {
  if constexpr (IsOptional<T>::value) {
    using V = typename T::value_type;
    if constexpr (std::is_invocable_v<const Read&, const In&, const std::string&, V&>) {
      V item{};
      if (auto status = read(value, path, item); !status) return status;
      out = std::move(item);
      return {};
    } else {
      return read(value, path, out);
    }
  } else {
    return read(value, path, out);
  }
}

template <class Out, class T, class Write>
void WriteInto(const Write& write, const T& value, std::string_view key, Omit omit, Out& object) {
  if constexpr (IsOptional<T>::value) {
    if (value) WriteInto(write, *value, key, omit, object);
  } else {
    Out written = write(value);
    if (omit == Omit::kEmpty && IsEmpty(written)) return;
    object[std::string(key)] = std::move(written);
  }
}

}  // namespace detail

// A row for `member` under `key`. `read(value, path, out)` reads a present,
// non-null value into the member (for an optional member, into a fresh value
// that is set when it succeeds); `write(member)` gives the value written.
template <class In, class Out, class R, class T, class Read, class Write>
Field<R, In, Out> Bind(std::string_view key, T R::*member, Read read, Write write, Omit omit) {
  return {.key = key,
          .read = [member, read](R& record, const In& value, const std::string& path) -> Status {
            return detail::ReadInto(read, value, path, record.*member);
          },
          .write =
              [member, write, omit](const R& record, std::string_view at, Out& object) {
                detail::WriteInto(write, record.*member, at, omit, object);
              }};
}

// The same, written as the JSON of the member's value.
template <class In, class Out, class R, class T, class Read>
Field<R, In, Out> Bind(std::string_view key, T R::*member, Read read, Omit omit = Omit::kNever) {
  return Bind<In, Out>(
      key, member, std::move(read), [](const auto& value) { return Out(value); }, omit);
}

namespace detail {

// Reads a value through the JSON library's own conversion (from_json).
struct GetTo {
  template <class T>
  Status operator()(const nlohmann::json& value, const std::string&, T& out) const {
    value.get_to(out);
    return {};
  }
};

}  // namespace detail

// A row read and written through the JSON library's own conversions of the
// member's type (from_json and to_json): a value of another type throws the
// library's type error.
template <class R, class T>
Field<R> Value(std::string_view key, T R::*member, Omit omit = Omit::kNever) {
  return Bind<nlohmann::json, nlohmann::json>(key, member, detail::GetTo{}, omit);
}

// The same for a record that is only ever read: the row writes nothing.
template <class R, class T>
Field<R> ReadOnly(std::string_view key, T R::*member) {
  return {
      .key = key,
      .read = [member](R& record, const nlohmann::json& value, const std::string& path) -> Status {
        return detail::GetTo{}(value, path, record.*member);
      }};
}

// A row for a record held in `member` whose keys stand in the same object as
// the row's own, read and written through `table`.
template <class R, class E, class In, class Out>
Field<R, In, Out> Embed(E R::*member, const Table<E, In, Out>& table) {
  return {.key = {},
          .read = [member, &table](R& record, const In& object, const std::string& path) -> Status {
            return table.Read(object, record.*member, path);
          },
          .write = [member, &table](const R& record, std::string_view,
                                    Out& object) { table.WriteInto(record.*member, object); }};
}

// `field` written under `key` rather than the key it reads.
template <class R, class In, class Out>
Field<R, In, Out> WrittenAs(std::string_view key, Field<R, In, Out> field) {
  field.written_as = key;
  return field;
}

}  // namespace zevo::jsonfields
