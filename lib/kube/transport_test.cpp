// Transport-level behaviour the fake cluster does not exercise: client
// certificates, basic credentials, tls-server-name and proxies, against a
// small HTTPS server of this test's own on 127.0.0.1.
#include <sys/stat.h>

#include <utility>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "lib/base/strings.h"
#include "lib/fsutil/files.h"
#include "lib/klog/klog.h"
#include "lib/kube/client.h"
#include "lib/kube/internal.h"
#include "lib/scratch/scoped_env.h"
#include "lib/scratch/scratch_dir.h"

namespace zevo::kube {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using ::testing::HasSubstr;
using ::testing::Not;

std::string Read(const fs::path& p) { return fsutil::ReadFile(p.string()).value(); }

// A CA, a server certificate for `server_names` and a client certificate,
// made with the openssl command.
class Pki {
 public:
  Pki() : scratch_("kube-pki"), dir_(scratch_.path()) {}
  // Each step runs only if the one before succeeded, so one failure makes the whole call false.
  // `san` goes into the server certificate alone, through an extension file. client.crt carries
  // the common name jane that EchoServer reports back, and other.crt is an authority that signed
  // none of the rest, for the test of wrong trust.
  bool Make(const std::string& san) {
    std::string d = dir_.string();
    std::string script = "(cd '" + d +
                         "' && "
                         "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                         "-nodes -keyout ca.key -out ca.crt -days 2 -subj /CN=test-ca && "
                         "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                         "-keyout server.key -out server.csr -subj /CN=server && "
                         "printf 'subjectAltName=" +
                         san +
                         "\\n' > server.ext && "
                         "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key "
                         "-CAcreateserial -out server.crt -days 2 "
                         "-extfile server.ext && "
                         "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                         "-keyout client.key -out client.csr -subj /CN=jane && "
                         "openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key "
                         "-CAcreateserial -out client.crt -days 2 && "
                         "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                         "-nodes -keyout other.key -out other.crt -days 2 -subj /CN=other-ca"
                         ") >/dev/null 2>&1";
    return std::system(script.c_str()) == 0;
  }
  fs::path Path(const std::string& name) const { return dir_ / name; }

 private:
  // Declared before dir_, which is initialised from its path.
  testingutil::ScratchDir scratch_;
  fs::path dir_;
};

// Answers every request with a JSON document naming what it saw: the client
// certificate's common name, the Authorization header and the request line.
class EchoServer {
 public:
  // A null `pki` gives a plain HTTP server; otherwise server.crt is presented, and
  // require_client_cert also demands a certificate signed by ca.crt.
  EchoServer(const Pki* pki, bool require_client_cert) : ctx_(asio::ssl::context::tls_server) {
    tls_ = pki != nullptr;
    if (tls_) {
      ctx_.use_certificate_chain_file(pki->Path("server.crt").string());
      ctx_.use_private_key_file(pki->Path("server.key").string(), asio::ssl::context::pem);
      if (require_client_cert) {
        ctx_.load_verify_file(pki->Path("ca.crt").string());
        // verify_peer alone would ask for a certificate but still let a client without one
        // through; the second flag makes the handshake fail.
        ctx_.set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
      }
    }
    acceptor_.open(tcp::v4());
    // Port 0 lets the system choose a free port; Port() and Url() read back the one it gave.
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    // Started last, when the acceptor is already listening: a client may connect as soon as the
    // constructor returns, and its connection waits in the queue until Loop accepts it.
    thread_ = std::jthread([this] { Loop(); });
  }
  ~EchoServer() {
    // Must be set before the connection below. Loop is blocked in accept and looks at the flag
    // once accept returns; with the flag still false it would try to serve `poke`, which sends
    // nothing and stays open until after the join, so neither side would go on.
    stopping_ = true;
    boost::system::error_code ec;
    // Wake the accept with a connection of our own.
    tcp::socket poke(ioc_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  int Port() const { return acceptor_.local_endpoint().port(); }
  std::string Url() const {
    return fmt::format("{}://127.0.0.1:{}", tls_ ? "https" : "http", Port());
  }
  std::vector<std::string> RequestLines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  template <class Stream>
  void Serve(Stream& stream, const std::string& cn) {
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    boost::system::error_code ec;
    http::read(stream, buffer, req, ec);
    if (ec) return;
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(req.method_string()) + " " + std::string(req.target()));
    }
    // A request without an Authorization header gives an empty string here, which the certificate
    // test checks for.
    nlohmann::json body = {{"cn", cn},
                           {"authorization", std::string(req[http::field::authorization])},
                           {"target", std::string(req.target())}};
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, "application/json");
    res.body() = body.dump();
    res.prepare_payload();
    // Serve reads one request only, so the answer must tell the client not to send another on this
    // connection.
    res.keep_alive(false);
    http::write(stream, res, ec);
  }

