/*
 * Checks the helpers declared in util.h and filepath.h with small tables of inputs and the exact
 * results or error texts they must give. A fallible call returns a result object, so a test first
 * asserts success or failure and then reads the value or error().What(). Reading the value first
 * would be wrong on a failed call. Tests that need real files build them through one small fixture
 * type that owns a scratch directory, and other tests change process state such as the home
 * override, environment variables or file modes. Exact error texts are part of the contract here,
 * so rewording a message in the helpers breaks these tests.
 */
#include "pkg/util/util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "lib/scratch/scoped_env.h"
#include "lib/scratch/scratch_dir.h"
#include "pkg/testingutil/filesystem/filesystem.h"
#include "pkg/util/filepath.h"

namespace zevo::util {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAre;

// A temporary directory removed at the end of the test.
class TempDir {
 public:
  // path_ is filled from scratch_, which works because scratch_ is declared first and members are
  // initialised in declaration order. Swapping the two declarations would read an object that does
  // not exist yet.
  TempDir() : scratch_("util-test"), path_(scratch_.path().string()) {}
  const std::string& path() const { return path_; }
  // Creates the missing parent folders and then the file, so "sub/inner" needs no separate setup
  // step. The result of MkdirAll is discarded; the tests notice a failed setup through their own
  // expectations.
  std::string Write(const std::string& rel, const std::string& content = "") const {
    std::string full = path_ + "/" + rel;
    (void)testingutil::filesystem::DefaultFs().MkdirAll(filepath::Dir(full), 0755);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is returned.
    std::ofstream(full) << content;
    return full;
  }

 private:
  testingutil::ScratchDir scratch_;
  std::string path_;
};

TEST(NamespaceHalvoreenObjectTest, Names) {
  // A slash in the component becomes a hyphen, since the joined name has to serve as an object
  // name.
  EXPECT_EQ(*NamespaceHalvoreenObject("a/b", "app"), "a-b-app");
  EXPECT_EQ(*NamespaceHalvoreenObject("nodejs", "myapp"), "nodejs-myapp");
  // 60 characters plus "-app" make 64, and the result keeps the first 54. The cut applies to the
  // joined text, so here the application part is lost entirely and 54 times 'c' remain.
  std::string long_component(60, 'c');
  auto cut = NamespaceHalvoreenObject(long_component, "app");
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, (long_component + "-app").substr(0, 54));

  struct Case {
    const char* component;
    const char* app;
    const char* error;
  } errors[] = {
      {"", "app", "namespacing: component name cannot be blank"},
      {"", "", "namespacing: component name cannot be blank"},
      {"comp", "", "namespacing: application name cannot be blank"},
  };
  // With both names blank the component is the one reported, which fixes the order of the two
  // checks.
  for (const auto& c : errors) {
    auto name = NamespaceHalvoreenObject(c.component, c.app);
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error().What(), c.error);
  }
}

TEST(RandomNameTest, LettersAndRetries) {
  auto letters = GenerateRandomString(12);
  // MatchesRegex has to match the whole string, so this checks the length of 12 as well as the
  // letters.
  EXPECT_THAT(letters, MatchesRegex("[a-z]{12}"));
  EXPECT_EQ(GenerateRandomString(0), "");

  // The prefix is cleaned before the suffix is added: "My App!" is lowercased, the space becomes a
  // hyphen and the trailing mark is dropped, giving "my-app". The length -1 leaves the prefix
  // uncut.
  auto name = GetRandomName("My App!", -1, {}, 3);
  ASSERT_TRUE(name);
  EXPECT_THAT(*name, MatchesRegex("my-app-[a-z]{4}"));

  // A length of 4 cuts the prefix to "long". The hyphen and the four random letters come on top of
  // it, so the full name has nine characters.
  auto cut = GetRandomName("longprefix", 4, {}, 3);
  ASSERT_TRUE(cut);
  EXPECT_THAT(*cut, MatchesRegex("long-[a-z]{4}"));
}

