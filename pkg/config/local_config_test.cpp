/*
 * Tests the local component configuration mostly by its effect on disk: a test builds an object,
 * calls setters, then compares the file's full text or loads a second object from it. The fixture
 * gives each of its tests its own directory, a known umask and no file override from the
 * environment. Most of its tests use real files, since modes, failed writes and the working
 * directory matter; the directory cleanup test passes in a fake file system. The two tests outside
 * the fixture need no files: one checks the parameter list and help text, the other sends random
 * settings through encoder, YAML parser and decoder in memory.
 */
#include "pkg/config/local_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "lib/scratch/scoped_env.h"
#include "lib/scratch/scratch_dir.h"
#include "pkg/config/settings_file.h"
#include "pkg/config/settings_test_support.h"
#include "pkg/testingutil/filesystem/fake_fs.h"

namespace zevo::config {
namespace {

namespace fs = std::filesystem;

// The start of a file whose kind and apiversion were never changed. Once the last setting is
// cleared, this is also the whole file.
constexpr const char* kHead =
    "kind: LocalConfig\n"
    "apiversion: zevo.halvoreen.io/v1alpha1\n";

// State shared by the file-based tests: the scratch directory, the saved umask and the environment
// override. A test may change the umask, the working directory or LOCALZEVOCONFIG, all of which
// are process-wide.
class LocalConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testingutil::FreshTestDir("local-config-test");
    // The umask decides the mode bits of new files, so it is pinned here instead of being
    // inherited from whoever runs the tests. TearDown puts the saved one back.
    old_umask_ = ::umask(022);
    // With this variable set, loading would use the file it names and ignore dir_.
    env_.Unset("LOCALZEVOCONFIG");
  }
  void TearDown() override {
    ::umask(old_umask_);
    std::error_code ec;
    // Removing entries needs write and search permission on their directory, so the owner's bits
    // are added first. The error code absorbs the case where a test never created .zevo.
    fs::permissions(dir_ / ".zevo", fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_);
  }
  fs::path File() const { return dir_ / ".zevo" / "config.yaml"; }
  // A missing file reads as an empty string, so comparing with non-empty expected text also fails
  // when nothing was written.
  static std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Replaces any earlier content. The stream is a temporary that closes at the end of its
  // statement, so the text is on disk before Put returns.
  void Put(const std::string& text) {
    fs::create_directories(File().parent_path());
    std::ofstream(File()) << text;
  }
  // Reads the disk anew on each call, which is how tests see what another object wrote. It uses
  // EXPECT because the ASSERT macros can only be used in functions returning void.
  LocalConfigInfo Load() {
    auto lci = LocalConfigInfo::NewLocalConfigInfo(dir_.string());
    EXPECT_TRUE(lci) << lci.error().What();
    return std::move(*lci);
  }

  fs::path dir_;
  mode_t old_umask_ = 0;
  testingutil::ScopedEnv env_;
};

