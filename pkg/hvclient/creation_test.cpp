// Creating classic components' objects against the fake cluster.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/base/strings.h"
#include "pkg/hvclient/fixture_test.h"
#include "pkg/hvclient/hvclient.h"

namespace zevo::hvclient {
namespace {

using namespace testing;

// Runs the client's creation calls against the fake cluster, then reads the stored objects back as
// JSON and compares them with what the call should have made. The fixture supplies a builder image
// and default arguments; a test alters the fields it cares about, calls the client and looks the
// results up under the name web-shop. Since that name is shared, a test that creates more than
// once has to clear the earlier objects or expect a failure. The last group of tests calls parsing
// and lookup helpers directly and needs no cluster.
const std::map<std::string, std::string> kLabels = {{"app", "shop"},
                                                    {"app.kubernetes.io/instance", "web"}};

// The object name web-shop differs on purpose from the component name web in Args(), so a test can
// tell which of the two ended up in a result. The labels are the same ones that
// LocalAndBinaryComponents later deletes by.
ObjectMeta Meta(const std::string& source_type) {
  return ObjectMeta{.Name = "web-shop",
                    .Labels = kLabels,
                    .Annotations = {{"app.kubernetes.io/component-source-type", source_type}}};
}

// Name=value pairs of an env array.
std::map<std::string, std::string> EnvOf(const json& container) {
  std::map<std::string, std::string> out;
  // A container without an env key yields an empty map instead of an exception.
  const json env = container.value("env", json::array());
  for (const auto& var : env) {
    // A variable with no value is stored as an empty string, and a repeated name keeps its last
    // value. Tests that care whether a variable is present at all must therefore use contains().
    out[var.value("name", "")] = var.value("value", "");
  }
  return out;
}

std::map<std::string, std::string> SecretData(const json& secret) {
  std::map<std::string, std::string> out;
  // The copy needs a name of its own: items() refers to the object it is called on, so calling it
  // on the temporary from value() would leave the loop reading a destroyed object.
  const json data = secret.value("data", json::object());
  for (const auto& [key, value] : data.items()) {
    auto decoded = Base64Decode(value.get<std::string>());
    // Text that is not valid Base64 becomes "?", so the comparison in the test fails visibly and
    // an empty result is not dereferenced.
    out[key] = decoded ? *decoded : "?";
  }
  return out;
}

class CreationTest : public ClusterTest {
 protected:
  void SetUp() override {
    ClusterTest::SetUp();
    ASSERT_TRUE(
        cluster_->AddBuilderImage("halvoreen", "nodejs", {"10"},
                                  {{"io.halvoreen.q7b.scripts-url", "image:///usr/libexec/s"},
                                   {"io.halvoreen.q7b.destination", "/tmp"},
                                   {"com.morvaine.deployments-dir", "/deployments"},
                                   {"name", "nodejs-10"}},
                                  {"8080/tcp", "8443/tcp"}, "/opt/app-root/src"));
  }
  // Reads from the cluster and not through client_, so a mistake in the client's own read path
  // can't hide one in what it created. The group is empty for core resources such as services and
  // secrets.
  std::optional<json> Get(const std::string& group, const std::string& resource,
                          const std::string& name) {
    return cluster_->Get(group, resource, kNs, name);
  }
  // The object must hold at least one container: indexing a const json does not add missing keys.
  // The result is a copy, so changing it leaves the object alone.
  json Container(const json& dc) { return dc["spec"]["template"]["spec"]["containers"][0]; }
  // A git source gets a URL and the ref main; other types get /src and no ref. Ports stay unset,
  // so a test that needs particular ones sets them itself. The value A=b=c has a second equals
  // sign to show that the split is at the first one, giving A the value b=c.
  CreateArgs Args(const std::string& source_type) {
    return CreateArgs{.Name = "web",
                      .SourcePath = source_type == "git" ? "https://git.invalid/web.git" : "/src",
                      .SourceRef = source_type == "git" ? "main" : "",
                      .SourceType = source_type,
                      .ImageName = "nodejs:10",
                      .EnvVars = {"A=b=c"}};
  }
  // An image stream "bare:1" whose image's metadata has no labels at all.
  void PutImageWithoutLabels() {
    // The image has an exposed port but neither labels nor a working directory, so paths derived
    // from those have nothing to start from.
    ASSERT_TRUE(cluster_->Put(
        {{"apiVersion", "image.halvoreen.io/v1"},
         {"kind", "Image"},
         {"metadata", {{"name", "sha256:bare"}}},
         {"dockerImageMetadata",
          {{"ContainerConfig", {{"ExposedPorts", {{"8080/tcp", json::object()}}}}}}}}));
    // The tag leads to the image through the name sha256:bare, which must match the image's
    // metadata name above. The stream sits in the halvoreen namespace, where the expected
    // nodejs:10 references point as well.
    ASSERT_TRUE(cluster_->Put(
        {{"apiVersion", "image.halvoreen.io/v1"},
         {"kind", "ImageStream"},
         {"metadata", {{"name", "bare"}, {"namespace", "halvoreen"}}},
         {"status", {{"tags", {{{"tag", "1"}, {"items", {{{"image", "sha256:bare"}}}}}}}}}}));
  }
};

TEST_F(CreationTest, GitComponent) {
  auto created = client_->NewAppQ7B(Args("git"), Meta("git"));
  ASSERT_TRUE(created) << created.error().What();

  auto is = Get("image.halvoreen.io", "imagestreams", "web-shop");
  ASSERT_TRUE(is);
  EXPECT_EQ((*is)["metadata"]["labels"], json(kLabels));

  auto bc = Get("build.halvoreen.io", "buildconfigs", "web-shop");
  ASSERT_TRUE(bc);
  EXPECT_EQ(
      (*bc)["spec"]["source"],
      json::parse(R"({"type":"Git","git":{"uri":"https://git.invalid/web.git","ref":"main"}})"));
  // The builder reference carries the halvoreen namespace because it lies outside the project. The
  // output tag checked next has none.
  EXPECT_EQ((*bc)["spec"]["strategy"],
            json::parse(R"({"sourceStrategy":{"from":{"kind":"ImageStreamTag","name":"nodejs:10",
                           "namespace":"halvoreen"},"env":[{"name":"A","value":"b=c"}]}})"));
  EXPECT_EQ((*bc)["spec"]["output"]["to"],
            json::parse(R"({"kind":"ImageStreamTag","name":"web-shop:latest"})"));
  EXPECT_FALSE((*bc)["spec"].contains("triggers"));

  auto dc = Get("apps.halvoreen.io", "deploymentconfigs", "web-shop");
  ASSERT_TRUE(dc);
  // This must be the same tag the build config writes to, web-shop:latest, otherwise a finished
  // build would not reach the deployment.
  EXPECT_EQ((*dc)["spec"]["triggers"][0]["imageChangeParams"]["from"]["name"], "web-shop:latest");
  std::vector<int> ports;
  const json container = Container(*dc);
  // The container is const here, so reading a missing ports key would be undefined; this check
  // stops the test first and prints the whole object.
  ASSERT_TRUE(container.contains("ports")) << dc->dump();
  for (const auto& port : container["ports"]) ports.push_back(port["containerPort"]);
  EXPECT_THAT(ports, UnorderedElementsAre(8080, 8443));  // the builder image's

  auto service = Get("", "services", "web-shop");
  ASSERT_TRUE(service);
  EXPECT_EQ((*service)["spec"]["selector"], json({{"deploymentconfig", "web-shop"}}));
  EXPECT_EQ((*service)["spec"]["ports"].size(), 2u);
  // The owner is matched by uid, which ties the service to this very deployment config and lets it
  // be removed along with it.
  EXPECT_EQ((*service)["metadata"]["ownerReferences"][0]["uid"], (*dc)["metadata"]["uid"]);
  // The port annotation belongs on the per-port secrets. These two checks catch it spilling over
  // into the metadata of the other objects.
  EXPECT_FALSE((*service)["metadata"]["annotations"].contains("component-port"));
  EXPECT_FALSE((*dc)["metadata"]["annotations"].contains("component-port"));

  for (int port : {8080, 8443}) {
    SCOPED_TRACE(port);
    auto secret = Get("", "secrets", fmt::format("web-shop-{}", port));
    ASSERT_TRUE(secret);
    EXPECT_EQ((*secret)["type"], "Opaque");
    EXPECT_EQ((*secret)["metadata"]["annotations"]["component-port"], std::to_string(port));
    // The keys are built from the component name, web, while the host value is the service's name,
    // web-shop.
    EXPECT_EQ(SecretData(*secret),
              (std::map<std::string, std::string>{{"COMPONENT_WEB_HOST", "web-shop"},
                                                  {"COMPONENT_WEB_PORT", std::to_string(port)}}));
    EXPECT_EQ((*secret)["metadata"]["ownerReferences"][0]["name"], "web-shop");
  }
}

TEST_F(CreationTest, GivenPortsAndStorage) {
  ASSERT_EQ(PutClaim("data").Name(), "data");
  auto pvc = client_->GetPVCFromName("data");
  ASSERT_TRUE(pvc);
  CreateArgs args = Args("git");
  // Given ports replace the image's 8080 and 8443. One without a protocol counts as TCP, so 9090
  // becomes 9090-tcp, while 53/udp becomes 53-udp with protocol UDP.
  args.Ports = {"9090", "53/udp"};
  args.StorageToBeMounted = {{"/var/data", *pvc}};
  args.Resources =
      ResourceRequirements{.Limits = {{"memory", quantity::Quantity::MustParse("1Gi")}}};
  ASSERT_TRUE(client_->NewAppQ7B(args, Meta("git")));
  auto dc = Get("apps.halvoreen.io", "deploymentconfigs", "web-shop");
  ASSERT_TRUE(dc);
  json container = Container(*dc);
  EXPECT_EQ(container["ports"],
            json::parse(R"([{"name":"9090-tcp","containerPort":9090,"protocol":"TCP"},
                                                {"name":"53-udp","containerPort":53,"protocol":"UDP"}])"));
  EXPECT_EQ(container["resources"], json::parse(R"({"limits":{"memory":"1Gi"}})"));
  EXPECT_EQ(container["volumeMounts"][0]["mountPath"], "/var/data");
  EXPECT_EQ((*dc)["spec"]["template"]["spec"]["volumes"][0]["persistentVolumeClaim"]["claimName"],
            "data");
  // The claim is fetched again because pvc was read before the call and can't show the owner added
  // since.
  auto owned = client_->GetPVCFromName("data");
  ASSERT_TRUE(owned);
  ASSERT_EQ(owned->OwnerReferences().size(), 1u);
  EXPECT_EQ(owned->OwnerReferences()[0].UID, (*dc)["metadata"]["uid"]);
  EXPECT_TRUE(Get("", "secrets", "web-shop-9090"));
  // The secret's name has the port number without the protocol: 53/udp gives web-shop-53.
  EXPECT_TRUE(Get("", "secrets", "web-shop-53"));
}

TEST_F(CreationTest, LocalAndBinaryComponents) {
  // Both types go through the same bootstrap call and create the same names, so the second pass
  // works only if the first has been cleaned up at the end of the loop body.
  for (const std::string type : {"local", "binary"}) {
    SCOPED_TRACE(type);
    CreateArgs args = Args(type);
    args.Ports = {"3000"};
    ASSERT_TRUE(client_->BootstrapSupervisoredQ7B(args, Meta(type)));
    auto dc = Get("apps.halvoreen.io", "deploymentconfigs", "web-shop");
    ASSERT_TRUE(dc);
    json container = Container(*dc);
    EXPECT_EQ(container["ports"],
              json::parse(R"([{"name":"3000-tcp","containerPort":3000,"protocol":"TCP"}])"));
    auto env = EnvOf(container);
    EXPECT_EQ(env["A"], "b=c");
    EXPECT_EQ(env["ZEVO_Q7B_SCRIPTS_URL"], "/usr/libexec/s");
    EXPECT_EQ(env["ZEVO_Q7B_SCRIPTS_PROTOCOL"], "image://");
    EXPECT_EQ(env["ZEVO_Q7B_SRC_BIN_PATH"], "/tmp");
    EXPECT_EQ(env["ZEVO_Q7B_DEPLOYMENT_DIR"], "/deployments");
    EXPECT_EQ(env["ZEVO_Q7B_WORKING_DIR"], "/opt/app-root/src");
    EXPECT_EQ(env["ZEVO_Q7B_BUILDER_IMG"], "nodejs-10");
    // Checked with contains() before any lookup of this key, since operator[] on the map would
    // insert it.
    EXPECT_EQ(env.contains("ZEVO_SRC_BACKUP_DIR"), type == "local");
    if (type == "local") {
      // The working directory with -backup appended: /opt/app-root/src gives
      // /opt/app-root/src-backup.
      EXPECT_EQ(env["ZEVO_SRC_BACKUP_DIR"], "/opt/app-root/src-backup");
    }
    const json& spec = (*dc)["spec"]["template"]["spec"];
    // Init containers run in list order, so the positions are part of what is checked.
    EXPECT_EQ(spec["initContainers"][0]["name"], "copy-files-to-volume");
    EXPECT_EQ(spec["initContainers"][1]["name"], "copy-supervisord");
    EXPECT_EQ(
        (*dc)["spec"]["triggers"][1]["imageChangeParams"]["from"],
        json::parse(R"({"kind":"ImageStreamTag","name":"nodejs:10","namespace":"halvoreen"})"));
    // The deployment directory lies outside /opt/app-root: a third mount.
    EXPECT_EQ(container["volumeMounts"].size(), 3u);

    auto claim = Get("", "persistentvolumeclaims", "web-shop-q7bdata");
    ASSERT_TRUE(claim);
    EXPECT_EQ((*claim)["spec"]["resources"]["requests"]["storage"], "1Gi");
    EXPECT_EQ((*claim)["metadata"]["labels"], json(kLabels));
    EXPECT_EQ((*claim)["metadata"]["ownerReferences"][0]["uid"], (*dc)["metadata"]["uid"]);
    EXPECT_TRUE(Get("", "secrets", "web-shop-3000"));
    EXPECT_FALSE(Get("", "secrets", "web-shop-8080"));  // the builder image is not asked

    // The claim, service and secret may disappear some time after this call returns, hence the
    // waits below. Without them the next pass could meet leftovers with the same names.
    ASSERT_TRUE(client_->Delete(kLabels, /*wait=*/true));
    ASSERT_TRUE(cluster_->WaitFor("", "persistentvolumeclaims", kNs, "web-shop-q7bdata",
                                  [](const auto& object) { return !object; }));
    ASSERT_TRUE(cluster_->WaitForControllers());
    ASSERT_TRUE(cluster_->WaitFor("", "services", kNs, "web-shop",
                                  [](const auto& object) { return !object; }));
    ASSERT_TRUE(cluster_->WaitFor("", "secrets", kNs, "web-shop-3000",
                                  [](const auto& object) { return !object; }));
  }
}

TEST_F(CreationTest, ABuilderImageWithoutLabelsGivesEmptyPaths) {
  PutImageWithoutLabels();
  CreateArgs args = Args("local");
  args.ImageName = "bare:1";
  ASSERT_TRUE(client_->BootstrapSupervisoredQ7B(args, Meta("local")));
  auto dc = Get("apps.halvoreen.io", "deploymentconfigs", "web-shop");
  ASSERT_TRUE(dc);
  auto env = EnvOf(Container(*dc));
  for (const char* name : {"ZEVO_Q7B_SCRIPTS_URL", "ZEVO_Q7B_SRC_BIN_PATH",
                           "ZEVO_Q7B_DEPLOYMENT_DIR", "ZEVO_SRC_BACKUP_DIR"}) {
    SCOPED_TRACE(name);
    // Needed before the comparison: looking up an absent name would insert an empty string and the
    // next check would pass. The backup directory is also expected to be empty, not a bare
    // -backup.
    ASSERT_TRUE(env.contains(name));
    EXPECT_EQ(env[name], "");
  }
}

TEST_F(CreationTest, FailuresSayWhatWasAlreadyMade) {
  CreateArgs no_source = Args("git");
  // The image stream is made before the source is checked, so an empty URL fails with one object
  // already in the project, and the message has to name it.
  no_source.SourcePath = "";
  auto failed = client_->NewAppQ7B(no_source, Meta("git"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().What(),
            "created ImageStream web-shop (left in the project), then failed: unable to create "
            "buildSource with empty gitURL");
  EXPECT_TRUE(Get("image.halvoreen.io", "imagestreams", "web-shop"));
  // Clears the leftover so that the next call can create its own stream and list it in its
  // message.
  ASSERT_TRUE(cluster_->Delete("image.halvoreen.io", "imagestreams", kNs, "web-shop"));

  // Refusing the service request stops the call after the stream, build config and deployment
  // config have been made, so the message lists those three in order of creation.
  cluster_->InjectFault(FaultOn("POST", "/services", 403));
  failed = client_->NewAppQ7B(Args("git"), Meta("git"));
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().What(),
              StartsWith("created ImageStream web-shop, BuildConfig web-shop, DeploymentConfig "
                         "web-shop (left in the project), then failed: unable to create Service "
                         "for web-shop: "));
  // The added text about created objects must not hide the kind of error: callers can still
  // recognise the 403.
  EXPECT_TRUE(failed.error().IsForbidden());

  // Failures before anything was made name nothing.
  CreateArgs bad_env = Args("git");
  // The objects from the previous call are still there, yet the error is about the syntax. That
  // shows the variables are parsed before anything is created.
  bad_env.EnvVars = {"NOVALUE"};
  failed = client_->NewAppQ7B(bad_env, Meta("git"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().What(),
            "error adding environment variables to the container: invalid syntax for env, please "
            "specify a VariableName=Value pair");
  CreateArgs bad_image = Args("local");
  bad_image.ImageName = "ruby:2";
  failed = client_->BootstrapSupervisoredQ7B(bad_image, Meta("local"));
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().What(),
              StartsWith("Failed to bootstrap supervisored: no match found"));
  CreateArgs bad_port = Args("local");
  bad_port.Ports = {"http"};
  failed = client_->BootstrapSupervisoredQ7B(bad_port, Meta("local"));
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().What(), StartsWith("unable to get container ports from [http]: "));
}

TEST_F(CreationTest, TheDebugDumpShowsNoEnvironmentValues) {
  CreateArgs args = Args("local");
  args.EnvVars = {"DB_PASSWORD=s3cret-value"};
  klog::SetVerbosity(9);  // the request and response bodies too
  testing::CaptureStderr captured;
  ASSERT_TRUE(client_->BootstrapSupervisoredQ7B(args, Meta("local")));
  std::string log = captured.Release();
  EXPECT_THAT(log, HasSubstr("Created new DeploymentConfig:\n"));
  // Finding the name proves that the environment was really logged. Without this, the check for
  // the missing value would also pass on an empty log.
  EXPECT_THAT(log, HasSubstr("DB_PASSWORD"));
  EXPECT_THAT(log, Not(HasSubstr("s3cret-value")));
}

TEST_F(CreationTest, CreateBuildConfigReturnsWhatItSent) {
  auto bc = client_->CreateBuildConfig(Meta("git"), "nodejs:10", "https://git.invalid/x", "", {});
  ASSERT_TRUE(bc) << bc.error().What();
  EXPECT_EQ(bc->UID(), "");  // not the server's copy
  EXPECT_EQ(bc->GitURI(), "https://git.invalid/x");
  // An empty ref and an empty variable list leave their keys out of the object instead of writing
  // empty values.
  EXPECT_FALSE(bc->Json()["spec"]["source"]["git"].contains("ref"));
  EXPECT_FALSE(bc->Json()["spec"]["strategy"]["sourceStrategy"].contains("env"));
  // The first call did store its object, although the returned copy has no uid, so the same name
  // now collides.
  auto again =
      client_->CreateBuildConfig(Meta("git"), "nodejs:10", "https://git.invalid/x", "", {});
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().What(), StartsWith("unable to create BuildConfig for web-shop: "));
  // The name web-shop is still taken, but the error concerns the image stream: the builder image
  // is looked up before the object is sent.
  auto missing = client_->CreateBuildConfig(Meta("git"), "ruby:2", "u", "", {});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().What(),
              StartsWith("unable to retrieve image stream for CreateBuildConfig: "));
}

