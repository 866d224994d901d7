/*
 * Checks the settings-file layer from both ends: the text YamlValue emits, the typed values
 * YamlDecoder reads back, and the parsers for names, booleans and integers. Most failure cases
 * compare whole messages, so their wording and line numbers are part of what is pinned. The
 * decoder tests go through DecodeSample, which parses a literal document and maps its keys onto a
 * Sample. The tests of refused files write to a scratch directory and call ReadYamlFile, so they
 * cover the path a real settings file takes.
 */
#include "pkg/config/settings_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "lib/scratch/scratch_dir.h"
#include "lib/yamljson/hostile_yaml.h"

namespace zevo::config {
namespace {

TEST(YamlValueTest, QuotesOnlyTextsThatWouldReadAsSomethingElse) {
  // Each pair is the raw text and its expected written form. Near misses matter: 50M and 8080/TCP
  // stay plain since they are no numbers, while 1:30, yes and Off are quoted because YAML 1.1
  // readers take them for a base-60 number and booleans.
  const std::pair<std::string, std::string> cases[] = {
      {"java", "java"},
      {"./", "./"},
      {"8080/TCP", "8080/TCP"},
      {"50M", "50M"},
      {"/data", "/data"},
      {"zevo.halvoreen.io/v1alpha1", "zevo.halvoreen.io/v1alpha1"},
      {"ünïcode", "ünïcode"},
      {"", "\"\""},
      {"0.5", "\"0.5\""},
      {"2", "\"2\""},
      {"-1", "\"-1\""},
      {"1e3", "\"1e3\""},
      {"0x1F", "\"0x1F\""},
      {"1:30", "\"1:30\""},
      {"true", "\"true\""},
      {"yes", "\"yes\""},
      {"Off", "\"Off\""},
      {"null", "\"null\""},
      {"~", "\"~\""},
      {".inf", "\".inf\""},
      {" 8443", "\" 8443\""},
      {"trailing ", "\"trailing \""},
      {"a: b", "\"a: b\""},
      {"a #b", "\"a #b\""},
      {"-x", "\"-x\""},
      {"#x", "\"#x\""},
      {"*ref", "\"*ref\""},
      {"say \"hi\"\n\tnow\\", "\"say \\\"hi\\\"\\n\\tnow\\\\\""},
      {"bell\a", "\"bell\\x07\""},
  };
  for (const auto& [text, written] : cases) {
    EXPECT_EQ(YamlValue::Text(text).Emit(), written + "\n") << text;
    // What is written reads back as the same text.
    auto back = ParseYaml(written, "back.yaml");
    // The message after << is evaluated only when the assertion fails, so back.error() is not
    // called on a result that holds a node.
    ASSERT_TRUE(back) << written << ": " << back.error().What();
    EXPECT_EQ(back->Scalar(), text) << written;
  }
}

TEST(YamlValueTest, EmitsBlockStyle) {
  YamlValue doc = YamlValue::Map();
  doc.Add("kind", YamlValue::Text("Thing"));
  YamlValue inner = YamlValue::Map();
  // Push returns a reference to the temporary sequence, so std::move is needed to move it into Add
  // instead of copying it. The temporary lives until the end of the statement.
  inner.Add(
      "Ports",
      std::move(YamlValue::Seq().Push(YamlValue::Text("8080")).Push(YamlValue::Text("9090/udp"))));
  inner.Add("Count", YamlValue::Int(-3));
  inner.Add("On", YamlValue::Bool(false));
  inner.Add("Empty", YamlValue::Seq());
  inner.Add("Nothing", YamlValue::Map());
  YamlValue entries = YamlValue::Seq();
  // The mapping's first key goes on the dash line and the next one is indented by two more spaces
  // to line up with it.
  entries.Push(std::move(
      YamlValue::Map().Add("Name", YamlValue::Text("a")).Add("Size", YamlValue::Text("1Gi"))));
  entries.Push(YamlValue::Map());
  inner.Add("Storage", std::move(entries));
  doc.Add("Settings", std::move(inner));
  // Comparing the whole document also pins the order of keys, which is the order of the Add calls.
  EXPECT_EQ(doc.Emit(),
            "kind: Thing\n"
            "Settings:\n"
            "  Ports:\n"
            "  - \"8080\"\n"
            "  - 9090/udp\n"
            "  Count: -3\n"
            "  On: false\n"
            "  Empty: []\n"
            "  Nothing: {}\n"
            "  Storage:\n"
            "  - Name: a\n"
            "    Size: 1Gi\n"
            "  - {}\n");
  EXPECT_EQ(YamlValue::Map().Emit(), "{}\n");
}

// The fields are optional so that a test can tell a null or missing value from a zero, false or
// empty one.
struct Sample {
  std::optional<std::string> text;
  std::optional<int64_t> number;
  std::optional<bool> flag;
  std::optional<std::vector<std::string>> list;
};

// The path only labels errors, no such file is opened. Parser and decoder get the same one, so
// their messages agree.
Status DecodeSample(const std::string& yaml, Sample& s) {
  YamlDecoder d("/cfg/file.yaml");
  auto node = ParseYaml(yaml, "/cfg/file.yaml");
  if (!node) return std::unexpected(node.error());
  return d.Mapping(*node, "Sample", [&](const std::string& k, const YamlNode& v) {
    if (k == "text") return d.Text(v, s.text);
    if (k == "number") return d.Int(v, s.number);
    if (k == "flag") return d.Bool(v, s.flag);
    if (k == "list") return d.Texts(v, s.list);
    // A key without a case succeeds without a change, which is how the unknown key "other" passes
    // below.
    return Status{};
  });
}

TEST(YamlDecoderTest, ReadsValuesOfTheirKind) {
  Sample s;
  // 42 would resolve to an integer, yet Text takes its spelling; -0x10 is read as hexadecimal,
  // giving -16.
  ASSERT_TRUE(DecodeSample("text: 42\nnumber: -0x10\nflag: yes\nlist: [a, 1]\nother: {x: 1}\n", s));
  EXPECT_EQ(s.text, "42");
  EXPECT_EQ(s.number, -16);
  EXPECT_EQ(s.flag, true);
  EXPECT_EQ(s.list, (std::vector<std::string>{"a", "1"}));

  // All fields start out set, so the check below proves that an explicit null clears them, even
  // where only "flag:" is written.
  Sample n{"x", 1, true, std::vector<std::string>{}};
  ASSERT_TRUE(DecodeSample("text: ~\nnumber: null\nflag:\nlist:\n", n));
  EXPECT_FALSE(n.text || n.number || n.flag || n.list);

  // An empty document is a null node, for which Mapping calls nothing, so the preset values
  // survive. That differs from a key present with a null value.
  Sample kept{"preset", 7, false, std::nullopt};
  ASSERT_TRUE(DecodeSample("", kept));
  EXPECT_EQ(kept.text, "preset");
  EXPECT_EQ(kept.number, 7);
}

TEST(YamlDecoderTest, WrongKindNamesFileAndLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"text: a\nnumber: abc\n", "/cfg/file.yaml: line 2: cannot unmarshal !!str `abc` into int"},
      {"number: \"5\"\n", "/cfg/file.yaml: line 1: cannot unmarshal !!str `5` into int"},
      {"number: 1.5\n", "/cfg/file.yaml: line 1: cannot unmarshal !!float `1.5` into int"},
      {"number: 99999999999999999999\n",
       "/cfg/file.yaml: line 1: cannot unmarshal !!int `99999999999999999999` into int"},
      {"\n\nflag: maybe\n", "/cfg/file.yaml: line 3: cannot unmarshal !!str `maybe` into bool"},
      {"text: [a]\n", "/cfg/file.yaml: line 1: cannot unmarshal !!seq into string"},
      {"list: a\n", "/cfg/file.yaml: line 1: cannot unmarshal !!str `a` into []string"},
      {"list:\n- {a: 1}\n", "/cfg/file.yaml: line 2: cannot unmarshal !!map into string"},
      {"just text\n", "/cfg/file.yaml: line 1: cannot unmarshal !!str `just text` into Sample"},
  };
  for (const auto& [yaml, message] : cases) {
    Sample s;
    auto r = DecodeSample(yaml, s);
    ASSERT_FALSE(r) << yaml;
    EXPECT_EQ(r.error().What(), message);
  }
}

