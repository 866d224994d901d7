// Exec and port forwarding against the fake, through a bare Boost.Beast
// WebSocket client (no zevo client code).
#include <utility>  // before asio: Boost 1.74 uses std::exchange without it

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "lib/scratch/archive.h"
#include "pkg/testingutil/fakecluster/fake_cluster.h"
#include "pkg/testingutil/fakecluster/objects_test_util.h"
#include "pkg/testingutil/fakecluster/test_http.h"

namespace zevo::testingutil::fakecluster {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using ::testing::HasSubstr;

// Holds what one session received in two views: `raw` keeps whole messages in arrival order,
// `channels` joins payloads by their leading channel byte. A channel with no frames has no key, so
// contains() tells a silent channel apart, while operator[] on it would insert an empty entry.
struct Frames {
  std::map<int, std::string> channels;
  std::vector<std::string> raw;
};

// A blocking client for one connection at a time. Connect must come first, because `ws_` is null
// until then and the other methods dereference it. After that, Send and ReadOne exchange single
// frames, and a session ends with ReadAll (the server closes) or Close (the client does).
class WsClient {
 public:
  // Opens `target` offering `protocols`; false with `status` set when the
  // server refuses the upgrade.
  bool Connect(const FakeCluster& cluster, const std::string& target,
               const std::string& protocols) {
    // Both settings go on the context before the stream is built, because the SSL object takes its
    // verify mode from the context when it is created. The cluster's own CA file is what lets its
    // certificate pass verification.
    ctx_.load_verify_file(cluster.CaPath().string());
    ctx_.set_verify_mode(ssl::verify_peer);
    // The stream is WebSocket over TLS over TCP. The steps below open those layers from the inside
    // out: TCP connect, TLS handshake, then the HTTP upgrade.
    ws_ = std::make_unique<websocket::stream<beast::ssl_stream<tcp::socket>>>(ioc_, ctx_);
    tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"),
                           static_cast<unsigned short>(cluster.Port()));
    beast::get_lowest_layer(*ws_).connect(endpoint);
    // The TCP connect and this handshake use the throwing overloads, so a network or TLS failure
    // raises an exception. Only a failed upgrade is reported through the return value.
    ws_->next_layer().handshake(ssl::stream_base::client);
    std::string token = cluster.Token();
    // The decorator runs while the upgrade request is being built, so it has to be set before the
    // WebSocket handshake. It captures copies because the stream keeps it beyond this call.
    ws_->set_option(
        websocket::stream_base::decorator([token, protocols](websocket::request_type& req) {
          req.set(http::field::authorization, "Bearer " + token);
          req.set(http::field::sec_websocket_protocol, protocols);
        }));
    websocket::response_type response;
    beast::error_code ec;
    ws_->handshake(response, "127.0.0.1", target, ec);
    // Copied before `ec` is looked at, so that a refused upgrade still leaves its HTTP status for
    // the caller's failure message.
    status = response.result_int();
    body = response.body();
    if (ec) return false;
    // Stays empty when the server accepts without naming a subprotocol, so tests compare it with
    // the one they offered.
    protocol = std::string(response[http::field::sec_websocket_protocol]);
    // Payloads such as tar data may hold any bytes, while WebSocket text messages must be valid
    // UTF-8.
    ws_->binary(true);
    return true;
  }

  // Writes one message made of a channel byte and the payload: Send(0, "ping") gives five bytes.
  // Empty data still gives a one-byte frame, which v4 sessions use to end stdin.
  void Send(int channel, std::string_view data) {
    std::string frame(1, static_cast<char>(channel));
    frame.append(data);
    ws_->write(net::buffer(frame));
  }

