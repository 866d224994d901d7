// The client against the loopback fake cluster, over HTTP and HTTPS, from
// the kubeconfig the fake writes.
#include "lib/kube/client.h"
#include "lib/base/strings.h"
#include "lib/fsutil/files.h"

#include <sys/stat.h>

#include <utility>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio.hpp>

#include "lib/klog/klog.h"
#include "lib/kube/internal.h"
#include "lib/kube/kubeconfig.h"
#include "lib/kube/retry.h"
#include "pkg/testingutil/fakecluster/fake_cluster.h"

namespace zevo::kube {
namespace {

namespace fc = testingutil::fakecluster;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kNs = "myproject";

// A writer that lets a test wait for what has arrived.
class WaitableWriter : public stream::Writer {
 public:
  Status Write(std::string_view data) override {
    // The lock covers the append and the wake-up, as the writer runs on the stream's thread while
    // the test reads.
    std::lock_guard lock(mutex_);
    text_ += data;
    cv_.notify_all();
    return {};
  }
  bool WaitFor(const std::string& needle, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before the first wait, so text that came earlier counts, and it
    // searches all the text so far, so a needle split over two writes is still found. False means
    // the limit passed.
    return cv_.wait_for(lock, limit, [&] { return text_.find(needle) != std::string::npos; });
  }
  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string text_;
};

// An HTTP CONNECT proxy on 127.0.0.1 that records what it was asked.
class ConnectProxy {
 public:
  // Port 0 lets the system pick a free port. The socket listens before the thread starts, so Url
  // can be used and connected to as soon as the object exists.
  ConnectProxy() {
    acceptor_.open(tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  }
  // The order matters: the flag is set before the poke, so the woken accept loop returns instead
  // of serving it. Once that thread is joined no thread is added any more, and the list can be
  // walked without the lock.
  ~ConnectProxy() {
    stopping_ = true;
    boost::system::error_code ec;
    // A blocked accept or read wakes on a connection or a shutdown, not on close.
    tcp::socket poke(ioc_);
    poke.connect(acceptor_.local_endpoint(), ec);
    accept_thread_.join();
    {
      std::lock_guard lock(mutex_);
      for (auto& s : sockets_) s->shutdown(tcp::socket::shutdown_both, ec);
    }
    // Joined outside the lock, because Serve takes the same mutex to record a head or its upstream
    // socket and could not finish otherwise.
    for (auto& t : threads_) t.join();
  }
  std::string Url(const std::string& userinfo = "") const {
    return fmt::format("http://{}127.0.0.1:{}", userinfo.empty() ? "" : userinfo + "@",
                       acceptor_.local_endpoint().port());
  }
  // Hands out a copy, so that a test can look at the heads while other connections are still being
  // served.
  std::vector<std::string> Heads() {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  using tcp = boost::asio::ip::tcp;
  void AcceptLoop() {
    while (!stopping_) {
      auto client = std::make_shared<tcp::socket>(ioc_);
      boost::system::error_code ec;
      acceptor_.accept(*client, ec);
      // The connection made by the destructor ends up here: accept succeeds, but the flag is
      // already set and the socket is dropped.
      if (ec || stopping_) return;
      std::lock_guard lock(mutex_);
      // The socket is owned twice: by the serving thread, which uses it, and by this list, through
      // which the destructor shuts it down to wake a blocked read.
      sockets_.push_back(client);
      threads_.emplace_back([this, client] { Serve(client); });
    }
  }
  // Serves one connection from start to end on its own thread: reads the request head, connects to
  // the address it names, then copies bytes both ways until both directions have ended. Any
  // failure on the way to the upstream just ends the thread.
  void Serve(std::shared_ptr<tcp::socket> client) {
    boost::asio::streambuf buffer;
    boost::system::error_code ec;
    boost::asio::read_until(*client, buffer, "\r\n\r\n", ec);
    if (ec) return;
    std::string head(boost::asio::buffers_begin(buffer.data()),
                     boost::asio::buffers_end(buffer.data()));
    auto end = head.find("\r\n\r\n");
    // read_until may take in more than the head, since it stops after the read that contains the
    // blank line. What lies beyond is kept here and sent on later, or the first bytes of the body
    // or tunnel would be lost.
    std::string rest = head.substr(end + 4);
    head = head.substr(0, end);
    {
      std::lock_guard lock(mutex_);
      heads_.push_back(head);
    }
    // CONNECT host:port opens a tunnel; an absolute-form request is passed on
    // in origin form.
    bool tunnel = head.starts_with("CONNECT ");
    std::string authority;
    if (tunnel) {
      authority = head.substr(8, head.find(' ', 8) - 8);
    } else {
      auto scheme = head.find("http://");
      if (scheme == std::string::npos) return;
      auto slash = head.find('/', scheme + 7);
      authority = head.substr(scheme + 7, slash - scheme - 7);
      head.erase(scheme, slash - scheme);
    }
    auto colon = authority.rfind(':');
    auto upstream = std::make_shared<tcp::socket>(ioc_);
    // make_address takes a literal IP address and no host name, which is enough for the fake
    // cluster on 127.0.0.1.
    upstream->connect({boost::asio::ip::make_address(authority.substr(0, colon)),
                       static_cast<unsigned short>(std::stoi(authority.substr(colon + 1)))},
                      ec);
    if (ec) return;
    {
      std::lock_guard lock(mutex_);
      // Recorded as well, so that the destructor can also wake a read that waits for the upstream
      // side.
      sockets_.push_back(upstream);
    }
    if (tunnel) {
      boost::asio::write(
          *client, boost::asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")),
          ec);
    } else {
      // The blank line was cut from the head above and has to be put back, or the upstream would
      // go on waiting for more headers.
      boost::asio::write(*upstream, boost::asio::buffer(head + "\r\n\r\n"), ec);
    }
    if (!rest.empty()) boost::asio::write(*upstream, boost::asio::buffer(rest), ec);
    // Copies one direction until it ends or breaks. It then shuts down just the sending side of
    // the target, which passes the end of input on while the opposite direction may still carry an
    // answer.
    auto pump = [](tcp::socket& from, tcp::socket& to) {
      char data[16384];
      boost::system::error_code e;
      while (true) {
        size_t n = from.read_some(boost::asio::buffer(data), e);
        if (e) break;
        boost::asio::write(to, boost::asio::buffer(data, n), e);
        if (e) break;
      }
      to.shutdown(tcp::socket::shutdown_send, e);
    };
    // Each direction blocks in its own read, so each needs a thread. The lambda refers to locals
    // of this function, which is why it is joined before returning.
    std::thread back([&] { pump(*upstream, *client); });
    pump(*client, *upstream);
    back.join();
  }

  // Declared before the acceptor and the sockets and so destroyed after them: asio sockets need
  // their io_context for as long as they exist.
  boost::asio::io_context ioc_;
  tcp::acceptor acceptor_{ioc_};
  // Set by the destructor's thread and read by the accept thread without the mutex, hence atomic.
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::shared_ptr<tcp::socket>> sockets_;
  std::vector<std::string> heads_;
  std::vector<std::thread> threads_;
  std::thread accept_thread_;
};

// Runs each test twice, over plain HTTP and over TLS; the parameter is true for TLS. Each run has
// a fake cluster of its own, so objects, tokens and recorded requests do not carry over from one
// test to the next.
class ClientTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    fc::Options options;
    options.tls = GetParam();
    cluster_ = std::make_unique<fc::FakeCluster>(options);
    auto started = cluster_->Start();
    ASSERT_TRUE(started) << started.error().What();
    rest_ = Loader().ClientRestConfig().value();
    auto client = Client::New(rest_);
    ASSERT_TRUE(client) << client.error().What();
    client_ = std::make_unique<Client>(std::move(*client));
  }