TEST_F(LocalConfigTest, MissingFileGivesDefaultsAndFirstSetterCreatesIt) {
  LocalConfigInfo lci = Load();
  EXPECT_FALSE(lci.ConfigFileExists());
  EXPECT_EQ(lci.Filename(), File().string());
  EXPECT_EQ(lci.GetDebugPort(), 5858);
  EXPECT_FALSE(lci.GetIgnore());
  EXPECT_EQ(lci.GetType(), "");
  EXPECT_EQ(lci.GetName(), "");
  EXPECT_TRUE(lci.GetPorts().empty());
  EXPECT_TRUE(lci.GetURL().empty());
  EXPECT_TRUE(lci.GetStorage().empty());
  EXPECT_TRUE(lci.GetEnvs().empty());

  ::umask(027);
  // The umask change has to come before this first write, which creates both directory and file.
  // Under 027 a file requested as 0666 ends up 0640, where the fixture's 022 would give 0644; the
  // directory is expected at 0750.
  ASSERT_TRUE(lci.SetConfiguration("Type", std::string("java")));
  EXPECT_FALSE(lci.ConfigFileExists());  // fixed at construction
  EXPECT_EQ(Read(File()), std::string(kHead) + "ComponentSettings:\n  Type: java\n");
  struct stat st {};
  ASSERT_EQ(::stat(File().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(Load().ConfigFileExists());
}

// Each parameter set on its own, read back, then unset: the file after
// each write is compared to its expected text.
TEST_F(LocalConfigTest, EveryParameterRoundTrips) {
  struct Case {
    std::string parameter;
    std::string value;
    std::string settings;  // the ComponentSettings block after the set
  };
  // The values show how text is changed on its way in. CPU and Memory fill both bounds, GIT is
  // lowered to git, and Ports is split at the comma without trimming, so the second port keeps its
  // leading space and needs quotes. Texts such as 0.5 and 2 are quoted because plain they would
  // read back as numbers. The parameter names vary in letter case on purpose.
  const Case cases[] = {
      {"Application", "app", "  Application: app\n"},
      {"CPU", "0.5", "  MinCPU: \"0.5\"\n  MaxCPU: \"0.5\"\n"},
      {"DebugPort", "-1", "  DebugPort: -1\n"},
      {"Ignore", "TRUE", "  Ignore: true\n"},
      {"ignore", "f", "  Ignore: false\n"},
      {"MaxCPU", "2", "  MaxCPU: \"2\"\n"},
      {"MaxMemory", "500M", "  MaxMemory: 500M\n"},
      {"Memory", "250M", "  MinMemory: 250M\n  MaxMemory: 250M\n"},
      {"MinCPU", "100m", "  MinCPU: 100m\n"},
      {"MinMemory", "50M", "  MinMemory: 50M\n"},
      {"Name", "", "  Name: \"\"\n"},
      {"Ports", "8080/TCP, 8443", "  Ports:\n  - 8080/TCP\n  - \" 8443\"\n"},
      {"PROJECT", "myproject", "  Project: myproject\n"},
      {"Ref", "main", "  Ref: main\n"},
      {"SourceLocation", "./", "  SourceLocation: ./\n"},
      {"SourceType", "GIT", "  SourceType: git\n"},
      {"type", "nodejs", "  Type: nodejs\n"},
  };
  // The file is not removed between rounds: each round after the first starts from the bare header
  // that the previous delete left, so no setting leaks into the next comparison.
  for (const Case& c : cases) {
    LocalConfigInfo lci = Load();
    ASSERT_TRUE(lci.SetConfiguration(c.parameter, c.value)) << c.parameter;
    EXPECT_EQ(Read(File()), std::string(kHead) + "ComponentSettings:\n" + c.settings)
        << c.parameter;
    LocalConfigInfo back = Load();
    // Being set means being present, not being non-empty: Ignore with the value false and Name
    // with an empty string both count.
    EXPECT_TRUE(back.IsSet(c.parameter)) << c.parameter;
    EXPECT_EQ(back.GetComponentSettings(), lci.GetComponentSettings()) << c.parameter;
    ASSERT_TRUE(back.DeleteConfiguration(c.parameter)) << c.parameter;
    EXPECT_FALSE(back.IsSet(c.parameter)) << c.parameter;
    // Clearing the only setting removes the ComponentSettings key too, rather than leaving an
    // empty mapping behind.
    EXPECT_EQ(Read(File()), kHead) << c.parameter;
  }
}

TEST_F(LocalConfigTest, FullFileInKeyOrder) {
  LocalConfigInfo lci = Load();
  // The calls are deliberately not in file order. The expected text below still is, so key order
  // must come from the encoder and not from the sequence of setters.
  for (auto [p, v] : std::vector<std::pair<std::string, std::string>>{{"Ports", "8080"},
                                                                      {"MaxCPU", "2"},
                                                                      {"Ignore", "1"},
                                                                      {"DebugPort", "4040"},
                                                                      {"Name", "comp"},
                                                                      {"Type", "java"},
                                                                      {"SourceType", "local"},
                                                                      {"SourceLocation", "./"},
                                                                      {"Ref", "v1"},
                                                                      {"Application", "app"},
                                                                      {"Project", "proj"},
                                                                      {"MinMemory", "50M"},
                                                                      {"MaxMemory", "500M"},
                                                                      {"MinCPU", "0.5"}}) {
    ASSERT_TRUE(lci.SetConfiguration(p, v)) << p;
  }
  ASSERT_TRUE(lci.StorageCreate("data", "1Gi", "/data"));
  ASSERT_TRUE(lci.SetConfiguration("url", ConfigURL{"web", 8080, true}));
  // Setting a URL appends an entry, so this makes a second one. All its keys are at their omitted
  // values, which gives the "- {}" item below; the comparison after reloading shows that the entry
  // itself survives.
  ASSERT_TRUE(lci.SetConfiguration("URL", ConfigURL{"", 0, false}));
  ASSERT_TRUE(lci.SetEnvVars({{"A", "1"}, {"B", ""}}));
  const std::string full = std::string(kHead) +
                           "ComponentSettings:\n"
                           "  Type: java\n"
                           "  SourceLocation: ./\n"
                           "  Ref: v1\n"
                           "  SourceType: local\n"
                           "  Ports:\n"
                           "  - \"8080\"\n"
                           "  Application: app\n"
                           "  Project: proj\n"
                           "  Name: comp\n"
                           "  MinMemory: 50M\n"
                           "  MaxMemory: 500M\n"
                           "  DebugPort: 4040\n"
                           "  Storage:\n"
                           "  - Name: data\n"
                           "    Size: 1Gi\n"
                           "    Path: /data\n"
                           "  Ignore: true\n"
                           "  MinCPU: \"0.5\"\n"
                           "  MaxCPU: \"2\"\n"
                           "  Envs:\n"
                           "  - Name: A\n"
                           "    Value: \"1\"\n"
                           "  - Name: B\n"
                           "    Value: \"\"\n"
                           "  Url:\n"
                           "  - Name: web\n"
                           "    Port: 8080\n"
                           "    Secure: true\n"
                           "  - {}\n";
  EXPECT_EQ(Read(File()), full);
  LocalConfigInfo back = Load();
  EXPECT_EQ(back.GetComponentSettings(), lci.GetComponentSettings());
  EXPECT_EQ(back.GetDebugPort(), 4040);
  EXPECT_EQ(back.GetEnvs().ToStringSlice(), (std::vector<std::string>{"A=1", "B="}));
  // Deleting a URL name that matches nothing succeeds and leaves the text the same, unlike
  // StorageDelete, which reports an unknown name.
  ASSERT_TRUE(back.DeleteURL("nothing-by-that-name"));
  EXPECT_EQ(Read(File()), full);
  // An empty environment list is not written and reads back as empty.
  ASSERT_TRUE(back.SetEnvVars({}));
  EXPECT_EQ(Read(File()).find("Envs"), std::string::npos);
  EXPECT_TRUE(Load().GetEnvs().empty());
}

TEST_F(LocalConfigTest, RefusedValuesChangeNothing) {
  // The file starts with an explicit Ignore of false, so a refused boolean that was stored anyway,
  // or that cleared the field, would show up in the comparisons.
  Put(std::string(kHead) + "ComponentSettings:\n  Ignore: false\n");
  const std::string before = Read(File());
  struct Case {
    std::string parameter, value, message;
  };
  // For YES the outer message quotes the text as given while the inner one quotes the lowered form
  // that was parsed. DebugPort errors carry no "unable to set" prefix. Twenty nines exceed the
  // int64_t maximum of 9223372036854775807, so that case is out of range rather than bad syntax.
  // Storage and url take records, so plain text is refused for them.
  const Case cases[] = {
      {"Ignore", "yes",
       "unable to set ignore to yes: parsing \"yes\" as a boolean: invalid syntax"},
      {"IGNORE", "YES",
       "unable to set ignore to YES: parsing \"yes\" as a boolean: invalid syntax"},
      {"SourceType", "svn",
       "unable to set sourcetype to svn: Unsupported component source type: svn"},
      {"DebugPort", "abc", "parsing \"abc\" as an integer: invalid syntax"},
      {"DebugPort", "99999999999999999999",
       "parsing \"99999999999999999999\" as an integer: value out of range"},
      {"Colour", "red", "unknown parameter :'Colour' is not a parameter in local zevo config"},
      {"Storage", "data",
       "unable to set storage to data: storage entries are added with the "
       "\"zevo storage\" commands, not as a configuration value"},
      {"url", "http://x",
       "unable to set url to http://x: url entries are added with the "
       "\"zevo url\" commands, not as a configuration value"},
  };
  for (const Case& c : cases) {
    LocalConfigInfo lci = Load();
    // Copied before the call because a refused value must leave the object as well as the file
    // unchanged. A failed write behaves differently: there the object keeps the new value.
    auto before_settings = lci.GetComponentSettings();
    auto r = lci.SetConfiguration(c.parameter, c.value);
    ASSERT_FALSE(r) << c.parameter;
    EXPECT_EQ(r.error().What(), c.message);
    EXPECT_EQ(lci.GetComponentSettings(), before_settings);
    EXPECT_EQ(Read(File()), before);
  }
  LocalConfigInfo lci = Load();
  auto r = lci.DeleteConfiguration("Colour");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(),
            "unknown parameter :'Colour' is not a parameter in local zevo config");
  // url is a known parameter for setting and deleting, yet this call handles storage alone and
  // answers with the same unknown-parameter error.
  r = lci.DeleteFromConfigurationList("url", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "unknown parameter :'url' is not a parameter in local zevo config");
  EXPECT_EQ(Read(File()), before);
}

TEST_F(LocalConfigTest, CpuAndMemoryAreSetOnlyWhenBothBoundsAgree) {
  LocalConfigInfo lci = Load();
  EXPECT_FALSE(lci.IsSet("cpu"));
  ASSERT_TRUE(lci.SetConfiguration("CPU", std::string("0.5")));
  EXPECT_TRUE(lci.IsSet("cpu"));
  EXPECT_TRUE(lci.IsSet("MinCPU"));
  // The bounds are now 0.2 and 0.5. Both are present but they differ, so CPU no longer counts as
  // set.
  ASSERT_TRUE(lci.SetConfiguration("MinCPU", std::string("0.2")));
  EXPECT_FALSE(lci.IsSet("CPU"));
  ASSERT_TRUE(lci.SetConfiguration("MaxMemory", std::string("1Gi")));
  // Only the upper bound exists at this point; one bound alone is not enough.
  EXPECT_FALSE(lci.IsSet("memory"));
  ASSERT_TRUE(lci.SetConfiguration("MinMemory", std::string("1Gi")));
  EXPECT_TRUE(lci.IsSet("Memory"));
  ASSERT_TRUE(lci.DeleteConfiguration("memory"));
  EXPECT_FALSE(lci.IsSet("MinMemory") || lci.IsSet("MaxMemory"));
  // An unknown name simply yields false here, whereas setting or deleting it is an error.
  EXPECT_FALSE(lci.IsSet("NoSuchField"));
}

TEST_F(LocalConfigTest, StorageAndUrlEntries) {
  LocalConfigInfo lci = Load();
  ASSERT_TRUE(lci.StorageCreate("a", "1Gi", "/a"));
  ASSERT_TRUE(lci.StorageCreate("b", "2Gi", "/b"));
  // StorageCreate accepts a name already in use. Callers that want unique names and mount paths
  // have to call ValidateStorage first.
  ASSERT_TRUE(lci.StorageCreate("a", "3Gi", "/a2"));
  EXPECT_TRUE(lci.StorageExists("a"));
  EXPECT_FALSE(lci.StorageExists("A"));
  // Two entries are named a, with paths /a and /a2; the later one wins.
  EXPECT_EQ(lci.GetMountPath("a"), "/a2");
  EXPECT_EQ(lci.GetMountPath("zzz"), "");
  auto clash = lci.ValidateStorage("b", "/new");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().What(), "there already is a storage with the name b");
  clash = lci.ValidateStorage("c", "/b");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().What(), "there already is a storage mounted at /b");
  EXPECT_TRUE(lci.ValidateStorage("c", "/c"));
  // One call removes both entries named a, leaving only b. That is why the same call fails when
  // repeated below.
  ASSERT_TRUE(lci.StorageDelete("a"));
  EXPECT_EQ(*lci.StorageList(), (std::vector<ComponentStorageSettings>{{"b", "2Gi", "/b"}}));
  auto missing = lci.StorageDelete("a");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().What(), "storage named a doesn't exists");
  // Checked on a newly loaded object, so it proves that the remaining entry reached the file.
  EXPECT_TRUE(Load().IsSet("storage"));
  ASSERT_TRUE(lci.DeleteConfiguration("Storage"));
  EXPECT_FALSE(lci.IsSet("storage"));

  ASSERT_TRUE(lci.SetConfiguration("url", ConfigURL{"x", 80, false}));
  ASSERT_TRUE(lci.SetConfiguration("url", ConfigURL{"y", 81, false}));
  ASSERT_TRUE(lci.SetConfiguration("url", ConfigURL{"x", 82, false}));
  // Both x entries, ports 80 and 82, go at once and y with port 81 remains.
  ASSERT_TRUE(lci.DeleteURL("x"));
  EXPECT_EQ(Load().GetURL(), (std::vector<ConfigURL>{{"y", 81, false}}));
}