  void Loop() {
    while (!stopping_) {
      tcp::socket socket(ioc_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) break;
      if (!tls_) {
        Serve(socket, "");
        continue;
      }
      asio::ssl::stream<tcp::socket> stream(std::move(socket), ctx_);
      stream.handshake(asio::ssl::stream_base::server, ec);
      // A refused handshake is an expected outcome in these tests, so the server goes on to the
      // next connection.
      if (ec) continue;
      std::string cn;
      // Null when the client sent no certificate, which leaves cn empty. The call returns a
      // reference of its own, so X509_free must follow.
      if (X509* peer = SSL_get_peer_certificate(stream.native_handle()); peer != nullptr) {
        char name[256] = {0};
        X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name, sizeof name);
        cn = name;
        X509_free(peer);
      }
      Serve(stream, cn);
      stream.shutdown(ec);
    }
  }

  asio::io_context ioc_;
  asio::ssl::context ctx_;
  bool tls_ = false;
  tcp::acceptor acceptor_{ioc_};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> lines_;
  // Last, so that everything Loop uses is built before it and outlives it.
  std::jthread thread_;
};

class TransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new Pki();
    made_ = std::system("openssl version >/dev/null 2>&1") == 0 &&
            shared_->Make("IP:127.0.0.1,DNS:api.internal");
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override {
    if (!made_) GTEST_SKIP() << "openssl could not make certificates";
  }
  // Errors from building the client and from the request come back the same way, so a test sees
  // one result. The name x is arbitrary: EchoServer answers any path.
  Result<json> GetWith(const RestConfig& rc) {
    auto client = Client::New(rc);
    if (!client) return std::unexpected(client.error());
    return client->Get(kNamespaces.Cluster("x"));
  }
  static inline Pki* shared_ = nullptr;
  static inline bool made_ = false;
  const Pki& pki_ = *shared_;
};

TEST_F(TransportTest, ClientCertificateFromFilesOrData) {
  EchoServer server(&pki_, true);
  RestConfig rc;
  rc.host = server.Url();
  rc.tls.ca_file = pki_.Path("ca.crt").string();
  rc.tls.cert_file = pki_.Path("client.crt").string();
  rc.tls.key_file = pki_.Path("client.key").string();
  auto answer = GetWith(rc);
  ASSERT_TRUE(answer) << answer.error().What();
  EXPECT_EQ((*answer)["cn"], "jane");
  EXPECT_EQ((*answer)["authorization"], "");

  RestConfig data = rc;
  // Clearing the whole TLS part removes the file paths, so success here can come only from the PEM
  // text.
  data.tls = {};
  data.tls.ca_data = Read(pki_.Path("ca.crt"));
  data.tls.cert_data = Read(pki_.Path("client.crt"));
  data.tls.key_data = Read(pki_.Path("client.key"));
  answer = GetWith(data);
  ASSERT_TRUE(answer) << answer.error().What();
  EXPECT_EQ((*answer)["cn"], "jane");

  // Without a certificate the server refuses the handshake.
  RestConfig none = rc;
  // Both go together, because a certificate without its key is turned down before any connection,
  // as the last case shows.
  none.tls.cert_file.clear();
  none.tls.key_file.clear();
  answer = GetWith(none);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().Is(ErrorKind::kTransport));

  RestConfig half = rc;
  half.tls.key_file.clear();
  auto client = Client::New(half);
  ASSERT_FALSE(client);
  EXPECT_THAT(client.error().What(), HasSubstr("needs its key"));
}