TEST(RandomNameTest, AllCandidatesTakenNamesTheRetryCount) {
  // Every first candidate (p-xxxx) is taken: all 26^4 of them.
  std::vector<std::string> taken;
  // Reserving all 456976 slots up front avoids repeated reallocation while the list is filled.
  taken.reserve(26 * 26 * 26 * 26);
  std::string word = "aaaa";
  for (int i = 0; i < 26 * 26 * 26 * 26; ++i) {
    // Writes i as a four-digit number in base 26, last letter first. For i = 27 the last letter is
    // 27 % 26 = 1, 'b', and the remaining 1 gives another 'b', so the word is "aabb". All four
    // positions are rewritten on each pass, so nothing is left over from the previous word.
    int n = i;
    for (int k = 3; k >= 0; --k) {
      word[k] = static_cast<char>('a' + n % 26);
      n /= 26;
    }
    taken.push_back("p-" + word);
  }
  // Without retries the call fails; a retry (p-xxxx-yyyy) is free.
  auto none = GetRandomName("p", -1, taken, 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().What(), "failed to generate a unique name even after 0 retrials");
  // The retried name is longer than the entries in the list, so it cannot collide with them and
  // the outcome does not depend on which letters are drawn.
  auto retried = GetRandomName("p", -1, taken, 3);
  ASSERT_TRUE(retried);
  EXPECT_THAT(*retried, MatchesRegex("p-[a-z]{4}-[a-z]{4}"));
}

// Characters that are not allowed turn into hyphens inside the name and vanish at its ends.
// Underscores survive inside ("Hello__World") but not at an end ("_x_" gives "x"). The two bytes
// of the accented letter sit at the end, so "caf" is left, and a name made of nothing but refused
// characters ends up empty.
TEST(DNS1123NameTest, Cleaning) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"--Hello__World!!", "Hello__World"},
      {"my app", "my-app"},
      {"a!!!b", "a-b"},
      {"a---b", "a--b"},  // one pass from the left: three hyphens become two
      {"a----b", "a--b"},
      {"!!!", ""},
      {"", ""},
      {"_x_", "x"},
      {"node.js", "node-js"},
      {"caf\xc3\xa9", "caf"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetDNS1123Name(c.in), c.want) << c.in;
}

// The limit is an upper bound: a text at or below it comes back whole, and a limit of 0 gives the
// empty text.
TEST(TruncateStringTest, Cuts) {
  EXPECT_EQ(TruncateString("abcdef", 3), "abc");
  EXPECT_EQ(TruncateString("abc", 3), "abc");
  EXPECT_EQ(TruncateString("ab", 5), "ab");
  EXPECT_EQ(TruncateString("ab", 0), "");
}

TEST(ValidateK8sResourceNameTest, Table) {
  // The same full list of requirements follows whichever rule was broken, down to the closing
  // newline and tab, so one expected text serves all the bad names.
  const std::string requirements =
      "\n- Contain at most 63 characters\n"
      "- Contain only lowercase alphanumeric characters or \xe2\x80\x98-\xe2\x80\x99\n"
      "- Start with an alphanumeric character\n"
      "- End with an alphanumeric character\n"
      "- Must not contain all numeric values\n\t";
  // The good names include the longest permitted length, 63, and "1a", which begins with a digit
  // but is not a number.
  for (const std::string& ok : {std::string("a1"), std::string("nodejs"), std::string("my-comp"),
                                std::string("1a"), std::string(63, 'a')}) {
    EXPECT_TRUE(ValidateK8sResourceName("component name", ok)) << ok;
  }
  std::string too_long(64, 'a');
  // "nan", "inf", "infinity" and "1e5" contain letters yet are refused, because they read as
  // floating-point numbers and so count as all numeric. The 64-character name is one over the
  // limit.
  for (const std::string& bad :
       {std::string("123"), std::string("nan"), std::string("inf"), std::string("infinity"),
        std::string("1e5"), too_long, std::string("My"), std::string("-a"), std::string("a-"),
        std::string(""), std::string("a_b")}) {
    auto status = ValidateK8sResourceName("component name", bad);
    ASSERT_FALSE(status) << bad;
    EXPECT_EQ(status.error().What(),
              "component name is not valid, component name should conform the following "
              "requirements: " +
                  requirements)
        << bad;
  }
}

