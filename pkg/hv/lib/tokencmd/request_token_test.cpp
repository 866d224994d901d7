/*
 * Exercises the token flow against a fake cluster and a small scripted HTTP server, then
 * BasicRealm and AuthorizationURL directly. The flow tests set up a server, call RequestToken, and
 * compare the token or error text; many then read the server's request log, which shows what was
 * sent and whether credentials were among it. Prompts are tested with an in-memory input stream
 * and with CapturedStdout, which must exist before the call whose output it is to catch.
 */
#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/kube/client.h"
#include "pkg/hv/lib/tokencmd/tokencmd.h"
#include "pkg/hvclient/api.h"
#include "pkg/log/log.h"
#include "pkg/oauth/urls/urls.h"
#include "pkg/testingutil/fakecluster/fake_cluster.h"
#include "pkg/testingutil/httpserver/server.h"

namespace zevo::hv::lib::tokencmd {
namespace {

namespace fc = zevo::testingutil::fakecluster;
namespace hs = zevo::testingutil::httpserver;
using ::testing::HasSubstr;
using ::testing::Not;

// The account the fake cluster is seeded with; tests that should get in use exactly this name and
// password.
constexpr const char* kUsers = R"({"users": [{"name": "developer", "password": "s3cret"}]})";

// A started, seeded fake cluster together with client settings for it and queries on its request
// log.
struct Cluster {
  explicit Cluster(fc::Options options = {}) : cluster(options) {
    auto started = cluster.Start();
    // EXPECT and not ASSERT: the fatal macros return from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(started) << started.error().What();
    EXPECT_TRUE(cluster.Seed(kUsers));
  }
  // A cluster whose OAuth server answers the authorize step with `outcome`.
  explicit Cluster(fc::AuthorizeOutcome outcome, bool plain_http_port = false)
      : Cluster([&] {
          // A delegating constructor has no room for statements before the delegation, so a lambda
          // called on the spot builds the options.
          fc::Options options;
          options.authorize_outcome = outcome;
          options.plain_http_port = plain_http_port;
          return options;
        }()) {}
  // Holds no token or password. The CA file is what TransportWithSystemRoots falls back to when
  // the system's roots do not verify the cluster.
  kube::RestConfig Settings() const {
    kube::RestConfig rc;
    rc.host = cluster.BaseUrl();
    rc.tls.ca_file = cluster.CaPath().string();
    rc.timeout = std::chrono::seconds(10);
    return rc;
  }
  // Copies of the logged requests for one path, in the log's order. The query is a separate field,
  // so path must be given without it.
  std::vector<fc::RequestRecord> Requests(const std::string& path) const {
    std::vector<fc::RequestRecord> out;
    for (const auto& r : cluster.Requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  // How many requests came over plain http, each checked to carry no credentials.
  int PlainRequestsWithoutCredentials() const {
    int plain = 0;
    for (const auto& r : cluster.Requests()) {
      if (r.tls) continue;
      ++plain;
      EXPECT_EQ(r.auth_scheme, "") << r.path;
    }
    // Callers compare the count as well: with no plain request at all, the check in the loop would
    // have passed without testing anything.
    return plain;
  }
  fc::FakeCluster cluster;
};

// Captures what the printers write to standard output.
struct CapturedStdout {
  CapturedStdout() {
    // open_memstream allocates and grows the buffer itself, and updates buffer and size when the
    // stream is flushed or closed.
    file = open_memstream(&buffer, &size);
    // The redirection is global, so two of these must not be alive at the same time.
    log::SetStreamsForTesting(file, file);
  }
  ~CapturedStdout() {
    // Order matters: the log must let go of the stream before it is closed, and the buffer may be
    // freed only after fclose, which can still write to it.
    log::SetStreamsForTesting(nullptr, nullptr);
    std::fclose(file);
    std::free(buffer);
  }
  std::string Text() {
    // Without the flush, buffer and size could lag behind what was written.
    std::fflush(file);
    return std::string(buffer, size);
  }
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* file = nullptr;
};

// Asks the cluster whose token this is, by reading the user "~". On failure it returns the error
// text, so a failed comparison shows the reason.
std::string WhoIs(const kube::RestConfig& settings, const std::string& token) {
  kube::RestConfig rc = settings;
  rc.bearer_token = token;
  auto client = kube::Client::New(rc);
  // Qualified, because the plain name kUsers is the seed text above.
  auto user = client->Get(hvclient::kUsers.Cluster("~"));
  return user ? (*user)["metadata"].value("name", "") : user.error().What();
}

// Runs the full flow once with the server offering PKCE and once without. The reader is null, so
// both credentials must come from the arguments.
TEST(RequestTokenTest, CodeFlowWithAndWithoutPkce) {
  for (bool pkce : {true, false}) {
    fc::Options options;
    options.oauth_pkce = pkce;
    Cluster c(options);
    CapturedStdout out;
    auto token = RequestToken(c.Settings(), nullptr, "developer", "s3cret");
    ASSERT_TRUE(token) << token.error().What();
    EXPECT_FALSE(token->empty());
    EXPECT_EQ(WhoIs(c.Settings(), *token), "developer");
    EXPECT_EQ(out.Text(), "");  // nothing prompted
    auto authorize = c.Requests("/oauth/authorize");
    ASSERT_EQ(authorize.size(), 2u);  // the challenge, then the answer
    // The client does not volunteer the password: the first request goes out bare, and the header
    // is added after the 401.
    EXPECT_EQ(authorize[0].auth_scheme, "");
    EXPECT_EQ(authorize[0].status, 401);
    EXPECT_EQ(authorize[1].auth_scheme, "Basic");
    EXPECT_EQ(authorize[1].status, 302);
    if (pkce) {
      EXPECT_THAT(authorize[0].query, HasSubstr("code_challenge_method=S256"));
    } else {
      EXPECT_THAT(authorize[0].query, Not(HasSubstr("code_challenge")));
    }
    // The token endpoint refuses a verifier without a challenge and a
    // challenge without its verifier: the exchange succeeded, so it matched.
    auto exchanged = c.Requests("/oauth/token");
    ASSERT_EQ(exchanged.size(), 1u);
    EXPECT_EQ(exchanged[0].status, 200);
  }
}

// Three ways a login ends without a token: the server refuses, there is nothing to send, or the
// name cannot be sent.
TEST(RequestTokenTest, RefusalsAreUnauthorized) {
  Cluster c;
  // The wrong password is sent once; at the second 401 the handler declines, which gives this
  // message instead of "not authorized".
  auto wrong = RequestToken(c.Settings(), nullptr, "developer", "wrong");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Reason(), "Unauthorized");
  EXPECT_EQ(wrong.error().Message(), "challenger chose not to retry the request");

  // No credentials and no reader: the handler has nothing to offer and declines at the first
  // challenge.
  auto nobody = RequestToken(c.Settings(), nullptr, "", "");
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().Message(), "challenger chose not to retry the request");

