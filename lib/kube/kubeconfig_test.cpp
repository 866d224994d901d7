/*
 * Exercises kubeconfig handling end to end: documents are written to scratch files, loaded and
 * merged through LoadingRules, turned into connection settings, changed in memory and written
 * back. The usual path is a file from TempDir, a LoadingRules naming it, a ClientConfig over those
 * rules, then RawConfig, an edit, Modify and a fresh LoadFile to see what reached the disk. A few
 * tests skip the files and call RestConfigForContext or the internal YAML functions directly.
 * Tests that depend on HOME, KUBECONFIG or the service variables set them through a ScopedEnv. One
 * test compares the result with an installed kubectl.
 */
#include "lib/kube/kubeconfig.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/fsutil/files.h"
#include "lib/kube/internal.h"
#include "lib/kube/kubeconfig_yaml.h"
#include "lib/kube/rest_config.h"
#include "lib/scratch/scoped_env.h"
#include "lib/scratch/scratch_dir.h"
#include "lib/yamljson/hostile_yaml.h"
#include "lib/yamljson/yamljson.h"

namespace zevo::kube {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class TempDir {
 public:
  // path_ is filled from scratch_, so scratch_ has to stay declared first: members are initialised
  // in declaration order, not in the order of this list.
  TempDir() : scratch_("kubeconfig-test"), path_(scratch_.path().string()) {}
  // Creates missing parent directories, so "one/config" works in an empty directory. Writing a
  // name again truncates the old file in place, which the test for files changed in place relies
  // on.
  std::string Write(const std::string& name, const std::string& text) const {
    fs::path p = fs::path(path_) / name;
    fs::create_directories(p.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the path is returned to a caller that loads it.
    std::ofstream(p) << text;
    return p.string();
  }
  // Only builds the name and creates nothing, so it also serves for files that must be missing and
  // for expected absolute paths.
  std::string Path(const std::string& name) const { return (fs::path(path_) / name).string(); }
  const std::string& path() const { return path_; }

 private:
  testingutil::ScratchDir scratch_;
  std::string path_;
};

std::string Read(const std::string& path) { return fsutil::ReadFile(path).value(); }

// Carries one example of what a load must treat specially: a relative CA path, an uninterpreted
// cluster key, an unknown top-level key, and a quoted numeric token that has to stay a string. Its
// "shared" cluster and current-context collide with those of kSecond.
const char* kFirst = R"(apiVersion: v1
kind: Config
clusters:
- name: shared
  cluster:
    server: https://first:6443
    certificate-authority: certs/ca.crt
    x-vendor-setting: 7
contexts:
- name: dev
  context:
    cluster: shared
    user: alice
    namespace: project-a
current-context: dev
users:
- name: alice
  user:
    token: "12345"
custom-top-level:
  keep: me
)";

// Loses to kFirst on "shared" and on current-context but adds entries of its own. User bob mixes a
// relative certificate, an absolute key and a plugin command with a directory part, so one entry
// covers the different ways a path is resolved.
const char* kSecond = R"(apiVersion: v1
kind: Config
clusters:
- name: shared
  cluster:
    server: https://second:6443
- name: other
  cluster:
    server: https://other:443
    insecure-skip-tls-verify: true
    certificate-authority-data: SGVsbG8=
contexts:
- name: ops
  context:
    cluster: other
    user: bob
current-context: ops
users:
- name: bob
  user:
    client-certificate: bob.crt
    client-key: /abs/bob.key
    exec:
      apiVersion: client.authentication.k8s.io/v1
      command: ./bin/plugin
      args: [--x]
      env:
      - name: A
        value: b
      interactiveMode: Never
)";

