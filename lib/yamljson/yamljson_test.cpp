#include "lib/yamljson/yamljson.h"

#include <algorithm>
#include <random>
#include <string>

#include "lib/base/strings.h"
#include "lib/yamljson/document.h"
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

TEST(YamlJsonTest, NumbersBeyondADoubleReadAsTextWithoutCrashing) {
  const std::string digits(40'000, '7');
  struct Case {
    std::string yaml;
    nlohmann::ordered_json value;
  } cases[] = {
      {digits, digits},
      {"-" + digits, "-" + digits},
      {"0x" + std::string(40'000, 'F'), "0x" + std::string(40'000, 'F')},
      {"1e400", "1e400"},
      {"-1.5E+999", "-1.5E+999"},
      {"1e-400", 0.0},
      {"1." + std::string(40'000, '0'), 1.0},
      {"0xFFFFFFFFFFFFFFFFF", 295147905179352825856.0},
      {"18446744073709551616", 18446744073709551616.0},
  };
  for (const auto& c : cases) {
    auto json = ToJSON("v: " + c.yaml);
    ASSERT_TRUE(json) << c.yaml.substr(0, 40) << ": " << json.error().What();
    EXPECT_EQ((*json)["v"], c.value) << c.yaml.substr(0, 40);
  }
  EXPECT_FALSE(ToJSON("v: !!int " + digits));
  EXPECT_FALSE(ToJSON("v: !!float 1e400"));
}

TEST(YamlJsonTest, RefusesNestingPastTheBound) {
  auto nested = [](std::size_t depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
  };
  EXPECT_TRUE(ToJSON(nested(499, "")));
  EXPECT_TRUE(ToJSON(nested(498, "x")));
  std::string block;
  for (int i = 0; i < 600; ++i) block += std::string(2 * i, ' ') + "k:\n";
  const std::pair<std::string, std::string> refused[] = {
      {nested(499, "x"), "yaml: line 1, column 500: document nested too deeply"},
      {nested(100'000, ""), "yaml: line 1, column 500: document nested too deeply"},
      {block, "yaml: line 499, column 997: document nested too deeply"},
  };
  for (const auto& [yaml, message] : refused) {
    auto json = ToJSON(yaml);
    ASSERT_FALSE(json) << yaml.substr(0, 40);
    EXPECT_TRUE(json.error().What().starts_with(message)) << json.error().What();
  }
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

// Texts of YAML's awkward characters, written as values and as keys under
// both write options, read back as they were.
TEST(YamlJsonTest, RandomTextsReadBackAsWritten) {
  const std::string pieces[] = {"a",
                                "Z",
                                "0",
                                "9",
                                ".",
                                "-",
                                "+",
                                "_",
                                ":",
                                " ",
                                "#",
                                "'",
                                "\"",
                                "\\",
                                "\n",
                                "\t",
                                "\r",
                                "{",
                                "}",
                                "[",
                                "]",
                                ",",
                                "&",
                                "*",
                                "!",
                                "|",
                                ">",
                                "%",
                                "@",
                                "`",
                                "?",
                                "~",
                                "e",
                                "x",
                                "/",
                                "=",
                                "\x7f",
                                "\x01",
                                "\xc3\xa9",
                                "\xe2\x80\xa8",
                                "\xc2\x85",
                                "\xc2\xa0",
                                "\xef\xbb\xbf",
                                "\xf0\x9f\x98\x80",
                                "---",
                                "...",
                                "yes",
                                "true",
                                "null",
                                "0x",
                                "1e3"};
  std::mt19937 random(42);
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    for (int n = random() % 7; n > 0; --n) text += pieces[random() % std::size(pieces)];
    nlohmann::ordered_json json = {{"k", text}, {"list", {text}}, {text, 1}};
    if (text == "k" || text == "list") continue;
    for (bool quote : {true, false}) {
      std::string yaml = FromJSON(json, {.quote_indicators = quote});
      auto back = ToJSON(yaml);
      ASSERT_TRUE(back) << yaml << back.error().What();
      EXPECT_EQ(*back, json) << yaml;
      // Never single-quoted (which would double a quote and add two).
      EXPECT_EQ(std::ranges::count(yaml, '\''), 3 * std::ranges::count(text, '\'')) << yaml;
    }
  }
  // Text that is not UTF-8 is written with U+FFFD in place of each bad byte.
  auto replaced = ToJSON(FromJSON({{"k", "caf\xe9"}}));
  ASSERT_TRUE(replaced) << replaced.error().What();
  EXPECT_EQ((*replaced)["k"], "caf\xef\xbf\xbd");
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
      // Not UTF-8: YAML holds Unicode text only.
      {"bad \xc3", "\"bad \xef\xbf\xbd\""},
      // What a YAML reader would take for a line break or refuse raw.
      {"a\xc2\x85"
       "b",
       "\"a\\x85b\""},
      {"a\xe2\x80\xa8"
       "b",
       "\"a\\u2028b\""},
      {"c1\xc2\x90", "\"c1\\x90\""},
      {"\xef\xbb\xbf"
       "bom",
       "\"\\uFEFFbom\""},
      {"smile \xf0\x9f\x98\x80", "smile \xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BlockScalar(c.text, Schema::kYaml11), c.yaml11) << c.text;
    if (!ValidUtf8(c.text)) continue;
    auto back = ToJSON("v: " + BlockScalar(c.text, Schema::kYaml11));
    ASSERT_TRUE(back) << c.text << ": " << back.error().What();
    EXPECT_EQ((*back)["v"], c.text);
  }
  EXPECT_EQ(BlockScalar("yes", Schema::kCore), "yes");
}

TEST(YamlJsonTest, WriteOptionsQuoteWhatOlderReadersWouldRetype) {
  auto json = nlohmann::ordered_json::parse(
      R"({"namespace":"no","flag":"on","server":"https://h:6443","num":"0x10","list":["y"]})");
  std::string indicators = FromJSON(json);
  EXPECT_EQ(indicators,
            "namespace: \"no\"\nflag: \"on\"\nserver: \"https://h:6443\"\nnum: \"0x10\"\nlist:\n"
            "- \"y\"\n");
  std::string plain = FromJSON(json, {.quote_indicators = false});
  EXPECT_EQ(plain,
            "namespace: \"no\"\nflag: \"on\"\nserver: https://h:6443\nnum: \"0x10\"\nlist:\n"
            "- \"y\"\n");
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
  // YAML is Unicode text: the reader refuses it where the bytes go wrong.
  EXPECT_EQ(latin1.error().What(), "yaml: line 2, column 24: invalid trailing UTF-8 octet");
}

TEST(YamlJsonTest, RefusesADocumentThatAliasesBlowUp) {
  std::string bomb = "schemaVersion: 2.0.0\n" + AliasBomb();
  auto json = ToJSON(bomb);
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().What(), kExpansionError);

  auto documents = ParseDocuments(bomb, true);
  ASSERT_FALSE(documents);
  EXPECT_EQ(documents.error().message, kExpansionError);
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
  EXPECT_TRUE(ParseDocuments(big, true));
}

}  // namespace
}  // namespace zevo::yamljson
