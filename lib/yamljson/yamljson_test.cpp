#include "lib/yamljson/yamljson.h"

#include <string>

#include "lib/yamljson/expansion.h"
#include "lib/yamljson/hostile_yaml.h"

#include <gtest/gtest.h>

namespace zevo::yamljson {
namespace {

TEST(YamlJsonTest, TypesScalarsAsTheCoreSchemaDoes) {
  struct Case {
    const char* yaml;
    const char* json;
  };
  const Case cases[] = {
      {"v: 1.0.0", R"({"v":"1.0.0"})"},
      {"v: 8080", R"({"v":8080})"},
      {"v: -12", R"({"v":-12})"},
      {"v: 0x1F", R"({"v":31})"},
      {"v: 0o17", R"({"v":15})"},
      {"v: 1.5", R"({"v":1.5})"},
      {"v: 1e3", R"({"v":1000.0})"},
      {"v: true", R"({"v":true})"},
      {"v: False", R"({"v":false})"},
      {"v: null", R"({"v":null})"},
      {"v: ~", R"({"v":null})"},
      {"v:", R"({"v":null})"},
      {"v: yes", R"({"v":"yes"})"},
      {"v: on", R"({"v":"on"})"},
      {"v: 08:00", R"({"v":"08:00"})"},
      {"v: 0123abc", R"({"v":"0123abc"})"},
      {"v: \"8080\"", R"({"v":"8080"})"},
      {"v: 'true'", R"({"v":"true"})"},
      {"v: \"null\"", R"({"v":"null"})"},
      {"v: !!str 8080", R"({"v":"8080"})"},
      {"v: !!int \"42\"", R"({"v":42})"},
      {"v: !!float 1", R"({"v":1.0})"},
      {"v: |\n  line\n", R"({"v":"line\n"})"},
      {"v: 18446744073709551615", R"({"v":18446744073709551615})"},
      {"8080: port", R"({"8080":"port"})"},
      {"b: 1\na: [x, 2, {c: d}]", R"({"b":1,"a":["x",2,{"c":"d"}]})"},
      {"", "null"},
      {"- a\n- b", R"(["a","b"])"},
      {"x: &anchor 5\ny: *anchor", R"({"x":5,"y":5})"},
  };
  for (const auto& c : cases) {
    auto json = ToJSONText(c.yaml);
    ASSERT_TRUE(json) << c.yaml << ": " << json.error().What();
    EXPECT_EQ(*json, c.json) << c.yaml;
  }
}

TEST(YamlJsonTest, RefusesWhatJsonCannotHoldOrYamlForbids) {
  for (const char* yaml :
       {"a: [1, 2", "a: 1\na: 2", "? [a]\n: 1", "v: .inf", "v: .nan", "v: !!int abc", "a: b: c"}) {
    auto json = ToJSON(yaml);
    EXPECT_FALSE(json) << yaml << " gave " << json->dump();
  }
  auto dup = ToJSON("a: 1\na: 2");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().What().find("line 2"), std::string::npos) << dup.error().What();
}

TEST(YamlJsonTest, WritesYamlThatReadsBackTheSame) {
  auto json = nlohmann::ordered_json::parse(
      R"({"apiVersion":"1.0.0","n":8080,"s":"8080","t":"true","e":"","x":null,"f":1.5,
          "list":[{"name":"a: b","value":"# not a comment"}],"empty":[],"obj":{}})");
  std::string yaml = FromJSON(json);
  auto back = ToJSON(yaml);
  ASSERT_TRUE(back) << yaml << back.error().What();
  EXPECT_EQ(*back, json) << yaml;
}

TEST(YamlJsonTest, ReadOptionsAndDocuments) {
  // A later key wins where duplicates are allowed.
  EXPECT_EQ(ToJSONText("a: 1\nb: 2\na: 3", {.unique_keys = false}).value(), R"({"a":3,"b":2})");
  auto broken = ToJSON("clusters: [");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().What().starts_with("yaml: line 1, column ")) << broken.error().What();

  auto docs = ToJSONDocuments("a: 1\n---\n---\n- x\n");
  ASSERT_TRUE(docs) << docs.error().What();
  ASSERT_EQ(docs->size(), 3u);
  EXPECT_EQ((*docs)[0].dump(), R"({"a":1})");
  EXPECT_TRUE((*docs)[1].is_null());
  EXPECT_EQ((*docs)[2].dump(), R"(["x"])");
  EXPECT_FALSE(ToJSONDocuments("a: 1\n---\nb: [\n"));
  EXPECT_FALSE(ToJSONDocuments("a: 1\n---\nb: 1\nb: 2\n"));
}