// The two files lie in different directories, so a path resolved against the wrong file, or
// against the working directory, shows up as a wrong prefix.
TEST(KubeconfigTest, MergesFilesFirstFileWinsAndResolvesPathsPerFile) {
  TempDir dir;
  std::string first = dir.Write("one/config", kFirst);
  std::string second = dir.Write("two/config", kSecond);
  LoadingRules rules;
  // The missing file stands between the two real ones: skipping it must neither fail the load nor
  // end it before the second file is read.
  rules.precedence = {first, dir.Path("missing"), second};
  auto config = LoadRules(rules);
  ASSERT_TRUE(config) << config.error().What();

  EXPECT_EQ(config->current_context, "dev");
  ASSERT_EQ(config->clusters.size(), 2u);
  EXPECT_EQ(config->clusters["shared"].server, "https://first:6443");
  EXPECT_EQ(config->clusters["shared"].certificate_authority, dir.Path("one/certs/ca.crt"));
  EXPECT_EQ(config->clusters["shared"].location_of_origin, first);
  EXPECT_EQ(config->clusters["shared"].extra["x-vendor-setting"], 7);
  EXPECT_TRUE(config->clusters["other"].insecure_skip_tls_verify);
  // SGVsbG8= is base64 for "Hello". The literal converts to a PemData holding plain bytes, and
  // equality decodes the side read from the file before comparing.
  EXPECT_EQ(config->clusters["other"].certificate_authority_data, "Hello");
  EXPECT_EQ(config->auth_infos["alice"].token, "12345");
  const AuthInfo& bob = config->auth_infos["bob"];
  EXPECT_EQ(bob.client_certificate, dir.Path("two/bob.crt"));
  EXPECT_EQ(bob.client_key, "/abs/bob.key");
  ASSERT_TRUE(bob.exec);
  // The leading "./" of the command is gone after resolution: "./bin/plugin" in two/config becomes
  // the two/bin/plugin path under the scratch directory.
  EXPECT_EQ(bob.exec->command, dir.Path("two/bin/plugin"));
  EXPECT_EQ(bob.exec->args, std::vector<std::string>{"--x"});
  EXPECT_EQ(bob.exec->env, (std::vector<ExecEnvVar>{{"A", "b"}}));
  EXPECT_EQ(config->contexts["ops"].cluster, "other");
  EXPECT_EQ(config->extra["custom-top-level"]["keep"], "me");

  ClientConfig loader(rules);
  EXPECT_EQ(loader.Namespace().value(), "project-a");
  auto rest = loader.ClientRestConfig();
  ASSERT_TRUE(rest) << rest.error().What();
  EXPECT_EQ(rest->host, "https://first:6443");
  EXPECT_EQ(rest->bearer_token, "12345");
  EXPECT_EQ(rest->tls.ca_file, dir.Path("one/certs/ca.crt"));

  // The override selects ops although the merged current context is dev. That context names no
  // namespace, so the answer is "default" and not the project-a of dev.
  ClientConfig ops(rules, {.context = "ops"});
  EXPECT_EQ(ops.Namespace().value(), "default");
  auto ops_rest = ops.ClientRestConfig().value();
  EXPECT_TRUE(ops_rest.tls.insecure);
  EXPECT_EQ(ops_rest.tls.ca_data, "Hello");
  ASSERT_TRUE(ops_rest.exec);
}

TEST(KubeconfigTest, DefaultRulesReadKubeconfigList) {
  testingutil::ScopedEnv env;
  TempDir dir;
  env.Set("HOME", dir.path());
  // Splits into "/x/a", "", "/x/b", "/x/a" and "". Dropping the empty items and the repeat leaves
  // two, in order of first appearance.
  env.Set("KUBECONFIG", "/x/a::/x/b:/x/a:");
  LoadingRules rules = LoadingRules::Default();
  EXPECT_EQ(rules.precedence, (std::vector<std::string>{"/x/a", "/x/b"}));
  EXPECT_EQ(rules.DefaultFilename(), "/x/b");  // none exists: the last one
  // Without KUBECONFIG the precedence list stays empty, and both Files() and DefaultFilename()
  // fall back to the path under HOME.
  env.Unset("KUBECONFIG");
  rules = LoadingRules::Default();
  EXPECT_TRUE(rules.precedence.empty());
  EXPECT_EQ(rules.Files(), std::vector<std::string>{dir.Path(".kube/config")});
  EXPECT_EQ(rules.DefaultFilename(), dir.Path(".kube/config"));
  // No file at all: an empty document, and a clear error for connection settings.
  rules.in_cluster_fallback = false;
  // The fallback was switched off above so that the outcome is the same when the tests themselves
  // run inside a pod.
  ClientConfig loader(rules);
  ASSERT_TRUE(loader.RawConfig());
  EXPECT_TRUE(loader.RawConfig()->Empty());
  EXPECT_EQ(loader.Namespace().value(), "default");
  // An empty document is a valid result for RawConfig and Namespace; only asking for connection
  // settings turns it into an error.
  auto rest = loader.ClientRestConfig();
  ASSERT_FALSE(rest);
  EXPECT_THAT(rest.error().What(), HasSubstr("no configuration has been provided"));
}

