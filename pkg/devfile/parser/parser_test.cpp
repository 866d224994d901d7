/*
 * Checks devfile parsing from end to end on real files. Each parsing test writes text into a fresh
 * directory, parses it by path and then looks at the decoded record or at the error text. The
 * failure tests are tables of small documents that each break one thing, so a failing row is
 * reported by its name. The remaining tests cover the version registry, the stricter parse that
 * also checks components, and writing a devfile out and reading it back.
 */
#include "pkg/devfile/parser/parser.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/scratch/scratch_dir.h"
#include "pkg/devfile/devfile.h"
#include "pkg/devfile/parser/data/1.0.0/devfile100.h"
#include "pkg/devfile/parser/data/versions.h"

namespace zevo::devfile::parser {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace stdfs = std::filesystem;

// The test framework builds a new fixture object for each test, so files written by one test are
// not seen by the next.
class ParserTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testingutil::FreshTestDir("devfile-test"); }
  void TearDown() override { stdfs::remove_all(dir_); }

  // Returns the full path, ready to pass to Parse. Calls with the same name replace the file,
  // which is how the table loops below reuse devfile.yaml for case after case.
  std::string Write(const std::string& content, const std::string& name = "devfile.yaml") {
    auto path = dir_ / name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the parser opens it. Binary mode keeps the line ends exactly as given.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  stdfs::path dir_;
};

// Besides the plain fields, this document carries the edge cases tested below: a key written as
// Branch, one component without an alias and one with an empty alias, and a command name with
// capitals. The quotes in "8080", "true" and "false" matter, since the schema wants strings there
// and unquoted values would be read as a number or booleans.
constexpr const char* kValid = R"(apiVersion: 1.0.0
metadata:
  name: nodejs
projects:
  - name: app
    clonePath: src
    source:
      type: git
      location: https://example.invalid/app.git
      Branch: main
components:
  - type: dockerimage
    alias: runtime
    image: registry.invalid/node:12
    memoryLimit: 512Mi
    mountSources: true
    env:
      - name: PORT
        value: "8080"
    endpoints:
      - name: http
        port: 8080
        attributes:
          public: "true"
    volumes:
      - name: cache
        containerPath: /cache
  - type: dockerimage
    image: registry.invalid/tools
    memoryLimit: 128Mi
  - type: kubernetes
    alias: ""
    reference: k8s.yaml
    selector:
      app: x
commands:
  - name: DevBuild
    actions:
      - type: exec
        component: runtime
        command: npm install
        workdir: /projects/app
  - name: devrun
    attributes:
      restart: "false"
    previewUrl:
      port: 8080
      path: /
    actions:
      - type: exec
        component: runtime
        command: npm start
)";

TEST_F(ParserTest, DecodesAValidDevfile) {
  auto obj = Parse(Write(kValid));
  // The text after << is evaluated only when the check fails, so error() is not called on a result
  // that holds a value.
  ASSERT_TRUE(obj) << obj.error().What();
  EXPECT_EQ(obj->Ctx.GetApiVersion(), "1.0.0");
  EXPECT_EQ(obj->Ctx.GetAbsPath(), (dir_ / "devfile.yaml").string());
  auto& data = *obj->Data;

  auto components = data.GetComponents();
  ASSERT_EQ(components.size(), 3u);
  const auto& runtime = components[0];
  EXPECT_EQ(runtime.Alias, "runtime");
  EXPECT_TRUE(runtime.MountSources);
  EXPECT_EQ(runtime.Dockerimage.Image, "registry.invalid/node:12");
  ASSERT_EQ(runtime.Dockerimage.Env.size(), 1u);
  EXPECT_EQ(runtime.Dockerimage.Env[0].Value, "8080");
  ASSERT_EQ(runtime.Dockerimage.Endpoints.size(), 1u);
  EXPECT_EQ(runtime.Dockerimage.Endpoints[0].Port, 8080);
  ASSERT_EQ(runtime.Dockerimage.Volumes.size(), 1u);
  EXPECT_EQ(runtime.Dockerimage.Volumes[0].ContainerPath, "/cache");
  // The second component has no alias key, which must stay distinct from the empty alias of the
  // third.
  EXPECT_FALSE(components[1].Alias.has_value());
  // A missing mountSources key reads as false.
  EXPECT_FALSE(components[1].MountSources);
  // The reference of a kubernetes component is kept in the VelkPlugin member, the place that
  // plugin components would use too.
  EXPECT_EQ(components[2].VelkPlugin.Reference, "k8s.yaml");

  auto aliased = data.GetAliasedComponents();
  // Of the three components, "runtime" and the empty alias are returned, in document order, so
  // index 1 is the kubernetes one.
  ASSERT_EQ(aliased.size(), 2u) << "an empty alias counts as present, a missing one does not";
  EXPECT_EQ(aliased[1].Alias, "");

  auto projects = data.GetProjects();
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0].ClonePath, "src");
  // The schema lists only the lower-case branch key, but a source object may hold unlisted keys,
  // so Branch gets through and the decoder matches it.
  EXPECT_EQ(projects[0].Source.Branch, "main") << "a key differing in letter case fills the field";
  EXPECT_FALSE(projects[0].Source.Tag.has_value());

  auto commands = data.GetCommands();
  ASSERT_EQ(commands.size(), 2u);
  // Written as DevBuild in the document; GetCommands lower-cases its copies.
  EXPECT_EQ(commands[0].Name, "devbuild");
  EXPECT_EQ(commands[0].Actions[0].Workdir, "/projects/app");
  EXPECT_EQ(commands[1].PreviewUrl.Port, 8080);
  EXPECT_EQ(commands[1].Attributes.at("restart"), "false");
  // The cast reaches the stored commands directly, past the lower-casing getter. Writing a devfile
  // back depends on these names being unchanged.
  auto* record = dynamic_cast<data::version100::Devfile100*>(obj->Data.get());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->Commands[0].Name, "DevBuild") << "the record keeps the name as written";
}

