/*
 * Checks the parts of service creation that need no prompt: the equivalent command line, the guess
 * whether a name is secret, and the lookups in operator documents. Options and JSON are filled in
 * by hand, and a document of the wrong shape has to come back as an error result.
 */
#include "pkg/zevo/cli/service/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zevo::cli::service {
namespace {

using nlohmann::json;

TEST(ServiceCreateTest, EquivalentCommandQuotesWordsAndHidesSecrets) {
  ServiceCreateOptions o;
  o.CmdFullName = "zevo service create";
  o.Context = std::make_unique<genericclioptions::Context>();
  o.Context->Application = "my app";
  o.Context->Project = "shop";
  o.ServiceType = "mysql-persistent";
  o.ServiceName = "db";
  o.Plan = "default";
  // The map iterates in byte order, so DB_PASSWORD comes out first and api_token last, after the
  // uppercase names, whatever the order here.
  o.ParametersMap = {{"USER", "it's me"}, {"DB_PASSWORD", "hunter2"},
                     {"api_token", "t"},  {"PLAIN", "a;rm -rf /"},
                     {"HIDDEN", "h"},     {"EMPTY", ""}};
  o.secretParameters = {"HIDDEN"};
  // outputCLI is still false, so the same filled options give no text.
  EXPECT_EQ(o.outputNonInteractiveEquivalent(), "");
  o.outputCLI = true;
  // A single quote can't stand inside single quotes, so the word closes them, adds \' and reopens
  // them. The masked words are quoted too, since * is a shell pattern.
  EXPECT_EQ(o.outputNonInteractiveEquivalent(),
            "zevo service create mysql-persistent db --app 'my app' --project shop --plan default "
            "-p 'DB_PASSWORD=***' -p EMPTY= -p 'HIDDEN=***' -p 'PLAIN=a;rm -rf /' "
            "-p 'USER=it'\\''s me' -p 'api_token=***'");
}

TEST(ServiceCreateTest, SecretLookingNames) {
  for (const char* name : {"password", "MYSQL_PASSWORD", "clientSecret", "TOKEN", "ssh_key"}) {
    EXPECT_TRUE(LooksSecret(name)) << name;
  }
  for (const char* name : {"user", "MYSQL_DATABASE", "size"})
    EXPECT_FALSE(LooksSecret(name)) << name;
}

TEST(ServiceCreateTest, OperatorDocumentHelpers) {
  json csv = json::parse(R"({"metadata":{"name":"op.v1"},"spec":{"customresourcedefinitions":{
      "owned":[{"name":"etcdclusters.etcd.io","kind":"EtcdCluster"},{"name":"b.x","kind":"B"}]}}})");
  // This operator owns no definitions and comes first in the search, which has to pass over it.
  json other = json::parse(R"({"metadata":{"name":"other"},"spec":{}})");
  auto found = doesCRExist("EtcdCluster", {other, csv});
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["metadata"]["name"], "op.v1");
  // The kind is matched with its case.
  EXPECT_FALSE(doesCRExist("etcdcluster", {csv}));
  EXPECT_EQ(resourceFromCSV(csv, "EtcdCluster"), "etcdclusters");
  EXPECT_EQ(resourceFromCSV(csv, "Nope"), "");

  // Only the first slash splits: the rest, "v1beta2/x", stays whole as the version.
  auto gv = groupVersionALMExample(json{{"apiVersion", "etcd.io/v1beta2/x"}});
  ASSERT_TRUE(gv);
  EXPECT_EQ(gv->first, "etcd.io");
  EXPECT_EQ(gv->second, "v1beta2/x");
  EXPECT_FALSE(groupVersionALMExample(json{{"apiVersion", "v1"}}));

  EXPECT_EQ(*serviceNameFromCRD(json{{"metadata", {{"name", "n"}}}}, "ignored"), "n");
  EXPECT_THAT(serviceNameFromCRD(json{{"metadata", "x"}}, "").error().What(),
              ::testing::HasSubstr("Couldn't find \"metadata\""));
  EXPECT_THAT(serviceNameFromCRD(json{{"metadata", {{"name", 3}}}}, "").error().What(),
              ::testing::HasSubstr("Couldn't find metadata.name"));

  json examples = json::array({{{"kind", "A"}, {"n", 1}}, {{"kind", "A"}, {"n", 2}}});
  // Of two examples of the same kind, the first wins.
  EXPECT_EQ((*getAlmExample(examples, "A", "op"))["n"], 1);
  EXPECT_FALSE(getAlmExample(examples, "B", "op"));
  EXPECT_FALSE(getAlmExample(json::array({{{"kind", 1}}}), "A", "op"));
}

}  // namespace
}  // namespace zevo::cli::service