  // Returns false on a normal close and on any other read error alike, and then leaves `message`
  // unchanged.
  bool ReadOne(std::string& message) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_->read(buffer, ec);
    if (ec) return false;
    message = beast::buffers_to_string(buffer.data());
    return true;
  }

  // Reads until the server closes the connection.
  Frames ReadAll() {
    Frames frames;
    std::string message;
    while (ReadOne(message)) {
      frames.raw.push_back(message);
      // An empty message has no channel byte, so it is kept in `raw` only. The cast to unsigned
      // char makes byte 0xFF key 255 rather than -1 where char is signed. Frames "\x01" "ab" and
      // "\x01" "cd" end up as channels[1] == "abcd".
      if (!message.empty())
        frames.channels[static_cast<unsigned char>(message[0])] += message.substr(1);
    }
    return frames;
  }

  // Takes the error code overload so that a connection the peer has already dropped does not
  // throw.
  void Close() {
    beast::error_code ec;
    ws_->close(websocket::close_code::normal, ec);
  }

  // HTTP status of the upgrade answer: 101 when accepted, and 0 as long as no handshake has been
  // tried.
  int status = 0;
  std::string body;
  std::string protocol;

 private:
  // Declared before `ws_` because members are destroyed in reverse order: the stream uses the I/O
  // context and must go first.
  net::io_context ioc_;
  ssl::context ctx_{ssl::context::tls_client};
  std::unique_ptr<websocket::stream<beast::ssl_stream<tcp::socket>>> ws_;
};

// A tar archive in memory: entries of (name, content); a content starting
// with "->" makes a symbolic link to the rest, a name ending in "/" a folder.
std::string Tar(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<scratch::ArchiveEntry> written;
  for (const auto& [name, content] : entries) {
    // The link test comes first, so a name ending in "/" with "->" content is still a link. For
    // "->../a.txt" the target stored is "../a.txt". A folder's content is dropped.
    if (content.starts_with("->")) {
      written.push_back({name, content.substr(2), scratch::ArchiveEntry::kLink});
    } else if (name.ends_with("/")) {
      written.push_back({name, "", scratch::ArchiveEntry::kDir});
    } else {
      written.push_back({name, content});
    }
  }
  return scratch::WriteArchive(scratch::ArchiveFormat::kTar, written);
}

// A file that can't be opened gives an empty string, the same as an empty file. Comparing with
// non-empty content therefore also checks that the file exists.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Turns each argument into its own `command=` parameter, in order, and appends `extra` unchanged.
// {"tar", "-C", "/tmp"} gives "command=tar&command=-C&command=%2Ftmp". `extra` must bring its own
// leading "&" and already be escaped.
std::string Query(const std::vector<std::string>& argv, const std::string& extra) {
  std::string q;
  for (const auto& a : argv) {
    std::string escaped;
    for (char c : a) {
      // isalnum is undefined for negative values, hence the cast. Anything outside this set is
      // escaped, byte by byte.
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') {
        escaped += c;
      } else {
        // Room for "%", two hex digits and the terminating null. '/' is 0x2F and becomes "%2F"; a
        // space becomes "%20".
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
        escaped += buf;
      }
    }
    q += (q.empty() ? "" : "&") + std::string("command=") + escaped;
  }
  return q + extra;
}

// GoogleTest builds a new fixture for each test, so each has its own cluster, and indexes into
// Execs() count from that test's first command.
class ExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // cluster that did not start.
    ASSERT_TRUE(cluster_.Start());
    // Two containers make the container name matter in requests. Only "app" has a working
    // directory, for relative paths, and the volume at /data. emptyDir is spelled json::object()
    // because empty braces would give a JSON null.
    json pod = {{"apiVersion", "v1"},
                {"kind", "Pod"},
                {"metadata", {{"name", "web"}, {"namespace", "myproject"}}},
                {"spec",
                 {{"containers",
                   {{{"name", "app"},
                     {"image", "busybox"},
                     {"workingDir", "/opt/app-root/src"},
                     {"volumeMounts", {{{"name", "data"}, {"mountPath", "/data"}}}}},
                    {{"name", "side"}, {"image", "busybox"}}}},
                  {"volumes", {{{"name", "data"}, {"emptyDir", json::object()}}}}}}};
    ASSERT_TRUE(cluster_.Put(pod));
    // Putting the pod does not wait for it to run, so the tests wait for the phase. The predicate
    // checks for an absent object first, and a missing phase reads as "".
    ASSERT_TRUE(cluster_.WaitFor("", "pods", "myproject", "web", [](const std::optional<json>& p) {
      return p && (*p)["status"].value("phase", "") == "Running";
    }));
  }

  // Runs a command in container "app" with stdin (when given) over v5 and
  // returns what came back per channel.
  Frames Exec(const std::vector<std::string>& argv, const std::optional<std::string>& input,
              const std::string& protocol = "v5.channel.k8s.io",
              const std::string& container = "app") {
    return ExecIn("web", container, argv, input, protocol);
  }

  // Runs a whole session: connect, send the input in pieces, signal its end, then collect frames
  // until the server closes. No input and empty input differ: nullopt leaves stdin out of the
  // request, while "" opens stdin and ends it at once. The checks are EXPECT because GoogleTest's
  // fatal macros need a void function.
  Frames ExecIn(const std::string& pod, const std::string& container,
                const std::vector<std::string>& argv, const std::optional<std::string>& input,
                const std::string& protocol = "v5.channel.k8s.io") {
    WsClient client;
    std::string target = "/api/v1/namespaces/myproject/pods/" + pod + "/exec?" +
                         Query(argv, "&container=" + container + "&stdout=true&stderr=true" +
                                         (input ? "&stdin=true" : ""));
    EXPECT_TRUE(client.Connect(cluster_, target, protocol)) << client.status << " " << client.body;
    EXPECT_EQ(client.protocol, protocol);
    if (input) {
      // Pieces of 1000 bytes make larger inputs span several frames that don't line up with tar's
      // 512-byte blocks. An input of 2500 bytes goes as 1000, 1000 and 500. No piece is ever
      // empty, which matters in v4, where an empty frame means end of input.
      for (std::size_t at = 0; at < input->size(); at += 1000)
        client.Send(0, input->substr(at, 1000));
      if (protocol == "v5.channel.k8s.io") {
        // In v5, channel 255 closes the channel named by its payload, here 0 for stdin. The string
        // is built by length because a "\0" literal would convert to an empty payload.
        client.Send(255, std::string(1, '\0'));
      } else {
        client.Send(0, "");
      }
    }
    return client.ReadAll();
  }

  // Channel 3 carries the final status as JSON. at() throws if no such frame came, which fails the
  // test instead of parsing an empty string.
  json Status(const Frames& f) { return json::parse(f.channels.at(3)); }

  FakeCluster cluster_;
};