// The blank characters before the brace check that JSON is still recognised when the text does not
// start with it.
TEST_F(ParserTest, JsonDevfilesAreReadAsTheyAre) {
  auto obj =
      Parse(Write("\n  \t{\"apiVersion\": \"1.0.0\", \"metadata\": {\"generateName\": \"x-\"}}",
                  "devfile.json"));
  ASSERT_TRUE(obj) << obj.error().What();
  EXPECT_EQ(obj->Ctx.GetDevfileContent().front(), '\n') << "JSON content is not converted";
  // Only apiVersion and metadata are required, so a document without components parses and gives
  // an empty list.
  EXPECT_TRUE(obj->Data->GetComponents().empty());
}

// Covers the failures outside the schema check: finding the version, converting the text, decoding
// the values and reading the file.
TEST_F(ParserTest, ReportsEachFailureWithItsMessage) {
  struct Case {
    const char* name;
    std::string content;
    std::string message;  // the error's whole text starts with this
  };
  // YAML reads 1.0 as a number but 1.0.1 as text, so the first fails on its type and the second as
  // an unsupported version. The last three rows satisfy the schema and fail in decoding:
  // 4294967296 is an integer but too large for the port field, 80.5 is a number within 0 to 65535
  // but not whole, and TAG is an unlisted key that the decoder matches to the tag field, where 5
  // is not a string.
  const Case cases[] = {
      {"empty", "", "apiVersion not present in devfile"},
      {"no version", "metadata:\n  name: x\n", "apiVersion not present in devfile"},
      {"empty version", "apiVersion: \"\"\nmetadata:\n  name: x\n",
       "apiVersion in devfile cannot be empty"},
      {"null version", "apiVersion:\nmetadata:\n  name: x\n",
       "apiVersion in devfile cannot be empty"},
      {"numeric version", "apiVersion: 1.0\nmetadata:\n  name: x\n",
       "apiVersion in devfile must be a string"},
      {"unsupported", "apiVersion: 1.0.1\nmetadata:\n  name: x\n",
       "devfile apiVersion '1.0.1' not supported in zevo"},
      {"json array", "[1, 2]", "failed to decode devfile json: "},
      {"bad json", "{\"apiVersion\": ", "failed to decode devfile json: "},
      {"bad yaml", "apiVersion: [1.0.0\n", "failed to convert devfile yaml to json: "},
      {"port too large",
       "apiVersion: 1.0.0\nmetadata: {name: x}\ncomponents:\n- type: dockerimage\n  image: i\n"
       "  memoryLimit: 1M\n  endpoints:\n  - {name: http, port: 4294967296}\n",
       "failed to decode devfile content: "},
      {"fractional preview port",
       "apiVersion: 1.0.0\nmetadata: {name: x}\ncommands:\n- name: run\n  previewUrl: {port: "
       "80.5}\n"
       "  actions:\n  - {type: exec, component: c, command: ls}\n",
       "failed to decode devfile content: "},
      {"mistyped free key",
       "apiVersion: 1.0.0\nmetadata: {name: x}\nprojects:\n- name: p\n  source:\n"
       "    type: git\n    location: l\n    TAG: 5\n",
       "failed to decode devfile content: "},
  };
  for (const auto& c : cases) {
    auto obj = Parse(Write(c.content));
    ASSERT_FALSE(obj) << c.name;
    // Only the start is compared, because several of these messages go on with text from the
    // parsing step.
    EXPECT_THAT(obj.error().What(), StartsWith(c.message)) << c.name;
  }
  auto missing = Parse((dir_ / "absent.yaml").string());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().What(), StartsWith("failed to read devfile from path '" +
                                                 (dir_ / "absent.yaml").string() + "': "));
}