TEST_F(LocalConfigTest, EnvironmentVariables) {
  // Splitting at the first "=" gives "  KEY " and " a=b "; trimming then leaves KEY and a=b, so
  // later equals signs belong to the value.
  auto e = NewEnvVarFromString("  KEY = a=b ");
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (EnvVar{"KEY", "a=b"}));
  EXPECT_EQ(*NewEnvVarFromString("K="), (EnvVar{"K", ""}));
  // An empty name is accepted; only a text without any "=" is refused.
  EXPECT_EQ(*NewEnvVarFromString("=v"), (EnvVar{"", "v"}));
  // One bad entry fails the whole list: B has no "=", so the valid A=1 is not returned either.
  auto bad = NewEnvVarListFromSlice({"A=1", "B", "C"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().What(), "invalid environment variable format");

  EnvVarList list{{"A", "1"}, {"B", "2"}};
  // B keeps its second place but takes the value 3 from the argument. C appears twice in the
  // argument and yields one entry with the last value, 5.
  EXPECT_EQ(list.Merge({{"B", "3"}, {"C", "4"}, {"C", "5"}}),
            (EnvVarList{{"A", "1"}, {"B", "3"}, {"C", "5"}}));
  EXPECT_EQ(*RemoveEnvVarsFromList(list, {"A"}), (EnvVarList{{"B", "2"}}));
  // B is present, so the search goes on to Z. The error names the first missing variable and does
  // not mention Y.
  auto missing = RemoveEnvVarsFromList(list, {"B", "Z", "Y"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().What(), "unable to find environment variable Z in the component");
}

TEST_F(LocalConfigTest, SourcePath) {
  LocalConfigInfo lci = Load();
  auto blank = lci.GetOSSourcePath();
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().What(), "Blank source location, does the .zevo directory exist?");

  ASSERT_TRUE(lci.SetConfiguration("SourceType", std::string("local")));
  ASSERT_TRUE(lci.SetConfiguration("SourceLocation", std::string("./")));
  EXPECT_EQ(lci.GetOSSourcePath(), dir_.string());
  // A leading slash does not make the location absolute: it is still joined below the component
  // directory.
  ASSERT_TRUE(lci.SetConfiguration("SourceLocation", std::string("/bin/app.jar")));
  EXPECT_EQ(lci.GetOSSourcePath(), (dir_ / "bin" / "app.jar").string());

  // With source type local a URL is rejected when the path is asked for, not when it is set. After
  // the switch to git the same text comes back unchanged.
  ASSERT_TRUE(lci.SetConfiguration("SourceLocation", std::string("https://example.test/r.git")));
  auto url = lci.GetOSSourcePath();
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().What(),
            "URL https://example.test/r.git passed even though source type is: local");
  ASSERT_TRUE(lci.SetConfiguration("SourceType", std::string("git")));
  EXPECT_EQ(lci.GetOSSourcePath(), "https://example.test/r.git");

  // Relative component directories resolve against the working directory.
  auto cwd = fs::current_path();
  // The object keeps a relative file name, so both the write and the source path depend on the
  // working directory at the time of the call. Each result is therefore taken before the old
  // directory is restored and compared afterwards.
  fs::current_path(dir_);
  auto rel = LocalConfigInfo::NewLocalConfigInfo("comp");
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->Filename(), "comp/.zevo/config.yaml");
  // No source type is set here, and the location is still resolved against the component
  // directory.
  ASSERT_TRUE(rel->SetConfiguration("SourceLocation", std::string("src")));
  auto abs = rel->GetOSSourcePath();
  fs::current_path(cwd);
  EXPECT_EQ(abs, (dir_ / "comp" / "src").string());
  // The working directory named as "." is the component directory, not the root.
  fs::current_path(dir_ / "comp");
  // Reads the file written through the relative name "comp" just above, which is where the
  // location src comes from.
  auto here = LocalConfigInfo::NewLocalConfigInfo(".");
  ASSERT_TRUE(here);
  EXPECT_EQ(here->Filename(), ".zevo/config.yaml");
  auto here_abs = here->GetOSSourcePath();
  fs::current_path(cwd);
  EXPECT_EQ(here_abs, (dir_ / "comp" / "src").string());
}