  // The name is refused after the challenge has arrived but before a header is built, so the last
  // request in the log is the bare one.
  auto colon = RequestToken(c.Settings(), nullptr, "a:b", "pw");
  ASSERT_FALSE(colon);
  EXPECT_EQ(colon.error().What(), "username a:b is invalid for basic auth");
  EXPECT_EQ(c.Requests("/oauth/authorize").back().auth_scheme, "");  // nothing was sent
}

TEST(RequestTokenTest, PromptsForWhatIsMissing) {
  Cluster c;
  std::string input = "s3cret\n";
  // fmemopen reads from input's own storage, so input has to outlive the stream.
  std::FILE* in = fmemopen(input.data(), input.size(), "r");
  CapturedStdout out;
  auto token = RequestToken(c.Settings(), in, "developer", "");
  // Closed before the ASSERT, which would leave the test early and skip it.
  std::fclose(in);
  ASSERT_TRUE(token) << token.error().What();
  // The known username is shown rather than asked for. The address is the origin that issued the
  // challenge, and the name in parentheses is its realm.
  EXPECT_EQ(out.Text(), "Authentication required for " + c.cluster.BaseUrl() +
                            " (halvoreen)\nUsername: developer\nPassword: ");
}

TEST(RequestTokenTest, AuthorizeOutcomes) {
  {
    Cluster c(fc::AuthorizeOutcome::kError);
    auto token = RequestToken(c.Settings(), nullptr, "developer", "s3cret");
    ASSERT_FALSE(token);
    // The text is the redirect's "error" and "error_description" joined by a space.
    EXPECT_EQ(token.error().What(), "access_denied scope denied");
  }
  {
    Cluster c(fc::AuthorizeOutcome::kLoop);
    auto token = RequestToken(c.Settings(), nullptr, "developer", "s3cret");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().Reason(), "InternalError");
    auto authorize = c.Requests("/oauth/authorize");
    // Both addresses carry the query of the first request, so either can be rebuilt from
    // authorize[0].
    std::string a = c.cluster.BaseUrl() + "/oauth/authorize?" + authorize[0].query;
    std::string b = c.cluster.BaseUrl() + "/oauth/bounce?" + authorize[0].query;
    // The chain begins at the bounce page because it lists redirect targets, and the starting
    // authorize URL was not one. The loop is noticed when the bounce page is named a second time.
    EXPECT_EQ(token.error().What(),
              "Internal error occurred: redirect loop: " + b + " -> " + a + " -> " + b);
  }
  {
    // A new address every time: followed only so far.
    Cluster c(fc::AuthorizeOutcome::kEndlessRedirects);
    auto token = RequestToken(c.Settings(), nullptr, "developer", "s3cret");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().What(), "Internal error occurred: stopped after 10 redirects");
    EXPECT_LE(c.Requests("/oauth/authorize").size() + c.Requests("/oauth/bounce").size(), 20u);
  }
}