// Covers a syntax error, a wrong top-level type, a list entry lacking its key and a section of the
// wrong type. Each must carry the file prefix as well as its own detail, since a merged load reads
// several files.
TEST(KubeconfigTest, BadDocumentsNameTheFile) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"clusters: [", "yaml: line"},
      {"- a\n- b\n", "must be a map"},
      {"users:\n- user: {token: x}\n", "without a name"},
      {"contexts: 3\n", "must be a list"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::string path = dir.Write("bad", c.text);
    LoadingRules rules;
    rules.precedence = {path};
    auto config = LoadRules(rules);
    ASSERT_FALSE(config) << c.text;
    EXPECT_THAT(config.error().What(), HasSubstr("error loading config file \"" + path + "\""))
        << c.text;
    EXPECT_THAT(config.error().What(), HasSubstr(c.want)) << c.text;
  }
}

// Certificate and key data are decoded for the context a connection uses
// only: bad data elsewhere in the file does not stop a command, bad data in
// use fails naming the file and the entry, and a write-back keeps both.
TEST(KubeconfigTest, CertificateAndKeyDataAreDecodedWhereUsed) {
  TempDir dir;
  // The first CA value is a plain scalar over two lines, which YAML folds into "Q0Et UEVN" with a
  // space inside. The decoder has to skip that space: Q0Et gives "CA-" and UEVN gives "PEM".
  std::string path = dir.Write("config", R"(apiVersion: v1
clusters:
- name: good
  cluster:
    server: https://good:6443
    certificate-authority-data: Q0Et
      UEVN
- name: bad
  cluster:
    server: https://bad:6443
    certificate-authority-data: '***'
users:
- name: u
  user:
    client-certificate-data: Q0VSVA==
    client-key-data: S0VZ
- name: badkey
  user:
    client-certificate-data: Q0VSVA==
    client-key-data: '!!'
contexts:
- name: ok
  context: {cluster: good, user: u}
- name: badca
  context: {cluster: bad, user: u}
- name: badkey
  context: {cluster: good, user: badkey}
current-context: ok
)");
  LoadingRules rules;
  rules.precedence = {path};
  ClientConfig loader(rules);
  // Context ok uses only cluster good and user u, so the undecodable data of bad and badkey in the
  // same file must not matter here.
  auto rest = loader.ClientRestConfig();
  ASSERT_TRUE(rest) << rest.error().What();
  EXPECT_EQ(rest->tls.ca_data, "CA-PEM");
  EXPECT_EQ(rest->tls.cert_data, "CERT");
  EXPECT_EQ(rest->tls.key_data, "KEY");

  const std::string file = "error loading config file \"" + path + "\": ";
  struct Case {
    const char* context;
    std::string want;
  } cases[] = {
      {"badca", file + "clusters \"bad\": field certificate-authority-data: illegal base64 data"},
      {"badkey", file + "users \"badkey\": field client-key-data: illegal base64 data"},
  };
  // Compares whole messages, not fragments: the file, the section, the entry and the field all
  // have to be named. In badkey the certificate decodes and only the key fails, so the error must
  // point at the key.
  for (const auto& c : cases) {
    auto failed = ClientConfig(rules, {.context = c.context}).ClientRestConfig();
    ASSERT_FALSE(failed) << c.context;
    EXPECT_EQ(failed.error().What(), c.want);
  }

  // Changed entries are written with their data in the usual form, and data
  // that cannot be decoded as it was read.
  Config config = loader.RawConfig().value();
  EXPECT_EQ(config.clusters["good"].certificate_authority_data, PemData("CA-PEM"));
  EXPECT_FALSE(config.clusters["bad"].certificate_authority_data.Bytes());
  // Changing the server is what marks both clusters as changed and forces them to be written
  // again; an untouched entry would not show how its data is encoded.
  config.clusters["good"].server = "https://good:7443";
  config.clusters["bad"].server = "https://bad:7443";
  ASSERT_TRUE(loader.Modify(config));
  std::string text = Read(path);
  // The folded input comes back as one unbroken base64 text, since the decoded bytes are encoded
  // anew.
  EXPECT_THAT(text, HasSubstr("certificate-authority-data: Q0EtUEVN\n")) << text;
  // The quotes are needed: a plain scalar starting with an asterisk would be read as a YAML alias.
  EXPECT_THAT(text, HasSubstr("certificate-authority-data: \"***\"\n")) << text;
  Config back = LoadFile(path).value();
  EXPECT_EQ(back.clusters, config.clusters);
  EXPECT_EQ(back.auth_infos, config.auth_infos);
}