TEST_F(LocalConfigTest, EnvironmentVariableNamesTheFile) {
  fs::path other = dir_ / "elsewhere" / "my.yaml";
  // Takes precedence over the directory that Load passes in. The parent directory does not exist
  // yet, so the first setter has to create it.
  env_.Set("LOCALZEVOCONFIG", other);
  LocalConfigInfo lci = Load();
  EXPECT_EQ(lci.Filename(), other.string());
  ASSERT_TRUE(lci.SetConfiguration("SourceLocation", std::string("app")));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_FALSE(fs::exists(File()));
  // This file is not inside a .zevo directory, so the directory holding it serves as the base for
  // the source path.
  EXPECT_EQ(lci.GetOSSourcePath(), (dir_ / "elsewhere" / "app").string());
}

TEST_F(LocalConfigTest, ForeignContentIsKeptOrDroppedAsRead) {
  // On rewriting, the foreign kind is kept and the missing apiversion gets its default, while the
  // unknown keys future and Extra are dropped. Project lands ahead of Name because of the fixed
  // key order.
  Put("kind: SomethingElse\nfuture: [1, 2]\nComponentSettings:\n  Name: x\n  Extra: 3\n");
  LocalConfigInfo lci = Load();
  EXPECT_EQ(lci.GetName(), "x");
  ASSERT_TRUE(lci.SetConfiguration("Project", std::string("p")));
  EXPECT_EQ(Read(File()),
            "kind: SomethingElse\napiversion: zevo.halvoreen.io/v1alpha1\n"
            "ComponentSettings:\n  Project: p\n  Name: x\n");
}