TEST(RequestTokenTest, CredentialsNeverFollowARedirectToAnotherOrigin) {
  Cluster c(fc::AuthorizeOutcome::kOtherOrigin, /*plain_http_port=*/true);
  auto token = RequestToken(c.Settings(), nullptr, "developer", "s3cret");
  ASSERT_FALSE(token);
  EXPECT_THAT(token.error().What(),
              HasSubstr("refusing to send credentials to " + c.cluster.PlainUrl()));
  // The lower bound proves that the plain port was really reached; otherwise the absence of
  // credentials there would mean nothing.
  EXPECT_GE(c.PlainRequestsWithoutCredentials(), 1);
}

TEST(RequestTokenTest, APasswordGoesOnlyToTheOAuthServerTheClusterNamed) {
  // A verified https server sends the client, before any challenge, to plain
  // http on another port, which asks for the password there.
  Cluster c(fc::AuthorizeOutcome::kToPlainHttp, /*plain_http_port=*/true);
  // The password lies ready in the reader, so a prompt would succeed. The empty output below
  // therefore shows that the origin is checked before the handler is asked.
  std::string input = "s3cret\n";
  std::FILE* in = fmemopen(input.data(), input.size(), "r");
  CapturedStdout out;
  auto token = RequestToken(c.Settings(), in, "developer", "");
  std::fclose(in);
  ASSERT_FALSE(token);
  const std::string plain = c.cluster.PlainUrl();
  EXPECT_EQ(token.error().What(), "refusing to send credentials to " + plain +
                                      ": only the cluster's OAuth server " + c.cluster.BaseUrl() +
                                      " may receive them");
  EXPECT_EQ(out.Text(), "");  // nothing was asked
  EXPECT_EQ(c.PlainRequestsWithoutCredentials(), 1);

  // The same with the password given, and a discovery document of a plain
  // http server that redirects to yet another origin.
  hs::Server other;
  other.Handle("/authorize", [](const hs::Request&) {
    return hs::Response{.status = 401, .headers = {{"WWW-Authenticate", "Basic realm=x"}}};
  });
  hs::Server server;
  server.OAuthDiscovery();
  server.Redirect("/authorize", 302, other.URL("/authorize"));
  kube::RestConfig rc;
  // A plain http host turns the TLS condition off, so this refusal rests on the comparison of
  // origins alone.
  rc.host = server.URL();
  auto elsewhere = RequestToken(rc, nullptr, "developer", "s3cret");
  ASSERT_FALSE(elsewhere);
  EXPECT_THAT(elsewhere.error().What(),
              HasSubstr("refusing to send credentials to " + other.URL()));
  for (const auto& r : other.Requests()) EXPECT_EQ(r.Header("Authorization"), "");
}