// A process keeps the files it parsed; one rewritten in place, at the same
// size, is read again all the same.
TEST(KubeconfigTest, AFileChangedInPlaceIsReadAgain) {
  TempDir dir;
  std::string path = dir.Write("config", "current-context: aaa\n");
  EXPECT_EQ(LoadFile(path).value().current_context, "aaa");
  EXPECT_EQ(LoadFile(path).value().current_context, "aaa");
  // Both texts are 21 bytes long, so a check of the file size alone would miss this change and
  // return aaa again.
  dir.Write("config", "current-context: bbb\n");
  EXPECT_EQ(LoadFile(path).value().current_context, "bbb");
}

// Each alias repeats the content of its anchor, so nested aliases let a short text expand into an
// enormous tree. The load must stop with an error instead of building it.
TEST(KubeconfigTest, RefusesAnAliasBomb) {
  TempDir dir;
  std::string path = dir.Write("bomb", "apiVersion: v1\n" + yamljson::AliasBomb("preferences"));
  LoadingRules rules;
  rules.precedence = {path};
  auto config = LoadRules(rules);
  ASSERT_FALSE(config);
  EXPECT_THAT(config.error().What(), HasSubstr("document expands too much (YAML aliases)"));
}

// A number of 40,000 digits (beyond a double) once overflowed the stack in
// the scalar typing; it reads, and is written back, as the text it is.
TEST(KubeconfigTest, AHugeNumberReadsAndIsWrittenBackAsText) {
  TempDir dir;
  const std::string digits(40'000, '9');
  // The number is placed twice, in a cluster's uninterpreted key and in preferences, so both
  // routes for content this layer passes through are covered.
  std::string path = dir.Write("config",
                               "apiVersion: v1\nclusters:\n- name: c\n  cluster:\n"
                               "    server: https://c:6443\n    x-vendor-setting: " +
                                   digits + "\npreferences:\n  colors: " + digits + "\n");
  LoadingRules rules;
  rules.precedence = {path};
  ClientConfig loader(rules);
  auto config = loader.RawConfig();
  ASSERT_TRUE(config) << config.error().What();
  EXPECT_EQ(config->clusters["c"].extra["x-vendor-setting"], digits);
  // This change makes Modify rewrite the file. The name "c" belongs to a cluster and no context
  // has it, yet the write succeeds: a current context without an entry is not refused.
  config->current_context = "c";
  ASSERT_TRUE(loader.Modify(*config));
  Config again = LoadFile(path).value();
  // A JSON value equals a std::string only when it is a string itself, so this also fails if the
  // digits were read back as a number.
  EXPECT_EQ(again.clusters["c"].extra["x-vendor-setting"], digits);
  EXPECT_EQ(again.current_context, "c");
}

// Works on a Config built in memory. The cases follow the lookup chain, from the current context
// to the named context, its cluster and the cluster's server, and each breaks at the next link.
TEST(KubeconfigTest, ContextErrors) {
  Config config;
  config.contexts["c"] = Context{.cluster = "missing", .user = "u"};
  config.contexts["noserver"] = Context{.cluster = "empty", .user = "u"};
  config.clusters["empty"] = Cluster{};
  struct Case {
    std::string context;
    std::string want;
  } cases[] = {
      {"", "no configuration has been provided"},
      {"nope", "context \"nope\" does not exist"},
      {"c", "cluster \"missing\" was not found for context \"c\""},
      {"noserver", "no server found for cluster \"empty\""},
  };
  for (const auto& c : cases) {
    auto rest = RestConfigForContext(config, c.context);
    ASSERT_FALSE(rest) << c.context;
    EXPECT_THAT(rest.error().What(), HasSubstr(c.want));
  }
  config.clusters["empty"].server = "api.example:6443";
  // A server without a scheme gets https. User "u" has no entry in this document either, so a
  // context with an unknown user still yields settings, merely without credentials.
  EXPECT_EQ(RestConfigForContext(config, "noserver")->host, "https://api.example:6443");
}

// A single Modify call carries a change in each file, an addition, a removal and a new current
// context, so entries sent to the wrong file are noticed.
TEST(KubeconfigTest, ModifyWritesEachEntryBackToItsFileAndKeepsTheRest) {
  TempDir dir;
  std::string first = dir.Write("one/config", kFirst);
  std::string second = dir.Write("two/config", kSecond);
  ::chmod(second.c_str(), 0640);
  LoadingRules rules;
  rules.precedence = {first, second};
  ClientConfig loader(rules);
  Config config = loader.RawConfig().value();

  // Unquoted, this namespace would be read back as a boolean, so it checks the quoting as well as
  // the choice of file.
  config.contexts["ops"].namespace_ = "true";  // defined in the second file
  config.auth_infos["alice"].token.clear();    // defined in the first file
  // The new cluster has no origin, so it goes to DefaultFilename(), here the first file. Relative
  // to that file's directory one/, the CA path one/x/ca.pem becomes x/ca.pem.
  config.clusters["new"] =
      Cluster{.server = "https://new:1", .certificate_authority = dir.Path("one/x/ca.pem")};
  config.auth_infos.erase("bob");
  // The second file already says ops, but the first one takes precedence on reading. Unless the
  // first file is updated, a reload would still give dev.
  config.current_context = "ops";
  ASSERT_TRUE(loader.Modify(config));

  Config first_after = LoadFile(first).value();
  Config second_after = LoadFile(second).value();
  EXPECT_EQ(first_after.auth_infos["alice"].token, "");
  EXPECT_TRUE(first_after.clusters.contains("new"));  // new entries go to the first existing file
  EXPECT_THAT(Read(first), HasSubstr("certificate-authority: x/ca.pem"));  // written relative
  EXPECT_EQ(first_after.current_context, "ops");                           // the file that set one
  EXPECT_EQ(first_after.clusters["shared"].extra["x-vendor-setting"], 7);
  EXPECT_THAT(Read(first), HasSubstr("custom-top-level"));
  EXPECT_EQ(second_after.contexts["ops"].namespace_, "true");  // a string, quoted on write
  EXPECT_FALSE(second_after.auth_infos.contains("bob"));
  EXPECT_EQ(second_after.current_context, "ops");  // untouched there
  struct stat st;
  ASSERT_EQ(::stat(second.c_str(), &st), 0);
  // The file is replaced by renaming a new one over it, so its mode survives only if the writer
  // copies it to the temporary file.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  Config merged = loader.RawConfig().value();
  config.clusters["new"].location_of_origin = first;
  EXPECT_EQ(merged.contexts, config.contexts);
  EXPECT_EQ(merged.clusters, config.clusters);
  EXPECT_EQ(merged.auth_infos, config.auth_infos);
  EXPECT_EQ(merged.current_context, "ops");

  // Nothing changed: no file is rewritten.
  auto before = fs::last_write_time(second);
  std::string text_before = Read(first);
  // The document just loaded matches the disk, so no entry differs and neither file may be
  // written. The second file is checked by its modification time, the first by its content.
  ASSERT_TRUE(loader.Modify(merged));
  EXPECT_EQ(fs::last_write_time(second), before);
  EXPECT_EQ(Read(first), text_before);
  // No temporary files are left behind.
  for (const auto& entry : fs::directory_iterator(dir.Path("one"))) {
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr("tmp")));
  }
}