TEST_F(LocalConfigTest, UnreadableFileFailsAndIsLeftAlone) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string(kHead) + "ComponentSettings:\n  DebugPort: abc\n",
       "line 4: cannot unmarshal !!str `abc` into int"},
      {std::string(kHead) + "ComponentSettings:\n  Ports: 8080\n",
       "line 4: cannot unmarshal !!int `8080` into []string"},
      {"kind: [unclosed\n", "line 2: "},
  };
  for (const auto& [text, message] : cases) {
    Put(text);
    auto lci = LocalConfigInfo::NewLocalConfigInfo(dir_.string());
    ASSERT_FALSE(lci) << text;
    const std::string what = lci.error().What();
    EXPECT_TRUE(what.starts_with("unable to unmarshal zevo config file: " + File().string() + ": " +
                                 message))
        << what;
    // A failed load must not rewrite the file, so the user's text is still there to be corrected.
    EXPECT_EQ(Read(File()), text);
  }
}

// The child process may write only a few bytes per file, so the new text
// cannot be written out; the error comes back through a pipe.
TEST_F(LocalConfigTest, FailedWriteKeepsTheOldFile) {
  const std::string old_text = std::string(kHead) + "ComponentSettings:\n  Name: old\n";
  Put(old_text);
  // The first header line alone is 18 bytes, so a limit of 16 is sure to stop the write. The
  // outcome is returned as text because a test failure recorded in the child would not reach this
  // process.
  const std::string report = config::test_support::ReportFromSizeLimitedChild(16, [&] {
    auto lci = LocalConfigInfo::NewLocalConfigInfo(dir_.string());
    std::string report = "no object";
    if (lci) {
      auto r = lci->SetConfiguration("Name", std::string("new"));
      report = r ? "written" : r.error().What();
      // The setter changes the object before it writes, so the new name stays in memory although
      // the write failed. This check overrides the report, so an unchanged object cannot pass
      // unnoticed.
      if (lci->GetName() != "new") report = "object not changed";
    }
    return report;
  });
  // The path appears twice, once from the outer message and once from the write error, and both
  // times it is the configuration file's own name.
  EXPECT_EQ(report, "unable to write config to file " + File().string() + ": write " +
                        File().string() + ": file too large");
  EXPECT_EQ(Read(File()), old_text);
  EXPECT_EQ(std::distance(fs::directory_iterator(File().parent_path()), fs::directory_iterator()),
            1);  // no temporary file left behind
}

