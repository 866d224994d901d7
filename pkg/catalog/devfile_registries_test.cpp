/*
 * Exercises the registry listing end to end against test HTTP servers, and the index parser,
 * devfile parser, link check and support check directly on in-memory values. The listing tests
 * register their pages first, then point the registries variable at the servers' addresses, and
 * call ListDevfileComponents last, since it reads the variable when called. Two small builders
 * produce the index entries and devfiles that the servers hand out. Tables of cases cover the
 * failure paths, and a second server that must receive no request shows that links and redirects
 * do not lead away from a registry.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/scratch/scoped_env.h"
#include "pkg/catalog/catalog.h"
#include "pkg/hvclient/fixture_test.h"
#include "pkg/testingutil/address_limit.h"
#include "pkg/testingutil/httpserver/server.h"

namespace zevo::catalog {
namespace {

namespace hs = zevo::testingutil::httpserver;
using hvclient::testing::CaptureStderr;
using List = std::vector<std::string>;

// Builds a devfile whose alias and both commands are present in either case, so `supported`
// changes just the component type, and with it one of the four marks.
std::string Devfile(const std::string& generate_name, bool supported) {
  return "apiVersion: 1.0.0\nmetadata:\n  generateName: " + generate_name +
         "\ncomponents:\n  - type: " + (supported ? "dockerimage" : "kubernetes") +
         "\n    alias: runtime\n    image: busybox\ncommands:\n  - name: devBuild\n  - name: "
         "devRun\n";
}

// The arguments are pasted into the JSON without escaping, so they must not contain quotes or
// backslashes.
std::string Entry(const std::string& name, const std::string& link) {
  return R"({"displayName":")" + name + R"(","description":"About )" + name +
         R"(","tags":["t"],"icon":"i.svg","links":{"self":")" + link + R"("}})";
}

TEST(DevfileRegistriesTest, TheEnvironmentReplacesTheBuiltInAddresses) {
  const List builtin(std::begin(kDefaultDevfileRegistries), std::end(kDefaultDevfileRegistries));
  ASSERT_EQ(builtin.size(), 2u);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  for (const auto& address : builtin) EXPECT_EQ(address.rfind("https://", 0), 0u) << address;
  struct Case {
    // nullopt stands for a variable that is not set at all, which takes the Unset branch below.
    std::optional<std::string> env;
    List want;
  } cases[] = {
      {std::nullopt, builtin},
      {"", builtin},
      {" , ,", builtin},
      {"http://127.0.0.1:1", {"http://127.0.0.1:1"}},
      {" http://a:1 ,, http://b:2/ ", {"http://a:1", "http://b:2/"}},
  };
  for (const auto& c : cases) {
    testingutil::ScopedEnv scoped;
    if (c.env) {
      scoped.Set(kDevfileRegistriesEnv, *c.env);
    } else {
      scoped.Unset(kDevfileRegistriesEnv);
    }
    EXPECT_EQ(DevfileRegistries(), c.want) << c.env.value_or("(unset)");
  }
}

TEST(DevfileRegistriesTest, ListsEveryRegistryInOrder) {
  hs::Server first;
  hs::Server second;
  first.Page("/devfiles/index.json", 200,
             "[" + Entry("Node.js", "/devfiles/nodejs/devfile.yaml") + "," +
                 Entry("Maven", "/devfiles/maven/devfile.yaml") + "]",
             "application/json");
  first.Page("/devfiles/nodejs/devfile.yaml", 200, Devfile("nodejs-", true));
  first.Page("/devfiles/maven/devfile.yaml", 200, Devfile("maven--", false));
  second.Page("/devfiles/index.json", 200, "[" + Entry("Node.js", "/n.yaml") + "]");
  second.Page("/n.yaml", 200, Devfile("", true));
  // The order in the variable fixes the order of the result: items 0 and 1 come from the first
  // server, item 2 from the second.
  testingutil::ScopedEnv registries(kDevfileRegistriesEnv, first.URL() + "," + second.URL());

  auto list = ListDevfileComponents();
  ASSERT_TRUE(list) << list.error().What();
  EXPECT_EQ(list->DevfileRegistries, (List{first.URL(), second.URL()}));
  ASSERT_EQ(list->Items.size(), 3u);
  const auto& node = list->Items[0];
  EXPECT_EQ(node.Name, "nodejs");
  EXPECT_EQ(node.DisplayName, "Node.js");
  EXPECT_EQ(node.Description, "About Node.js");
  EXPECT_EQ(node.Link, "/devfiles/nodejs/devfile.yaml");
  EXPECT_TRUE(node.Support);
  EXPECT_EQ(node.Registry, first.URL());
  EXPECT_EQ(list->Items[1].Name, "maven-");  // one trailing "-" goes
  // The kubernetes component makes this devfile unsupported, yet it still appears in the list.
  EXPECT_FALSE(list->Items[1].Support);
  // Entries of different registries are not merged, even under one name.
  EXPECT_EQ(list->Items[2].Name, "");
  EXPECT_EQ(list->Items[2].DisplayName, "Node.js");
  EXPECT_EQ(list->Items[2].Registry, second.URL());
}

TEST(DevfileRegistriesTest, TheFirstFailureEndsTheListing) {
  struct Case {
    std::string name;
    // Both statuses default to 200, so a case names only what departs from a registry that answers
    // normally.
    int index_status = 200;
    std::string index_body{};
    int devfile_status = 200;
    std::string devfile_body{};
    std::string want{};  // the message, with {index} and {devfile} for the addresses
  } cases[] = {
      {.name = "index answers 500",
       .index_status = 500,
       .index_body = "oops",
       .want = "Unable to download the devfile index.json from {index}"},
      {.name = "index is an HTML page",
       .index_body = "<html><body>Not here</body></html>",
       .want = "Unable to unmarshal the devfile index.json from {index}"},
      {.name = "index is an object",
       .index_body = R"({"displayName":"x"})",
       .want = "Unable to unmarshal the devfile index.json from {index}"},
      {.name = "devfile missing",
       .index_body = "[" + Entry("A", "/a.yaml") + "]",
       .devfile_status = 404,
       .devfile_body = "nope",
       .want = "Unable to download the devfile from {devfile}"},
      {.name = "devfile is an HTML page",
       .index_body = "[" + Entry("A", "/a.yaml") + "]",
       .devfile_body = "<html>\n<body>broken</body>\n</html>\n",
       .want = "Unable to unmarshal the devfile from {devfile}"},
      {.name = "devfile is malformed YAML",
       .index_body = "[" + Entry("A", "/a.yaml") + "]",
       .devfile_body = "components: [\n  - {type: ",
       .want = "Unable to unmarshal the devfile from {devfile}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The working registry is listed ahead of the failing one, so its item has already been
    // gathered when the failure comes. The missing list below therefore shows that partial results
    // are dropped.
    hs::Server good;
    good.Page("/devfiles/index.json", 200, "[" + Entry("Good", "/g.yaml") + "]");
    good.Page("/g.yaml", 200, Devfile("good", true));
    hs::Server bad;
    bad.Page("/devfiles/index.json", c.index_status, c.index_body);
    bad.Page("/a.yaml", c.devfile_status, c.devfile_body);
    testingutil::ScopedEnv registries(kDevfileRegistriesEnv, good.URL() + "," + bad.URL());
    auto list = ListDevfileComponents();
    ASSERT_FALSE(list);
    std::string want = c.want;
    // Does nothing when the placeholder is absent, so both replacements can run for each case
    // although a message holds just one of them.
    auto put = [&](const std::string& key, const std::string& value) {
      if (auto at = want.find(key); at != std::string::npos) want.replace(at, key.size(), value);
    };
    put("{index}", bad.URL("/devfiles/index.json"));
    put("{devfile}", bad.URL("/a.yaml"));
    EXPECT_EQ(list.error().Message(), want);
    // Message() is compared as the outer text alone; the download or parse error beneath it must
    // still be attached as the cause.
    EXPECT_NE(list.error().Cause(), nullptr);
  }
}

TEST(DevfileRegistriesTest, UnreachableRegistryFails) {
  hs::Server gone;
  // Taken while the server is running, because the address is needed after Stop. The expected
  // message then places the failure in the download step, not in parsing.
  const std::string address = gone.URL();
  gone.Stop();
  testingutil::ScopedEnv registries(kDevfileRegistriesEnv, address);
  auto list = ListDevfileComponents();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().Message(),
            "Unable to download the devfile index.json from " + address + "/devfiles/index.json");
}

TEST(DevfileRegistriesTest, LinksThatLeaveTheRegistryAreSkippedWithAWarning) {
  hs::Server registry;
  hs::Server elsewhere;  // what a crafted link would reach
  // The page really exists, so a link that was followed would succeed and show up as an extra item
  // instead of passing unnoticed as a failed download.
  elsewhere.Page("/x.yaml", 200, Devfile("stolen", true));
  // Host and port without the scheme, ready to follow "@" or "//". Appended to a base address,
  // "@host:port/x.yaml" would turn the registry's own host and port into user information and make
  // the other server the host.
  const std::string other = elsewhere.URL().substr(std::string("http://").size());
  registry.Page("/devfiles/index.json", 200,
                "[" + Entry("At", "@" + other + "/x.yaml") + "," +
                    Entry("Slashes", "//" + other + "/x.yaml") + "," + Entry("Relative", "x.yaml") +
                    "," + Entry("Empty", "") + "," + Entry("Fine", "/devfiles/fine.yaml") + "]");
  registry.Page("/devfiles/fine.yaml", 200, Devfile("fine", true));
  testingutil::ScopedEnv registries(kDevfileRegistriesEnv, registry.URL());

  // Capturing has to begin before the listing, which is when the warnings are written.
  CaptureStderr captured;
  auto list = ListDevfileComponents();
  const std::string warnings = captured.Release();
  ASSERT_TRUE(list) << list.error().What();
  // Of five entries, four have links that IsRegistryPath refuses; the listing still succeeds with
  // the one that remains.
  ASSERT_EQ(list->Items.size(), 1u);
  EXPECT_EQ(list->Items[0].Name, "fine");
  EXPECT_TRUE(elsewhere.Requests().empty());
  // The elements are character pointers; converting each to std::string lets the + below join it
  // to the literals.
  for (const std::string name : {"At", "Slashes", "Relative", "Empty"}) {
    EXPECT_NE(warnings.find("Skipping the entry \"" + name + "\" of the devfile registry " +
                            registry.URL()),
              std::string::npos)
        << warnings;
  }
  EXPECT_EQ(warnings.find("\"Fine\""), std::string::npos);
}

TEST(DevfileRegistriesTest, ARegistryMayNotRedirectElsewhereNorAnswerWithoutEnd) {
  // Set before any endless body is served, so that a download ignoring its cap runs into the limit
  // instead of growing on.
  ASSERT_TRUE(testingutil::LimitAddressSpace());
  hs::Server elsewhere;
  elsewhere.Page("/x.yaml", 200, Devfile("stolen", true));
  struct Case {
    std::string name;
    // Takes the server as an argument because each case gets a new one inside the loop.
    // `elsewhere` is captured by reference and outlives the cases.
    std::function<void(hs::Server&)> serve;
    // Searched for in What(), which has to carry the text of the underlying error as well as the
    // outer message.
    std::string cause;
  } cases[] = {
      {"a devfile redirected away",
       [&](hs::Server& r) {
         r.Page("/devfiles/index.json", 200, "[" + Entry("Away", "/devfiles/away.yaml") + "]");
         r.Redirect("/devfiles/away.yaml", 302, elsewhere.URL("/x.yaml"));
       },
       "redirected to another origin"},
      {"an index redirected away",
       [&](hs::Server& r) { r.Redirect("/devfiles/index.json", 301, elsewhere.URL("/x.yaml")); },
       "redirected to another origin"},
      {"an endless index", [](hs::Server& r) { r.Endless("/devfiles/index.json"); },
       "larger than the cap of 8 MiB"},
      {"an endless devfile",
       [](hs::Server& r) {
         r.Page("/devfiles/index.json", 200, "[" + Entry("Big", "/devfiles/big.yaml") + "]");
         // At 64 KiB a piece, 128 pieces make up 8 MiB, so the cap is passed soon. A run of "#" is
         // a YAML comment, so the content itself gives the parser nothing to reject and the size
         // has to be what ends the case.
         r.Endless("/devfiles/big.yaml", std::string(64 * 1024, '#'));
       },
       "larger than the cap of 8 MiB"},
  };
  for (const auto& c : cases) {
    hs::Server registry;
    c.serve(registry);
    testingutil::ScopedEnv registries(kDevfileRegistriesEnv, registry.URL());
    auto list = ListDevfileComponents();
    ASSERT_FALSE(list) << c.name;
    EXPECT_NE(list.error().What().find(c.cause), std::string::npos)
        << c.name << ": " << list.error().What();
    EXPECT_NE(list.error().What().find(registry.URL()), std::string::npos) << c.name;
  }
  // Checked after all the cases: neither the redirected index nor the redirected devfile may have
  // caused a request to the other server.
  EXPECT_TRUE(elsewhere.Requests().empty());
}

// The refused links cover each check in turn: no leading slash, a second slash right after the
// first, and an "@" in the first segment. The last one has no further slash, so everything after
// the first counts as that segment.
TEST(DevfileRegistriesTest, RegistryPaths) {
  struct Case {
    std::string link;
    bool ok;
  } cases[] = {
      {"/devfiles/nodejs/devfile.yaml", true},
      {"/a", true},
      {"/", true},
      {"/a/b@c", true},  // an "@" past the first segment stays in the path
      {"", false},
      {"devfiles/x", false},
      {"@evil.example/x", false},
      {"//evil.example/x", false},
      {"/@evil.example/x", false},
      {"/user@evil.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsRegistryPath(c.link), c.ok) << c.link;
}

TEST(DevfileRegistriesTest, IndexKeysMatchInEitherCase) {
  // The first entry varies the letter case of its keys and adds an unknown member with nested
  // values, which must be ignored. The null entry counts, hence three entries.
  auto entries = ParseDevfileIndex(R"([
    {"DISPLAYNAME":"A","Description":"d","TAGS":["x","y"],"Icon":"i",
     "globalmemorylimit":"1Gi","LINKS":{"Self":"/a"},"other":{"deep":[1,2]}},
    null,
    {"displayName":"B","displayname":"C"}
  ])");
  ASSERT_TRUE(entries) << entries.error().What();
  ASSERT_EQ(entries->size(), 3u);
  const auto& a = (*entries)[0];
  EXPECT_EQ(a.DisplayName, "A");
  EXPECT_EQ(a.Description, "d");
  EXPECT_EQ(a.Tags, (List{"x", "y"}));
  EXPECT_EQ(a.Icon, "i");
  EXPECT_EQ(a.GlobalMemoryLimit, "1Gi");
  EXPECT_EQ(a.Links.Link, "/a");
  EXPECT_EQ((*entries)[1].DisplayName, "");
  EXPECT_EQ((*entries)[2].DisplayName, "C");  // the later key wins

  // A JSON null in place of the list means no entries, not an error.
  auto none = ParseDevfileIndex("null");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(DevfileRegistriesTest, HostileIndexesAreErrorsNotCrashes) {
  // The brackets balance, so this is well-formed JSON nested 100000 deep. It is refused because
  // the outer list's item is itself a list, not an object.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Some bodies fail in the JSON parser, such as the lone "[" and the string that is not valid
  // UTF-8; others parse and fail on a type, such as a number for displayName or a string for
  // links.
  const std::string cases[] = {
      "",
      "[",
      "[{\"displayName\": 5}]",
      "[{\"links\": \"/a\"}]",
      "[{\"links\": {\"self\": [\"/a\"]}}]",
      "[{\"tags\": \"t\"}]",
      "[1]",
      "\"text\"",
      "[\"\xff\xfe\"]",
      deep,
  };
  for (const auto& body : cases) {
    auto entries = ParseDevfileIndex(body);
    // Shortened so that a failure on the deeply nested body does not print 200000 characters.
    EXPECT_FALSE(entries) << body.substr(0, 40);
  }
}

TEST(DevfileRegistriesTest, DevfilesReadOnlyTheirFewKeys) {
  // Covers keys that are skipped (projects, memoryLimit, actions) and scalars that are not
  // strings: the type 7 and the name true have to arrive as the texts "7" and "true".
  auto devfile = ParseDevfile(R"(
apiVersion: 1.0.0
metadata:
  name: ignored
  generateName: java-
projects:
  - name: p
components:
  - type: dockerimage
    alias: tools
    memoryLimit: 512Mi
  - type: 7
commands:
  - name: devBuild
    actions: [{type: exec}]
  - name: true
)");
  ASSERT_TRUE(devfile) << devfile.error().What();
  EXPECT_EQ(devfile->APIVersion, "1.0.0");
  EXPECT_EQ(devfile->MetaData.GenerateName, "java-");
  ASSERT_EQ(devfile->Components.size(), 2u);
  EXPECT_EQ(devfile->Components[0].Type, "dockerimage");
  EXPECT_EQ(devfile->Components[0].Alias, "tools");
  EXPECT_EQ(devfile->Components[1].Type, "7");
  ASSERT_EQ(devfile->Commands.size(), 2u);
  EXPECT_EQ(devfile->Commands[1].Name, "true");

  auto empty = ParseDevfile("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Components.empty());

  // The first five put the wrong kind of value at the top level or under a key that is read. The
  // last is a list that contains itself; its key is not one ParseDevfile reads, so the error must
  // come from the YAML conversion.
  for (const std::string bad :
       {"just text", "- a\n- b\n", "components: {type: x}\n", "metadata: [1]\n",
        "components:\n  - type: {a: b}\n", "a: &a [*a]\n"}) {
    EXPECT_FALSE(ParseDevfile(bad)) << bad;
  }
}

TEST(DevfileRegistriesTest, SupportNeedsAllFourMarks) {
  auto make = [](std::vector<DevfileComponent> components, List commands) {
    // The qualified name is needed because the Devfile function above hides the type of the same
    // name inside this unnamed namespace.
    catalog::Devfile devfile;
    devfile.Components = std::move(components);
    for (auto& name : commands) devfile.Commands.push_back({name});
    return devfile;
  };
  // Each unsupported case but the last two-command and empty ones lacks a single mark; the alias
  // case passes because marks may be spread over components and command names match on a part.
  struct Case {
    std::string name;
    catalog::Devfile devfile;
    bool supported;
  } cases[] = {
      {"all in one component", make({{"dockerimage", "a"}}, {"devBuild", "devRun"}), true},
      {"alias on another component",
       make({{"dockerimage", ""}, {"kubernetes", "b"}}, {"my-devRun", "devBuild-x"}), true},
      {"lower-case commands", make({{"dockerimage", "a"}}, {"devrun", "devbuild"}), false},
      {"no run command", make({{"dockerimage", "a"}}, {"devBuild"}), false},
      {"no alias", make({{"dockerimage", ""}}, {"devBuild", "devRun"}), false},
      {"no docker image", make({{"halvoreen", "a"}}, {"devBuild", "devRun"}), false},
      {"nothing", make({}, {}), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsDevfileComponentSupported(c.devfile), c.supported) << c.name;
}

}  // namespace
}  // namespace zevo::catalog