TEST(YamlJsonTest, PlainScalarTypesUnderEachSchema) {
  using enum ScalarType;
  struct Case {
    const char* text;
    ScalarType core, yaml11;
  } cases[] = {
      {"", kNull, kNull},          {"~", kNull, kNull},      {"true", kBool, kBool},
      {"yes", kString, kBool},     {"Off", kString, kBool},  {"y", kString, kBool},
      {"8080", kInt, kInt},        {"-0x1F", kString, kInt}, {"0b101", kString, kInt},
      {"1_000", kString, kInt},    {"1.5", kFloat, kFloat},  {"1.0.0", kString, kFloat},
      {"1:30", kString, kFloat},   {".inf", kFloat, kFloat}, {"v1.0", kString, kString},
      {"hello", kString, kString},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlainScalarType(c.text, Schema::kCore), c.core) << c.text;
    EXPECT_EQ(PlainScalarType(c.text, Schema::kYaml11), c.yaml11) << c.text;
  }
}

TEST(YamlJsonTest, BlockScalarQuotesWhatWouldNotReadBack) {
  struct Case {
    const char* text;
    const char* yaml11;
  } cases[] = {
      {"plain text", "plain text"},
      {"https://host:6443/path", "https://host:6443/path"},
      {"", R"("")"},
      {"yes", R"("yes")"},
      {"1.0.0", R"("1.0.0")"},
      {"8080", R"("8080")"},
      {"- item", R"("- item")"},
      {"a: b", R"("a: b")"},
      {"a #b", R"("a #b")"},
      {"trailing ", R"("trailing ")"},
      {"say \"hi\"\\\n\t\x01", R"("say \"hi\"\\\n\t\x01")"},
      {"h\xc3\xa9", "h\xc3\xa9"},
      {"bad \xc3", "\"bad \xc3\""},
  };
  for (const auto& c : cases) EXPECT_EQ(BlockScalar(c.text, Schema::kYaml11), c.yaml11) << c.text;
  EXPECT_EQ(BlockScalar("yes", Schema::kCore), "yes");
}

TEST(YamlJsonTest, WriteOptionsQuoteWhatOlderReadersWouldRetype) {
  auto json = nlohmann::ordered_json::parse(
      R"({"namespace":"no","flag":"on","server":"https://h:6443","num":"0x10","list":["y"]})");
  std::string indicators = FromJSON(json);
  EXPECT_EQ(indicators,
            "namespace: \"no\"\nflag: \"on\"\nserver: \"https://h:6443\"\nnum: \"0x10\"\nlist:\n"
            "  - \"y\"\n");
  std::string plain = FromJSON(json, {.quote_indicators = false});
  EXPECT_EQ(plain,
            "namespace: \"no\"\nflag: \"on\"\nserver: https://h:6443\nnum: \"0x10\"\nlist:\n"
            "  - \"y\"\n");
  EXPECT_EQ(ToJSON(plain).value(), json);
}

TEST(YamlJsonTest, DumpNamesTheFieldThatIsNotUtf8) {
  using Json = nlohmann::ordered_json;
  struct Case {
    Json json;
    const char* want;
  };
  const Case cases[] = {
      {Json{{"env", Json::array({Json{{"name", "A"}, {"value", "caf\xe9"}}})}},
       "invalid UTF-8 in the devfile at \"/env/0/value\""},
      {Json{{"a/b~\xff", 1}}, "invalid UTF-8 in the devfile at \"/a~1b~0\\xff\""},
      {Json("\xc3"), "invalid UTF-8 in the devfile at \"/\""},
  };
  for (const auto& c : cases) {
    auto text = Dump(c.json, "the devfile");
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error().What(), c.want);
  }
  auto good = Dump(Json{{"k", "caf\xc3\xa9"}}, "x");
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, "{\"k\":\"caf\xc3\xa9\"}");

  auto latin1 = ToJSONText("env:\n- {name: A, value: caf\xe9}\n");
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().What(), "invalid UTF-8 in the document at \"/env/0/value\"");
}

TEST(YamlJsonTest, RefusesADocumentThatAliasesBlowUp) {
  std::string bomb = "schemaVersion: 2.0.0\n" + AliasBomb();
  auto json = ToJSON(bomb);
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().What(), kExpansionError);

  auto status = CheckExpansion(YAML::Load(bomb), ExpansionBudget(bomb.size()));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().What(), kExpansionError);
}

TEST(YamlJsonTest, ModestAliasesAndPlainDocumentsStayWithinBudget) {
  auto json = ToJSON("base: &env [{name: A, value: '1'}]\nx: *env\ny: *env\n");
  ASSERT_TRUE(json) << json.error().What();
  EXPECT_EQ((*json)["y"][0]["name"], "A");

  // A plain document of 100,000 nodes: far more than 100 times its size is never asked.
  std::string big = "[";
  for (int i = 0; i < 50'000; ++i) big += "[1],";
  big += "]";
  EXPECT_TRUE(ToJSON(big));
  EXPECT_TRUE(CheckExpansion(YAML::Load(big), ExpansionBudget(big.size())));
}

}  // namespace
}  // namespace zevo::yamljson
