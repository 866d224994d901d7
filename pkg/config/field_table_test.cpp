/*
 * Checks the field table on a small record whose rows cover the main cases: plain and optional
 * values, a nested list, a key that differs from its name, and a parameter with no key of its own.
 * One table encodes a record, decodes the text again and then answers by-name calls on the result.
 * The second test looks only at the error for a value of the wrong kind.
 */
#include "pkg/config/field_table.h"

#include <gtest/gtest.h>

namespace zevo::config {
namespace {

struct Entry {
  std::string Name;
  int64_t Port = 0;
};

struct Record {
  std::optional<std::string> Label;
  std::optional<int64_t> Low;
  std::optional<int64_t> High;
  std::optional<std::vector<Entry>> Entries;
};

// A function-local static because StoredRecords keeps a reference to this table inside the
// closures of RecordFields, so it has to outlive them.
const FieldTable<Entry>& EntryFields() {
  static const FieldTable<Entry> kTable("Entry",
                                        {
                                            {.name = "Name", .value = Stored<&Entry::Name>()},
                                            {.name = "Port", .value = Stored<&Entry::Port>()},
                                        });
  return kTable;
}

const FieldTable<Record>& RecordFields() {
  static const FieldTable<Record> kTable(
      "Record", {
                    {.name = "Label",
                     .value = Stored<&Record::Label>(),
                     .description = "the label",
                     .set = [](Record& r, std::string_view, const std::string_view& v) -> Status {
                       // The view belongs to the caller, so the setter stores its own copy of the
                       // text.
                       r.Label = std::string(v);
                       return {};
                     }},
                    {.name = "Low", .value = Stored<&Record::Low>()},
                    {.name = "High", .value = Stored<&Record::High>()},
                    {.name = "Bounds",
                     .value = {.is_set = [](const Record& r) { return r.Low && r.High; }},
                     .description = "both bounds"},
                    {.name = "Entries",
                     .key = "items",
                     .value = StoredRecords<&Record::Entries>(EntryFields())},
                });
  return kTable;
}

TEST(FieldTableTest, OneTableReadsWritesAndAnswersByName) {
  Record r;
  r.Label = "web";
  r.High = 3;
  // The second entry is all defaults: an empty name and port 0 are both left out, which is why it
  // is written as "{}".
  r.Entries = std::vector<Entry>{{"a", 8080}, {}};
  const std::string written = RecordFields().Encode(r).Emit();
  EXPECT_EQ(written, "Label: web\nHigh: 3\nitems:\n- Name: a\n  Port: 8080\n- {}\n");

  // Low was absent from the first text and is added here, after the list, to show that keys are
  // matched by name and not by position. The unknown key must be skipped without an error.
  auto node = ParseYaml(written + "Low: 1\nunknown: x\n", "r.yaml");
  ASSERT_TRUE(node) << node.error().What();
  Record back;
  ASSERT_TRUE(RecordFields().Decode(back, *node, YamlDecoder("r.yaml")));
  EXPECT_EQ(back.Label, "web");
  EXPECT_EQ(back.Low, 1);
  ASSERT_TRUE(back.Entries);
  EXPECT_EQ(back.Entries->at(0).Port, 8080);

  // "Bounds" has no value of its own. It is set because Low (1) and High (3) were both read, and
  // it stops being set below once Low is cleared.
  EXPECT_TRUE(RecordFields().IsSet(back, "bOuNdS"));
  EXPECT_TRUE(RecordFields().IsSet(back, "entries"));
  EXPECT_FALSE(RecordFields().IsSet(back, "items"));  // names, not keys
  ASSERT_TRUE(RecordFields().Clear(back, "LOW"));
  EXPECT_FALSE(back.Low);
  EXPECT_FALSE(RecordFields().IsSet(back, "Bounds"));
  auto refused = RecordFields().Clear(back, "bounds");  // a row without a way to clear it
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().What(),
            "unknown parameter :'bounds' is not a parameter in zevo config");

  // Both lookups must return the same row, so the pointers are compared.
  EXPECT_EQ(RecordFields().Parameter("label"), RecordFields().Find("Label"));
  EXPECT_EQ(RecordFields().Parameter("low"), nullptr);  // no description: no parameter
  EXPECT_EQ(RecordFields().ParameterNames(), (std::vector<std::string>{"Bounds", "Label"}));
  EXPECT_EQ(RecordFields().FormatParameters("Available"),
            "\nAvailable:\nBounds - both bounds\nLabel - the label\n");
}

TEST(FieldTableTest, WrongKindNamesTheRecordFileAndLine) {
  auto node = ParseYaml("Label: x\nitems:\n- [1]\n", "r.yaml");
  ASSERT_TRUE(node);
  Record r;
  auto decoded = RecordFields().Decode(r, *node, YamlDecoder("r.yaml"));
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().What(), "r.yaml: line 3: cannot unmarshal !!seq into Entry");
}

}  // namespace
}  // namespace zevo::config