  ClientConfig Loader() const {
    // The list holds just the file the fake wrote, and the fallback is off, so a developer's own
    // kubeconfig or a surrounding pod cannot change the result.
    LoadingRules rules;
    rules.precedence = {cluster_->KubeconfigPath().string()};
    rules.in_cluster_fallback = false;
    return ClientConfig(rules);
  }

  // A client with the fake's address and trust but other credentials.
  Client With(const std::function<void(RestConfig&)>& change) const {
    // Works on a copy, and removes the token before the change runs, so that a case which wants
    // the fake's own token can put it back.
    RestConfig rc = rest_;
    rc.bearer_token.clear();
    change(rc);
    return Client::New(rc).value();
  }

  std::string WriteFile(const std::string& name, const std::string& text,
                        bool executable = false) const {
    fs::path p = cluster_->WorkDir() / name;
    // The stream is a temporary, closed at the end of this statement. The text is thus complete
    // before the file is made executable or run; a script still open for writing could not be
    // started.
    std::ofstream(p) << text;
    if (executable) ::chmod(p.c_str(), 0755);
    return p.string();
  }

  // A pod the kubelet simulation brings to Running.
  void MakePod(const std::string& name) {
    auto put =
        cluster_->Put(json::parse(R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":")" + name +
                                  R"(","namespace":"myproject","labels":{"app":"web"}},
        "spec":{"containers":[{"name":"main","image":"busybox"}]}})"));
    // A failed ASSERT in a helper leaves just the helper; the test itself goes on and fails at its
    // next step.
    ASSERT_TRUE(put) << put.error().What();
    // The predicate may see no pod at all, or one without a status, before the simulation has
    // brought it up; both count as not yet.
    ASSERT_TRUE(cluster_->WaitFor("", "pods", kNs, name, [](const std::optional<json>& pod) {
      return pod && pod->contains("status") && (*pod)["status"].value("phase", "") == "Running";
    }));
  }

  // The label serves the selector tests, and the field unknown to the API serves to show that an
  // update sends back what it does not understand.
  static json ConfigMap(const std::string& name, const std::string& value) {
    return {{"apiVersion", "v1"},
            {"kind", "ConfigMap"},
            {"metadata", {{"name", name}, {"labels", {{"app", "web"}}}}},
            {"data", {{"key", value}}},
            {"x-unknown-field", {{"kept", true}}}};
  }

  // Declared first and so destroyed last, after the client that talks to it.
  std::unique_ptr<fc::FakeCluster> cluster_;
  RestConfig rest_;
  std::unique_ptr<Client> client_;
};

INSTANTIATE_TEST_SUITE_P(Transports, ClientTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "https" : "http"; });

TEST_P(ClientTest, KubeconfigGivesTheCurrentNamespace) {
  EXPECT_EQ(Loader().Namespace().value(), kNs);
  EXPECT_EQ(rest_.host, cluster_->BaseUrl());
}

