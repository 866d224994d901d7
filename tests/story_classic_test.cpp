// The classic road walked as a user walks it, one command after the other,
// against the loopback fake cluster: a project, a local component created,
// pushed, given a URL and storage, linked to a provisioned service, looked
// at, watched while a file is edited, deleted, and its project deleted. Each
// step checks what the user sees and what the cluster then holds.
#include <sys/stat.h>

#include "tests/cluster_fixture.h"
#include "tests/story_steps.h"

namespace zevo::testing {
namespace {

// Runs a sequence of zevo commands as child processes in one source directory, with one private
// copy of the cluster's kubeconfig, and reads the outcome back from the output, the local files
// and the cluster. The blocks of the test share all of that state, so they depend on their order:
// a push applies what an earlier `url create` or `storage create` wrote locally, `link` needs the
// service and its secret, and the project deletion expects that service to be still there. The
// helpers look objects up afresh on every call, because pushes and the link replace pods between
// steps.
constexpr const char* kProject = "shop";
// One name serves for the deployment config, the service, the container in the pod and the value
// of the pods' `deploymentconfig` label, so a change here moves all of those lookups together.
constexpr const char* kDc = "web-store";  // component web of application store
constexpr const char* kDcGroup = "apps.halvoreen.io";

class ClassicStoryTest : public ClusterTest {
 protected:
  void SetUp() override {
    // A fatal failure inside a helper returns from that helper alone; the wrapper makes SetUp stop
    // too, before it uses a cluster that did not start.
    ASSERT_NO_FATAL_FAILURE(StartCluster(PushOptions(Road::kClassic), ClusterContents::kSample));
    // The user's own kubeconfig: the commands switch projects in it.
    kubeconfig_ = sandbox_.Home() + "/.kube/config";
    // The copy below does not create missing directories, so the parent has to exist first.
    stdfs::create_directories(stdfs::path(kubeconfig_).parent_path());
    stdfs::copy_file(cluster_->KubeconfigPath(), kubeconfig_);
    sandbox_.SetEnv("KUBECONFIG", kubeconfig_);
    dir_ = sandbox_.Root() + "/web";
  }

  // Runs in dir_, where `create` leaves .zevo/config.yaml; that is why later commands such as
  // `push` or `describe` need no component name.
  RunResult Zevo(const std::vector<std::string>& args, const std::string& input = "") {
    return sandbox_.Run(args, RunOptions{.input = input, .cwd = dir_, .timeout = kBound});
  }
  // Looks in the project's namespace. Namespaces themselves lie outside any namespace, so the
  // checks on them call cluster_->Get or Gone with an empty one.
  std::optional<fc::json> Get(const std::string& group, const std::string& resource,
                              const std::string& name) const {
    return cluster_->Get(group, resource, kProject, name);
  }
  std::optional<fc::json> Dc() const { return Get(kDcGroup, "deploymentconfigs", kDc); }
  // Waits until the object is gone (owned objects go after their owner).
  bool Gone(const std::string& group, const std::string& resource, const std::string& ns,
            const std::string& name) {
    // The predicate receives an empty optional when the object is absent. A single read right
    // after a delete command could still find an object whose removal is under way.
    return cluster_->WaitFor(group, resource, ns, name,
                             [](const std::optional<fc::json>& o) { return !o.has_value(); });
  }
  // A load failure comes back as text in angle brackets, so the comparison with the project name
  // after `project create` fails with the reason printed.
  std::string KubeconfigProject() const {
    auto config = kube::LoadFile(kubeconfig_);
    if (!config) return "<unreadable: " + config.error().What() + ">";
    return CurrentNamespace(*config);
  }
  // The component's one running pod once the controllers are done; "" when
  // there is not exactly one.
  std::string RunningPod() {
    // During a rollout the old and the new pod can both be running, so the count means something
    // only once the controllers have settled. ASSERT macros cannot be used in a function that
    // returns a value, hence EXPECT.
    EXPECT_TRUE(cluster_->WaitForControllers());
    std::vector<std::string> running;
    for (const auto& pod :
         cluster_->List("", "pods", kProject, std::string("deploymentconfig=") + kDc)) {
      // A pod that has no phase yet counts as not running.
      if (pod["status"].value("phase", "") == "Running") running.push_back(pod["metadata"]["name"]);
    }
    return running.size() == 1 ? running[0] : "";
  }
  // The text of a file in the component's container as the cluster holds it.
  std::string InPod(const std::string& path) {
    return FileInPod(kProject, RunningPod(), kDc, path);
  }
  // The secrets the component's container takes its environment from.
  std::vector<std::string> EnvFromSecrets() const { return OfContainer("envFrom", "secretRef"); }
  std::vector<std::string> MountPaths() const { return OfContainer("volumeMounts", "mountPath"); }
  // The `field` of each entry of the component's container's `list`; for an
  // object field, its name.
  std::vector<std::string> OfContainer(const char* list, const char* field) const {
    std::vector<std::string> values;
    auto dc = Dc();
    // Without a deployment config the list is empty, so the caller's expectation fails instead of
    // an empty optional being dereferenced.
    if (!dc) return values;
    const fc::json& container = (*dc)["spec"]["template"]["spec"]["containers"][0];
    // A container without this list gives an empty array and thus no values.
    for (const auto& entry : container.value(list, fc::json::array())) {
      const fc::json& value = entry[field];
      // With "envFrom" and "secretRef", the entry {"secretRef": {"name": "db"}} yields "db"; with
      // "volumeMounts" and "mountPath", {"mountPath": "/data"} yields "/data".
      values.push_back(value.is_object() ? value["name"].get<std::string>()
                                         : value.get<std::string>());
    }
    return values;
  }