TEST(IsDNS1123LabelTest, Problems) {
  const std::string format =
      "a DNS-1123 label must consist of lower case alphanumeric characters or '-', and must "
      "start and end with an alphanumeric character (e.g. 'my-name',  or '123-abc', regex used "
      "for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?')";
  // An empty list means the label is valid; otherwise there is one text per broken rule.
  EXPECT_THAT(IsDNS1123Label("ok-1"), ElementsAre());
  EXPECT_THAT(IsDNS1123Label("Upper"), ElementsAre(format));
  EXPECT_THAT(IsDNS1123Label(""), ElementsAre(format));
  EXPECT_THAT(IsDNS1123Label(std::string(64, 'a')),
              ElementsAre("must be no more than 63 characters"));
  // This label is 64 characters long and starts with a capital, so it breaks both rules.
  // ElementsAre also fixes the order: length first, then format.
  EXPECT_THAT(IsDNS1123Label("A" + std::string(63, 'a')),
              ElementsAre("must be no more than 63 characters", format));
}

TEST(ImageNameTest, ComponentTypeAndParts) {
  struct Case {
    const char* in;
    const char* type;
  } types[] = {
      {"python", "python"},
      {"myns/python:3.6", "python"},
      {"python:3.6", "python"},
      {"registry/ns/python:3.6", "registry"},
  };
  // The type is the image name without namespace and tag: "myns/python:3.6" gives "python".
  for (const auto& c : types) EXPECT_EQ(ExtractComponentType(c.in), c.type) << c.in;

  struct Parts {
    const char* in;
    ComponentImage want;
  } parts[] = {
      {"nodejs", {"nodejs", "nodejs", "nodejs", "latest"}},
      {"myns/python:3.6", {"myns/python:3.6", "myns/python", "python", "3.6"}},
      {"host:5000/ns/img:1.0", {"host:5000/ns/img:1.0", "host", "host", "5000/ns/img"}},
  };
  // The fields are compared one at a time so that a failure shows which one differs. An image
  // without a tag, such as "nodejs", reports the tag "latest".
  for (const auto& c : parts) {
    auto got = ParseComponentImageName(c.in);
    EXPECT_EQ(got.image, c.want.image) << c.in;
    EXPECT_EQ(got.image_no_tag, c.want.image_no_tag) << c.in;
    EXPECT_EQ(got.component_type, c.want.component_type) << c.in;
    EXPECT_EQ(got.tag, c.want.tag) << c.in;
  }
}

TEST(ListHelpersTest, SelectorsSplitsAndSets) {
  EXPECT_EQ(ConvertLabelsToSelector({}), "");
  EXPECT_EQ(ConvertLabelsToSelector({{"app", "x"}}), "app=x");
  // A label with an empty value is written as its key alone, "flag" and not "flag=". Either order
  // is accepted, so the test does not rest on the iteration order of the map.
  auto selector = ConvertLabelsToSelector({{"app", "x"}, {"flag", ""}});
  EXPECT_TRUE(selector == "app=x,flag" || selector == "flag,app=x") << selector;

  // Keys sort by byte value, which puts the capital "B" before "a".
  EXPECT_THAT(GetSortedKeys({{"b", "1"}, {"a", "2"}, {"B", "3"}}), ElementsAre("B", "a", "b"));

  // The empty text gives no items at all, whereas a lone comma gives two empty ones. Callers that
  // must refuse empty items have to check for them, because empty parts between commas are kept.
  // Blanks and tabs around an item are trimmed.
  EXPECT_THAT(GetSplitValuesFromStr(""), ElementsAre());
  EXPECT_THAT(GetSplitValuesFromStr("a,,b"), ElementsAre("a", "", "b"));
  EXPECT_THAT(GetSplitValuesFromStr(" a , b\t"), ElementsAre("a", "b"));
  EXPECT_THAT(GetSplitValuesFromStr(","), ElementsAre("", ""));

  EXPECT_TRUE(In({"a", "b"}, "b"));
  EXPECT_FALSE(In({"a", "b"}, "B"));
  EXPECT_FALSE(In({}, ""));
  // Only the set of values is checked; the order of the result is left open.
  EXPECT_THAT(RemoveDuplicates({"a", "b", "a", "c", "b"}), UnorderedElementsAre("a", "b", "c"));

  EXPECT_TRUE(CheckOutputFlag("json"));
  EXPECT_TRUE(CheckOutputFlag(""));
  EXPECT_FALSE(CheckOutputFlag("yaml"));
  EXPECT_FALSE(CheckOutputFlag("JSON"));
}