TEST_P(ClientTest, ObjectsRoundTripAsDocuments) {
  const Client& c = *client_;
  auto created = c.Create(kConfigMaps.In(kNs), ConfigMap("a", "1"));
  ASSERT_TRUE(created) << created.error().What();
  // The resource version is given by the server, so its presence shows that the answer was
  // returned and not the object that was sent.
  EXPECT_FALSE((*created)["metadata"].value("resourceVersion", "").empty());

  auto again = c.Create(kConfigMaps.In(kNs), ConfigMap("a", "1"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().IsAlreadyExists());
  // A failed create and a stale update share the code 409. The reason in the Status tells them
  // apart, which is why both the predicate and the code are checked.
  EXPECT_EQ(again.error().Status(), 409);

  auto got = c.Get(kConfigMaps.Named(kNs, "a"));
  ASSERT_TRUE(got) << got.error().What();
  (*got)["data"]["key"] = "2";
  // The document that was read goes back whole, its resource version included, so the server can
  // tell that nobody wrote in between.
  auto updated = c.Update(kConfigMaps.Named(kNs, "a"), *got);
  ASSERT_TRUE(updated) << updated.error().What();
  EXPECT_EQ((*updated)["data"]["key"], "2");
  // What the client does not understand goes back as it came.
  EXPECT_EQ(cluster_->Get("", "configmaps", kNs, "a").value()["x-unknown-field"]["kept"], true);

  // The merge patch adds a key and leaves the others alone, so "key" is still there for the
  // "replace" that follows, an operation that needs an existing target.
  auto merged =
      c.Patch(kConfigMaps.Named(kNs, "a"), PatchType::kMerge, R"({"data":{"other":"m"}})");
  ASSERT_TRUE(merged) << merged.error().What();
  EXPECT_EQ((*merged)["data"]["other"], "m");
  auto patched = c.Patch(kConfigMaps.Named(kNs, "a"), PatchType::kJson,
                         R"([{"op":"replace","path":"/data/key","value":"3"}])");
  ASSERT_TRUE(patched) << patched.error().What();
  EXPECT_EQ((*patched)["data"]["key"], "3");

  ASSERT_TRUE(c.Create(kConfigMaps.In(kNs), ConfigMap("b", "1")));
  json lone = ConfigMap("c", "1");
  // With another label value this one escapes the selector "app=web", both in the list here and in
  // the collection delete further down.
  lone["metadata"]["labels"]["app"] = "other";
  ASSERT_TRUE(c.Create(kConfigMaps.In(kNs), lone));
  auto list = c.List(kConfigMaps.In(kNs), {.label_selector = "app=web"});
  ASSERT_TRUE(list) << list.error().What();
  std::vector<std::string> names;
  for (const auto& item : (*list)["items"]) names.push_back(item["metadata"]["name"]);
  // The order of a list is not part of what is tested, so the names are compared as a set.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("a", "b"));
  auto by_field = c.List(kConfigMaps.In(kNs), {.field_selector = "metadata.name=c"});
  ASSERT_TRUE(by_field);
  EXPECT_EQ((*by_field)["items"].size(), 1u);

  ASSERT_TRUE(c.Delete(kConfigMaps.Named(kNs, "a")));
  auto missing = c.Get(kConfigMaps.Named(kNs, "a"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotFound());
  EXPECT_EQ(missing.error().Reason(), "NotFound");
  EXPECT_EQ(missing.error().What(), "configmaps \"a\" not found");

  // "a" is already gone, so the selector now matches "b" alone, and "c" must survive.
  ASSERT_TRUE(c.DeleteCollection(kConfigMaps.In(kNs), {.label_selector = "app=web"}));
  EXPECT_FALSE(cluster_->Get("", "configmaps", kNs, "b"));
  EXPECT_TRUE(cluster_->Get("", "configmaps", kNs, "c"));

  auto version = c.GetRaw("/version");
  ASSERT_TRUE(version) << version.error().What();
  EXPECT_THAT(*version, HasSubstr("v1.18.3"));
}

TEST_P(ClientTest, TextThatIsNotUtf8IsAnErrorNamingTheObjectAndField) {
  json latin1 = ConfigMap("latin", "1");
  // The byte 0xE9 is an accented letter in Latin-1, but in UTF-8 it opens a sequence of three
  // bytes that does not follow here. The bad byte sits in a key, so the error has to show it
  // escaped within the field's path.
  latin1["data"]["caf\xe9"] = "x";
  auto created = client_->Create(kConfigMaps.In(kNs), latin1);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().What(), "invalid UTF-8 in ConfigMap \"latin\" at \"/data/caf\\xe9\"");
  // The refusal must leave nothing behind on the server.
  EXPECT_FALSE(cluster_->Get("", "configmaps", kNs, "latin"));

  // A valid object of the same name is stored first, so that the update would have a target and
  // fails for its text alone.
  ASSERT_TRUE(client_->Create(kConfigMaps.In(kNs), ConfigMap("latin", "1")));
  json value = ConfigMap("latin", "1");
  value["data"]["key"] = "r\xe9sum\xe9";
  auto updated = client_->Update(kConfigMaps.Named(kNs, "latin"), value);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().What(), "invalid UTF-8 in ConfigMap \"latin\" at \"/data/key\"");
}

TEST_P(ClientTest, WatchDeliversEventsAndShowsItsEnd) {
  // The watch opens before anything is created, so the events below cannot be missed.
  auto watch = client_->Watch(kConfigMaps.In(kNs), {.field_selector = "metadata.name=w"});
  ASSERT_TRUE(watch) << watch.error().What();
  ASSERT_TRUE(client_->Create(kConfigMaps.In(kNs), ConfigMap("w", "1")));
  // This object falls outside the field selector. If the filter were lost, its "ADDED" would come
  // where "DELETED" is expected below.
  ASSERT_TRUE(client_->Create(kConfigMaps.In(kNs), ConfigMap("not-w", "1")));
  ASSERT_TRUE(client_->Delete(kConfigMaps.Named(kNs, "w")));
  // One deadline is shared by the reads that follow, so together they wait at most about ten
  // seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto added = watch->Next(deadline);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->type, "ADDED");
  EXPECT_EQ(added->object["metadata"]["name"], "w");
  auto deleted = watch->Next(deadline);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->type, "DELETED");
  // A deadline without events is not the end.
  EXPECT_FALSE(watch->Next(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
  EXPECT_FALSE(watch->Ended());

  // A close by the server is a clean end: Next returns without an event well before the deadline,
  // Ended turns true and there is no error to report.
  cluster_->CloseWatches();
  EXPECT_FALSE(watch->Next(deadline));
  EXPECT_TRUE(watch->Ended());
  EXPECT_FALSE(watch->EndError());

  // A stop token ends a watch from outside.
  std::stop_source stop;
  // This watch is on pods, of which the test makes none, so no event can come before the end.
  auto stopped = client_->Watch(kPods.In(kNs), {}, stop.get_token());
  ASSERT_TRUE(stopped);
  stop.request_stop();
  EXPECT_FALSE(stopped->Next(deadline));
  EXPECT_TRUE(stopped->Ended());

  // A refusal comes from Watch itself, as an error, and not later through an event.
  auto refused = client_->Watch(Resource{"", "v1", "nosuchthings"}.In(kNs));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().IsNotFound());
}

TEST_P(ClientTest, ConflictIsRetriedWithAFreshRead) {
  ASSERT_TRUE(client_->Create(kConfigMaps.In(kNs), ConfigMap("r", "0")));
  json stale = client_->Get(kConfigMaps.Named(kNs, "r")).value();
  // The write through this copy raises the stored resource version, so the copy in "stale" is
  // outdated and an update with it must conflict.
  json bumped = stale;
  bumped["data"]["key"] = "other writer";
  ASSERT_TRUE(client_->Update(kConfigMaps.Named(kNs, "r"), bumped));

  int attempts = 0;
  std::vector<std::chrono::microseconds> waits;
  // Takes the place of the real sleep: the test records the waits it would have made and takes no
  // time for them.
  auto sleep = [&](std::chrono::microseconds wait, std::stop_token) { waits.push_back(wait); };
  auto status = RetryOnConflict(
      kDefaultBackoff,
      [&]() -> Status {
        // The first attempt sends the outdated copy and gets the conflict; each later one reads
        // the object anew, as callers of the helper are meant to. The value is set after the read,
        // or the fresh copy would overwrite it.
        json object = attempts++ == 0 ? stale : client_->Get(kConfigMaps.Named(kNs, "r")).value();
        object["data"]["key"] = "mine";
        auto updated = client_->Update(kConfigMaps.Named(kNs, "r"), object);
        if (!updated) return std::unexpected(updated.error());
        return {};
      },
      {}, sleep);
  ASSERT_TRUE(status) << status.error().What();
  EXPECT_EQ(attempts, 2);
  // Two attempts have one wait between them: there is none before the first or after the success.
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(cluster_->Get("", "configmaps", kNs, "r").value()["data"]["key"], "mine");

  // Always stale: four attempts, then the conflict itself.
  attempts = 0;
  waits.clear();
  status = RetryOnConflict(
      kDefaultBackoff,
      [&]() -> Status {
        ++attempts;
        // The copy is not read again here, so no number of attempts can succeed.
        auto updated = client_->Update(kConfigMaps.Named(kNs, "r"), stale);
        if (!updated) return std::unexpected(updated.error());
        return {};
      },
      {}, sleep);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().IsConflict());
  EXPECT_EQ(attempts, 4);
  // Four attempts with three waits: after the last failure the error is returned at once.
  EXPECT_EQ(waits.size(), 3u);
}