TEST_F(TransportTest, TrustNeedsTheRightAuthorityAndName) {
  EchoServer server(&pki_, false);
  // Cases without .ok are expected to fail. An empty server_name checks the certificate against
  // the host, so localhost fails although the authority is right, while api.internal passes for a
  // connection to 127.0.0.1.
  struct Case {
    const char* name;
    std::string host;
    std::string ca_file{};
    std::string server_name{};
    bool insecure = false;
    bool ok = false;
  } cases[] = {
      {.name = "authority from file",
       .host = server.Url(),
       .ca_file = pki_.Path("ca.crt").string(),
       .ok = true},
      {.name = "system roots only", .host = server.Url(), .ca_file = ""},
      {.name = "another authority",
       .host = server.Url(),
       .ca_file = pki_.Path("other.crt").string()},
      {.name = "insecure by choice",
       .host = server.Url(),
       .ca_file = "",
       .insecure = true,
       .ok = true},
      {.name = "tls-server-name in the certificate",
       .host = server.Url(),
       .ca_file = pki_.Path("ca.crt").string(),
       .server_name = "api.internal",
       .ok = true},
      {.name = "tls-server-name not in it",
       .host = server.Url(),
       .ca_file = pki_.Path("ca.crt").string(),
       .server_name = "wrong.internal"},
      {.name = "host name not in it",
       .host = fmt::format("https://localhost:{}", server.Port()),
       .ca_file = pki_.Path("ca.crt").string()},
  };
  for (const auto& c : cases) {
    RestConfig rc;
    rc.host = c.host;
    rc.tls.ca_file = c.ca_file;
    rc.tls.server_name = c.server_name;
    rc.tls.insecure = c.insecure;
    auto answer = GetWith(rc);
    EXPECT_EQ(answer.has_value(), c.ok) << c.name << ": " << (answer ? "" : answer.error().What());
    // Reading error() needs a failed answer, so a case that succeeds against expectation is
    // reported by the line above alone.
    if (!c.ok && !answer) {
      EXPECT_TRUE(answer.error().Is(ErrorKind::kUntrustedCertificate)) << c.name;
      EXPECT_THAT(answer.error().What(), HasSubstr("GET \"https://")) << c.name;
    }
  }
}

TEST_F(TransportTest, BasicCredentialsAreSentAndNeverLogged) {
  EchoServer server(&pki_, false);
  RestConfig rc;
  rc.host = server.Url();
  rc.tls.ca_file = pki_.Path("ca.crt").string();
  rc.username = "jane";
  rc.password = "p4ssw0rd-secret";
  // The encoded form is kept as well because Base64 can be turned straight back into the password,
  // so neither form may appear in the log.
  std::string basic = Base64Encode("jane:p4ssw0rd-secret");
  klog::SetVerbosity(9);
  ::testing::internal::CaptureStderr();
  auto answer = GetWith(rc);
  std::string log = ::testing::internal::GetCapturedStderr();
  // Put back before the assertions: ASSERT_TRUE returns from the test on failure, and later tests
  // would otherwise run at verbosity 9.
  klog::SetVerbosity(0);
  ASSERT_TRUE(answer) << answer.error().What();
  EXPECT_EQ((*answer)["authorization"], "Basic " + basic);
  EXPECT_THAT(log, HasSubstr("Authorization: Basic <masked>"));
  EXPECT_THAT(log, Not(HasSubstr("p4ssw0rd-secret")));
  EXPECT_THAT(log, Not(HasSubstr(basic)));
}

