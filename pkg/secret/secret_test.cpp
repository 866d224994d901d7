/*
 * Runs DetermineSecretName against a fake cluster and compares either the chosen secret's name or
 * the complete error text. The secrets are put in place once, and a table of cases then queries
 * them together, so the selector has to keep the components apart.
 */
#include "pkg/secret/secret.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/hvclient/fixture_test.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/testingutil/fakecluster/fake_cluster.h"

namespace zevo::secret {
namespace {

namespace fc = zevo::testingutil::fakecluster;

class DetermineSecretNameTest : public hvclient::testing::ClusterTest {
 protected:
  // The labels have to agree with the selector that DetermineSecretName builds, and the
  // application is fixed to "shop", which the loop below passes too.
  void AddSecret(const std::string& component, const std::string& name, const std::string& port) {
    nlohmann::json secret = {
        {"apiVersion", "v1"},
        {"kind", "Secret"},
        {"metadata",
         {{"name", name},
          {"namespace", "myproject"},
          {"labels",
           {{"app.kubernetes.io/part-of", "shop"}, {"app.kubernetes.io/instance", component}}}}}};
    // An empty port leaves the annotation out altogether, which is how "bare-shop" comes to be
    // listed as ''.
    if (!port.empty()) secret["metadata"]["annotations"] = {{"component-port", port}};
    ASSERT_TRUE(cluster_->Put(secret));
  }
};

TEST_F(DetermineSecretNameTest, ChoosesByPort) {
  AddSecret("one", "one-shop-8080", "8080");
  AddSecret("two", "two-shop-8080", "8080");
  AddSecret("two", "two-shop-8443", "8443");
  AddSecret("bare", "bare-shop", "");
  // An empty `error` marks a case that must succeed; otherwise `secret` is not looked at.
  struct Case {
    std::string component, port, secret, error;
  } cases[] = {
      {"one", "", "one-shop-8080", ""},
      {"one", "9090", "",
       "Unable to properly link to component one using port 9090. Please select one of the "
       "following ports: '8080' by supplying the --port option and rerun the command"},
      {"two", "8443", "two-shop-8443", ""},
      {"two", "", "",
       "Unable to properly link to component two. Please select one of the following ports: "
       "'8080,8443' by supplying the --port option and rerun the command"},
      {"bare", "1", "",
       "Unable to properly link to component bare using port 1. Please select one of the "
       "following ports: '' by supplying the --port option and rerun the command"},
      {"none", "", "",
       "A secret should have been created for component none. \nPlease delete the component and "
       "recreate it using 'zevo create'"},
      {"a,app.kubernetes.io/instance!=x", "", "",
       "invalid name \"a,app.kubernetes.io/instance!=x\""},
  };
  for (const Case& c : cases) {
    auto name = DetermineSecretName(*client_, c.component, "shop", c.port);
    if (c.error.empty()) {
      // ASSERT rather than EXPECT, because the next line dereferences the result.
      ASSERT_TRUE(name) << c.component << ": " << name.error().What();
      EXPECT_EQ(*name, c.secret);
    } else {
      ASSERT_FALSE(name) << c.component;
      EXPECT_EQ(name.error().What(), c.error);
    }
  }
}

}  // namespace
}  // namespace zevo::secret