TEST(BackoffTest, WaitsGrowByTheFactorWithJitterBelowATenth) {
  // The random source is passed in, so the lowest and nearly the highest jitter can be tested
  // exactly.
  auto low = BackoffWaits(kDefaultBackoff, [] { return 0.0; });
  auto high = BackoffWaits(kDefaultBackoff, [] { return 0.999; });
  using us = std::chrono::microseconds;
  // Without jitter each wait is five times the one before: 10, 50 and 250 ms.
  EXPECT_EQ(low, (std::vector<us>{us(10000), us(50000), us(250000)}));
  ASSERT_EQ(high.size(), 3u);
  // A tenth of 250000 times 0.999 gives 274975. The upper limit also shows that jitter does not
  // build up from step to step: three factors of 1.0999 would give more than 330000.
  EXPECT_LT(high[2], us(275000));
  EXPECT_GT(high[2], us(270000));
  // Errors other than conflicts are not retried.
  int attempts = 0;
  // No sleep function is passed, as a "not found" is returned on the first attempt and no wait is
  // due.
  auto status = RetryOnConflict(kDefaultBackoff, [&]() -> Status {
    ++attempts;
    return std::unexpected(Error::Api(404, "NotFound", "gone"));
  });
  EXPECT_FALSE(status);
  EXPECT_EQ(attempts, 1);
}

// Sends the same request with each kind of credential and judges by the user the fake saw. The
// object does not exist, so a "not found" means the caller was let in, while an unknown or absent
// credential is turned away before that.
TEST_P(ClientTest, EachAuthenticationKind) {
  cluster_->AddToken("file-token-0123", "filer");
  cluster_->AddToken("plugin-token-v1", "plugin-v1");
  cluster_->AddToken("plugin-token-beta", "plugin-beta");
  cluster_->AddToken("oidc-id-token-xyz", "oidc");
  // The file ends in a newline, as token files often do; it must not become part of the header.
  std::string token_file = WriteFile("token", "file-token-0123\n");
  // Writes a plugin that checks its own call: it exits with 7 unless the exec info names the
  // expected API version, and with 8 unless the configured variable is set. A token that arrives
  // thus proves both.
  auto plugin = [&](const std::string& name, const std::string& version, const std::string& token) {
    return WriteFile(name,
                     "#!/bin/sh\n"
                     "case \"$KUBERNETES_EXEC_INFO\" in *'\"apiVersion\":\"" +
                         version +
                         "\"'*) ;; *) exit 7;; esac\n"
                         "[ \"$PLUGIN_ENV\" = yes ] || exit 8\n"
                         "echo '{\"apiVersion\":\"" +
                         version +
                         "\",\"kind\":\"ExecCredential\","
                         "\"status\":{\"token\":\"" +
                         token + "\"}}'\n",
                     true);
  };
  ExecConfig v1{
      .api_version = "client.authentication.k8s.io/v1",
      .command = plugin("plugin-v1", "client.authentication.k8s.io/v1", "plugin-token-v1"),
      .args = {"--some-arg"},
      .env = {{"PLUGIN_ENV", "yes"}},
      .interactive_mode = "Never"};
  // The copy keeps the arguments and the environment, which the script checks as well; just the
  // version and the command differ.
  ExecConfig beta = v1;
  beta.api_version = "client.authentication.k8s.io/v1beta1";
  beta.command = plugin("plugin-beta", "client.authentication.k8s.io/v1beta1", "plugin-token-beta");

  struct Case {
    // The name is used in failure messages alone; what a case does lies in its setup, whose
    // lambdas refer to locals of this test.
    const char* name;
    std::function<void(RestConfig&)> setup;
    std::string user;  // empty: refused
  } cases[] = {
      {"bearer token", [&](RestConfig& rc) { rc.bearer_token = cluster_->Token(); }, "developer"},
      {"token file", [&](RestConfig& rc) { rc.bearer_token_file = token_file; }, "filer"},
      {"exec plugin v1", [&](RestConfig& rc) { rc.exec = v1; }, "plugin-v1"},
      {"exec plugin v1beta1", [&](RestConfig& rc) { rc.exec = beta; }, "plugin-beta"},
      {"oidc id-token",
       [&](RestConfig& rc) {
         rc.auth_provider = AuthProviderConfig{"oidc", {{"id-token", "oidc-id-token-xyz"}}};
       },
       "oidc"},
      {"unknown token", [&](RestConfig& rc) { rc.bearer_token = "nobody-knows-me"; }, ""},
      {"no credentials", [&](RestConfig&) {}, ""},
  };
  for (const auto& c : cases) {
    // Without this, the last recorded request could stem from the case before.
    cluster_->ClearRequests();
    Client client = With(c.setup);
    auto answer = client.Get(kConfigMaps.Named(kNs, "absent"));
    ASSERT_FALSE(answer) << c.name;  // the object does not exist; who asked is what counts
    // An empty user marks a case that must be refused. It is checked first, since no user is
    // recorded that could be compared.
    if (c.user.empty()) {
      EXPECT_TRUE(answer.error().IsUnauthorized()) << c.name << ": " << answer.error().What();
      continue;
    }
    EXPECT_TRUE(answer.error().IsNotFound()) << c.name << ": " << answer.error().What();
    auto requests = cluster_->Requests();
    ASSERT_FALSE(requests.empty()) << c.name;
    // Each token belongs to a different user, so the name shows which credential was really sent.
    EXPECT_EQ(requests.back().user, c.user) << c.name;
  }

  // A plugin that fails, or is missing, says so with its install hint.
  ExecConfig broken = v1;
  // The script can be started but fails, which has to read differently from a command that cannot
  // be found.
  broken.command = WriteFile("broken", "#!/bin/sh\nexit 3\n", true);
  auto failed = With([&](RestConfig& rc) { rc.exec = broken; }).Get(kPods.In(kNs));
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().What(), HasSubstr("failed with exit code 3"));
  ExecConfig missing = v1;
  // A bare name is looked up in the search path and is not found there. The hint from the settings
  // has to follow in the message.
  missing.command = "no-such-credential-plugin";
  missing.install_hint = "install it from the vendor";
  failed = With([&](RestConfig& rc) { rc.exec = missing; }).Get(kPods.In(kNs));
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().What(), HasSubstr("executable no-such-credential-plugin not found"));
  EXPECT_THAT(failed.error().What(), HasSubstr("install it from the vendor"));
}