// Each rule of the schema, broken once: the message has the framing, one
// "- " line per violation, and names the offending field.
TEST_F(ParserTest, SchemaRulesEachGiveTheSchemaMessage) {
  // Ends inside the metadata block, so a row that adds an indented line, such as "  other: y",
  // extends metadata, while an unindented line starts a new top-level key.
  const std::string head = "apiVersion: 1.0.0\nmetadata:\n  name: x\n";
  // A complete component whose last line is still inside the list item. Text indented by two
  // spaces therefore adds a key to this same component, and the added key is the one thing wrong
  // with it.
  const std::string docker = "- type: dockerimage\n  alias: rt\n  image: i\n  memoryLimit: 1M\n";
  struct Case {
    const char* name;
    std::string content;
    const char* field;  // the path the violation names
  };
  // The expected path depends on the kind of violation. A missing or undeclared key is reported at
  // the object that holds it, so a volume without containerPath gives components.0.volumes.0. A
  // wrong value is reported at the value itself, so the port "80" gives
  // components.0.endpoints.0.port. List positions count from 0, and the top level is written as
  // (root).
  const Case cases[] = {
      {"undeclared top-level key", head + "extra: 1\n", "(root)"},
      {"missing metadata", "apiVersion: 1.0.0\n", "(root)"},
      {"metadata without name or generateName", "apiVersion: 1.0.0\nmetadata: {}\n", "metadata"},
      {"empty metadata name", "apiVersion: 1.0.0\nmetadata: {name: \"\"}\n", "metadata.name"},
      {"unknown metadata key", head + "  other: y\n", "metadata"},
      {"attribute not a text", head + "attributes:\n  a: 1\n", "attributes.a"},
      {"project without source", head + "projects:\n- name: p\n", "projects.0"},
      {"project source without location", head + "projects:\n- name: p\n  source: {type: git}\n",
       "projects.0.source"},
      {"project with unknown key",
       head + "projects:\n- name: p\n  source: {type: g, location: l}\n  x: 1\n", "projects.0"},
      {"component without type", head + "components:\n- alias: a\n", "components.0"},
      {"component of unknown type", head + "components:\n- type: vm\n", "components.0.type"},
      {"dockerimage without memoryLimit", head + "components:\n- type: dockerimage\n  image: i\n",
       "components.0"},
      {"dockerimage with unknown key", head + "components:\n" + docker + "  reference: r\n",
       "components.0"},
      {"env without value", head + "components:\n" + docker + "  env:\n  - name: A\n",
       "components.0.env.0"},
      {"volume without containerPath",
       head + "components:\n" + docker + "  volumes:\n  - name: v\n", "components.0.volumes.0"},
      {"endpoint port not an integer",
       head + "components:\n" + docker + "  endpoints:\n  - {name: h, port: \"80\"}\n",
       "components.0.endpoints.0.port"},
      {"mountSources not a boolean", head + "components:\n" + docker + "  mountSources: \"yes\"\n",
       "components.0.mountSources"},
      {"plugin with id and reference",
       head + "components:\n- type: velkPlugin\n  id: a/b/c\n  reference: r\n", "components.0"},
      {"plugin with neither id nor reference", head + "components:\n- type: velkEditor\n",
       "components.0"},
      {"plugin id pattern", head + "components:\n- type: velkPlugin\n  id: a/b\n",
       "components.0.id"},
      {"plugin registry pattern",
       head + "components:\n- type: velkPlugin\n  id: a/b/c\n  registryUrl: ftp://x\n",
       "components.0.registryUrl"},
      {"editor with preferences",
       head + "components:\n- type: velkEditor\n  id: a/b/c\n  preferences: {}\n", "components.0"},
      {"kubernetes without reference", head + "components:\n- type: kubernetes\n", "components.0"},
      {"kubernetes selector value",
       head + "components:\n- type: halvoreen\n  reference: r\n"
              "  selector: {a: 1}\n",
       "components.0.selector.a"},
      {"command with two actions",
       head + "commands:\n- name: b\n  actions:\n"
              "  - {type: exec, component: c, command: ls}\n  - {type: exec, component: c, "
              "command: ls}\n",
       "commands.0.actions"},
      {"command without actions", head + "commands:\n- name: b\n", "commands.0"},
      {"action of neither form", head + "commands:\n- name: b\n  actions:\n  - {type: exec}\n",
       "commands.0.actions.0"},
      {"action with extra key",
       head + "commands:\n- name: b\n  actions:\n"
              "  - {type: exec, component: c, command: ls, env: x}\n",
       "commands.0.actions.0"},
      {"preview url without port",
       head + "commands:\n- name: b\n  previewUrl: {path: /}\n"
              "  actions:\n  - {type: exec, component: c, command: ls}\n",
       "commands.0.previewUrl"},
      {"preview port out of range",
       head + "commands:\n- name: b\n  previewUrl: {port: 70000}\n"
              "  actions:\n  - {type: exec, component: c, command: ls}\n",
       "commands.0.previewUrl.port"},
  };
  for (const auto& c : cases) {
    auto obj = Parse(Write(c.content));
    ASSERT_FALSE(obj) << c.name;
    const std::string message = obj.error().What();
    EXPECT_THAT(message, StartsWith("invalid devfile schema. errors :\n- ")) << c.name;
    EXPECT_EQ(message.back(), '\n') << c.name;
    // One mistake can give several violation lines, so the expected line is searched for anywhere
    // in the message. The "- " before and the ": " after the path make it match whole:
    // components.0 does not match a line about components.0.id.
    EXPECT_THAT(message, HasSubstr(std::string("- ") + c.field + ": ")) << c.name << "\n"
                                                                        << message;
  }
}

