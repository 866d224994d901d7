// A developer's walk down the devfile road on the local Docker engine, in
// experimental mode with the push target "docker": the component type comes
// from a devfile registry on 127.0.0.1, the images from the loopback image
// registry. The component is created, given a local URL, pushed, its page
// fetched, changed, looked at and deleted, with no cluster anywhere (the
// kubeconfig does not exist). Each step checks what zevo prints and what the
// engine then holds, and names itself when it fails.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/http/http.h"
#include "pkg/testingutil/httpserver/server.h"
#include "tests/devfile_registry.h"
#include "tests/docker_engine.h"
#include "tests/docker_fixture.h"
#include "tests/harness.h"
#include "tests/story_steps.h"

namespace zevo::testing {
namespace {

namespace hs = zevo::testingutil::httpserver;

class DevfileDockerStory : public DockerProcessTest {
 protected:
  void SetUp() override {
    DockerProcessTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The registry's one devfile: a web page served by busybox httpd from the
    // synced sources, with a volume for data.
    devfile_ = WebPageDevfile(engine_.RuntimeImage(), "echo built >> /data/builds");
    ServeDevfiles(registry_, {{"web", "Web page", "A web page", devfile_}});
    // "zevotest-": the test services remove what a crashed run leaves.
    name_ = fmt::format("zevotest-story-{}", ::getpid());
    components_.push_back(name_);
    sandbox_.SetEnv("ZEVO_DEVFILE_REGISTRIES", registry_.URL());
    sandbox_.SetEnv("KUBECONFIG", sandbox_.Root() + "/no-kubeconfig");
    stdfs::create_directories(Dir());
  }