TEST_F(ExecTest, TarExtractsStdinIntoTheContainerSandbox) {
  // Covers a plain file, a folder listed before its contents, a file too large for one frame, and
  // a relative link.
  std::string archive = Tar({{"a.txt", "alpha"},
                             {"dir/", ""},
                             {"dir/b.txt", std::string(5000, 'b')},
                             {"dir/link", "->../a.txt"}});
  Frames f = Exec({"tar", "xf", "-", "-C", "/opt/app-root/src"}, archive);
  ASSERT_TRUE(f.channels.contains(3));
  EXPECT_EQ(Status(f)["status"], "Success");
  EXPECT_EQ(ReadFile(cluster_.SandboxPath("myproject", "web", "app", "/opt/app-root/src/a.txt")),
            "alpha");
  EXPECT_EQ(
      ReadFile(cluster_.SandboxPath("myproject", "web", "app", "/opt/app-root/src/dir/b.txt")),
      std::string(5000, 'b'));
  // The link is followed as inside the container.
  EXPECT_EQ(ReadFile(cluster_.SandboxPath("myproject", "web", "app", "/opt/app-root/src/dir/link")),
            "alpha");
  // Another container of the pod has its own file system.
  EXPECT_FALSE(std::filesystem::exists(
      cluster_.SandboxPath("myproject", "web", "side", "/opt/app-root/src/a.txt")));

  auto execs = cluster_.Execs();
  ASSERT_EQ(execs.size(), 1u);
  EXPECT_EQ(execs[0].pod, "web");
  EXPECT_EQ(execs[0].container, "app");
  EXPECT_THAT(execs[0].argv, ::testing::ElementsAre("tar", "xf", "-", "-C", "/opt/app-root/src"));
  // Equality with the whole archive shows that the separate stdin frames were joined in order and
  // that the closing frame on channel 255 was not taken as input.
  EXPECT_EQ(execs[0].stdin_data, archive);
  EXPECT_EQ(execs[0].exit_code, 0);
  EXPECT_EQ(execs[0].subprotocol, "v5.channel.k8s.io");

  // v4 has no close-stdin channel: an empty stdin frame ends the input.
  Frames v4 =
      Exec({"tar", "-xf", "-", "-C", "/data"}, Tar({{"c.txt", "gamma"}}), "v4.channel.k8s.io");
  EXPECT_EQ(Status(v4)["status"], "Success");
  // /data is the mount path of the pod's volume, so this also covers unpacking into a volume.
  EXPECT_EQ(ReadFile(cluster_.SandboxPath("myproject", "web", "app", "/data/c.txt")), "gamma");
}