TEST(ContainerPortsTest, Table) {
  // A port without a protocol is TCP. For "53/UDP" the protocol field is upper case, "UDP", while
  // the name uses the lower-case form, "53-udp".
  auto ports = GetContainerPortsFromStrings({"8080", "9090/udp", "53/UDP", "0", "-1/tcp"});
  ASSERT_TRUE(ports);
  // Tuples let a single matcher compare name, number and protocol together, in input order.
  std::vector<std::tuple<std::string, int, std::string>> got;
  for (const auto& p : *ports) {
    EXPECT_EQ(p.host_port, 0);
    EXPECT_EQ(p.host_ip, "");
    got.emplace_back(p.name, p.container_port, p.protocol);
  }
  EXPECT_THAT(
      got,
      ElementsAre(std::make_tuple("8080-tcp", 8080, "TCP"),
                  std::make_tuple("9090-udp", 9090, "UDP"), std::make_tuple("53-udp", 53, "UDP"),
                  std::make_tuple("0-tcp", 0, "TCP"), std::make_tuple("-1-tcp", -1, "TCP")));

  struct Case {
    std::vector<std::string> in;
    const char* error;
  } errors[] = {
      {{"8080/sctp"}, "invalid port protocol sctp"},
      {{"8080", "1/2/3"}, "unable to parse the port string 1/2/3"},
      {{"abc"}, "invalid port number abc"},
      {{""}, "invalid port number "},
      {{"99999999999"}, "invalid port number 99999999999"},
      {{"80/"}, "invalid port protocol "},
  };
  // One bad entry fails the whole list, as with "8080" followed by "1/2/3". The error quotes the
  // offending piece as typed, so "80/" leaves nothing after "protocol ". The number 99999999999
  // does not fit a 32-bit int and is reported like text that is no number.
  for (const auto& c : errors) {
    auto result = GetContainerPortsFromStrings(c.in);
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error().What(), c.error);
  }
}

TEST(NetworkHelpersTest, FreePortAndHostWithPort) {
  auto port = HttpGetFreePort();
  ASSERT_TRUE(port) << port.error().What();
  EXPECT_GT(*port, 0);
  EXPECT_LT(*port, 65536);

  // An explicit port wins, otherwise the scheme supplies it: 443 for https and 80 for http. The
  // path is dropped.
  EXPECT_EQ(*GetHostWithPort("https://api.example.test"), "api.example.test:443");
  EXPECT_EQ(*GetHostWithPort("https://api.example.test:8443/path"), "api.example.test:8443");
  EXPECT_EQ(*GetHostWithPort("http://example.test/x"), "example.test:80");
  auto bad = GetHostWithPort("nosuchscheme://host");
  ASSERT_FALSE(bad);
  // Only the start of the message is compared, which leaves the underlying reason after the colon
  // free to vary.
  EXPECT_THAT(bad.error().What(),
              ::testing::StartsWith("error while getting port for url nosuchscheme://host : "));
}

TEST(FetchResourceQuantityTest, Bounds) {
  // Giving no quantity is a success without a value, so callers must check the inner optional as
  // well as the result.
  auto none = FetchResourceQuantity("memory", "", "", "");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  struct Case {
    const char* min;
    const char* max;
    const char* request;
    const char* want_min;
    const char* want_max;
  } cases[] = {
      {"100Mi", "", "200Mi", "200Mi", "200Mi"},       // the request fills both bounds
      {"100Mi", "300Mi", "200Mi", "100Mi", "300Mi"},  // min and max win over a request
      {"", "300Mi", "", "0", "300Mi"},                // a bound never given stays zero
      {"", "", "1", "1", "1"},
      {"500m", "", "", "500m", "0"},
  };
  for (const auto& c : cases) {
    auto info = FetchResourceQuantity("cpu", c.min, c.max, c.request);
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->has_value());
    EXPECT_EQ((*info)->ResourceType, "cpu");
    EXPECT_EQ((*info)->MinQty.String(), c.want_min) << c.min << "," << c.max << "," << c.request;
    EXPECT_EQ((*info)->MaxQty.String(), c.want_max) << c.min << "," << c.max << "," << c.request;
  }
  auto bad = FetchResourceQuantity("memory", "lots", "", "");
  ASSERT_FALSE(bad);
  // The request is parsed as strictly as the bounds: "lots" as a minimum and "1Q" as a request
  // both fail the call.
  EXPECT_THAT(bad.error().What(), HasSubstr("quantities must match the regular expression"));
  EXPECT_FALSE(FetchResourceQuantity("memory", "", "", "1Q"));
}