TEST_P(ClientTest, PluginCredentialsAreRefreshedWhenRefusedOrExpired) {
  cluster_->AddToken("rotating-1", "first");
  cluster_->AddToken("rotating-2", "second");
  std::string counter = (cluster_->WorkDir() / "count").string();
  // A plugin that counts its runs in a file and hands out "rotating-1" on the first, "rotating-2"
  // on the second. The single quotes are closed around $n, as the shell would not expand it within
  // them.
  std::string script =
      WriteFile("rotating",
                "#!/bin/sh\n"
                "n=$(cat '" +
                    counter + "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" + counter +
                    "'\n"
                    "echo '{\"apiVersion\":\"client.authentication.k8s.io/v1\",\"kind\":"
                    "\"ExecCredential\",\"status\":{\"token\":\"rotating-'$n'\"}}'\n",
                true);
  Client client = With([&](RestConfig& rc) {
    rc.exec = ExecConfig{.api_version = "client.authentication.k8s.io/v1",
                         .command = script,
                         .interactive_mode = "Never"};
  });
  ASSERT_TRUE(client.List(kPods.In(kNs)));
  ASSERT_TRUE(client.List(kPods.In(kNs)));  // the cached token serves again
  // Two requests but a count of one: the second was served from the cached token and did not start
  // the plugin.
  EXPECT_EQ(fsutil::ReadFile(counter).value(), "1\n");
  // The cached token is now refused. The client has to run the plugin again and repeat the request
  // without the caller noticing, and the count becomes 2.
  cluster_->RevokeToken("rotating-1");
  cluster_->ClearRequests();
  auto listed = client.List(kPods.In(kNs));
  ASSERT_TRUE(listed) << listed.error().What();
  EXPECT_EQ(cluster_->Requests().back().user, "second");

  // An expired credential is fetched again before the request.
  std::string expired =
      WriteFile("expired",
                "#!/bin/sh\necho x >> '" + counter +
                    "'\n"
                    "echo '{\"apiVersion\":\"client.authentication.k8s.io/v1\",\"kind\":"
                    "\"ExecCredential\",\"status\":{\"token\":\"rotating-2\","
                    "\"expirationTimestamp\":\"2000-01-01T00:00:00Z\"}}'\n",
                true);
  Client short_lived = With([&](RestConfig& rc) {
    rc.exec = ExecConfig{.api_version = "client.authentication.k8s.io/v1",
                         .command = expired,
                         .interactive_mode = "Never"};
  });
  ASSERT_TRUE(short_lived.List(kPods.In(kNs)));
  ASSERT_TRUE(short_lived.List(kPods.In(kNs)));
  // The "2" stems from the rotating plugin and each "x" from one run of the expired one: two
  // requests, two runs.
  EXPECT_EQ(fsutil::ReadFile(counter).value(), "2\nx\nx\n");
}

TEST_P(ClientTest, TrustOfTheServerCertificate) {
  if (!GetParam()) GTEST_SKIP() << "plain HTTP has no certificate";
  RestConfig untrusted = rest_;
  // Both forms are cleared, since a certificate authority can be given inline or as a file, and
  // either one would make the server trusted again. The token stays, so trust is all that can
  // fail.
  untrusted.tls.ca_data.clear();
  untrusted.tls.ca_file.clear();
  auto refused = Client::New(untrusted).value().List(kPods.In(kNs));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrorKind::kUntrustedCertificate));
  // Streams check the certificate the same way.
  MakePod("trust");
  stream::StringWriter out;
  // The pod exists and runs, so the one reason left for this exec to fail is the certificate.
  auto exec = Client::New(untrusted).value().Exec(kPods.Named(kNs, "trust"), {.command = {"true"}},
                                                  {.out = &out});
  ASSERT_FALSE(exec);
  EXPECT_TRUE(exec.error().Is(ErrorKind::kUntrustedCertificate));

  RestConfig insecure = untrusted;
  // The same settings with checking switched off must pass, for requests and streams alike. This
  // shows that the refusals above had no other cause.
  insecure.tls.insecure = true;
  EXPECT_TRUE(Client::New(insecure).value().List(kPods.In(kNs)));
  EXPECT_TRUE(Client::New(insecure).value().Exec(kPods.Named(kNs, "trust"), {.command = {"true"}},
                                                 {.out = &out}));
}