// A pattern keyword on a long text once overflowed the stack of the
// validator's regular expressions.
TEST_F(ParserTest, PatternsCheckLongTexts) {
  const std::string head =
      "apiVersion: 1.0.0\nmetadata:\n  name: x\ncomponents:\n- type: velkPlugin\n";
  const std::string part(100'000, 'a');
  const std::string id = part + "/" + part + "/" + part;
  auto valid = Parse(Write(head + "  id: " + id + "\n  registryUrl: https://" + id + "\n"));
  // The message can repeat the long input, so a failure prints only its first 200 characters.
  EXPECT_TRUE(valid) << valid.error().What().substr(0, 200);
  // Each row fails one pattern over 300000 characters: the first id has no slash at all, and the
  // registry address is a run of h that never becomes http.
  const std::pair<std::string, std::string> invalid[] = {
      {"  id: " + std::string(300'000, 'a') + "\n", "components.0.id"},
      {"  id: a/b/c\n  registryUrl: " + std::string(300'000, 'h') + "\n",
       "components.0.registryUrl"},
  };
  for (const auto& [component, field] : invalid) {
    auto obj = Parse(Write(head + component));
    ASSERT_FALSE(obj) << field;
    // Comparing the whole text also proves that the pattern is the only violation reported.
    EXPECT_EQ(obj.error().What(),
              "invalid devfile schema. errors :\n- " + field +
                  ": Failed to match regex specified by 'pattern' constraint.\n");
  }
}

// JSON Schema counts a number with a zero fraction as an integer, so 8080.0 must pass the check
// and also decode to 8080, while 8080.5 must fail at the schema check.
TEST_F(ParserTest, WholeNumbersWithAFractionAreIntegers) {
  const std::string head =
      "apiVersion: 1.0.0\nmetadata:\n  name: x\ncomponents:\n- type: dockerimage\n"
      "  alias: rt\n  image: i\n  memoryLimit: 1M\n  endpoints:\n  - name: h\n    port: ";
  auto whole = Parse(Write(head + "8080.0\n"));
  ASSERT_TRUE(whole) << whole.error().What();
  EXPECT_EQ(whole->Data->GetComponents()[0].Dockerimage.Endpoints[0].Port, 8080);

  auto fraction = Parse(Write(head + "8080.5\n"));
  ASSERT_FALSE(fraction);
  EXPECT_THAT(fraction.error().What(), HasSubstr("components.0.endpoints.0.port: "));
}

// The undeclared key appears in the violation text. Its percent sign and braces would be replaced
// or cause an error if the finished message were passed on as a format string, so it must come out
// unchanged.
TEST_F(ParserTest, SchemaMessageIsNotUsedAsAFormat) {
  auto obj = Parse(Write("apiVersion: 1.0.0\nmetadata: {name: x}\n\"100%{}s\": 1\n"));
  ASSERT_FALSE(obj);
  EXPECT_THAT(obj.error().What(), StartsWith("invalid devfile schema. errors :\n- "));
  EXPECT_THAT(obj.error().What(), HasSubstr("100%{}s")) << obj.error().What();
}

// Two functions named Parse are in play: the plain call is the one in this namespace, and
// devfile::Parse is the outer one that adds the component checks.
TEST_F(ParserTest, ValidatingParseChecksComponents) {
  const std::string head = "apiVersion: 1.0.0\nmetadata:\n  name: x\n";
  auto none = devfile::Parse(Write(head));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().What(), "no components present");
  EXPECT_TRUE(Parse(Write(head))) << "the parser alone does not check components";
  // Has a component, so it passes the first check, but none of type dockerimage, so it reaches the
  // second.
  auto kube = devfile::Parse(Write(head + "components:\n- type: kubernetes\n  reference: r\n"));
  ASSERT_FALSE(kube);
  EXPECT_EQ(kube.error().What(),
            "zevo requires atleast one component of type 'dockerimage' in devfile");
  EXPECT_TRUE(devfile::Parse(Write(kValid)));
}

TEST_F(ParserTest, VersionRegistry) {
  EXPECT_TRUE(data::IsApiVersionSupported("1.0.0"));
  // A shortened version is not matched to 1.0.0; the comparison is on the exact text.
  EXPECT_FALSE(data::IsApiVersionSupported("1.0"));
  EXPECT_EQ(data::NewDevfileData("2.0.0").error().What(),
            "devfile type not present for apiVersion '2.0.0'");
  EXPECT_EQ(data::GetDevfileJSONSchema("2.0.0").error().What(),
            "unable to find schema for apiVersion '2.0.0'");
  auto schema = data::GetDevfileJSONSchema("1.0.0");
  ASSERT_TRUE(schema);
  EXPECT_THAT(*schema, HasSubstr("draft-07"));
}

// Compares records rather than file text, so key order and layout may differ between the source
// and the written files.
TEST_F(ParserTest, WrittenDevfilesParseBackToTheSameRecord) {
  auto obj = Parse(Write(kValid));
  ASSERT_TRUE(obj) << obj.error().What();
  auto cwd = stdfs::current_path();
  // The writers use relative file names, so the current directory decides where the files go.
  stdfs::current_path(dir_);
  ASSERT_TRUE(obj->WriteJsonDevfile());
  ASSERT_TRUE(obj->WriteYamlDevfile());
  // The current directory belongs to the whole process, so it is put back before the files are
  // read and before TearDown deletes dir_.
  stdfs::current_path(cwd);
  auto* original = dynamic_cast<data::version100::Devfile100*>(obj->Data.get());
  for (const char* name : {"zevo-devfile.json", "zevo-devfile.yaml"}) {
    // Masking with perms::all leaves the read, write and execute bits, which must equal 0644. This
    // relies on the process umask not removing any of those bits, as the common 022 does not.
    EXPECT_EQ(stdfs::status(dir_ / name).permissions() & stdfs::perms::all,
              stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read |
                  stdfs::perms::others_read);
    // The written file goes through the full parse, so this also proves that the encoder's output
    // satisfies the schema.
    auto back = Parse((dir_ / name).string());
    ASSERT_TRUE(back) << name << ": " << back.error().What();
    auto* again = dynamic_cast<data::version100::Devfile100*>(back->Data.get());
    EXPECT_EQ(again->Components, original->Components) << name;
    // Compares the stored names, so DevBuild has to survive both formats with its capitals.
    EXPECT_EQ(again->Commands, original->Commands) << name;
    EXPECT_EQ(again->Projects, original->Projects) << name;
  }
}

}  // namespace
}  // namespace zevo::devfile::parser