// Valid JSON with values of the wrong type must give an error that names the field, first in the
// discovery document, then in the token response.
TEST(RequestTokenTest, AnswersOfTheWrongTypeAreErrors) {
  hs::Server server;
  kube::RestConfig rc;
  rc.host = server.URL();
  // The number 7 stands where a string is expected; the message names the JSON type, not the
  // value.
  server.Page("/.well-known/oauth-authorization-server", 200,
              R"({"issuer":")" + server.URL() + R"(","authorization_endpoint":7})",
              "application/json");
  auto discovery = RequestToken(rc, nullptr, "u", "p");
  ASSERT_FALSE(discovery);
  EXPECT_THAT(discovery.error().What(),
              HasSubstr("authorization_endpoint is not a string but number"));

  // From here on discovery succeeds, and the authorize page redirects with a code at once, so no
  // challenge comes before the token request.
  server.OAuthDiscovery();
  server.Redirect("/authorize", 302, server.URL("/cb?code=abc"));
  // Each text is spliced in as raw JSON: null, a number and a list. The null case shows that a key
  // which is present but null is not taken for a token.
  for (std::string access : {"null", "42", "[\"a\"]"}) {
    server.Page("/token", 200, R"({"token_type":"Bearer","access_token":)" + access + "}",
                "application/json");
    auto token = RequestToken(rc, nullptr, "u", "p");
    ASSERT_FALSE(token) << access;
    EXPECT_THAT(token.error().What(), HasSubstr("access_token is not a string")) << access;
  }
}

TEST(RequestTokenTest, ServersThatAnswerOtherwise) {
  hs::Server server;
  kube::RestConfig rc;
  // The host ends in a slash, while the URL expected in the message has a single one before the
  // path: the extra slash is trimmed.
  rc.host = server.URL("/");
  auto missing = RequestToken(rc, nullptr, "u", "p");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().What(), "couldn't get " + server.URL() +
                                        "/.well-known/oauth-authorization-server: unexpected "
                                        "response status 404");

  server.OAuthDiscovery();
  // A page that neither challenges nor redirects cannot lead to a code, so even a 200 is an error.
  server.Page("/authorize", 200, "welcome");
  auto ok_page = RequestToken(rc, nullptr, "u", "p");
  ASSERT_FALSE(ok_page);
  EXPECT_EQ(ok_page.error().What(), "Internal error occurred: unexpected response: 200");

  // Negotiate is no Basic challenge, so CanHandle says no and the password is not used.
  server.Handle("/authorize", [](const hs::Request&) {
    return hs::Response{.status = 401, .headers = {{"WWW-Authenticate", "Negotiate"}}};
  });
  auto other = RequestToken(rc, nullptr, "u", "p");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().What(), "unhandled challenge");

  // With no WWW-Authenticate header there is nothing to answer. The body is kept as the "cause"
  // detail instead of going into the message.
  server.Handle("/authorize",
                [](const hs::Request&) { return hs::Response{.status = 401, .body = "go away"}; });
  auto bare = RequestToken(rc, nullptr, "u", "p");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().What(), "not authorized");
  ASSERT_NE(bare.error().TextDetail("cause"), nullptr);
  EXPECT_EQ(*bare.error().TextDetail("cause"), "go away");

  // Every request carries the CSRF header.
  for (const auto& r : server.Requests()) {
    if (r.path == "/authorize") {
      EXPECT_EQ(r.Header("X-CSRF-Token"), "1");
    }
  }
}