TEST(SettingsFileTest, ReadingRefusesAnAliasBomb) {
  std::string path = (testingutil::FreshTestDir("settings") / "preference.yaml").string();
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is read.
  std::ofstream(path) << "kind: Preference\n" << yamljson::AliasBomb("ZevoSettings");
  auto node = ReadYamlFile(path);
  ASSERT_FALSE(node);
  EXPECT_NE(node.error().What().find(path + ": document expands too much (YAML aliases)"),
            std::string::npos)
      << node.error().What();
}

TEST(SettingsFileTest, ReadingRefusesAFileNestedTooDeeply) {
  std::string path = (testingutil::FreshTestDir("settings") / "preference.yaml").string();
  std::ofstream(path) << "kind: Preference\nZevoSettings: " << std::string(600, '[')
                      << std::string(600, ']') << "\n";
  auto node = ReadYamlFile(path);
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error().What(), "unable to unmarshal zevo config file: " + path +
                                     ": line 2: document nested too deeply (more than 499 levels)");
}

TEST(SettingsFileTest, ParsersAcceptWhatTheyShould) {
  for (std::string t : {"1", "t", "T", "true", "TRUE", "True"}) EXPECT_EQ(ParseBool(t), true) << t;
  for (std::string f : {"0", "f", "F", "false", "FALSE", "False"}) {
    EXPECT_EQ(ParseBool(f), false) << f;
  }
  // Parameters are stricter than YAML here: "yes" is refused although the decoder above reads it
  // as true, and so is the mixed case "tRUE".
  for (std::string bad : {"yes", "", "tRUE", "2"}) {
    auto r = ParseBool(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().What(), "parsing \"" + bad + "\" as a boolean: invalid syntax");
  }
  EXPECT_EQ(ParseInt("4040"), 4040);
  EXPECT_EQ(ParseInt("-1"), -1);
  EXPECT_EQ(ParseInt("+7"), 7);
  // The lowest 64-bit value must parse, though its magnitude has no positive counterpart.
  EXPECT_EQ(ParseInt("-9223372036854775808"), INT64_MIN);
  for (std::string bad : {"", "-", "1.5", "0x10", " 1", "1 ", "abc"}) {
    auto r = ParseInt(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().What(), "parsing \"" + bad + "\" as an integer: invalid syntax");
  }
  // One above INT64_MAX: the digits are well formed, so the range error is expected, not the
  // syntax error.
  auto big = ParseInt("9223372036854775808");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().What(),
            "parsing \"9223372036854775808\" as an integer: value out of range");
}

TEST(SettingsFileTest, NamesMatchIgnoringCase) {
  EXPECT_TRUE(CaseInsensitive("sourcetype")("SourceType"));
  EXPECT_TRUE(CaseInsensitive("SOURCETYPE")("SourceType"));
  EXPECT_TRUE(CaseInsensitive("\u017Fourcetype")("SourceType"));  // long s folds to s
  EXPECT_TRUE(CaseInsensitive("\u212Aind")("kind"));              // Kelvin sign folds to k
  EXPECT_FALSE(CaseInsensitive("source")("SourceType"));
  EXPECT_FALSE(CaseInsensitive("sourcetypes")("SourceType"));
  EXPECT_EQ(ToLower("PushTarget"), "pushtarget");
  EXPECT_EQ(ToLower("\u0130GNORE"), "ignore");
  EXPECT_EQ(GetLowerCaseParameters({"CPU", "Name"}), (std::set<std::string>{"cpu", "name"}));
}

}  // namespace
}  // namespace zevo::config