// ---- Pure helpers ----

TEST(EnvironmentStrings, Table) {
  // An empty name and an empty value are both accepted, as long as there is an equals sign. The
  // results keep the input order.
  auto parsed = GetInputEnvVarsFromStrings({"A=b=c", "=empty", "B="});
  ASSERT_TRUE(parsed) << parsed.error().What();
  ASSERT_EQ(parsed->size(), 3u);
  EXPECT_EQ((*parsed)[0], (EnvVar{.Name = "A", .Value = "b=c"}));
  EXPECT_EQ((*parsed)[1], (EnvVar{.Name = "", .Value = "empty"}));
  EXPECT_EQ((*parsed)[2], (EnvVar{.Name = "B", .Value = ""}));
  // A repeated name is an error, even though a plain overwrite would have been possible.
  auto twice = GetInputEnvVarsFromStrings({"A=1", "A=2"});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().What(), "multiple values found for VariableName: A");
}

TEST(Containers, FindAndSetEnvironment) {
  json containers = json::parse(R"([{"name":"a"},{"name":"b","image":"x"}])");
  auto found = FindContainer(containers, "b");
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["image"], "x");
  EXPECT_EQ(FindContainer(containers, "c").error().What(), "Unable to find container");
  // A blank name gets its own message, so a caller's missing argument can be told apart from a
  // container that isn't there.
  EXPECT_EQ(FindContainer(containers, "").error().What(),
            "Invalid parameter for FindContainer, unable to find a blank container");

  DeploymentConfig two(json{{"metadata", {{"name", "two"}}},
                            {"spec", {{"template", {{"spec", {{"containers", containers}}}}}}}});
  // The variables are meant for a single container. With two there is no way to choose, so the
  // call refuses and reports the count.
  auto refused = updateEnvVar(two, {{.Name = "A", .Value = "1"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().What(),
            "expected exactly one container in Deployment Config two, got 2");
}

TEST(ResourceSettings, FromTheLocalConfiguration) {
  config::LocalConfig settings;
  settings.componentSettings.MaxMemory = "512Mi";
  auto only_max = GetResourceRequirementsFromCmpSettings(settings);
  ASSERT_TRUE(only_max) << only_max.error().What();
  // Just the one limit appears: unset settings add no cpu entry and no empty requests object.
  EXPECT_EQ(only_max->ToJson(), json::parse(R"({"limits":{"memory":"512Mi"}})"));

  // MaxMemory is still 512Mi from above, so all four settings are now filled. Max values end up
  // under limits and min values under requests.
  settings.componentSettings.MinCPU = "100m";
  settings.componentSettings.MaxCPU = "1";
  settings.componentSettings.MinMemory = "128Mi";
  auto all = GetResourceRequirementsFromCmpSettings(settings);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->ToJson(), json::parse(R"({"limits":{"memory":"512Mi","cpu":"1"},
                                          "requests":{"memory":"128Mi","cpu":"100m"}})"));
  EXPECT_EQ(GetResourceRequirementsFromCmpSettings(config::LocalConfig())->ToJson(),
            json::object());

  // The other three settings remain valid, so the message must point to the one that failed to
  // parse.
  settings.componentSettings.MaxCPU = "lots";
  auto bad = GetResourceRequirementsFromCmpSettings(settings);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().What(), StartsWith("failed to parse max cpu: "));
}

}  // namespace
}  // namespace zevo::hvclient
