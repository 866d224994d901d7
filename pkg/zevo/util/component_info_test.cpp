/*
 * Calls PrintComponentInfo inside the test process and compares the text it logs. The printer
 * draws on three places: the Component passed in, the local configuration under the working
 * directory, and the cluster. The fixture therefore starts a fake cluster, makes a client for it
 * and moves into a scratch component directory. A component in state "Not Pushed" is described
 * from the first two, while one in state "Pushed" has its URLs and linked secrets looked up in the
 * cluster.
 */
#include "pkg/zevo/util/component_info.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/scratch/scoped_env.h"
#include "lib/scratch/scratch_dir.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/labels/url.h"
#include "pkg/log/capture_test.h"
#include "pkg/log/log.h"
#include "pkg/testingutil/fakecluster/fake_cluster.h"

namespace zevo::cmdutil {
namespace {

namespace fc = zevo::testingutil::fakecluster;

class ComponentInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testingutil::FreshTestDir("component-info-test");
    env_.Set("GLOBALZEVOCONFIG", dir_ / "preference.yaml");
    env_.Unset("ZEVO_EXPERIMENTAL");
    fc::Options options;
    options.work_dir = dir_ / "cluster";
    cluster_ = std::make_unique<fc::FakeCluster>(options);
    ASSERT_TRUE(cluster_->Start());
    // Client::New takes no arguments, so the environment has to name the cluster before the call.
    env_.Set("KUBECONFIG", cluster_->KubeconfigPath());
    auto client = hvclient::Client::New();
    ASSERT_TRUE(client) << client.error().What();
    client_.emplace(std::move(*client));
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::create_directories(dir_ / "comp" / ".zevo");
    std::filesystem::current_path(dir_ / "comp");
    // Capture starts last, so output from the setup stays out of the text that the tests compare
    // exactly.
    output_.emplace();
  }
  // The process leaves the scratch directory before remove_all deletes it, and the client is gone
  // before its cluster stops.
  void TearDown() override {
    output_.reset();
    std::filesystem::current_path(old_cwd_);
    client_.reset();
    cluster_->Stop();
    std::filesystem::remove_all(dir_);
  }
  // The application and project are fixed here, so objects a test puts in the cluster have to
  // agree with "shop" and "myproject".
  std::string Print(const component::Component& c) {
    PrintComponentInfo(*client_, "web", c, "shop", "myproject");
    return output_->Text();
  }
  static component::Component Base(const std::string& state) {
    component::Component c;
    c.ObjectMeta.Name = "web";
    c.Spec.Type = "nodejs";
    c.Status.State = state;
    return c;
  }

  std::filesystem::path dir_, old_cwd_;
  std::unique_ptr<fc::FakeCluster> cluster_;
  std::optional<hvclient::Client> client_;
  std::optional<log::capture::Output> output_;
  testingutil::ScopedEnv env_;
};

TEST_F(ComponentInfoTest, EmptySectionsAreLeftOut) {
  EXPECT_EQ(Print(Base("Not Pushed")), "Component Name: web\nType: nodejs\n");
}

TEST_F(ComponentInfoTest, NotPushedTakesStorageFromTheLocalConfiguration) {
  // Size and mount path stand only in this file. Spec.Storage below gives just the name, so "1Gi
  // mounted to /data" proves the file was read.
  std::ofstream(dir_ / "comp" / ".zevo" / "config.yaml")
      << "kind: LocalConfig\napiversion: zevo.halvoreen.io/v1alpha1\nComponentSettings:\n"
         "  Name: web\n  Storage:\n  - Name: data\n    Size: 1Gi\n    Path: /data\n";
  component::Component c = Base("Not Pushed");
  c.Spec.Source = "file://./";
  // The value holds a printf conversion and must come out unchanged, which would fail if it were
  // ever used as a format.
  c.Spec.Env = {{"A", "1%d", nullptr}, {"B", "x", nullptr}};
  c.Spec.Storage = {"data"};
  // Two URLs share one port: the first is paired with 8080/TCP, the second finds none and its line
  // ends after "via ".
  c.Spec.URL = {"site", "admin"};
  c.Spec.Ports = {"8080/TCP"};
  c.Status.LinkedComponents = {{"db", {}}, {"api", {"8080", "8443"}}};
  EXPECT_EQ(Print(c),
            "Component Name: web\nType: nodejs\nSource: file://./\n"
            "Environment Variables:\n · A=1%d\n · B=x\n"
            "Storage:\n · data of size 1Gi mounted to /data\n"
            "URLs:\n · URL named site will be exposed via 8080/TCP\n"
            " · URL named admin will be exposed via \n"
            "Linked Components:\n · api - Port(s): 8080,8443\n · db\n");
}

TEST_F(ComponentInfoTest, PushedReadsURLsAndLinkedSecretsFromTheCluster) {
  nlohmann::json labels = nlohmann::json::object();
  for (const auto& [k, v] : url::labels::GetLabels("site", "web", "shop", true)) labels[k] = v;
  ASSERT_TRUE(cluster_->Put(
      {{"apiVersion", "route.halvoreen.io/v1"},
       {"kind", "Route"},
       {"metadata", {{"name", "site-shop"}, {"namespace", "myproject"}, {"labels", labels}}},
       {"spec",
        {{"to", {{"kind", "Service"}, {"name", "web-shop"}}}, {"port", {{"targetPort", 8080}}}}}}));
  // Secret data is base64, but only the keys uri and user are expected in the output, never the
  // values.
  ASSERT_TRUE(cluster_->Put({{"apiVersion", "v1"},
                             {"kind", "Secret"},
                             {"metadata", {{"name", "mysql"}, {"namespace", "myproject"}}},
                             {"data", {{"uri", "bXlzcWw="}, {"user", "dQ=="}}}}));
  // Without data the secret gets its name line and no "Environment Variables:" heading.
  ASSERT_TRUE(cluster_->Put({{"apiVersion", "v1"},
                             {"kind", "Secret"},
                             {"metadata", {{"name", "empty"}, {"namespace", "myproject"}}}}));
  component::Component c = Base("Pushed");
  c.Spec.URL = {"site"};
  c.Status.LinkedServices = {"mysql", "empty"};
  std::string text = Print(c);
  EXPECT_THAT(text,
              ::testing::HasSubstr(
                  "URLs:\n · http://site-shop-myproject.apps.halvoreen.test exposed via 8080\n"));
  EXPECT_THAT(text, ::testing::EndsWith("Linked Services:\n · mysql\n   Environment Variables:\n"
                                        "    · uri\n    · user\n · empty\n"));
}

TEST_F(ComponentInfoTest, NoURLSectionInExperimentalMode) {
  // The component still names a URL, yet the exact match below leaves room for neither the section
  // nor its heading.
  env_.Set("ZEVO_EXPERIMENTAL", "true");
  component::Component c = Base("Pushed");
  c.Spec.URL = {"site"};
  EXPECT_EQ(Print(c), "Component Name: web\nType: nodejs\n");
  env_.Unset("ZEVO_EXPERIMENTAL");
}

}  // namespace
}  // namespace zevo::cmdutil
