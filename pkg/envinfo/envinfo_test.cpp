#include "pkg/envinfo/envinfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "lib/scratch/scoped_env.h"
#include "lib/scratch/scratch_dir.h"

namespace zevo::envinfo {
namespace {

namespace fs = std::filesystem;

class EnvInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testingutil::FreshTestDir("envinfo-test");
    env_.Unset("ENVINFO");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path File() const { return dir_ / ".zevo" / "env" / "env.yaml"; }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  EnvSpecificInfo Load() {
    auto esi = EnvSpecificInfo::NewEnvSpecificInfo(dir_.string());
    EXPECT_TRUE(esi) << esi.error().What();
    return std::move(*esi);
  }
  fs::path dir_;
  testingutil::ScopedEnv env_;
};

TEST_F(EnvInfoTest, CreateThenUrlsThenRemoval) {
  EnvSpecificInfo esi = Load();
  EXPECT_FALSE(esi.EnvInfoFileExists());
  EXPECT_EQ(esi.GetName(), "");
  EXPECT_TRUE(esi.GetURL().empty());
  EXPECT_FALSE(esi.IsSet("url"));
  EXPECT_TRUE(esi.IsSet("name"));
  EXPECT_TRUE(esi.IsSet("NAMESPACE"));
  EXPECT_FALSE(esi.IsSet("create"));

  ASSERT_TRUE(esi.SetConfiguration("create", ComponentSettings{"nodejs", "myproject", {}}));
  EXPECT_EQ(Read(File()), "ComponentSettings:\n  Name: nodejs\n  Namespace: myproject\n");

  ASSERT_TRUE(esi.SetConfiguration("URL", EnvInfoURL{"web", 8080, true, "example.test", "tls", 0}));
  ASSERT_TRUE(esi.SetConfiguration("url", EnvInfoURL{"dock", 3000, false, "", "", 40001}));
  // "create" again replaces name and namespace but keeps the URLs.
  ASSERT_TRUE(esi.SetConfiguration("Create", ComponentSettings{"node2", "proj2", {}}));
  const std::string full =
      "ComponentSettings:\n"
      "  Name: node2\n"
      "  Namespace: proj2\n"
      "  Url:\n"
      "  - Name: web\n"
      "    Port: 8080\n"
      "    Secure: true\n"
      "    host: example.test\n"
      "    TLSSecret: tls\n"
      "  - Name: dock\n"
      "    Port: 3000\n"
      "    ExposedPort: 40001\n";
  EXPECT_EQ(Read(File()), full);

  EnvSpecificInfo back = Load();
  EXPECT_TRUE(back.EnvInfoFileExists());
  EXPECT_EQ(back.GetComponentSettings(), esi.GetComponentSettings());
  EXPECT_TRUE(back.IsSet("Url"));

  ASSERT_TRUE(back.DeleteURL("dock"));
  ASSERT_TRUE(back.DeleteURL("web"));
  EXPECT_EQ(Read(File()), "ComponentSettings:\n  Name: node2\n  Namespace: proj2\n  Url: []\n");
  EXPECT_TRUE(Load().IsSet("url"));
  ASSERT_TRUE(back.DeleteConfiguration("URL"));
  EXPECT_EQ(Read(File()), "ComponentSettings:\n  Name: node2\n  Namespace: proj2\n");
  ASSERT_TRUE(back.SetComponentSettings({}));
  EXPECT_EQ(Read(File()), "{}\n");
}

TEST_F(EnvInfoTest, UnknownParametersAreRefused) {
  EnvSpecificInfo esi = Load();
  auto r = esi.SetConfiguration("Name", ComponentSettings{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "unknown parameter :'Name' is not a parameter in envinfo");
  r = esi.DeleteConfiguration("Namespace");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "unknown parameter :'Namespace' is not a parameter in envinfo");
  r = esi.DeleteConfiguration("CREATE");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "unknown parameter :'create' is not a parameter in zevo config");
  EXPECT_FALSE(fs::exists(File()));
  EXPECT_EQ(GetLocallySupportedParameters(), (std::vector<std::string>{"CREATE", "URL"}));
}

TEST_F(EnvInfoTest, ReadingIgnoresKindAndRejectsWrongKinds) {
  fs::create_directories(File().parent_path());
  std::ofstream(File()) << "kind: EnvInfo\nComponentSettings:\n  Name: a\n  Url:\n  - Port: x\n";
  auto bad = EnvSpecificInfo::NewEnvSpecificInfo(dir_.string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().What(), "unable to unmarshal zevo config file: " + File().string() +
                                    ": line 5: cannot unmarshal !!str `x` into int");
  std::ofstream(File()) << "kind: EnvInfo\nComponentSettings:\n  Name: a\n";
  EnvSpecificInfo esi = Load();
  EXPECT_EQ(esi.GetName(), "a");
  ASSERT_TRUE(esi.DeleteURL("none"));
  EXPECT_EQ(Read(File()), "ComponentSettings:\n  Name: a\n");
}

TEST_F(EnvInfoTest, EnvironmentVariableNamesTheFile) {
  fs::path other = dir_ / "other.yaml";
  env_.Set("ENVINFO", other);
  EnvSpecificInfo esi = Load();
  EXPECT_EQ(esi.Filename(), other.string());
  ASSERT_TRUE(esi.SetConfiguration("create", ComponentSettings{"node", "", {}}));
  EXPECT_EQ(Read(other), "ComponentSettings:\n  Name: node\n");
}

TEST_F(EnvInfoTest, RemovingTheFileAndItsDirectory) {
  EnvSpecificInfo esi = Load();
  EXPECT_TRUE(esi.DeleteEnvInfoFile());  // missing: no error
  ASSERT_TRUE(esi.SetConfiguration("create", ComponentSettings{"n", "ns", {}}));
  std::ofstream(dir_ / ".zevo" / "config.yaml") << "kind: LocalConfig\n";
  ASSERT_TRUE(esi.DeleteEnvInfoFile());
  EXPECT_FALSE(fs::exists(File()));
  ASSERT_TRUE(esi.DeleteEnvDirIfEmpty());
  EXPECT_FALSE(fs::exists(dir_ / ".zevo" / "env"));
  EXPECT_TRUE(fs::exists(dir_ / ".zevo" / "config.yaml"));
  EXPECT_TRUE(esi.DeleteEnvDirIfEmpty());
}

}  // namespace
}  // namespace zevo::envinfo