TEST_F(ExecTest, TarRefusesEntriesThatLeaveTheSandboxAndMissingDirectories) {
  const std::filesystem::path root = cluster_.SandboxRoot("myproject", "web", "app");
  // The climbing entry is skipped, the absolute one loses its leading "/" and lands under /tmp,
  // and the plain one is still written. One bad member therefore gives exit code 2 without
  // stopping the rest.
  Frames f = Exec({"tar", "xf", "-", "-C", "/tmp"},
                  Tar({{"../../../../escaped.txt", "x"}, {"/abs.txt", "y"}, {"ok.txt", "z"}}));
  json status = Status(f);
  EXPECT_EQ(status["status"], "Failure");
  EXPECT_EQ(status["reason"], "NonZeroExitCode");
  EXPECT_EQ(status["details"]["causes"][0]["reason"], "ExitCode");
  // The exit code travels as text in the first cause, so it is compared with a string.
  EXPECT_EQ(status["details"]["causes"][0]["message"], "2");
  EXPECT_THAT(f.channels[2], HasSubstr("Member name contains '..'"));
  EXPECT_THAT(f.channels[2], HasSubstr("Removing leading `/' from member names"));
  EXPECT_EQ(ReadFile(cluster_.SandboxPath("myproject", "web", "app", "/tmp/ok.txt")), "z");
  EXPECT_EQ(ReadFile(cluster_.SandboxPath("myproject", "web", "app", "/tmp/abs.txt")), "y");
  // Looks for the escaped file in the sandbox root and each directory above it. The loop ends at
  // the top, where a path is its own parent.
  for (auto p = root; p != p.parent_path(); p = p.parent_path()) {
    EXPECT_FALSE(std::filesystem::exists(p / "escaped.txt")) << p;
  }

  // A link that points out of the container is resolved inside it.
  Frames link = Exec({"tar", "xf", "-", "-C", "/tmp"}, Tar({{"up", "->../../../../../.."}}));
  EXPECT_EQ(Status(link)["status"], "Success");
  // Following /tmp/up climbs further than the container is deep, so it stops at the container's
  // "/". The new directory must appear directly under `root`, and not one level above it on the
  // host.
  Frames through = Exec({"mkdir", "-p", "/tmp/up/made-through-link"}, std::nullopt);
  EXPECT_EQ(Status(through)["status"], "Success");
  EXPECT_TRUE(std::filesystem::is_directory(root / "made-through-link"));
  EXPECT_FALSE(std::filesystem::exists(root.parent_path() / "made-through-link"));

  Frames missing = Exec({"tar", "xf", "-", "-C", "/no/such/dir"}, Tar({{"a", "b"}}));
  EXPECT_EQ(Status(missing)["details"]["causes"][0]["message"], "2");
  EXPECT_THAT(missing.channels[2],
              HasSubstr("/no/such/dir: Cannot open: No such file or directory"));
  // 700 bytes are more than one 512-byte tar block, so there is a full block to read, but it is no
  // valid header.
  Frames garbage = Exec({"tar", "xf", "-", "-C", "/tmp"}, std::string(700, 'q'));
  EXPECT_EQ(Status(garbage)["status"], "Failure");
}

TEST_F(ExecTest, RmAndMkdirActInTheSandbox) {
  ASSERT_EQ(
      Status(Exec({"mkdir", "-p", "/opt/app-root/src/a/b", "rel/dir"}, std::nullopt))["status"],
      "Success");
  EXPECT_TRUE(std::filesystem::is_directory(
      cluster_.SandboxPath("myproject", "web", "app", "/opt/app-root/src/a/b")));
  // Relative paths start at the container's working directory.
  EXPECT_TRUE(std::filesystem::is_directory(
      cluster_.SandboxPath("myproject", "web", "app", "/opt/app-root/src/rel/dir")));
  // The second path was never created. With -f a missing path is no error, so the command still
  // succeeds.
  ASSERT_EQ(Status(Exec({"rm", "-rf", "/opt/app-root/src/a", "/opt/app-root/src/never"},
                        std::nullopt))["status"],
            "Success");
  EXPECT_FALSE(std::filesystem::exists(
      cluster_.SandboxPath("myproject", "web", "app", "/opt/app-root/src/a")));
  struct Case {
    std::vector<std::string> argv;
    int code;
    std::string err;
  };
  // Without -r a directory can't be removed, and without -p mkdir needs an existing parent and a
  // new name. "/../../.." resolves to "/", so it must be refused just like "/" itself.
  const std::vector<Case> cases = {
      {{"rm", "/opt/app-root/src/never"}, 1, "No such file or directory"},
      {{"rm", "/opt/app-root/src/rel"}, 1, "Is a directory"},
      {{"rm", "-rf", "/"}, 1, "dangerous to operate recursively on '/'"},
      {{"rm", "-rf", "/../../.."}, 1, "dangerous to operate recursively on '/'"},
      {{"mkdir", "/x/y"}, 1, "No such file or directory"},
      {{"mkdir", "/tmp"}, 1, "File exists"},
  };
  for (const auto& c : cases) {
    Frames f = Exec(c.argv, std::nullopt);
    json status = Status(f);
    EXPECT_EQ(status["details"]["causes"][0]["message"], std::to_string(c.code)) << c.argv[1];
    EXPECT_THAT(f.channels[2], HasSubstr(c.err));
  }
  // The refused removals of "/" above must have left the root in place.
  EXPECT_TRUE(std::filesystem::is_directory(cluster_.SandboxRoot("myproject", "web", "app")));
}