  std::string Dir() const { return sandbox_.Root() + "/web"; }
  RunResult Zevo(const std::vector<std::string>& args) {
    return sandbox_.Run(args, "", Dir(), std::chrono::seconds(180));
  }
  // The running container of the component; "" unless there is exactly one.
  std::string Container() { return DockerProcessTest::Container(name_); }
  // The body of `url` once it satisfies `wanted`, asked again until then for
  // at most 30 seconds (the server starts after the push has returned); the
  // last body, or "", when it never does.
  std::string FetchWhen(const std::string& url,
                        const std::function<bool(const std::string&)>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string body;
    while (true) {
      http::Request request;
      request.url = url;
      request.timeout = std::chrono::seconds(2);
      if (auto r = http::Do(request); r && r->Ok()) body = r->body;
      if (wanted(body) || std::chrono::steady_clock::now() >= deadline) return body;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  hs::Server registry_;
  std::string devfile_;
  std::string name_;
};

TEST_F(DevfileDockerStory, CreatePushFetchChangeAndDelete) {
  {
    STEP("create web writes the registry's devfile and the environment file");
    auto r = Zevo({"create", "web", name_});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Please use `zevo push` command"));
    EXPECT_EQ(sandbox_.ReadFile(Dir() + "/devfile.yaml"), devfile_);
    EXPECT_EQ(sandbox_.ReadFile(Dir() + "/.zevo/env/env.yaml"),
              "ComponentSettings:\n  Name: " + name_ + "\n");
    EXPECT_THAT(engine_.Containers(name_, true), IsEmpty());
  }
  std::string port;
  {
    STEP("url create binds the endpoint to a free port of 127.0.0.1");
    auto r = Zevo({"url", "create", "--port", "8080"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("with exposed port: (\\d+)"))) << r.out;
    port = m[1].str();
    EXPECT_THAT(r.out, HasSubstr("URL local-" + name_ + "-8080 created for component: " + name_));
    EXPECT_THAT(sandbox_.ReadFile(Dir() + "/.zevo/env/env.yaml"),
                HasSubstr("    Port: 8080\n    ExposedPort: " + port + "\n"));
  }
  const std::string url = "http://127.0.0.1:" + port + "/";
  sandbox_.WriteFile(Dir() + "/index.html", "<h1>hello</h1>\n");
  sandbox_.WriteFile(Dir() + "/style.css", "h1 { color: teal }\n");
  std::string id;
  {
    STEP("the first push starts the container and the page answers on its URL");
    auto r = Zevo({"push"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Creating Docker resources for component " + name_));
    EXPECT_THAT(r.out, HasSubstr("URL 127.0.0.1:" + port + " created"));
    EXPECT_THAT(r.out, EndsWith("\n\nPushing devfile component " + name_ +
                                "\n ✓  Changes successfully pushed to component\n"));
    id = Container();
    ASSERT_NE(id, "") << "no single running container of " << name_;
    EXPECT_THAT(engine_.Docker({"port", id, "8080/tcp"}), HasSubstr("127.0.0.1:" + port));
    EXPECT_EQ(engine_.Volumes(name_).size(), 2u) << "the source volume and the data volume";
    EXPECT_EQ(InContainer(id, "cat /data/builds"), "built\n");
    EXPECT_EQ(FetchWhen(url, [](const std::string& b) { return b == "<h1>hello</h1>\n"; }),
              "<h1>hello</h1>\n");
  }
  {
    STEP("url list and url describe show the local URL");
    auto r = Zevo({"url", "list"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Found the following URLs for component " + name_));
    EXPECT_THAT(r.out, HasSubstr("local-" + name_ + "-8080     " + url.substr(0, url.size() - 1) +
                                 "     8080     " + port));
    r = Zevo({"url", "describe", "local-" + name_ + "-8080"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("http://127.0.0.1:" + port));
  }
  // A copy changed in the container shows whether the next push sends the
  // unchanged file again.
  InContainer(id, "echo 'kept in the container' > /projects/style.css");
  sandbox_.WriteFile(Dir() + "/index.html", "<h1>changed</h1>\n");
  {
    STEP("an edited file is pushed alone into the same container");
    auto r = Zevo({"push", "-v", "4"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("List of files changed: +[" + Dir() + "/index.html]"));
    EXPECT_THAT(r.out, HasSubstr("Changes successfully pushed to component"));
    EXPECT_EQ(Container(), id);
    EXPECT_EQ(InContainer(id, "cat /projects/style.css"), "kept in the container\n");
    EXPECT_EQ(InContainer(id, "cat /data/builds"), "built\nbuilt\n");
    EXPECT_EQ(FetchWhen(url, [](const std::string& b) { return b == "<h1>changed</h1>\n"; }),
              "<h1>changed</h1>\n");
  }
  {
    STEP("a push without changes sends nothing and runs nothing");
    auto r = Zevo({"push"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("No file changes detected, skipping build."));
    EXPECT_EQ(InContainer(id, "cat /data/builds"), "built\nbuilt\n");
  }
  {
    STEP("delete -f --all leaves no container and no source volume");
    auto r = Zevo({"delete", "-f", "--all"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HoldsAll({" ✓  Deleting devfile component " + name_,
                                 " ✓  Successfully deleted component",
                                 " ✓  Successfully deleted env file"}));
    EXPECT_THAT(engine_.Containers(name_, true), IsEmpty());
    // The devfile's own volume holds the user's data and is kept for the
    // next push; the copy of the sources goes.
    EXPECT_THAT(engine_.Volumes(name_), ::testing::ElementsAre(HasSubstr("data-" + name_)));
    EXPECT_THAT(Lines(engine_.Docker({"volume", "ls", "-q", "--filter", "label=component=" + name_,
                                      "--filter", "label=type=projects"})),
                IsEmpty());
    EXPECT_FALSE(stdfs::exists(Dir() + "/.zevo/env/env.yaml"));
    EXPECT_EQ(sandbox_.ReadFile(Dir() + "/index.html"), "<h1>changed</h1>\n");
    http::Request request;
    request.url = url;
    request.timeout = std::chrono::seconds(2);
    auto gone = http::Do(request);
    EXPECT_FALSE(gone && gone->Ok()) << "the page still answers on " << url;
  }
}

}  // namespace
}  // namespace zevo::testing
