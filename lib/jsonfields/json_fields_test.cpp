/*
 * Runs field tables over small records in both directions, JSON into a record and a record into
 * JSON. Two constant tables use the JSON library's own conversions, one embedded in the other; a
 * third, built inside its test, brings its own key finder, readers and ordered output type.
 */
#include "lib/jsonfields/json_fields.h"

#include <gtest/gtest.h>

#include "lib/base/strings.h"

namespace zevo::jsonfields {
namespace {

using nlohmann::json;
using Ordered = nlohmann::ordered_json;

struct Inner {
  std::optional<std::string> note;
  std::int64_t count = 0;
};

struct Record {
  std::string name;
  bool on = false;
  std::vector<std::string> tags;
  std::optional<std::int64_t> size;
  Inner inner;
};

const Table<Inner> kInner{Value("note", &Inner::note), Value("count", &Inner::count, Omit::kEmpty)};
// Embed keeps a reference to kInner, so kInner has to live as long as this table is used.
const Table<Record> kRecord{Value("name", &Record::name), Value("on", &Record::on, Omit::kEmpty),
                            Value("tags", &Record::tags, Omit::kEmpty),
                            Value("size", &Record::size), Embed(&Record::inner, kInner)};

// The dump comes out in alphabetical order, not row order, because nlohmann::json sorts its keys.
// "other" has no row and is ignored.
TEST(JsonFieldsTest, ReadsAndWritesEachRow) {
  Record r;
  ASSERT_TRUE(kRecord.Read(
      json::parse(R"({"name": "a", "on": true, "tags": ["x"], "size": 0, "note": "", "count": 2,
                      "other": 1})"),
      r));
  EXPECT_EQ(r.name, "a");
  EXPECT_TRUE(r.on);
  EXPECT_EQ(r.tags, std::vector<std::string>{"x"});
  EXPECT_EQ(r.size, 0);
  EXPECT_EQ(r.inner.note, "");
  EXPECT_EQ(r.inner.count, 2);
  // Present optionals are written even when empty; other empty values only
  // where their row never omits.
  EXPECT_EQ(kRecord.Write(r).dump(),
            R"({"count":2,"name":"a","note":"","on":true,"size":0,"tags":["x"]})");
  // Only "name" is left: its row never omits, while false, the empty list and the zero count are
  // dropped as empty and the two unset optionals are skipped.
  EXPECT_EQ(kRecord.Write(Record{}).dump(), R"({"name":""})");
}

TEST(JsonFieldsTest, AbsentNullAndNonObjectsLeaveTheRecord) {
  Record r{.name = "kept", .on = false, .tags = {}, .size = 3, .inner = {}};
  for (const char* doc : {"{}", R"({"name": null, "size": null})", "[]", "\"text\"", "null"}) {
    SCOPED_TRACE(doc);
    ASSERT_TRUE(kRecord.Read(json::parse(doc), r));
    EXPECT_EQ(r.name, "kept");
    EXPECT_EQ(r.size, 3);
  }
  // The conversion's exception passes straight through Read and is not turned into a failed
  // Status.
  EXPECT_THROW(kRecord.Read(json::parse(R"({"name": 1})"), r), json::type_error);
}

struct Strict {
  std::optional<std::int64_t> first;
  std::optional<std::int64_t> second;
  std::string label;
};

// Returns the first match in the object's own order. The pointer leads into `object`, so it is
// good only while that stays alive and unchanged.
const json* FoldedKey(const json& object, std::string_view key) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFold(it.key(), key)) return &it.value();
  }
  return nullptr;
}

// Takes a plain integer, so an optional member is filled by way of a temporary. 1.5 is refused,
// not rounded.
Status Number(const json& value, const std::string& path, std::int64_t& out) {
  if (!value.is_number_integer()) return Failf("{} is no whole number", path);
  out = value.get<std::int64_t>();
  return {};
}

TEST(JsonFieldsTest, CustomReadersFindersPathsAndKeys) {
  using Row = Field<Strict, json, Ordered>;
  // "second" stands before "first" so that the ordered output can tell row order from alphabetical
  // order.
  const Table<Strict, json, Ordered> table(
      {Bind<json, Ordered>("second", &Strict::second, Number),
       Bind<json, Ordered>("first", &Strict::first, Number),
       WrittenAs("label", Row(Bind<json, Ordered>(
                              "Label", &Strict::label,
                              [](const json& v, const std::string&, std::string& out) -> Status {
                                out = v.dump();
                                return {};
                              })))},
      FoldedKey);
  Strict s;
  ASSERT_TRUE(table.Read(json::parse(R"({"SECOND": 2, "first": 1, "label": [true]})"), s));
  EXPECT_EQ(s.first, 1);
  EXPECT_EQ(s.second, 2);
  // Keys are written in row order, under the name they are written as.
  EXPECT_EQ(table.Write(s).dump(), R"({"second":2,"first":1,"label":"[true]"})");

  // The first failing row stops reading; its error names the value's path,
  // and the optional it was reading stays unset.
  Strict failed;
  // Both values are bad, so the error shows which row ran first.
  auto read = table.Read(json::parse(R"({"second": "x", "first": "y"})"), failed, "spec");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().What(), "spec.second is no whole number");
  EXPECT_FALSE(failed.second);
  EXPECT_EQ(table.Read(json::parse(R"({"first": 1.5})"), failed).error().What(),
            "first is no whole number");
}

}  // namespace
}  // namespace zevo::jsonfields