TEST(KubeconfigTest, ModifyWritesPathsBackAsTheyWereRead) {
  TempDir dir;
  std::string file = dir.Write("conf/config", R"(apiVersion: v1
clusters:
- name: abs
  cluster:
    server: https://a:1
    certificate-authority: /etc/zevo-test/ca.pem
- name: rel
  cluster:
    server: https://r:1
    certificate-authority: certs/ca.pem
users:
- name: u
  user:
    token: t
    client-certificate: /etc/zevo-test/u.crt
    client-key: keys/u.key
    exec:
      apiVersion: client.authentication.k8s.io/v1
      command: /usr/local/bin/zevo-test-plugin
- name: w
  user:
    token: t
    exec: {apiVersion: client.authentication.k8s.io/v1, command: ./plugin}
contexts:
- name: c
  context: {cluster: abs, user: u}
current-context: c
)");
  LoadingRules rules;
  rules.precedence = {file};
  ClientConfig loader(rules);
  Config config = loader.RawConfig().value();
  // At least one field is changed in every existing entry, because only changed entries are
  // written out again and could have their paths altered.
  config.clusters["abs"].server = "https://a:2";
  config.clusters["rel"].server = "https://r:2";
  config.auth_infos["u"].token.clear();
  config.auth_infos["w"].token.clear();
  // Both paths lie in the directory of the file itself. The key can shrink to n.key, but the
  // command needs "./", since a bare command name is looked up in PATH.
  config.auth_infos["n"] = AuthInfo{.client_key = dir.Path("conf/n.key"),
                                    .exec = ExecConfig{.command = dir.Path("conf/n-plugin")}};
  config.current_context = "c";
  ASSERT_TRUE(loader.Modify(config));

  std::string text = Read(file);
  for (const char* kept :
       {"certificate-authority: /etc/zevo-test/ca.pem", "certificate-authority: certs/ca.pem",
        "client-certificate: /etc/zevo-test/u.crt", "client-key: keys/u.key",
        "command: /usr/local/bin/zevo-test-plugin", "command: ./plugin"}) {
    EXPECT_THAT(text, HasSubstr(kept)) << text;
  }
  // Turning /etc/zevo-test/ca.pem into a path relative to the scratch directory would need "../"
  // steps, so their absence shows that absolute paths stayed absolute.
  EXPECT_THAT(text, ::testing::Not(HasSubstr("../"))) << text;
  // Paths zevo adds follow the writer's convention; a command keeps a directory part.
  EXPECT_THAT(text, HasSubstr("client-key: n.key")) << text;
  EXPECT_THAT(text, HasSubstr("command: ./n-plugin")) << text;
  Config back = LoadFile(file).value();
  EXPECT_EQ(back.auth_infos["n"].exec->command, dir.Path("conf/n-plugin"));
  EXPECT_EQ(back.clusters["abs"].server, "https://a:2");
}