TEST_F(ExecTest, OtherCommandsGetScriptedAnswers) {
  ExecScript script;
  script.argv_prefix = {"/opt/zevo/bin/assemble-and-restart"};
  script.stdout_data = "assembled\n";
  script.stderr_data = "warning\n";
  script.exit_code = 3;
  // Limits the script to one answer, so the same command below falls through to the default.
  script.times = 1;
  cluster_.AddExecScript(script);
  Frames f = Exec({"/opt/zevo/bin/assemble-and-restart"}, std::nullopt);
  EXPECT_EQ(f.channels[1], "assembled\n");
  EXPECT_EQ(f.channels[2], "warning\n");
  json status = Status(f);
  EXPECT_EQ(status["status"], "Failure");
  EXPECT_EQ(status["reason"], "NonZeroExitCode");
  EXPECT_EQ(status["details"]["causes"][0]["message"], "3");
  EXPECT_THAT(status["message"].get<std::string>(), HasSubstr("exit code 3"));
  // The script answered once; the default answer is success with no output.
  Frames again = Exec({"/opt/zevo/bin/assemble-and-restart"}, std::nullopt);
  EXPECT_EQ(Status(again)["status"], "Success");
  // contains() is needed here: the point is that no stdout frame came at all, not that one came
  // empty.
  EXPECT_FALSE(again.channels.contains(1));
  // A command with stdin reads it all before answering; the bytes are kept.
  Frames with_input = Exec({"cat"}, std::string("some input"));
  EXPECT_EQ(Status(with_input)["status"], "Success");
  auto execs = cluster_.Execs();
  // In order: the scripted run, the same command with the default answer, and cat with its input.
  ASSERT_EQ(execs.size(), 3u);
  EXPECT_EQ(execs[0].exit_code, 3);
  EXPECT_EQ(execs[2].stdin_data, "some input");
  // The command was never run: no such file came into being anywhere.
  EXPECT_TRUE(execs[1].stdin_data.empty());
}