TEST_P(ClientTest, ExecWithStdinAndExitCodes) {
  MakePod("shell");
  // A tar stream on stdin ends when stdin is closed, and lands in the container.
  fs::path src = cluster_->WorkDir() / "src";
  fs::create_directories(src / "dir");
  std::ofstream(src / "dir" / "hello.txt") << "hello from the client\n";
  std::string tar_path = (cluster_->WorkDir() / "a.tar").string();
  // The archive is made by the system's own tar, so the test needs that program on the machine; a
  // real one shows that binary input arrives unharmed.
  ASSERT_EQ(std::system(("tar cf '" + tar_path + "' -C '" + src.string() + "' dir").c_str()), 0);
  std::string tar = fsutil::ReadFile(tar_path).value();
  stream::StringReader in(tar);
  stream::StringWriter out, err;
  auto status = client_->Exec(kPods.Named(kNs, "shell"),
                              {.command = {"tar", "xf", "-", "-C", "/tmp"}, .container = "main"},
                              {.in = &in, .out = &out, .err = &err});
  ASSERT_TRUE(status) << status.error().What();
  // The fake keeps a container's files in a directory on this machine, so the extracted file can
  // be read directly.
  fs::path landed = cluster_->SandboxPath(kNs, "shell", "main", "/tmp/dir/hello.txt");
  EXPECT_EQ(fsutil::ReadFile(landed.string()).value_or(""), "hello from the client\n");
  auto execs = cluster_->Execs();
  ASSERT_EQ(execs.size(), 1u);
  EXPECT_EQ(execs[0].argv, (std::vector<std::string>{"tar", "xf", "-", "-C", "/tmp"}));
  // Compares the whole input, so bytes lost, doubled or altered at a frame's edge would show.
  EXPECT_EQ(execs[0].stdin_data, tar);
  EXPECT_EQ(execs[0].container, "main");
  // This is the version in which a client can tell the server that stdin has ended, without which
  // tar might wait for more.
  EXPECT_EQ(execs[0].subprotocol, "v5.channel.k8s.io");

  // The script answers for commands that begin with "sh -c". Both outputs are set, so a mix-up of
  // the two channels would show in the texts below.
  cluster_->AddExecScript({.argv_prefix = {"sh", "-c"},
                           .stdout_data = "to out\n",
                           .stderr_data = "to err\n",
                           .exit_code = 3});
  stream::StringWriter out2, err2;
  status = client_->Exec(kPods.Named(kNs, "shell"), {.command = {"sh", "-c", "exit 3"}},
                         {.out = &out2, .err = &err2});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().What(), "command terminated with exit code 3");
  // The code is checked as a number too, since callers should not have to read it out of the
  // message.
  EXPECT_TRUE(status.error().Is(ErrorKind::kExitCode));
  EXPECT_EQ(status.error().NumberDetail(kExitCodeDetail), 3);
  EXPECT_EQ(out2.str(), "to out\n");
  EXPECT_EQ(err2.str(), "to err\n");

  // Output only: no stdin is asked for.
  cluster_->AddExecScript({.argv_prefix = {"echo"}, .stdout_data = "hi\n"});
  stream::StringWriter out3;
  ASSERT_TRUE(
      client_->Exec(kPods.Named(kNs, "shell"), {.command = {"echo", "hi"}}, {.out = &out3}));
  EXPECT_EQ(out3.str(), "hi\n");

  // The server refuses the upgrade itself, before any stream exists, and its reason must still
  // reach the caller as "not found".
  auto no_pod = client_->Exec(kPods.Named(kNs, "absent"), {.command = {"true"}}, {.out = &out3});
  ASSERT_FALSE(no_pod);
  EXPECT_TRUE(no_pod.error().IsNotFound());
  EXPECT_THAT(no_pod.error().What(), HasSubstr("unable to upgrade connection"));
}

// A server older than the v5 protocol cannot be told that stdin ended: "tar
// xf -" still ends at the archive's last record, and a command that waits for
// the end of its input fails after the bound instead of hanging.
TEST(ExecOverV4Test, TarEndsAtItsLastRecordAndOtherInputIsBounded) {
  fc::Options options;
  // Offers the older protocol alone, so the client has to fall back to it.
  options.exec_protocols = {"v4.channel.k8s.io"};
  fc::FakeCluster cluster(options);
  ASSERT_TRUE(cluster.Start());
  // The pod is stored with its phase already set to Running, so there is no need to wait for the
  // simulation.
  ASSERT_TRUE(cluster.Put(json::parse(R"({"apiVersion":"v1","kind":"Pod",
      "metadata":{"name":"old","namespace":"myproject"},
      "spec":{"containers":[{"name":"main","image":"busybox"}]},"status":{"phase":"Running"}})")));
  LoadingRules rules;
  rules.precedence = {cluster.KubeconfigPath().string()};
  rules.in_cluster_fallback = false;
  auto client = Client::New(ClientConfig(rules).ClientRestConfig().value());
  ASSERT_TRUE(client) << client.error().What();

  fs::path src = cluster.WorkDir() / "src";
  fs::create_directories(src);
  std::ofstream(src / "a.txt") << "over v4\n";
  std::string tar_path = (cluster.WorkDir() / "a.tar").string();
  ASSERT_EQ(std::system(("tar cf '" + tar_path + "' -C '" + src.string() + "' a.txt").c_str()), 0);
  stream::StringReader tar(fsutil::ReadFile(tar_path).value());
  // The 30 seconds are a ceiling and not the expected time: success shows that the command ended
  // by itself at the archive's last record.
  auto extracted = client->Exec(kPods.Named(kNs, "old"),
                                {.command = {"tar", "xf", "-", "-C", "/tmp"}, .container = "main"},
                                {.in = &tar, .finish_after_input = std::chrono::seconds(30)});
  ASSERT_TRUE(extracted) << extracted.error().What();
  EXPECT_EQ(cluster.Execs().at(0).subprotocol, "v4.channel.k8s.io");

  // A "cat" has no end mark in its input, so it goes on waiting when it cannot be told that the
  // input is over.
  cluster.AddExecScript({.argv_prefix = {"cat"}});
  stream::StringReader input("never ends\n");
  stream::StringWriter out;
  // The bound counts from the end of the input. With 300 ms the failure comes quickly, and the
  // message has to state the value in use.
  auto waited = client->Exec(
      kPods.Named(kNs, "old"), {.command = {"cat"}, .container = "main"},
      {.in = &input, .out = &out, .finish_after_input = std::chrono::milliseconds(300)});
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().What(),
            "timed out after 300ms waiting for the command in the container to end once its "
            "input was sent (the server cannot close its input)");
  EXPECT_TRUE(waited.error().Is(ErrorKind::kTimedOut));
}

