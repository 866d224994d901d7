// A developer's walk down the devfile road on a Kubernetes cluster (the
// loopback fake cluster), in experimental mode: the component type comes
// from a devfile registry on 127.0.0.1; the component is created, pushed,
// given a URL, looked at, changed and deleted. Each step checks what zevo
// prints and what the cluster then holds, and names itself when it fails.
#include "pkg/testingutil/httpserver/server.h"
#include "tests/cluster_fixture.h"
#include "tests/devfile_registry.h"
#include "tests/story_steps.h"

namespace zevo::testing {
namespace {

namespace hs = zevo::testingutil::httpserver;

// Takes one component, api, through its life by running zevo in a single directory and comparing
// its output with the objects, files and exec calls recorded by the cluster. The fixture serves
// devfile_ from registry_ and points zevo at it through environment variables, so the server has
// to live as long as the commands run. The steps build on one another, and sources are written
// between them to give the next push something to send. Clearing the recorded execs before a push
// is what lets SentArchives and the build count speak for that push alone.
class DevfileClusterStory : public ClusterTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartCluster(PushOptions(Road::kDevfile)));
    // devfile_ is initialised with the fixture object, before SetUp runs, so the text served here
    // is the same one `create` must later write byte for byte.
    ServeDevfiles(registry_, {{"web", "Web page", "A web page", devfile_}});
    sandbox_.SetEnv("ZEVO_EXPERIMENTAL", "true");
    sandbox_.SetEnv("ZEVO_PUSH_TARGET", "kube");
    sandbox_.SetEnv("ZEVO_DEVFILE_REGISTRIES", registry_.URL());
    // The first command runs here before any file has been written, so the directory must already
    // exist.
    stdfs::create_directories(Dir());
  }

  std::string Dir() const { return sandbox_.Root() + "/web"; }
  RunResult Zevo(const std::vector<std::string>& args) {
    return sandbox_.Run(args, "", Dir(), std::chrono::seconds(120));
  }
  std::string Pod() { return RunningPod(kNs, "component=api"); }
  // A file of the runtime container of the running pod, as the cluster's
  // exec sandbox holds it; "" when missing.
  std::string InPod(const std::string& path) { return FileInPod(kNs, Pod(), "runtime", path); }
  // The ingresses of the namespace (the cluster serves them through both
  // API groups; one view shows them all).
  std::vector<fc::json> Ingresses() {
    return cluster_->List("networking.k8s.io", "ingresses", kNs);
  }
  // The standard input of every tar extraction served since the last
  // ClearExecs: the archives the pushes sent.
  std::string SentArchives() {
    std::string sent;
    // Tar headers hold file names as plain text, so callers can search the joined archives for a
    // name. Execs of other programs are left out, and an exec without arguments is skipped before
    // its first word is read.
    for (const auto& exec : cluster_->Execs()) {
      if (!exec.argv.empty() && exec.argv[0] == "tar") sent += exec.stdin_data;
    }
    return sent;
  }

  hs::Server registry_;
  // The registry's one devfile: a web page served from the synced sources,
  // with a volume for data.
  const std::string devfile_ =
      WebPageDevfile("registry.invalid/web-runtime:1", "date > /data/built");
};

