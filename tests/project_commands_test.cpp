// `zevo project create|set|get|list|delete` run as a user runs them, against
// the loopback fake cluster, with the kubeconfig read back by kubectl where it
// is installed.
#include <unistd.h>

#include "tests/cluster_fixture.h"

namespace zevo::testing {
namespace {

// The tests drive zevo through Run and check its effects from two sides: ProjectExists asks the
// fake cluster directly, and ExpectKubeconfigProject reads the kubeconfig that zevo wrote.
// StartCluster must have run before either, since both go through cluster_.
class ProjectCommandsTest : public ClusterTest {
 protected:
  // The list tests see four projects: the two named here plus default and myproject, and myproject
  // is the current one until a command changes it.
  void SetUp() override { StartCluster(NoRolloutOptions({"halvoreen", "shop"})); }

  // Namespaces belong to no namespace themselves, so that argument is empty; a project counts as
  // existing when the cluster holds a namespace of its name.
  bool ProjectExists(const std::string& name) const {
    return cluster_->Get("", "namespaces", "", name).has_value();
  }
  // The namespace of the kubeconfig's current context, as kubectl reads it;
  // the check is skipped where kubectl is not installed.
  void ExpectKubeconfigProject(const std::string& want) {
    static const std::string kubectl = FindProgram("kubectl");
    if (kubectl.empty()) return;
    // --minify cuts the configuration down to the current context, which is why contexts[0] is the
    // right entry.
    auto r = sandbox_.RunProgram(
        kubectl, {"--kubeconfig", cluster_->KubeconfigPath().string(), "config", "view", "--minify",
                  "-o", "jsonpath={.contexts[0].context.namespace}"});
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want);
  }
};

TEST_F(ProjectCommandsTest, CreateWithAndWithoutWait) {
  auto r = Run({"project", "create", "fresh"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("Waiting for project to come up")));
  EXPECT_THAT(r.out, HasSubstr("Project 'fresh' is ready for use\n"));
  EXPECT_THAT(r.out, HasSubstr("New project created and now using project: fresh\n"));
  EXPECT_TRUE(ProjectExists("fresh"));
  ExpectKubeconfigProject("fresh");

  r = Run({"project", "create", "waited", "--wait"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Waiting for project to come up"));
  // With --wait the project's default service account is there once the command has returned.
  EXPECT_TRUE(cluster_->Get("", "serviceaccounts", "waited", "default").has_value());
  ExpectKubeconfigProject("waited");

  // PrintedJson takes the whole of standard output as one document, so a progress line mixed in
  // would fail here.
  json doc = PrintedJson(Run({"-o", "json", "project", "create", "machine", "-w"}));
  EXPECT_EQ(doc["kind"], "Project");
  EXPECT_EQ(doc["apiVersion"], "zevo.halvoreen.io/v1alpha1");
  EXPECT_EQ(doc["metadata"]["name"], "machine");
  EXPECT_EQ(doc["metadata"]["namespace"], "machine");
  EXPECT_EQ(doc["message"], "Project 'machine' is ready for use");
  ExpectKubeconfigProject("machine");

  // A project that exists already: nothing is switched.
  r = Run({"project", "create", "shop"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, Not(HasSubstr("ready for use")));
  ExpectKubeconfigProject("machine");
}

TEST_F(ProjectCommandsTest, SetAndGet) {
  auto r = Run({"project", "set", "shop"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Switched to project : shop\n");
  ExpectKubeconfigProject("shop");

  r = Run({"project", "set", "shop"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Already on project : shop\n");

  EXPECT_THAT(Run({"project", "set", "ghost"}), FailsWith("The project ghost does not exist"));
  ExpectKubeconfigProject("shop");

  r = Run({"project", "set", "-q", "myproject"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The exact match shows that -q prints the bare name without a line end.
  EXPECT_EQ(r.out, "myproject");
  ExpectKubeconfigProject("myproject");

  r = Run({"project", "get"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "The current project is: myproject\n");
  r = Run({"project", "get", "--short"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "myproject");

  // Neither takes machine-readable output.
  r = Run({"-o", "json", "project", "get"});
  EXPECT_EQ(r.status, 1);
}

TEST_F(ProjectCommandsTest, ListAsTableAndDocument) {
  auto r = Run({"project", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Rows are in name order, and the name column starts after 11 characters whether or not the * is
  // there.
  EXPECT_EQ(r.out,
            "ACTIVE     NAME\n"
            "           default\n"
            "           halvoreen\n"
            "*          myproject\n"
            "           shop\n");

  json doc = PrintedJson(Run({"-o", "json", "project", "list"}));
  EXPECT_EQ(doc["kind"], "List");
  // ASSERT, because the loop below would check nothing on an empty list.
  ASSERT_EQ(doc["items"].size(), 4u);
  for (const auto& item : doc["items"]) {
    EXPECT_EQ(item["kind"], "Project");
    EXPECT_EQ(item["status"]["active"], item["metadata"]["name"] == "myproject");
  }
  ExpectKubeconfigProject("myproject");
}

TEST_F(ProjectCommandsTest, ListWithoutAnyProject) {
  for (const char* ns : {"default", "halvoreen", "myproject", "shop"}) {
    // The namespaces are removed behind zevo's back, so the kubeconfig still names myproject while
    // the cluster has no project left.
    ASSERT_TRUE(cluster_->Delete("", "namespaces", "", ns)) << ns;
  }
  auto r = Run({"project", "list"});
  EXPECT_THAT(r, FailsWith("You are not a member of any projects. You can request a project "
                           "to be created using the `zevo project create <project_name>` "
                           "command"));
  EXPECT_EQ(r.out, "");

  // Unlike the table, the document form treats having no projects as success: PrintedJson requires
  // status 0, and items is an empty array.
  json doc = PrintedJson(Run({"-o", "json", "project", "list"}));
  EXPECT_EQ(doc["kind"], "List");
  EXPECT_TRUE(doc["items"].empty());
}

TEST_F(ProjectCommandsTest, DeleteDeclinedChangesNothing) {
  // One object of each kind the summary names, all in application store; the claim and the route
  // name component web, so they are listed under it.
  Put(classic::Component("shop", "web", "store", "nodejs", {{"data", "/data"}}));
  Put(classic::Claim("shop", "data", "web", "store", "1Gi"));
  Put(classic::Route("shop", "site", "web", "store", 8080));
  Put(classic::ServiceInstance("shop", "db", "store", "mysql", "small"));

  auto r = Run({"project", "delete", "shop"}, "n\n");
  // Declining counts as failure here, with status 1, whereas a declined preference change ends
  // with 0.
  EXPECT_THAT(r, FailsWith("Aborting deletion of project: shop"));
  // One unbroken string, so the order is checked too: a component's URLs and storages come right
  // after it, before the application's services. The host joins URL, application and project:
  // site, store, shop.
  EXPECT_THAT(r.out,
              HasSubstr("This project contains the following applications, which will be deleted\n"
                        "Application store\n"
                        "This application has following components that will be deleted\n"
                        "component named web\n"
                        "This component has following urls that will be deleted with component\n"
                        "URL named site with host site-store-shop.apps.halvoreen.test having "
                        "protocol http at port 8080\n"
                        "This component has following storages which will be deleted with the "
                        "component\n"
                        "Storage named data of size 1Gi\n"
                        "This application has following service that will be deleted\n"
                        "service named db of type mysql\n"));
  EXPECT_THAT(r.out, HasSubstr("Are you sure you want to delete project shop"));
  EXPECT_TRUE(ProjectExists("shop"));
  // Not even the current project changed.
  ExpectKubeconfigProject("myproject");
}

TEST_F(ProjectCommandsTest, DeleteConfirmedKeepsTheCurrentProject) {
  auto r = Run({"project", "delete", "shop"}, "y\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // A project without applications shows no summary before the question.
  EXPECT_THAT(r.out, Not(HasSubstr("This project contains")));
  EXPECT_THAT(r.out, HasSubstr("Deleted project : shop\n"));
  EXPECT_THAT(r.out, HasSubstr("The current project is: myproject\n"));
  EXPECT_FALSE(ProjectExists("shop"));
  ExpectKubeconfigProject("myproject");

  // -f skips the question but not the check that the project exists.
  EXPECT_THAT(Run({"project", "delete", "shop", "-f"}),
              FailsWith("The project shop does not exist. Please check the list of "
                        "projects using `zevo project list`"));
}

TEST_F(ProjectCommandsTest, DeletingTheCurrentProjectMovesToOneThatExists) {
  auto r = Run({"project", "delete", "-f", "myproject"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("Are you sure")));
  EXPECT_THAT(r.out, HasSubstr("Deleted project : myproject\n"));
  EXPECT_THAT(r.out, HasSubstr("Switched to project : default\n"));
  EXPECT_FALSE(ProjectExists("myproject"));
  ExpectKubeconfigProject("default");
  // Asks zevo itself, which also covers machines without kubectl, where ExpectKubeconfigProject
  // checks nothing.
  EXPECT_EQ(Run({"project", "get", "-q"}).out, "default");

  // The last project gone: the kubeconfig names none.
  for (const char* ns : {"halvoreen", "shop"}) {
    // Leaves default as the single project, so deleting it next has nowhere to move to.
    ASSERT_TRUE(cluster_->Delete("", "namespaces", "", ns)) << ns;
  }
  r = Run({"project", "delete", "-f", "default"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("No project is set now."));
  // kubectl refuses --minify without a current context, so when kubectl runs, a pass means that a
  // context remains and has an empty namespace.
  ExpectKubeconfigProject("");
}

TEST_F(ProjectCommandsTest, DeleteInMachineReadableMode) {
  // Without -f nobody is asked: the command refuses with an error document.
  auto r = Run({"-o", "json", "project", "delete", "shop"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Parsing throws on anything but JSON, which fails the test; the error document goes to standard
  // error and leaves standard output empty.
  json err = json::parse(r.err);
  EXPECT_EQ(err["kind"], "Error");
  EXPECT_THAT(err["message"].get<std::string>(), HasSubstr("--force"));
  EXPECT_TRUE(ProjectExists("shop"));
  ExpectKubeconfigProject("myproject");

  // Gives the project something to summarise; PrintedJson would fail if the summary were printed
  // as text beside the document.
  Put(classic::Component("shop", "web", "store"));
  json doc = PrintedJson(Run({"-o", "json", "project", "delete", "shop", "-f"}));
  EXPECT_EQ(doc["kind"], "Project");
  EXPECT_EQ(doc["metadata"]["name"], "shop");
  EXPECT_EQ(doc["message"], "Deleted project : shop");
  EXPECT_FALSE(ProjectExists("shop"));
  ExpectKubeconfigProject("myproject");
}

TEST_F(ProjectCommandsTest, GroupListsItsSubcommands) {
  auto r = Run({"project"});
  // The group alone is an error that names its subcommands, while --help succeeds.
  EXPECT_THAT(r, FailsWith("Subcommand not found, use one of the available commands: create, "
                           "delete, get, list, set"));
  r = Run({"project", "--help"});
  EXPECT_EQ(r.status, 0);
  // The line between the two examples holds two spaces, which are part of the match.
  EXPECT_THAT(r.out, HasSubstr("  # Set the active project\n  zevo project set myproject\n  \n"
                               "  # Create a new project\n  zevo project create myproject\n"));
}

}  // namespace
}  // namespace zevo::testing