TEST_P(ClientTest, RequestsAndStreamsGoThroughTheProxyUrl) {
  MakePod("proxied");
  ConnectProxy proxy;
  Client client = With([&](RestConfig& rc) {
    // With clears the token, and the proxy's user and password are no login to the cluster, so it
    // is put back here.
    rc.bearer_token = cluster_->Token();
    rc.proxy_url = proxy.Url("jane:proxy-pass-secret");
  });
  std::string authority = fmt::format("127.0.0.1:{}", cluster_->Port());
  // At this verbosity requests are logged in detail, which is where a proxy password could slip
  // out.
  klog::SetVerbosity(9);
  ::testing::internal::CaptureStderr();
  auto listed = client.List(kPods.In(kNs));
  cluster_->AddExecScript({.argv_prefix = {"echo"}, .stdout_data = "through\n"});
  stream::StringWriter out;
  auto exec = client.Exec(kPods.Named(kNs, "proxied"), {.command = {"echo"}}, {.out = &out});
  // The capture and the verbosity are undone before the first ASSERT, which would leave the test
  // and keep both in force for the tests that follow.
  std::string log = ::testing::internal::GetCapturedStderr();
  klog::SetVerbosity(0);
  EXPECT_THAT(log, Not(HasSubstr("proxy-pass-secret")));
  ASSERT_TRUE(listed) << listed.error().What();
  ASSERT_TRUE(exec) << exec.error().What();
  EXPECT_EQ(out.str(), "through\n");
  auto heads = proxy.Heads();
  // One head for the list and one for the exec: nothing went past the proxy and nothing was asked
  // twice.
  ASSERT_EQ(heads.size(), 2u);
  std::string basic = Base64Encode("jane:proxy-pass-secret");
  // HTTPS requests and every stream tunnel; plain HTTP requests go in absolute form.
  EXPECT_THAT(heads[0], ::testing::StartsWith(GetParam() ? "CONNECT " + authority + " HTTP/1.1"
                                                         : "GET http://" + authority + "/api/v1/"));
  EXPECT_THAT(heads[1], ::testing::StartsWith("CONNECT " + authority + " HTTP/1.1"));
  // The credentials must accompany each kind of request, the tunnel as well as the absolute form.
  for (const auto& head : heads)
    EXPECT_THAT(head, HasSubstr("Proxy-Authorization: Basic " + basic));
}

TEST_P(ClientTest, PortForwardingCarriesBytesBothWays) {
  MakePod("forwarded");
  std::stop_source stop;
  // Carries the bound ports from the forwarder's thread to this one; waiting on its future is what
  // makes it certain that the listener is up.
  std::promise<std::vector<PortPair>> ready;
  WaitableWriter messages;
  // Written by the forwarder's thread and read here only after the join, so it needs no lock.
  Status result;
  std::jthread forwarder([&] {
    result = client_->PortForward(
        kPods.Named(kNs, "forwarded"),
        {.ports = {{0, 8080}},
         .on_ready = [&](const std::vector<PortPair>& ports) { ready.set_value(ports); },
         .out = &messages},
        stop.get_token());
  });
  auto future = ready.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto ports = future.get();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_NE(ports[0].local, 0);
  EXPECT_EQ(ports[0].remote, 8080);
  // Read without waiting, so this relies on the message being written before on_ready is called.
  EXPECT_THAT(messages.Text(),
              HasSubstr(fmt::format("Forwarding from 127.0.0.1:{} -> 8080", ports[0].local)));

  namespace asio = boost::asio;
  asio::io_context ioc;
  // Two rounds, since each local connection gets its own stream to the pod: the end of the first
  // must not end the forwarding.
  for (int round = 0; round < 2; ++round) {
    asio::ip::tcp::socket socket(ioc);
    socket.connect({asio::ip::make_address("127.0.0.1"), ports[0].local});
    std::string sent = fmt::format("ping {}", round);
    asio::write(socket, asio::buffer(sent));
    // Sized like the text that was sent, because the read below returns once the whole buffer is
    // filled. The fake's port answers with what it receives.
    std::string got(sent.size(), '\0');
    asio::read(socket, asio::buffer(got));
    EXPECT_EQ(got, sent);
  }
  // Waits for this line, as it is written on another thread while the bytes are already flowing.
  EXPECT_TRUE(messages.WaitFor(fmt::format("Handling connection for {}", ports[0].local)));
  // A stop is the normal way to end forwarding, so the result must be a success.
  stop.request_stop();
  forwarder.join();
  EXPECT_TRUE(result) << result.error().What();
}

// The listener comes up although the pod does not exist; the forwarder finds out when the first
// local connection makes it contact the pod.
TEST_P(ClientTest, PortForwardingEndsWhenThePodCannotBeReached) {
  std::promise<uint16_t> ready;
  Status result;
  std::jthread forwarder([&] {
    result = client_->PortForward(
        kPods.Named(kNs, "no-such-pod"),
        {.ports = {{0, 80}},
         .on_ready = [&](const std::vector<PortPair>& p) { ready.set_value(p[0].local); }},
        std::stop_token{});
  });
  auto future = ready.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  namespace asio = boost::asio;
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  // This connection sets off the attempt to reach the pod. Without it the forwarder would go on
  // listening.
  socket.connect({asio::ip::make_address("127.0.0.1"), future.get()});
  // No stop is requested, so the join returns only because the forwarder gave up by itself.
  forwarder.join();
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().What(), HasSubstr("lost connection to pod"));
  // The added text about the lost connection must not hide the server's reason from callers.
  EXPECT_TRUE(result.error().IsNotFound());
}

TEST_P(ClientTest, LogsFollowUntilTheContainerEnds) {
  MakePod("logger");
  // The last argument leaves the log open, so a follow goes on until FinishLog is called.
  cluster_->SetLog("pods", kNs, "logger", "main", "first line\n", false);
  WaitableWriter sink;
  Status result;
  std::jthread follower([&] {
    result = client_->StreamLogs(kPods.Named(kNs, "logger"),
                                 LogOptions{.container = "main", .follow = true}.ToQuery(), sink);
  });
  // The first line has to arrive before the second is appended; this shows that text is passed on
  // as it comes and not held until the end.
  ASSERT_TRUE(sink.WaitFor("first line\n"));
  cluster_->AppendLog("pods", kNs, "logger", "main", "second line\n");
  ASSERT_TRUE(sink.WaitFor("second line\n"));
  cluster_->FinishLog("pods", kNs, "logger", "main");
  // Returns once the stream is over, after which the result and the text can be read without a
  // race.
  follower.join();
  EXPECT_TRUE(result) << result.error().What();
  EXPECT_EQ(sink.Text(), "first line\nsecond line\n");

  // Without follow the log so far comes back at once.
  stream::StringWriter whole;
  ASSERT_TRUE(client_->StreamLogs(kPods.Named(kNs, "logger"),
                                  LogOptions{.container = "main"}.ToQuery(), whole));
  EXPECT_EQ(whole.str(), "first line\nsecond line\n");

  // A stop ends a follow that would go on.
  cluster_->SetLog("pods", kNs, "logger", "main", "again\n", false);
  std::stop_source stop;
  WaitableWriter endless;
  std::jthread stopped([&] {
    result = client_->StreamLogs(kPods.Named(kNs, "logger"),
                                 LogOptions{.container = "main", .follow = true}.ToQuery(), endless,
                                 stop.get_token());
  });
  // Waiting for the text makes sure that the stream is open, so the stop meets a running follow
  // and not one still connecting.
  ASSERT_TRUE(endless.WaitFor("again\n"));
  stop.request_stop();
  stopped.join();
  // A stop is not a failure: the call returns without error.
  EXPECT_TRUE(result);

  stream::StringWriter none;
  auto missing = client_->StreamLogs(kPods.Named(kNs, "absent"), {}, none);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotFound());
}

