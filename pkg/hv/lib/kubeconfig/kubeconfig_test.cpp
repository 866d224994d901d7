/*
 * Checks the three steps that produce a login's kubeconfig: creating entries, merging them and
 * making their paths relative. Creation runs against a fake cluster, because the names depend on
 * who the cluster says the user is. Merging works on small documents from Entries, shaped like
 * those CreateConfig returns, and the path test needs only the working directory.
 */
#include "pkg/hv/lib/kubeconfig/kubeconfig.h"

#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/testingutil/fakecluster/fake_cluster.h"

namespace zevo::hv::lib::kubeconfig {
namespace {

namespace fc = zevo::testingutil::fakecluster;
using ::testing::HasSubstr;
using ::testing::Not;

// Trust comes from the authority's file, so the created cluster entry names a file and holds no
// data. An empty token gives settings without any identity.
kube::RestConfig SettingsFor(const fc::FakeCluster& cluster, std::string token) {
  kube::RestConfig rc;
  rc.host = cluster.BaseUrl();
  rc.bearer_token = std::move(token);
  rc.tls.ca_file = cluster.CaPath().string();
  return rc;
}

TEST(CreateConfigTest, EntriesNamedByClusterUserAndProject) {
  fc::FakeCluster cluster;
  ASSERT_TRUE(cluster.Start());
  auto config = CreateConfig("shop", SettingsFor(cluster, cluster.Token()));
  ASSERT_TRUE(config) << config.error().What();
  // The same nickname serves as the cluster's key and as a part of the other two names, in
  // different places: developer/NICK for the user, shop/NICK/developer for the context.
  const std::string nick = "127-0-0-1:" + std::to_string(cluster.Port());
  ASSERT_EQ(config->clusters.count(nick), 1u);
  EXPECT_EQ(config->clusters.at(nick).server, cluster.BaseUrl());
  EXPECT_EQ(config->clusters.at(nick).certificate_authority, cluster.CaPath().string());
  ASSERT_EQ(config->auth_infos.count("developer/" + nick), 1u);
  EXPECT_EQ(config->auth_infos.at("developer/" + nick).token, cluster.Token());
  EXPECT_EQ(config->current_context, "shop/" + nick + "/developer");
  const kube::Context& context = config->contexts.at(config->current_context);
  EXPECT_EQ(context.cluster, nick);
  EXPECT_EQ(context.user, "developer/" + nick);
  EXPECT_EQ(context.namespace_, "shop");
  // The empty project still names a context.
  auto empty = CreateConfig("", SettingsFor(cluster, cluster.Token()));
  EXPECT_EQ(empty->current_context, "/" + nick + "/developer");
}

// When the cluster gives no usable name, the token has to stand in for one. The resulting name
// must be stable, so that a repeated login finds its entries, and must not reveal the token.
TEST(CreateConfigTest, AnUnnamedTokenIdentityNeverCarriesTheToken) {
  fc::Options options;
  options.unauthenticated = true;  // unknown tokens pass as an anonymous user
  fc::FakeCluster cluster(options);
  ASSERT_TRUE(cluster.Start());
  const std::string token = "sha256~secret-token-value-1234567890";
  auto config = CreateConfig("p", SettingsFor(cluster, token));
  ASSERT_TRUE(config) << config.error().What();
  for (const auto& [name, entry] : config->auth_infos) {
    // Looks for one piece near the start of the token and one near its end, so a shortened token
    // in the name would fail too. The entry itself still holds the full token, as the credential.
    EXPECT_THAT(name, Not(HasSubstr("secret"))) << name;
    EXPECT_THAT(name, Not(HasSubstr("1234"))) << name;
    EXPECT_EQ(entry.token, token);
  }
  EXPECT_THAT(config->current_context, Not(HasSubstr("secret")));
  // The same name every time.
  EXPECT_EQ(CreateConfig("p", SettingsFor(cluster, token))->current_context,
            config->current_context);
  // Without a token nor a user name the user part is empty.
  auto anonymous = CreateConfig("p", SettingsFor(cluster, ""));
  ASSERT_TRUE(anonymous) << anonymous.error().What();
  // The user is the last part of a context name, so an empty one leaves the slash at the end, as
  // in p/127-0-0-1:8443/.
  EXPECT_TRUE(anonymous->current_context.ends_with("/"));
}

// A refused connection is neither NotFound nor Forbidden, so it must come back as an error and not
// as an empty user part.
TEST(CreateConfigTest, AnUnreachableServerFails) {
  kube::RestConfig rc;
  rc.host = "https://127.0.0.1:1";
  EXPECT_FALSE(CreateConfig("p", rc));
}

// Entries("p", "h:1", "old") gives the cluster h:1, the user u/h:1 with token "old", and the
// context p/h:1/u, which is current.
kube::Config Entries(const std::string& ns, const std::string& server_nick,
                     const std::string& token) {
  kube::Config c;
  c.clusters[server_nick].server = "https://" + server_nick;
  c.auth_infos["u/" + server_nick].token = token;
  std::string context = ns + "/" + server_nick + "/u";
  c.contexts[context] = {.cluster = server_nick, .user = "u/" + server_nick, .namespace_ = ns};
  c.current_context = context;
  return c;
}

TEST(MergeConfigTest, EqualContextsAreReusedOthersAdded) {
  kube::Config start = Entries("p", "h:1", "old");
  start.contexts["mine"] = {.cluster = "h:1", .user = "u/h:1", .namespace_ = "q"};
  // Only this context has an origin file, so its reuse below shows that the origin is ignored when
  // contexts are compared.
  start.contexts["mine"].location_of_origin = "/some/file";
  // Matches no context in the document, which makes it plain whether a merge kept the current
  // context or replaced it.
  start.current_context = "elsewhere";

  // The same cluster, user and project: no second context, the token replaced.
  kube::Config again = MergeConfig(start, Entries("p", "h:1", "new"));
  EXPECT_EQ(again.contexts.size(), 2u);
  EXPECT_EQ(again.current_context, "p/h:1/u");
  EXPECT_EQ(again.auth_infos.at("u/h:1").token, "new");

  // Another project whose context exists under another name: that name.
  kube::Config other = MergeConfig(start, Entries("q", "h:1", "new"));
  EXPECT_EQ(other.contexts.size(), 2u);
  EXPECT_EQ(other.current_context, "mine");

  // A new project: a new context, made current.
  kube::Config fresh = MergeConfig(start, Entries("r", "h:1", "new"));
  EXPECT_EQ(fresh.contexts.size(), 3u);
  EXPECT_EQ(fresh.current_context, "r/h:1/u");

  // No current context in the addition keeps the starting one.
  kube::Config no_current = Entries("s", "h:1", "x");
  no_current.current_context.clear();
  EXPECT_EQ(MergeConfig(start, no_current).current_context, "elsewhere");
}

// Covers a relative path, an absolute one, an entry with inline data and an empty path; the last
// two must stay without a file.
TEST(RelativizeTest, FilesBecomeRelativeToTheBase) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  kube::Config c;
  c.clusters["a"].certificate_authority = "certs/ca.crt";
  c.clusters["b"].certificate_authority_data = "PEM";
  c.auth_infos["u"].client_certificate = "/etc/client.crt";
  c.auth_infos["u"].client_key = "";
  ASSERT_TRUE(RelativizeClientConfigPaths(c, cwd));
  EXPECT_EQ(c.clusters["a"].certificate_authority, "certs/ca.crt");
  EXPECT_EQ(c.clusters["b"].certificate_authority, "");
  EXPECT_EQ(c.auth_infos["u"].client_key, "");
  // Climbs from the working directory to the root, one "../" for each directory: from /work/src,
  // /etc/client.crt becomes ../../etc/client.crt.
  std::string up;
  for (const auto& part : std::filesystem::path(cwd)) {
    if (part != "/") up += "../";
  }
  EXPECT_EQ(c.auth_infos["u"].client_certificate, up + "etc/client.crt");
  // The first call left certs/ca.crt, which is still right when read from the working directory.
  // Seen from the certs directory, only ca.crt remains.
  ASSERT_TRUE(RelativizeClientConfigPaths(c, std::string(cwd) + "/certs"));
  EXPECT_EQ(c.clusters["a"].certificate_authority, "ca.crt");
}

}  // namespace
}  // namespace zevo::hv::lib::kubeconfig