TEST(KubeconfigTest, ModifyCreatesTheHomeFileWithPrivateMode) {
  TempDir dir;
  LoadingRules rules;
  rules.home_file = dir.Path(".kube/config");
  Config config;
  config.clusters["c"] = Cluster{.server = "https://h:443"};
  config.auth_infos["u"] = AuthInfo{.token = "secret-token"};
  config.contexts["x"] = Context{.cluster = "c", .user = "u", .namespace_ = "ns"};
  config.current_context = "x";
  ASSERT_TRUE(ModifyConfig(rules, config));
  struct stat st;
  ASSERT_EQ(::stat(rules.home_file.c_str(), &st), 0);
  // The file now holds a token, so a new one must be readable by its owner only, whatever the
  // umask would have allowed.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THAT(Read(rules.home_file), ::testing::StartsWith("apiVersion: v1\nclusters:\n"));
  Config back = LoadFile(rules.home_file).value();
  EXPECT_EQ(back.current_context, "x");
  EXPECT_EQ(back.auth_infos["u"].token, "secret-token");
}

TEST(KubeconfigTest, WritingThroughASymlinkKeepsTheLink) {
  TempDir dir;
  std::string real = dir.Write("dotfiles/kubeconfig", kFirst);
  fs::create_directories(dir.Path(".kube"));
  fs::create_symlink(real, dir.Path(".kube/config"));
  LoadingRules rules;
  rules.home_file = dir.Path(".kube/config");
  Config config = LoadRules(rules).value();
  config.contexts["dev"].namespace_ = "changed";
  // A rename onto .kube/config would replace the link with a regular file and leave the real one
  // stale. The writer has to follow the link and replace its target.
  ASSERT_TRUE(ModifyConfig(rules, config));
  EXPECT_TRUE(fs::is_symlink(dir.Path(".kube/config")));
  EXPECT_EQ(LoadFile(real)->contexts["dev"].namespace_, "changed");
}