// Every kind of request at the highest verbosity: the log and the errors show
// no credential of any kind.
TEST_P(ClientTest, NoSecretInAnyLogLineAtVerbosityNine) {
  const std::string token = cluster_->Token();
  // Differs from the cluster's own token, so that the search below can tell which of the two ways
  // of logging in leaked.
  const std::string plugin_token = "plugin-secret-token-42";
  cluster_->AddToken(plugin_token, "plugin-user");
  std::string script =
      WriteFile("secret-plugin",
                "#!/bin/sh\necho '{\"apiVersion\":\"client.authentication.k8s.io/v1\","
                "\"kind\":\"ExecCredential\",\"status\":{\"token\":\"" +
                    plugin_token + "\"}}'\n",
                true);
  MakePod("logged");
  // The exit code of 1 makes the exec fail, so that its error text is examined as well.
  cluster_->AddExecScript({.argv_prefix = {"sh"}, .stdout_data = "x", .exit_code = 1});
  // The container is left empty to match the request below, which names none. The log is marked as
  // finished, so the stream ends by itself.
  cluster_->SetLog("pods", kNs, "logged", "", "log text\n", true);

  klog::SetVerbosity(9);
  ::testing::internal::CaptureStderr();
  std::vector<std::string> errors;
  // Takes any result, with or without a value, and keeps just the error's text. Failures are
  // welcome here, since messages are searched for credentials like the log.
  auto note = [&](const auto& result) {
    if (!result) errors.push_back(result.error().What());
  };
  // Each client is paired with the token it sends: one has it from the settings, the other from a
  // plugin at run time, so that it cannot be known when the client is built.
  std::vector<std::pair<Client, std::string>> clients = {
      {*client_, token},
      {With([&](RestConfig& rc) {
         rc.exec = ExecConfig{.api_version = "client.authentication.k8s.io/v1",
                              .command = script,
                              .interactive_mode = "Never"};
       }),
       plugin_token}};
  for (const auto& [c, own_token] : clients) {
    // The object does not exist yet in either round, so this gives a "not found" for the list of
    // errors.
    note(c.Delete(kConfigMaps.Named(kNs, "s")));
    note(c.Create(kConfigMaps.In(kNs), ConfigMap("s", "1")));
    note(c.Get(kConfigMaps.Named(kNs, "s")));
    note(c.List(kConfigMaps.In(kNs), {.label_selector = "app=web"}));
    // The inner read supplies the current resource version; the outer call would otherwise
    // conflict or lack it.
    note(c.Update(kConfigMaps.Named(kNs, "s"), c.Get(kConfigMaps.Named(kNs, "s")).value()));
    note(c.Patch(kConfigMaps.Named(kNs, "s"), PatchType::kMerge, R"({"data":{"k":"v"}})"));
    // Puts a live token into a request body, and so into the server's answer too, to show that
    // bodies are masked and not just headers.
    note(c.Create(kSecrets.In(kNs), json{{"apiVersion", "v1"},
                                         {"kind", "Secret"},
                                         {"metadata", {{"name", "s"}}},
                                         {"stringData", {{"password", token}}}}));
    note(c.Get(kSecrets.Named(kNs, "s")));
    note(c.Delete(kSecrets.Named(kNs, "s")));
    note(c.Delete(kConfigMaps.Named(kNs, "s")));
    note(c.DeleteCollection(kConfigMaps.In(kNs), {.label_selector = "app=none"}));
    note(c.GetRaw("/version"));
    {
      auto w = c.Watch(kConfigMaps.In(kNs));
      note(w);
      // Ends the watch at once, as its opening is all that has to be logged.
      if (w) w->Stop();
    }
    stream::StringWriter out, err;
    note(c.StreamLogs(kPods.Named(kNs, "logged"), {}, out));
    note(c.Exec(kPods.Named(kNs, "logged"), {.command = {"sh", "-c", "false"}},
                {.out = &out, .err = &err}));
    std::stop_source stop;
    note(c.PortForward(kPods.Named(kNs, "logged"),
                       {.ports = {{0, 80}},
                        .on_ready = [&](const std::vector<PortPair>&) { stop.request_stop(); }},
                       stop.get_token()));
    // Last, the object named by the client's own token, as a logout deletes
    // it (which ends the login), and once more, when it is gone.
    note(c.Delete(Resource{"oauth.halvoreen.io", "v1", "oauthaccesstokens"}.Cluster(own_token)));
    // The token is part of the URL here, so both the logged address and the text of a failure
    // could show it.
    note(c.Delete(Resource{"oauth.halvoreen.io", "v1", "oauthaccesstokens"}.Cluster(own_token)));
  }
  // Refused credentials.
  note(With([&](RestConfig& rc) { rc.bearer_token = "refused-secret-token"; }).Get(kPods.In(kNs)));
  std::string log = ::testing::internal::GetCapturedStderr();
  klog::SetVerbosity(0);

  // These two come first because a log without the credentials proves nothing if the header or the
  // path was not logged at all.
  EXPECT_THAT(log, HasSubstr("Authorization: Bearer <masked>"));
  EXPECT_THAT(log, HasSubstr("oauthaccesstokens/<masked>"));
  // Each credential is looked for in the log and in each collected error, whichever client it
  // belonged to.
  for (const std::string& secret : {token, plugin_token, std::string("refused-secret-token")}) {
    EXPECT_THAT(log, Not(HasSubstr(secret)));
    for (const auto& e : errors) EXPECT_THAT(e, Not(HasSubstr(secret)));
  }
  // Guards the loop above, which would pass without checking a single message if no call had
  // failed.
  EXPECT_FALSE(errors.empty());
}

}  // namespace
}  // namespace zevo::kube