TEST(PathsTest, AbsPathAndHome) {
  // A fixed home makes the expected paths independent of the account that runs the tests.
  SetCustomHomeDirForTesting("/custom/home");
  EXPECT_EQ(*GetAbsPath("~"), "/custom/home");
  EXPECT_EQ(*GetAbsPath("~/src"), "/custom/home/src");
  // The tilde stands for the home directory even without a slash after it, so "~src" is not read
  // as another user's home.
  EXPECT_EQ(*GetAbsPath("~src"), "/custom/home/src");
  EXPECT_EQ(*GetAbsPath("/a/b/../c/"), "/a/c");
  SetCustomHomeDirForTesting("");
  EXPECT_EQ(*GetAbsPath("~"), *UserHomeDir());
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // A relative path is resolved against the working directory, which is read at run time because
  // the test may start anywhere.
  EXPECT_EQ(*GetAbsPath("x/./y"), std::string(cwd) + "/x/y");
  EXPECT_EQ(GenFileURL("/a b"), "file:///a b");
}

TEST(PathsTest, ExistsDeleteAndEmpty) {
  TempDir dir;
  std::string file = dir.Write("f.txt", "x");
  EXPECT_TRUE(CheckPathExists(file));
  EXPECT_FALSE(CheckPathExists(dir.path() + "/missing"));
  // Only a missing path answers false: below a file is "not a directory".
  EXPECT_TRUE(CheckPathExists(file + "/below"));

  ASSERT_TRUE(DeletePath(dir.path() + "/missing")) << "a missing path is no error";
  ASSERT_TRUE(DeletePath(file));
  EXPECT_FALSE(CheckPathExists(file));
  // The empty path is treated differently from a missing one: it is an error, while deleting
  // something already gone succeeds.
  auto empty_path = DeletePath("");
  ASSERT_FALSE(empty_path) << "an empty path is refused";
  dir.Write("sub/inner");
  EXPECT_FALSE(DeletePath(dir.path() + "/sub")) << "a non-empty directory is not removed";

  TempDir empty;
  EXPECT_TRUE(*IsEmpty(empty.path()));
  // dir still holds "sub", because the deletion above was refused.
  EXPECT_FALSE(*IsEmpty(dir.path()));
  // There is no dereference here on purpose of the check: it tests that the call itself failed,
  // not that it answered "not empty".
  EXPECT_FALSE(IsEmpty(dir.path() + "/nothing"));
}

TEST(PathsTest, UnreadableParentStillExists) {
  TempDir dir;
  std::string inner = dir.Write("locked/file");
  // Mode 0 takes away the search permission, so looking up the file inside fails with a permission
  // error instead of "not found". The mode is put back at the end so that the scratch directory
  // can be cleared.
  ASSERT_EQ(::chmod((dir.path() + "/locked").c_str(), 0), 0);
  if (::geteuid() != 0) {
    EXPECT_TRUE(CheckPathExists(inner));
  } else {
    // Permissions do not bind root: ask from a child that runs as nobody.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group has to be changed first, since after setuid the process no longer has the right
      // to change it. Exit code 2 keeps a failed switch apart from the answer "does not exist",
      // which is 1. Using _exit skips the exit handlers inherited from the test process.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      ::_exit(CheckPathExists(inner) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code is meaningful only if the child ended normally, not by a signal, so that is
    // asserted first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a path that may not be looked at counts as existing";
  }
  ::chmod((dir.path() + "/locked").c_str(), 0755);
}

TEST(PathsTest, KubeConfigExists) {
  TempDir dir;
  std::string config = dir.Write("kubeconfig");
  testingutil::ScopedEnv env("KUBECONFIG", config);
  EXPECT_TRUE(CheckKubeConfigExist());
  // Both halves of this value name an existing file, so a false answer shows that the text is
  // looked up as one path.
  env.Set("KUBECONFIG", config + ":" + config);
  EXPECT_FALSE(CheckKubeConfigExist()) << "KUBECONFIG is one path, not a list";
  env.Set("KUBECONFIG", "");
  // HOME now points to the test's own directory, so the answer changes from false to true solely
  // because .kube/config is written there.
  env.Set("HOME", dir.path());
  EXPECT_FALSE(CheckKubeConfigExist());
  dir.Write(".kube/config");
  EXPECT_TRUE(CheckKubeConfigExist());
}