TEST(BasicRealmTest, Challenges) {
  // An empty realm and nullopt differ: the first is a Basic challenge without a realm, which can
  // be answered, the second is no Basic challenge.
  struct Case {
    std::string value;
    std::optional<std::string> realm;
  };
  for (const Case& c : std::vector<Case>{{R"(Basic realm="halvoreen")", "halvoreen"},
                                         {"basic realm=halvoreen", "halvoreen"},
                                         {R"(  BASIC realm = "a b" , charset="UTF-8")", "a b"},
                                         {"Basic", ""},
                                         {"Basic   ", ""},
                                         {"Bearer realm=x", std::nullopt},
                                         {"Basically", std::nullopt}}) {
    EXPECT_EQ(BasicRealm({{"WWW-Authenticate", c.value}}), c.realm) << c.value;
  }
  // The Negotiate entry is passed over, and the second is found although its header name is in
  // lower case.
  EXPECT_EQ(BasicRealm({{"WWW-Authenticate", "Negotiate"}, {"www-authenticate", "Basic realm=r"}}),
            "r");
}

// A long header once overflowed the stack of the regular expressions.
TEST(BasicRealmTest, LongChallengesFromTheServer) {
  // Each size is tried on a quoted realm, an unquoted one, a run of spaces, and a header that must
  // not match at all.
  for (std::size_t size : {30'000, 90'000}) {
    const std::string realm(size, 'r');
    EXPECT_EQ(BasicRealm({{"WWW-Authenticate", "Basic realm=\"" + realm + "\""}}), realm);
    EXPECT_EQ(BasicRealm({{"WWW-Authenticate", "Basic realm=" + realm}}), realm);
    EXPECT_EQ(BasicRealm({{"WWW-Authenticate", "Basic" + std::string(size, ' ')}}), "");
    EXPECT_EQ(BasicRealm({{"WWW-Authenticate", "Bearer " + realm}}), std::nullopt);
  }
}

TEST(AuthorizationURLTest, QueryMergedAndSorted) {
  // No code_challenge is set, so the expected URL has no PKCE parameters.
  OAuthClientConfig client{.client_id = std::string(kChallengingClientID),
                           .authorize_url = "https://h/oauth/authorize?prompt=x",
                           .token_url = "https://h/oauth/token",
                           .redirect_url = "https://h/oauth/token/implicit"};
  // The parameters come out sorted by name, with the existing prompt=x among them and the redirect
  // address percent-encoded.
  EXPECT_EQ(*AuthorizationURL(client),
            "https://h/oauth/authorize?client_id=halvoreen-challenging-client&prompt=x&"
            "redirect_uri=https%3A%2F%2Fh%2Foauth%2Ftoken%2Fimplicit&response_type=code");
  // The token URL does not appear in the result, yet its absence alone is refused.
  client.token_url.clear();
  EXPECT_EQ(AuthorizationURL(client).error().What(), "Missing configuration");
  // The slashes between the parts come out single, whether the issuer ends in several, the path
  // has a double one, or the path lacks its leading one.
  EXPECT_EQ(oauth::urls::HalvoreenOAuthURL("https://h//", "/token/implicit"),
            "https://h/oauth/token/implicit");
  EXPECT_EQ(oauth::urls::HalvoreenOAuthURL("https://h", "token//implicit"),
            "https://h/oauth/token/implicit");
}

}  // namespace
}  // namespace zevo::hv::lib::tokencmd