TEST_F(LocalConfigTest, ConfigDirectoryCleanup) {
  auto fake = std::make_shared<testingutil::filesystem::FakeFs>();
  ASSERT_TRUE(fake->MkdirAll("/comp/.zevo", 0750));
  // Any file other than the configuration is enough to keep the directory from counting as empty.
  ASSERT_TRUE(fake->WriteFile("/comp/.zevo/other", "x", 0644));
  auto lci = LocalConfigInfo::newLocalConfigInfo("/comp", fake);
  ASSERT_TRUE(lci);
  EXPECT_FALSE(lci->ConfigFileExists());
  EXPECT_TRUE(lci->DeleteConfigFile());  // missing: no error
  // Success does not mean that the directory is gone: a non-empty one is left in place without an
  // error, as the Stat below confirms.
  EXPECT_TRUE(lci->DeleteConfigDirIfEmpty());
  EXPECT_TRUE(fake->Stat("/comp/.zevo"));
  ASSERT_TRUE(fake->Remove("/comp/.zevo/other"));
  EXPECT_TRUE(lci->DeleteConfigDirIfEmpty());
  EXPECT_FALSE(fake->Stat("/comp/.zevo"));
  EXPECT_TRUE(lci->DeleteConfigDirIfEmpty());  // gone: nothing to do
}