TEST(KubeconfigTest, InClusterConfiguration) {
  testingutil::ScopedEnv env;
  TempDir dir;
  dir.Write("sa/token", "pod-token\n");
  dir.Write("sa/ca.crt", "PEM");
  // The trailing newline must be trimmed when the namespace is read, since pod-ns is expected
  // below.
  dir.Write("sa/namespace", "pod-ns\n");
  env.Set("KUBERNETES_SERVICE_HOST", "10.0.0.1");
  env.Set("KUBERNETES_SERVICE_PORT", "443");
  LoadingRules rules;
  // No file exists at this path, so the document is empty, which is the condition for the
  // in-cluster settings to be used.
  rules.home_file = dir.Path("no-such-config");
  rules.in_cluster_dir = dir.Path("sa");
  ClientConfig loader(rules);
  auto rest = loader.ClientRestConfig();
  env.Unset("KUBERNETES_SERVICE_HOST");
  ASSERT_TRUE(rest) << rest.error().What();
  EXPECT_EQ(rest->host, "https://10.0.0.1:443");
  // The settings carry the path of the token file and not its content.
  EXPECT_EQ(rest->bearer_token_file, dir.Path("sa/token"));
  EXPECT_EQ(rest->tls.ca_file, dir.Path("sa/ca.crt"));
  // Set again because Namespace() works everything out afresh instead of reusing what
  // ClientRestConfig() found.
  env.Set("KUBERNETES_SERVICE_HOST", "10.0.0.1");
  EXPECT_EQ(loader.Namespace().value(), "pod-ns");
  env.Unset("KUBERNETES_SERVICE_HOST");
  env.Unset("KUBERNETES_SERVICE_PORT");
  // The service account files are still there; the missing service variables alone must make this
  // fail.
  EXPECT_FALSE(InClusterConfig(dir.Path("sa")));
}