TEST_F(ExecTest, ShellCommandsAreToldApartByTheirCommandLine) {
  // A devfile's build and run commands both run as "/bin/sh -c LINE".
  cluster_.AddExecScript({.argv_prefix = {"/bin/sh", "-c"},
                          .stderr_data = "npm ERR! missing script\n",
                          .exit_code = 1,
                          .command_contains = "npm install"});
  // Scripts can come from a fixture too, as the standalone program reads them.
  ASSERT_TRUE(cluster_.Seed(R"(
execScripts:
  - argv: ["/bin/sh", "-c"]
    contains: "npm start"
    container: app
    stdout: "listening on 8080\n"
    times: 1
  - contains: "make check"
    exitCode: 2
)"));
  // An exit code has to fit in 0 to 255, so a fixture with 300 is rejected.
  EXPECT_FALSE(cluster_.Seed("execScripts: [{exitCode: 300}]"));
  const std::vector<std::string> build = {"/bin/sh", "-c", "cd /projects && npm install"};
  const std::vector<std::string> run = {"/bin/sh", "-c", "cd /projects && npm start"};
  Frames built = Exec(build, std::nullopt);
  // The script matches because the argv starts with "/bin/sh", "-c" and the command line contains
  // "npm install", even though it begins with "cd /projects".
  EXPECT_EQ(Status(built)["details"]["causes"][0]["message"], "1");
  EXPECT_EQ(built.channels[2], "npm ERR! missing script\n");
  // The same command in another container, by a script bound to "app", and
  // once its times are used up.
  EXPECT_EQ(Status(Exec(run, std::nullopt, "v5.channel.k8s.io", "side"))["status"], "Success");
  // Still gets the scripted output although the script answers once: the run in "side" did not
  // match and so did not use it up. The next run in "app" gets the default.
  Frames ran = Exec(run, std::nullopt);
  EXPECT_EQ(Status(ran)["status"], "Success");
  EXPECT_EQ(ran.channels[1], "listening on 8080\n");
  EXPECT_FALSE(Exec(run, std::nullopt).channels.contains(1));
  // This script gives no argv, only the text "make check". It matches two separate arguments, so
  // the text is searched for in the arguments joined by a space.
  EXPECT_EQ(Status(Exec({"make", "check"}, std::nullopt))["details"]["causes"][0]["message"], "2");
  // Nothing else is scripted: it succeeds.
  EXPECT_EQ(Status(Exec({"/bin/sh", "-c", "true"}, std::nullopt))["status"], "Success");
  auto execs = cluster_.Execs();
  // In order: install, start in "side", start twice in "app", make check, and true. Index 4 is
  // therefore the run that exits with 2.
  ASSERT_EQ(execs.size(), 6u);
  EXPECT_EQ(execs[0].exit_code, 1);
  EXPECT_EQ(execs[4].exit_code, 2);
}

// The one running pod of a workload other than `old_pod`, once there is one.
std::string RunningPodOtherThan(FakeCluster& cluster, const std::string& selector,
                                const std::string& old_pod) {
  // Set from inside the predicate, which ignores the object it is handed and lists the pods by
  // selector. It stays empty if the wait ends without a match, so callers check for that. An
  // `old_pod` of "" excludes no pod.
  std::string found;
  cluster.WaitFor("", "pods", "myproject", "", [&](const std::optional<json>&) {
    for (const auto& p : cluster.List("", "pods", "myproject", selector)) {
      if (p["metadata"]["name"] != old_pod && p["status"].value("phase", "") == "Running") {
        found = p["metadata"]["name"];
        return true;
      }
    }
    return false;
  });
  return found;
}

TEST_F(ExecTest, DeletedPodsAreReplacedAndStartFromTheImage) {
  testing::Http http(cluster_);
  const json setup_args = {"-pre", "/opt/zevo/bin/q7b-setup", "-main",
                           "/opt/zevo/bin/supervisord -c /opt/app-root/conf/supervisor.conf"};
  // Builds a deployment config in which only the name and environment vary, so differences between
  // the two classic cases come from `env`.
  auto classic = [&](const std::string& name, json env) {
    json dc = testing::RollingDeploymentConfig(name, {{{"name", name},
                                                       {"image", "builder"},
                                                       {"command", {"/opt/zevo/bin/go-init"}},
                                                       {"args", setup_args},
                                                       {"env", env}}});
    dc["metadata"]["namespace"] = "myproject";
    return dc;
  };
  // The selector repeats the template's label, as a Deployment requires. The container has no
  // command or setup arguments, unlike the classic ones.
  const json devfile = {
      {"apiVersion", "apps/v1"},
      {"kind", "Deployment"},
      {"metadata", {{"name", "dev"}, {"namespace", "myproject"}}},
      {"spec",
       {{"replicas", 1},
        {"selector", {{"matchLabels", {{"component", "dev"}}}}},
        {"template",
         {{"metadata", {{"labels", {{"component", "dev"}}}}},
          {"spec",
           {{"containers",
             {{{"name", "runtime"},
               {"image", "nodejs"},
               {"volumeMounts", {{{"name", "src"}, {"mountPath", "/projects"}}}}}}},
            {"volumes", {{{"name", "src"}, {"emptyDir", json::object()}}}}}}}}}}};
  struct Case {
    std::string name;
    json object;
    std::string post_path;
    std::string selector;
    std::string container;
    std::string source_dir;         // where the source goes
    std::vector<std::string> gone;  // directories a fresh container lacks
  };
  // The environment variable decides the source directory: unset gives /tmp/src, and "/opt/bin/"
  // gives /opt/bin/src. `gone` then shows that directories belonging to the other kinds of
  // container are not made as well.
  const std::vector<Case> cases = {
      {"classic, source path unset",
       classic("web-app", json::array()),
       "/apis/apps.halvoreen.io/v1/namespaces/myproject/deploymentconfigs",
       "deploymentconfig=web-app",
       "web-app",
       "/tmp/src",
       {"/projects", "/opt/zevo"}},
      {"classic, source path given",
       classic("bin-app", {{{"name", "ZEVO_Q7B_SRC_BIN_PATH"}, {"value", "/opt/bin/"}}}),
       "/apis/apps.halvoreen.io/v1/namespaces/myproject/deploymentconfigs",
       "deploymentconfig=bin-app",
       "bin-app",
       "/opt/bin/src",
       {"/tmp/src"}},
      {"devfile",
       devfile,
       "/apis/apps/v1/namespaces/myproject/deployments",
       "component=dev",
       "runtime",
       "/projects",
       {"/tmp/src", "/opt/app-root/src", "/opt/zevo"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(http.Post(c.post_path, c.object).code, 201);
    const std::string first = RunningPodOtherThan(cluster_, c.selector, "");
    ASSERT_FALSE(first.empty());
    // The image's directories and the setup step's source directory are there
    // without anyone making them.
    Frames pushed =
        ExecIn(first, c.container, {"tar", "xf", "-", "-C", c.source_dir}, Tar({{"a.txt", "a"}}));
    // tar fails when its -C directory is missing, so success here proves that the source directory
    // existed before the push.
    ASSERT_EQ(Status(pushed)["status"], "Success") << pushed.channels[2];
    EXPECT_TRUE(std::filesystem::is_directory(
        cluster_.SandboxPath("myproject", first, c.container, "/tmp")));
    for (const auto& dir : c.gone) {
      EXPECT_FALSE(
          std::filesystem::exists(cluster_.SandboxPath("myproject", first, c.container, dir)))
          << dir;
    }
    // Taken while the pod exists, so the same host path can be checked after the pod is gone.
    const auto old_root = cluster_.SandboxRoot("myproject", first, c.container);
    // The leading "/" is cut off because appending an absolute path would replace `old_root`
    // altogether. "/tmp/src" is looked up as "tmp/src" below it.
    ASSERT_TRUE(std::filesystem::exists(old_root / c.source_dir.substr(1) / "a.txt"));

    // Deleted, the pod is replaced by its controller; the new one has none
    // of the old one's files.
    ASSERT_EQ(http.Delete("/api/v1/namespaces/myproject/pods/" + first).code, 200);
    const std::string second = RunningPodOtherThan(cluster_, c.selector, first);
    ASSERT_FALSE(second.empty());
    // Lets the controllers settle before the old root and the number of pods are checked, so
    // neither is read halfway through the replacement.
    ASSERT_TRUE(cluster_.WaitForControllers());
    EXPECT_FALSE(std::filesystem::exists(old_root));
    EXPECT_EQ(cluster_.List("", "pods", "myproject", c.selector).size(), 1u);
    // mkdir -p succeeds whether or not the directory exists, so this runs a command in the new pod
    // without adding files. The directory must then be empty: a.txt did not carry over.
    Frames again = ExecIn(second, c.container, {"mkdir", "-p", c.source_dir}, std::nullopt);
    ASSERT_EQ(Status(again)["status"], "Success");
    const auto dir = cluster_.SandboxPath("myproject", second, c.container, c.source_dir);
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }

  // A bare pod made again under its old name starts empty too.
  ASSERT_EQ(Status(Exec({"tar", "xf", "-", "-C", "/tmp"}, Tar({{"old.txt", "x"}})))["status"],
            "Success");
  // Copied before the deletion, since the object is gone afterwards.
  json pod = *cluster_.Get("", "pods", "myproject", "web");
  ASSERT_EQ(http.Delete("/api/v1/namespaces/myproject/pods/web").code, 200);
  // Replaces the metadata as a whole, so nothing the server added to the old pod is sent again.
  // The status is dropped too, so the wait below sees a phase set for the new pod.
  pod["metadata"] = {{"name", "web"}, {"namespace", "myproject"}};
  pod.erase("status");
  ASSERT_EQ(http.Post("/api/v1/namespaces/myproject/pods", pod).code, 201);
  ASSERT_TRUE(cluster_.WaitFor("", "pods", "myproject", "web", [](const std::optional<json>& p) {
    return p && (*p)["status"].value("phase", "") == "Running";
  }));
  ASSERT_EQ(Status(Exec({"mkdir", "-p", "/tmp"}, std::nullopt))["status"], "Success");
  EXPECT_FALSE(
      std::filesystem::exists(cluster_.SandboxPath("myproject", "web", "app", "/tmp/old.txt")));
}

TEST_F(ExecTest, RefusesBadRequestsBeforeTheUpgrade) {
  struct Case {
    std::string target;
    std::string protocols;
    int status;
    std::string message;
  };
  const std::string base = "/api/v1/namespaces/myproject/pods/";
  // The quotes in the expected messages are escaped twice because the body is JSON text: it
  // contains \" and not a bare quote. Omitting the container is an error here since the pod has
  // two. 99999 is above 65535, the highest port.
  const std::vector<Case> cases = {
      {base + "nope/exec?command=ls&stdout=true", "v5.channel.k8s.io", 404,
       "pods \\\"nope\\\" not found"},
      {base + "web/exec?command=ls&stdout=true", "v5.channel.k8s.io", 400,
       "a container name must be specified"},
      {base + "web/exec?command=ls&stdout=true&container=db", "v5.channel.k8s.io", 400,
       "container db is not valid"},
      {base + "web/exec?stdout=true&container=app", "v5.channel.k8s.io", 400, "at least 1 command"},
      {base + "web/exec?command=ls&stdout=true&container=app", "v1.channel.k8s.io", 400,
       "subprotocol"},
      {base + "web/portforward", "portforward.k8s.io", 400, "\\\"port\\\" is required"},
      {base + "web/portforward?ports=99999", "portforward.k8s.io", 400, "as a port"},
  };
  for (const auto& c : cases) {
    WsClient client;
    EXPECT_FALSE(client.Connect(cluster_, c.target, c.protocols)) << c.target;
    // The same upgrade request through curl, to read the refusal.
    testing::Http http(cluster_);
    // These headers make a plain GET an upgrade request, so the server takes the same path as for
    // the WebSocket client. The HTTP object is made anew in each round, so one case's headers
    // don't reach the next.
    http.SetHeaders(
        {"Connection: Upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 13",
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Protocol: " + c.protocols});
    auto refused = http.Get(c.target);
    EXPECT_EQ(refused.code, c.status) << c.target;
    EXPECT_THAT(refused.body, HasSubstr(c.message)) << c.target;
  }
}

TEST_F(ExecTest, PortForwardingEchoesEachPort) {
  WsClient client;
  ASSERT_TRUE(client.Connect(cluster_,
                             "/api/v1/namespaces/myproject/pods/web/portforward?ports=8080,9090",
                             "portforward.k8s.io"))
      << client.status << client.body;
  EXPECT_EQ(client.protocol, "portforward.k8s.io");
  // First a frame on every data and error channel carrying its port.
  std::map<int, int> ports;
  // Two ports with a data and an error channel each make four frames. They are read one at a time,
  // since the session stays open for the echo below.
  for (int i = 0; i < 4; ++i) {
    std::string message;
    ASSERT_TRUE(client.ReadOne(message));
    ASSERT_EQ(message.size(), 3u);
    // The port follows the channel byte with its low byte first: 8080 is 0x1F90 and arrives as
    // 0x90, 0x1F. The unsigned casts keep 0x90 from turning negative and spoiling the result.
    ports[static_cast<unsigned char>(message[0])] =
        static_cast<unsigned char>(message[1]) | static_cast<unsigned char>(message[2]) << 8;
  }
  // The port at index i in the query uses channel 2i for data and 2i+1 for errors. Collecting into
  // a map makes the order of arrival irrelevant.
  EXPECT_EQ(ports, (std::map<int, int>{{0, 8080}, {1, 8080}, {2, 9090}, {3, 9090}}));
  client.Send(0, "ping");
  client.Send(2, "pong");
  std::string message;
  ASSERT_TRUE(client.ReadOne(message));
  // The length is given because the literal starts with a null byte, which would otherwise end the
  // string at once. Five bytes are the channel and "ping".
  EXPECT_EQ(message, std::string("\x00ping", 5));
  ASSERT_TRUE(client.ReadOne(message));
  EXPECT_EQ(message, std::string("\x02pong", 5));
  client.Close();
}

}  // namespace
}  // namespace zevo::testingutil::fakecluster