TEST(PathsTest, ValidProjectDir) {
  TempDir empty;
  EXPECT_TRUE(IsValidProjectDir(empty.path(), "./devfile.yaml"));

  TempDir only_devfile;
  only_devfile.Write("devfile.yaml");
  EXPECT_TRUE(IsValidProjectDir(only_devfile.path(), "./devfile.yaml"));
  // The devfile may be given with or without the leading "./"; both spellings match the same
  // directory entry.
  EXPECT_TRUE(IsValidProjectDir(only_devfile.path(), "devfile.yaml"));

  struct Case {
    std::vector<std::string> files;
    const char* error;
  } cases[] = {
      {{"devfile.yaml", "other"}, "Folder is not empty. It can only contain the devfile used."},
      {{"sub/x"}, "Folder is not empty. It contains a subfolder."},
      {{"README.md"}, "Folder contains one element and it's not the devfile used."},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // A name with a slash, "sub/x", makes Write create the folder that the subfolder case needs.
    for (const auto& f : c.files) dir.Write(f);
    auto status = IsValidProjectDir(dir.path(), "./devfile.yaml");
    ASSERT_FALSE(status) << c.error;
    EXPECT_EQ(status.error().What(), c.error);
  }
  auto missing = IsValidProjectDir(empty.path() + "/none", "devfile.yaml");
  ASSERT_FALSE(missing);
  // The file system's error is passed on in a form that IsNotExist recognises, so callers can tell
  // a missing folder from an unsuitable one.
  EXPECT_TRUE(testingutil::filesystem::IsNotExist(missing.error()));
}

TEST(PathsTest, RelativeAndRemotePaths) {
  // The order of the input is kept, and the base directory itself becomes ".".
  auto rel = RemoveRelativePathFromFiles({"/src/a.txt", "/src/dir/b", "/src"}, "/src");
  ASSERT_TRUE(rel);
  EXPECT_THAT(*rel, ElementsAre("a.txt", "dir/b", "."));
  // One path that cannot be related to the base fails the whole call, and the entries already
  // converted are not returned.
  auto bad = RemoveRelativePathFromFiles({"/src/a", "relative"}, "/src");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().What(), "Rel: can't make relative relative to /src");

  // The joined paths are cleaned: "dir/../b" becomes "b" and "./c/" loses its dot and its slash.
  EXPECT_THAT(GetRemoteFilesMarkedForDeletion({"a.txt", "dir/../b", "./c/"}, "/projects"),
              ElementsAre("/projects/a.txt", "/projects/b", "/projects/c"));
}

TEST(FilepathTest, Table) {
  using filepath::Rel;
  struct Case {
    const char* base;
    const char* target;
    const char* want;  // nullptr: error
  } cases[] = {
      {"/a/b", "/a/b/c", "c"}, {"/a/b", "/a/c", "../c"}, {"/a/b/c", "/a", "../.."},
      {"a", "a", "."},         {".", "a/b", "a/b"},      {"/", "/x", "x"},
      {"a/b", "c", "../../c"}, {"/a", "b", nullptr},     {"..", "a", nullptr},
  };
  // From "a/b" to "c" the path goes up twice and then down, giving "../../c". An absolute base
  // with a relative target has no answer, and neither has ".." to "a", because the name of the
  // folder to come back into is unknown. The work is on the text alone; none of these paths needs
  // to exist.
  for (const auto& c : cases) {
    auto got = Rel(c.base, c.target);
    if (c.want == nullptr) {
      EXPECT_FALSE(got) << c.base << " " << c.target;
    } else {
      ASSERT_TRUE(got) << c.base << " " << c.target;
      EXPECT_EQ(*got, c.want) << c.base << " " << c.target;
    }
  }
  // Join treats "*" as an ordinary character, cleans the result and skips empty parts, so "" with
  // "a" does not become "/a".
  EXPECT_EQ(filepath::Join({"/src", "*.log"}), "/src/*.log");
  EXPECT_EQ(filepath::Join({"/src", "dir/"}), "/src/dir");
  EXPECT_EQ(filepath::Join({"", "a"}), "a");
  EXPECT_EQ(filepath::Join({"", ""}), "");
  EXPECT_EQ(filepath::Dir("/a/b"), "/a");
  EXPECT_EQ(filepath::Dir("b"), ".");
  EXPECT_EQ(filepath::Base("/a/b/"), "b");
}

}  // namespace
}  // namespace zevo::util