// What this layer writes reads back the same with kubectl.
TEST(KubeconfigTest, WrittenConfigReadsBackWithKubectl) {
  if (std::system("kubectl version --client >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "kubectl not installed";
  TempDir dir;
  std::string first = dir.Write("config", kFirst);
  std::string second = dir.Write("config2", kSecond);
  LoadingRules rules;
  rules.precedence = {first, second};
  Config config = LoadRules(rules).value();
  // Digits only, so kubectl would see a number where it wants a string if the quotes were left
  // out. The password "yes" below is a similar trap, being a boolean to YAML 1.1 readers.
  config.contexts["dev"].namespace_ = "123";
  config.clusters["added"] =
      Cluster{.server = "https://added:8443",
              .tls_server_name = "api.internal",
              .certificate_authority_data = "-----BEGIN CERTIFICATE-----\nx\n"};
  config.auth_infos["carol"] = AuthInfo{.username = "carol", .password = "yes"};
  config.auth_infos["oidc"] =
      AuthInfo{.auth_provider = AuthProviderConfig{
                   "oidc", {{"id-token", "abc"}, {"idp-issuer-url", "https://i"}}}};
  config.contexts["c2"] = Context{.cluster = "added", .user = "carol"};
  config.current_context = "c2";
  ASSERT_TRUE(ModifyConfig(rules, config));

  std::string out = dir.Path("kubectl.json");
  std::string command =
      "KUBECONFIG='" + first + ":" + second + "' kubectl config view --raw -o json > '" + out + "'";
  // The list names the files in the same order as the rules, so both sides merge with the same
  // precedence. With --raw, kubectl prints certificate data and secrets in full instead of masking
  // them.
  ASSERT_EQ(std::system(command.c_str()), 0);
  // kubectl keeps paths as written: both files lie in one directory, so they
  // resolve alike against either.
  Config seen = ParseConfig(Read(out), first).value();
  Config ours = LoadRules(rules).value();
  ASSERT_EQ(seen.current_context, ours.current_context);
  // Takes the map by value, so the originals stay whole. Uninterpreted keys are cleared because
  // kubectl drops fields it does not know, such as x-vendor-setting.
  auto strip = [](auto entries) {
    for (auto& [name, e] : entries) {
      e.location_of_origin.clear();
      e.extra = nlohmann::ordered_json::object();
    }
    return entries;
  };
  EXPECT_EQ(strip(seen.clusters), strip(ours.clusters));
  EXPECT_EQ(strip(seen.contexts), strip(ours.contexts));
  auto seen_users = strip(seen.auth_infos);
  auto our_users = strip(ours.auth_infos);
  EXPECT_EQ(seen_users, our_users);
  EXPECT_EQ(seen.contexts["dev"].namespace_, "123");
}

// Long certificate and key data are set aside while the YAML is parsed; the
// document (or the error) is the one the YAML reader gives for the whole
// text, wherever such a value stands.
TEST(KubeconfigTest, LongDataValuesReadAsTheYamlReaderReadsThem) {
  std::string data;
  // 300 characters are 25 rounds of the 12-character pattern, a multiple of four and therefore
  // well-formed base64, with both "+" and "/" in it. The second value adds a padded group to reach
  // 304.
  for (int i = 0; i < 300; ++i) data += "QUJDRGVm+/09"[i % 12];
  // Also made of base64 characters, but about 7.8e299 as a number, still within a double. Treating
  // it as text without a look at its form could change its type.
  const std::string digits(300, '7');
  const std::string d = data, d2 = data + "Zz==";
  const std::string cases[] = {
      "clusters:\n- name: c\n  cluster:\n    certificate-authority-data: " + d +
          "\n    server: https://c:1\n",
      "- certificate-authority-data: " + d + "\n- - client-key-data: " + d2 + "\n",
      "users:\r\n- name: u\r\n  user:\r\n    client-key-data: " + d + "  \r\n    token: t\r\n",
      // Values that go on over more lines, or are part of a larger scalar.
      "a:\n  client-key-data: " + d + "\n    MORE\n",
      "a:\n  client-key-data: " + d + "\n\n    MORE\nb: 1\n",
      "a:\n  client-key-data: " + d + "\n    # not a comment, a continuation\n",
      "a: {\n  client-key-data: " + d + "\n}\n",
      "a: {\n  client-key-data: " + d + "\nMORE}\n",
      "note: |\n  client-key-data: " + d + "\nx: 1\n",
      "note: \"\n  client-key-data: " + d + "\n  \"\n",
      // Repeated by an alias, given twice, in a second document.
      "a: &x\n  client-key-data: " + d + "\nb: *x\n",
      "a:\n  client-key-data: " + d + "\n  client-key-data: " + d2 + "\n",
      "a:\n  client-key-data: " + d + "\n---\nb:\n  client-key-data: " + d2 + "\n",
      // Typed otherwise than as text, or not set aside.
      "a:\n  client-key-data: " + digits + "\n",
      "a:\n  client-key-data: " + digits + "e5\n",
      "a:\n  client-key-data: 0x" + digits + "\n",
      "a:\n  \"client-key-data\": " + d + "\n",
      "a:\n  client-key-data: " + d + " # comment\n",
      "a:\n  client-key-data: " + d + "\n\tb: 1\n",
      // The stand-in's text already in the document; an error after the value.
      "x: _zevoSetAsideData0\na:\n  client-key-data: " + d + "\n",
      "a:\n  client-key-data: " + d + "\nb: [\n",
      "a:\n  client-key-data: " + d + "\nb: *nowhere\n",
  };
  for (const auto& text : cases) {
    // The reference result comes from the general reader over the whole text, with its unique-key
    // check off so that the case giving one key twice is judged by the same rule.
    auto want = yamljson::ToJSON(text, {.unique_keys = false});
    auto got = internal::ParseKubeconfigYaml(text);
    ASSERT_EQ(bool(got), bool(want)) << text;
    if (want) {
      EXPECT_EQ(*got, *want) << text;
    } else {
      // The messages must be identical, so any line number in them has to agree too, even for
      // errors that come after a long value.
      EXPECT_EQ(got.error().What(), want.error().What()) << text;
    }
  }
}

// Pairs look-alikes that differ only in quoting, such as 'true' and true or "12" and 12.
TEST(KubeconfigTest, YamlRoundTripKeepsTypes) {
  const char* text =
      "a: 'true'\nb: true\nc: \"12\"\nd: 12\ne: ~\nf: 1.5\ng: [x, 'null']\nh: 0x10\n";
  auto json = internal::ParseYaml(text).value();
  EXPECT_EQ(json["a"], "true");
  EXPECT_EQ(json["b"], true);
  EXPECT_EQ(json["c"], "12");
  EXPECT_EQ(json["d"], 12);
  EXPECT_TRUE(json["e"].is_null());
  EXPECT_EQ(json["f"], 1.5);
  EXPECT_EQ(json["g"][1], "null");
  EXPECT_EQ(json["h"], 16);
  auto back = internal::ParseYaml(internal::JsonToYaml(json)).value();
  // Compares the whole tree, so it fails if the writer leaves the strings "true", "12" or "null"
  // unquoted and they come back as other types.
  EXPECT_EQ(back, json);
}

}  // namespace
}  // namespace zevo::kube