TEST(ProxyChoiceTest, EnvironmentProxiesAndExceptions) {
  testingutil::ScopedEnv env;
  struct Case {
    const char* name;
    std::string proxy_url{};
    std::vector<std::pair<const char*, const char*>> env{};
    std::string scheme = "https";
    std::string host{};
    std::string want{};
  } cases[] = {
      {.name = "kubeconfig proxy-url always",
       .proxy_url = "proxy.corp:3128",
       .env = {{"NO_PROXY", "*"}},
       .host = "127.0.0.1",
       .want = "http://proxy.corp:3128"},
      {.name = "no proxy at all", .host = "api.example"},
      {.name = "https uses HTTPS_PROXY",
       .env = {{"HTTPS_PROXY", "http://p:1"}, {"HTTP_PROXY", "http://q:2"}},
       .host = "api.example",
       .want = "http://p:1"},
      {.name = "http uses HTTP_PROXY",
       .env = {{"HTTPS_PROXY", "http://p:1"}, {"HTTP_PROXY", "http://q:2"}},
       .scheme = "http",
       .host = "api.example",
       .want = "http://q:2"},
      {.name = "lower-case form",
       .env = {{"https_proxy", "p:1"}},
       .host = "api.example",
       .want = "http://p:1"},
      {.name = "loopback is never proxied",
       .env = {{"HTTPS_PROXY", "http://p:1"}},
       .host = "127.0.0.1"},
      {.name = "localhost is never proxied",
       .env = {{"HTTPS_PROXY", "http://p:1"}},
       .host = "localhost"},
      {.name = "no_proxy suffix",
       .env = {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "foo, .example"}},
       .host = "api.example"},
      {.name = "no_proxy domain covers subdomains",
       .env = {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example"}},
       .host = "api.example"},
      {.name = "no_proxy other domain",
       .env = {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "other.test"}},
       .host = "api.example",
       .want = "http://p:1"},
      {.name = "no_proxy cidr",
       .env = {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}},
       .host = "10.1.2.3"},
      {.name = "no_proxy port must match",
       .env = {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "api.example:8443"}},
       .host = "api.example",
       .want = "http://p:1"},
      {.name = "no_proxy star",
       .env = {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*"}},
       .host = "api.example"},
  };
  const char* vars[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                        "http_proxy",  "NO_PROXY",    "no_proxy"};
  for (const auto& c : cases) {
    // Both spellings of each variable are cleared first, so neither the machine's own settings nor
    // those of the case before decide the result.
    for (const char* v : vars) env.Unset(v);
    for (const auto& [k, v] : c.env) env.Set(k, v);
    // The port is 443 in each case, so the NO_PROXY entry api.example:8443 does not match and the
    // proxy is still used.
    EXPECT_EQ(internal::ProxyFor(c.proxy_url, c.scheme, c.host, "443"), c.want) << c.name;
  }
}

TEST(TransportErrorsTest, RefusedConnectionAndTimeout) {
  // A port nobody listens on: bind one and close it again.
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  int port = acceptor.local_endpoint().port();
  // Closing frees the port again, so the connection is refused and the error is kConnect, not a
  // time-out.
  acceptor.close();
  RestConfig rc;
  rc.host = fmt::format("http://127.0.0.1:{}", port);
  rc.bearer_token = "token-not-in-errors";
  auto client = Client::New(rc).value();
  auto answer = client.Get(kPods.Named("ns", "p"));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().Is(ErrorKind::kConnect));
  EXPECT_THAT(
      answer.error().What(),
      HasSubstr(fmt::format("GET \"http://127.0.0.1:{}/api/v1/namespaces/ns/pods/p\"", port)));

  // A server that accepts and never answers: the request's bound ends it.
  tcp::acceptor silent(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // Nothing calls accept on `silent`. The system completes the TCP connection from the listen
  // queue, so connecting succeeds and only the answer is missing.
  rc.host = fmt::format("http://127.0.0.1:{}", silent.local_endpoint().port());
  rc.timeout = std::chrono::milliseconds(200);
  auto slow = Client::New(rc).value().Get(kPods.Named("ns", "p"));
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().Is(ErrorKind::kTransport));
  EXPECT_TRUE(slow.error().Is(ErrorKind::kTimedOut));

  // A stop token ends it too, without a bound.
  rc.timeout = std::chrono::milliseconds(0);
  std::stop_source stop;
  // The stop may arrive before, during or after the start of Do; each order must give kCancelled.
  // The thread is declared after `stop`, so it is joined before `stop` goes away.
  std::jthread stopper([&] { stop.request_stop(); });
  Request req;
  req.path = "/version";
  auto cancelled = Client::New(rc).value().Do(req, stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(ErrorKind::kCancelled));

  // An empty host and a scheme such as ftp are refused by New itself, before any request.
  EXPECT_FALSE(Client::New(RestConfig{}));
  RestConfig bad;
  bad.host = "ftp://x";
  EXPECT_FALSE(Client::New(bad));
}

}  // namespace
}  // namespace zevo::kube