TEST(LocalParametersTest, ListAndHelpText) {
  auto names = GetLocallySupportedParameters();
  // Sixteen parameters take text, CPU and Memory among them as shorthands for a pair of bounds;
  // Storage and URL make eighteen. Environment variables are not in the list, as they have their
  // own setter. A new parameter changes this count.
  EXPECT_EQ(names.size(), 18u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.front(), "Application");
  EXPECT_EQ(names[1], "CPU");
  const std::string help = FormatLocallySupportedParameters();
  EXPECT_TRUE(
      help.starts_with("\nAvailable Local Parameters:\nApplication - Application is the "
                       "name of application the component needs to be part of\nCPU - "))
      << help;
  // The text opens with a newline, gives one "name - description" line per parameter and ends with
  // a newline.
  EXPECT_TRUE(help.ends_with("Type - The type of component\nURL - URL to access the component\n"));
  EXPECT_EQ(*GetSrcType("BINARY"), "binary");
  EXPECT_EQ(GetSrcType("svn").error().What(), "Unsupported component source type: svn");
}

}  // namespace
}  // namespace zevo::config

namespace zevo::config {
namespace {

// Texts made of the characters that YAML treats specially, so that every
// quoting decision of the writer is met; each written file must read back to
// the same settings.
TEST(LocalConfigRoundTripTest, RandomSettingsReadBackUnchanged) {
  // A fixed seed makes a failure repeatable with the same standard library. The distributions may
  // draw differently in another one, so the texts are not the same everywhere.
  std::mt19937 gen(20261229);
  // Whole characters: YAML holds Unicode text, so a broken UTF-8 sequence
  // cannot read back as itself (it is written as U+FFFD).
  std::vector<std::string> alphabet;
  for (char c : std::string("aZ09 -:#,[]{}&*!|>'\"%@`?~.\\/\t\n=_+\x7f\x01")) {
    alphabet.emplace_back(1, c);
  }
  // The last two are U+0085 and U+2028, which YAML 1.1 counts as line breaks, so written plainly
  // they could split or alter a text. Holding characters as strings lets a draw pick a multi-byte
  // one whole.
  alphabet.insert(alphabet.end(), {"é", "本", "\xc2\x85", "\xe2\x80\xa8"});
  auto text = [&] {
    std::string s;
    int n = std::uniform_int_distribution<int>(0, 8)(gen);
    for (int i = 0; i < n; ++i) {
      s += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(gen)];
    }
    return s;
  };
  // Words that unquoted could read back as a boolean, null or number; 1:30 is a base-60 integer in
  // YAML 1.1. The index bound of 14 in the lambda below has to follow this list of fifteen.
  static const char* kWords[] = {"true", "no", "~",   "null", "0.5", "1e3",  "0x1F",    "1:30",
                                 "-1",   "",   "yes", "Off",  "+7",  ".inf", "8080/TCP"};
  auto value = [&] {
    return std::uniform_int_distribution<int>(0, 2)(gen) == 0
               ? std::string(kWords[std::uniform_int_distribution<int>(0, 14)(gen)])
               : text();
  };
  // True three times out of four, so most fields are present while absent ones still occur
  // regularly.
  auto maybe = [&] { return std::uniform_int_distribution<int>(0, 3)(gen) != 0; };
  for (int round = 0; round < 300; ++round) {
    LocalConfig doc;
    doc.typeMeta.Kind = value();
    auto& cs = doc.componentSettings;
    if (maybe()) cs.Type = value();
    if (maybe()) cs.SourceLocation = value();
    if (maybe()) cs.Name = value();
    if (maybe()) cs.MinCPU = value();
    if (maybe()) cs.Ports = std::vector<std::string>{value(), value()};
    if (maybe()) cs.DebugPort = std::uniform_int_distribution<int64_t>(INT64_MIN, INT64_MAX)(gen);
    // The outer draw decides whether the field exists and the inner one its value, so an explicit
    // false is tested apart from an absent field.
    if (maybe()) cs.Ignore = maybe();
    if (maybe()) cs.Storage = std::vector<ComponentStorageSettings>{{value(), value(), value()}};
    // Never an empty list: that is not written and would read back as absent, so the comparison
    // would fail without any quoting mistake.
    if (maybe()) cs.Envs = EnvVarList{{value(), value()}};
    if (maybe()) cs.URL = std::vector<ConfigURL>{{value(), 8080, maybe()}};
    // The YAML text stays in memory and is added to the failure messages, which shows the exact
    // quoting that went wrong.
    const std::string written = doc.Encode().Emit();
    auto node = ParseYaml(written, "round.yaml");
    ASSERT_TRUE(node) << node.error().What() << "\n" << written;
    LocalConfig back;
    YamlDecoder decoder("round.yaml");
    auto s = back.Decode(*node, decoder);
    ASSERT_TRUE(s) << s.error().What() << "\n" << written;
    EXPECT_EQ(back.typeMeta.Kind, doc.typeMeta.Kind) << written;
    EXPECT_EQ(back.componentSettings, doc.componentSettings) << written;
  }
}

}  // namespace
}  // namespace zevo::config