TEST_F(DevfileClusterStory, CreatePushURLChangeAndDelete) {
  {
    STEP("catalog list components shows the registry's devfile");
    auto r = Zevo({"catalog", "list", "components"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Zevo Devfile Components:"));
    EXPECT_THAT(r.out, HasSubstr("web      A web page      YES"));
  }
  {
    STEP("create web api writes the registry's devfile and the environment file");
    auto r = Zevo({"create", "web", "api"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Experimental mode is enabled, use at your own risk"));
    EXPECT_THAT(r.out, HasSubstr("Please use `zevo push` command"));
    EXPECT_EQ(sandbox_.ReadFile(Dir() + "/devfile.yaml"), devfile_);
    // The whole file is compared, so any additional setting written by `create` fails the step.
    EXPECT_EQ(sandbox_.ReadFile(Dir() + "/.zevo/env/env.yaml"),
              "ComponentSettings:\n  Name: api\n  Namespace: myproject\n");
    EXPECT_FALSE(stdfs::exists(Dir() + "/.zevo/config.yaml"));
    EXPECT_TRUE(cluster_->List("apps", "deployments", kNs).empty()) << "create deploys nothing";
  }
  // Two files are needed: a later step edits one and checks that the other is not sent again.
  sandbox_.WriteFile(Dir() + "/index.html", "<h1>hello</h1>\n");
  sandbox_.WriteFile(Dir() + "/style.css", "h1 { color: teal }\n");
  {
    STEP("the first push makes the deployment, service and claim, and syncs");
    auto r = Zevo({"push"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Creating Kubernetes resources for component api"));
    EXPECT_THAT(r.out, HasSubstr("Executing devbuild command \"date > /data/built\""));
    EXPECT_THAT(r.out, EndsWith("\n\nPushing devfile component api\n"
                                " ✓  Changes successfully pushed to component\n"));
    auto deployment = cluster_->Get("apps", "deployments", kNs, "api");
    ASSERT_TRUE(deployment);
    EXPECT_EQ((*deployment)["spec"]["template"]["spec"]["containers"][0]["image"],
              "registry.invalid/web-runtime:1");
    auto service = cluster_->Get("", "services", kNs, "api");
    ASSERT_TRUE(service) << "no service for the endpoint";
    EXPECT_EQ((*service)["spec"]["ports"][0]["port"], 8080);
    auto claims = cluster_->List("", "persistentvolumeclaims", kNs, "component=api");
    // Fatal, because the next line indexes the first claim.
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0]["metadata"]["labels"]["storage-name"], "data");
    ASSERT_NE(Pod(), "");
    EXPECT_EQ(InPod("/projects/index.html"), "<h1>hello</h1>\n");
    EXPECT_EQ(InPod("/projects/style.css"), "h1 { color: teal }\n");
    // The devfile's endpoint gives a service but no ingress; that takes a URL.
    EXPECT_TRUE(Ingresses().empty());
  }
  {
    STEP("url create records the URL locally only");
    auto r = Zevo({"url", "create", "--host", "apps.test"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Neither a name nor a port is given. The URL becomes api-8080, from the component api and its
    // port 8080, and is put in front of the given host: api-8080.apps.test.
    EXPECT_THAT(r.out, HasSubstr("URL api-8080.apps.test created for component: api"));
    EXPECT_THAT(r.out, HasSubstr("To apply the URL configuration changes, please use `zevo push`"));
    EXPECT_THAT(sandbox_.ReadFile(Dir() + "/.zevo/env/env.yaml"), HasSubstr("Name: api-8080"));
    EXPECT_TRUE(Ingresses().empty());
    // `url list` reports what has been pushed, so it fails here although env.yaml already holds
    // the URL; the same command succeeds after the next push.
    EXPECT_THAT(Zevo({"url", "list"}), FailsWith("no URLs found for component api"));
  }
  // The first push sent both sources; without this its archives would still be counted below.
  cluster_->ClearExecs();
  {
    STEP("the push after url create makes the ingress and sends no file");
    auto r = Zevo({"push"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("URL api-8080: http://api-8080.apps.test created"));
    EXPECT_THAT(r.out, HasSubstr("No file changes detected, skipping build."));
    auto ingresses = Ingresses();
    ASSERT_EQ(ingresses.size(), 1u);
    EXPECT_EQ(ingresses[0]["spec"]["rules"][0]["host"], "api-8080.apps.test");
    EXPECT_EQ(SentArchives(), "");
  }
  {
    STEP("url list and url describe show the pushed URL");
    auto r = Zevo({"url", "list"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Found the following URLs for component api"));
    EXPECT_THAT(r.out, HasSubstr("api-8080     http://api-8080.apps.test     8080     false\n"));
    r = Zevo({"url", "describe", "api-8080"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("api-8080     http://api-8080.apps.test     8080"));
    EXPECT_THAT(Zevo({"url", "describe", "nope"}), FailsWith("the url nope does not exist"));
  }
  // Kept for comparison: an edit of the sources must reach the running pod and not replace it.
  const std::string podBefore = Pod();
  sandbox_.WriteFile(Dir() + "/index.html", "<h1>changed</h1>\n");
  cluster_->ClearExecs();
  {
    STEP("an edited file is pushed alone and the devfile commands run again");
    auto r = Zevo({"push", "-v", "4"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The list of changed files is looked for on standard error, in a push run with `-v 4`.
    EXPECT_THAT(r.err, HasSubstr("List of files changed: +[" + Dir() + "/index.html]"));
    EXPECT_THAT(r.out, HasSubstr("Changes successfully pushed to component"));
    const std::string sent = SentArchives();
    EXPECT_THAT(sent, HasSubstr("index.html"));
    EXPECT_THAT(sent, Not(HasSubstr("style.css")));
    EXPECT_EQ(Pod(), podBefore);
    EXPECT_EQ(InPod("/projects/index.html"), "<h1>changed</h1>\n");
    // style.css was not in the archive, so finding it intact shows that the push leaves files it
    // does not send in place.
    EXPECT_EQ(InPod("/projects/style.css"), "h1 { color: teal }\n");
    int builds = 0;
    for (const auto& exec : cluster_->Execs()) {
      // The command may be embedded in a longer argument, so each word is searched for it and adds
      // 1 on a match. One exec can match more than once, which is why the check asks for at least
      // 1.
      for (const auto& word : exec.argv)
        builds += word.find("date > /data/built") != std::string::npos;
    }
    EXPECT_GE(builds, 1) << "devbuild did not run again";
  }
  {
    STEP("delete -f --all removes everything of the component");
    auto r = Zevo({"delete", "-f", "--all"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(
        r.out, HoldsAll({" ✓  Deleting devfile component api", " ✓  Successfully deleted component",
                         " ✓  Successfully deleted env file"}));
    // The objects owned by the deployment go after it, so the test waits for the deployment to
    // vanish and then for the controllers; from there on single reads are enough.
    EXPECT_TRUE(cluster_->WaitFor("apps", "deployments", kNs, "api",
                                  [](const auto& d) { return !d.has_value(); }));
    ASSERT_TRUE(cluster_->WaitForControllers());
    EXPECT_FALSE(cluster_->Get("", "services", kNs, "api"));
    // No label is given, so the whole namespace must be free of claims.
    EXPECT_TRUE(cluster_->List("", "persistentvolumeclaims", kNs).empty());
    EXPECT_TRUE(Ingresses().empty());
    EXPECT_TRUE(cluster_->List("", "pods", kNs, "component=api").empty());
    EXPECT_FALSE(stdfs::exists(Dir() + "/.zevo/env/env.yaml"));
    // The user's files stay.
    EXPECT_EQ(sandbox_.ReadFile(Dir() + "/index.html"), "<h1>changed</h1>\n");
    EXPECT_TRUE(stdfs::exists(Dir() + "/devfile.yaml"));
  }
}

}  // namespace
}  // namespace zevo::testing