  static constexpr std::chrono::seconds kBound{120};
  std::string kubeconfig_;
  std::string dir_;
};

TEST_F(ClassicStoryTest, FromProjectToDeletion) {
  sandbox_.WriteFile(dir_ + "/server.js", "listen(8080)\n");
  sandbox_.WriteFile(dir_ + "/package.json", "{\"name\": \"web\"}\n");

  {
    STEP("zevo project create shop");
    RunResult r = Zevo({"project", "create", kProject});
    ASSERT_EQ(r.status, 0) << SHOWN(r);
    EXPECT_THAT(r.out, HasSubstr(" ✓  Project 'shop' is ready for use\n"));
    EXPECT_THAT(r.out, EndsWith(" ✓  New project created and now using project: shop\n"));
    EXPECT_TRUE(cluster_->Get("", "namespaces", "", kProject));
    // `create` below is given no project, yet its config.yaml must say `Project: shop`.
    EXPECT_EQ(KubeconfigProject(), kProject);
  }
  {
    STEP("zevo create nodejs web --app store");
    RunResult r = Zevo({"create", "nodejs", "web", "--app", "store"});
    ASSERT_EQ(r.status, 0) << SHOWN(r);
    EXPECT_THAT(r.out, HasSubstr(" ✓  Validating component"));
    EXPECT_THAT(r.out,
                EndsWith("Please use `zevo push` command to create the component with source "
                         "deployed\n"));
    const std::string config = sandbox_.ReadFile(dir_ + "/.zevo/config.yaml");
    for (const char* line : {"  Type: nodejs\n", "  SourceLocation: ./\n", "  SourceType: local\n",
                             "  Application: store\n", "  Project: shop\n", "  Name: web\n"}) {
      EXPECT_THAT(config, HasSubstr(line));
    }
    // Nothing on the cluster until the push.
    EXPECT_FALSE(Dc());
  }
  {
    STEP("zevo push (first)");
    RunResult r = Zevo({"push"});
    ASSERT_EQ(r.status, 0) << SHOWN(r);
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, HasSubstr(" ✓  Creating component"));
    EXPECT_THAT(r.out, HasSubstr("\nPushing to component web of type local\n"));
    EXPECT_THAT(r.out, EndsWith(" ✓  Changes successfully pushed to component\n"));
    ASSERT_TRUE(Dc());
    EXPECT_TRUE(Get("", "services", kDc));
    EXPECT_EQ(InPod("/tmp/src/server.js"), "listen(8080)\n");
    EXPECT_EQ(InPod("/tmp/src/package.json"), "{\"name\": \"web\"}\n");
    // Assembles counts the builds run since the execs were last cleared. Nothing clears them
    // before the watch step, so the same value 1 after the URL push means that push built nothing.
    EXPECT_EQ(Assembles(), 1);
  }
  {
    STEP("zevo url create site --port 8080");
    RunResult r = Zevo({"url", "create", "site", "--port", "8080"});
    ASSERT_EQ(r.status, 0) << SHOWN(r);
    EXPECT_THAT(r.out, HasSubstr(" ✓  URL site created for component: web\n"));
    EXPECT_THAT(r.out, HasSubstr("To apply the URL configuration changes, please use `zevo push`"));
    // The route's name is the URL name plus the application, site and store. It must be absent
    // until the next push, which shows that `url create` changes local settings alone.
    EXPECT_FALSE(Get("route.halvoreen.io", "routes", "site-store"));
  }
  {
    STEP("zevo push (the URL)");
    RunResult r = Zevo({"push"});
    ASSERT_EQ(r.status, 0) << SHOWN(r);
    EXPECT_THAT(r.out, HasSubstr(" ✓  URL site: http://site-store-shop.apps.halvoreen.test "
                                 "created\n"));
    // The source did not change: nothing is sent again.
    EXPECT_THAT(r.out, EndsWith(" ✓  No file changes detected, skipping build. Use the '-f' flag "
                                "to force the build.\n"));
    auto route = Get("route.halvoreen.io", "routes", "site-store");
    ASSERT_TRUE(route);
    // The host is put together from the route site-store, the project shop and the cluster's
    // domain apps.halvoreen.test.
    EXPECT_EQ((*route)["spec"]["host"], "site-store-shop.apps.halvoreen.test");
    EXPECT_EQ((*route)["spec"]["to"]["name"], kDc);
    EXPECT_EQ(Assembles(), 1);
  }
  {
    STEP("zevo storage create data --path /data --size 1Gi");
    RunResult r = Zevo({"storage", "create", "data", "--path", "/data", "--size", "1Gi"});
    ASSERT_EQ(r.status, 0) << SHOWN(r);
    EXPECT_THAT(r.out, HasSubstr(" ✓  Added storage data to web\n"));
    EXPECT_THAT(r.out, HasSubstr("Please use `zevo push` command to make the storage accessible "
                                 "to the component"));
    // The claim is named after the storage, the application and a suffix: data, store, pvc.
    EXPECT_FALSE(Get("", "persistentvolumeclaims", "data-store-pvc"));
  }
  {
    STEP("zevo push (the storage)");
    RunResult r = Zevo({"push"});
    ASSERT_EQ(r.status, 0) << SHOWN(r);
    EXPECT_THAT(r.out, HasSubstr(" ✓  Added storage data to web\n"));
    // The URL was made by the previous push; pushing again must recognise it and not report it as
    // created.
    EXPECT_THAT(r.out, HasSubstr(" ✓  URL site already exists\n"));
    auto claim = Get("", "persistentvolumeclaims", "data-store-pvc");
    ASSERT_TRUE(claim);
    EXPECT_EQ((*claim)["spec"]["resources"]["requests"]["storage"], "1Gi");
    EXPECT_THAT(MountPaths(), ::testing::Contains("/data"));
    // The new mount was rolled out: one pod runs it.
    EXPECT_NE(RunningPod(), "");
  }
  {
    STEP("zevo service create mysql-persistent db -p MYSQL_USER=shop -w");
    // The checks below read the instance and its secret once, without waiting, so the command must
    // not return before both exist.
    RunResult r =
        Zevo({"service", "create", "mysql-persistent", "db", "-p", "MYSQL_USER=shop", "-w"});
    ASSERT_EQ(r.status, 0) << SHOWN(r);
    EXPECT_THAT(r.out, HasSubstr("Deploying service db of type: mysql-persistent\n"));
    EXPECT_THAT(r.out, HasSubstr(" ✓  Service 'db' is ready for use\n"));
    auto instance = Get("servicecatalog.k8s.io", "serviceinstances", "db");
    ASSERT_TRUE(instance);
    EXPECT_EQ((*instance)["metadata"]["labels"]["app.kubernetes.io/part-of"], "store");
    ASSERT_TRUE(Get("", "secrets", "db"));
  }
  {
    STEP("zevo link db");
    RunResult r = Zevo({"link", "db"});
    ASSERT_EQ(r.status, 0) << SHOWN(r);
    EXPECT_THAT(r.out, HasSubstr(" ✓  Service db has been successfully linked to the component "
                                 "web\n"));
    EXPECT_THAT(r.out, HasSubstr("· MYSQL_USER\n"));
    EXPECT_THAT(r.out, HasSubstr("$MYSQL_USER is now available as a variable within component "
                                 "web"));
    // Keys only: no value of the secret is shown.
    auto secret = Get("", "secrets", "db");
    ASSERT_TRUE(secret);
    // Kubernetes keeps the values under `data` in base64, so this loop searches for the encoded
    // text, and the check after it covers the plain pair given to `service create`. An empty value
    // would match any output, so the secret's values must not be empty.
    for (const auto& [key, value] : (*secret)["data"].items()) {
      EXPECT_THAT(r.out + r.err, Not(HasSubstr(value.get<std::string>()))) << key;
    }
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("MYSQL_USER=shop")));
    EXPECT_EQ(EnvFromSecrets(), std::vector<std::string>{"db"});
  }
  {
    STEP("zevo describe");
    RunResult r = Zevo({"describe"});
    ASSERT_EQ(r.status, 0) << SHOWN(r);
    // The entries for storage, URLs and services include their heading, so an entry printed under
    // the wrong heading does not match.
    for (const char* line :
         {"Component Name: web\n", "Type: nodejs\n",
          "Storage:\n · data of size 1Gi mounted to /data\n",
          "URLs:\n · http://site-store-shop.apps.halvoreen.test exposed via 8080\n",
          "Linked Services:\n · db\n"}) {
      EXPECT_THAT(r.out, HasSubstr(line));
    }
  }
  {
    STEP("zevo list");
    RunResult r = Zevo({"list"});
    ASSERT_EQ(r.status, 0) << SHOWN(r);
    EXPECT_THAT(r.out, HasSubstr("APP       NAME     PROJECT     TYPE       SOURCETYPE     STATE\n"
                                 "store     web      shop        nodejs     local          "
                                 "Pushed\n"));
  }
  {
    STEP("zevo log");
    auto dc = Dc();
    ASSERT_TRUE(dc);
    // Earlier steps cause rollouts of their own, so the number is read from the status and not
    // fixed: a latestVersion of 3 gives web-store-3.
    const std::string rollout =
        std::string(kDc) + "-" + std::to_string((*dc)["status"].value("latestVersion", 0));
    RunResult r = Zevo({"log"});
    ASSERT_EQ(r.status, 0) << SHOWN(r);
    EXPECT_THAT(r.out, HasSubstr("--> Scaling " + rollout + " to 1\n--> Success\n"));
  }
  {
    STEP("zevo watch, an edit, Ctrl-C");
    // Waits for the controllers, so the rollout started by `link` is over before the watch begins
    // to push.
    const std::string pod = RunningPod();
    ASSERT_NE(pod, "");
    // Drops the builds of the earlier pushes, so the count below covers the watch alone.
    cluster_->ClearExecs();
    bool edited = false;
    RunOptions watch{.cwd = dir_, .timeout = kBound};
    // The user edits the file once the watcher says it is watching, and
    // presses Ctrl-C once the change has been built in the component.
    watch.on_output = [&](const std::string& out) {
      // The callback can run many times while the watcher prints; the flag keeps it to one edit,
      // since another write could count as a further change.
      if (!edited && out.find("Waiting for something to change in ") != std::string::npos) {
        edited = true;
        sandbox_.WriteFile(dir_ + "/server.js", "listen(9090)\n");
      }
    };
    // The check mark belongs to the finished step, so the signal waits for the build to end.
    // Should the text not appear, the run goes on to its time limit and timed_out shows it.
    watch.signal_when_output = " ✓  Building component";
    RunResult r = sandbox_.Run({"watch"}, watch);
    EXPECT_FALSE(r.timed_out) << SHOWN(r);
    // Stopping the watch with Ctrl-C counts as a normal end, not as an error.
    EXPECT_EQ(r.status, 0) << SHOWN(r);
    EXPECT_TRUE(edited);
    EXPECT_THAT(r.out, HasSubstr("Waiting for something to change in " + dir_ + "\n"));
    EXPECT_THAT(r.out, HasSubstr("File " + dir_ + "/server.js changed\nPushing files...\n"));
    EXPECT_EQ(InPod("/tmp/src/server.js"), "listen(9090)\n");
    EXPECT_EQ(Assembles(), 1) << SHOWN(r);
    // `link` rolled out a new pod, which holds none of the source: the
    // watch's first push sends all of it.
    EXPECT_EQ(InPod("/tmp/src/package.json"), "{\"name\": \"web\"}\n");
  }
  {
    STEP("zevo delete -f --all");
    RunResult r = Zevo({"delete", "-f", "--all"});
    ASSERT_EQ(r.status, 0) << SHOWN(r);
    EXPECT_THAT(r.out, HasSubstr("URL named site with host site-store-shop.apps.halvoreen.test "
                                 "having protocol http at port 8080\n"));
    EXPECT_THAT(r.out, HasSubstr("Storage data of size 1Gi\n"));
    EXPECT_THAT(r.out, HasSubstr(" ✓  Component web from application store has been deleted\n"));
    EXPECT_THAT(r.out, EndsWith(" ✓  Config for the Component web has been deleted\n"));
    EXPECT_TRUE(Gone(kDcGroup, "deploymentconfigs", kProject, kDc));
    EXPECT_TRUE(Gone("route.halvoreen.io", "routes", kProject, "site-store"));
    EXPECT_TRUE(Gone("", "persistentvolumeclaims", kProject, "data-store-pvc"));
    EXPECT_TRUE(Gone("", "services", kProject, kDc));
    // The local settings are gone, the user's sources are not; the service stays.
    EXPECT_FALSE(stdfs::exists(dir_ + "/.zevo"));
    EXPECT_EQ(sandbox_.ReadFile(dir_ + "/server.js"), "listen(9090)\n");
    EXPECT_TRUE(Get("servicecatalog.k8s.io", "serviceinstances", "db"));
  }
  {
    STEP("zevo project delete shop -f");
    RunResult r = Zevo({"project", "delete", kProject, "-f"});
    ASSERT_EQ(r.status, 0) << SHOWN(r);
    // The component is already deleted; the service db, labelled as part of store, is what this
    // test has left in the application.
    EXPECT_THAT(r.out, HasSubstr("This project contains the following applications, which will "
                                 "be deleted\nApplication store\n"));
    EXPECT_THAT(r.out, HasSubstr("service named db of type mysql-persistent\n"));
    EXPECT_THAT(r.out, HasSubstr(" ✓  Deleted project : shop\n"));
    EXPECT_TRUE(Gone("", "namespaces", "", kProject));
    EXPECT_TRUE(Gone("servicecatalog.k8s.io", "serviceinstances", kProject, "db"));
    EXPECT_NE(KubeconfigProject(), kProject);
    RunResult list = Zevo({"project", "list"});
    ASSERT_EQ(list.status, 0) << SHOWN(list);
    EXPECT_THAT(list.out, HasSubstr("myproject"));
    // This is a substring check, so no other project on the fake cluster may have "shop" in its
    // name.
    EXPECT_THAT(list.out, Not(HasSubstr(kProject)));
  }
}

}  // namespace
}  // namespace zevo::testing
