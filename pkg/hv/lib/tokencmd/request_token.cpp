/*
 * Obtains an OAuth access token for a cluster through the authorization code flow, answering a
 * password challenge on the way. RequestToken fills in the client settings from the server's
 * discovery document when none are set, picks a transport, then walks from the authorize URL one
 * response at a time: a 401 challenge goes to the handler, a 302 is searched for a code, and other
 * answers end in an error. The code is traded at the token endpoint for the token string.
 * Redirects are walked here, not by the transport, since the code arrives in a Location header.
 */
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <charconv>
#include <set>

#include <nlohmann/json.hpp>

#include "lib/base/strings.h"
#include "lib/kube/http_transport.h"
#include "lib/neturl/neturl.h"
#include "pkg/hv/lib/tokencmd/tokencmd.h"
#include "pkg/oauth/urls/urls.h"

namespace zevo::hv::lib::tokencmd {
namespace {

using json = nlohmann::json;

constexpr std::string_view kDiscoveryPath = "/.well-known/oauth-authorization-server";
constexpr std::string_view kCSRFTokenHeader = "X-CSRF-Token";

Error Unauthorized(std::string message) {
  return Error::Api(401, "Unauthorized", std::move(message));
}
Error Internal(const std::string& message) {
  return Error::Api(500, "InternalError", "Internal error occurred: " + message);
}

// Lets a path with a leading slash be appended without doubling it: "h//" becomes "h", and an
// empty string stays empty.
std::string TrimRightSlashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// One exchange on `transport`: a GET (or HEAD) carrying the extra headers
// and "X-CSRF-Token: 1", no redirect followed, no cookie kept.
Result<http::Response> Request(const kube::HttpTransport& transport, const std::string& url,
                               const Headers& headers, const std::string& method = "GET") {
  http::Request request;
  request.method = method;
  request.url = url;
  // A caller's own X-CSRF-Token, in any letter case, is dropped, so the header goes out once with
  // the value 1.
  for (const auto& header : headers) {
    if (!EqualFold(header.first, kCSRFTokenHeader)) request.headers.push_back(header);
  }
  request.headers.emplace_back(std::string(kCSRFTokenHeader), "1");
  return transport.Do(request);
}

// The origin of a URL; "" when it does not parse.
std::string OriginOf(const std::string& url) {
  auto parsed = neturl::Parse(url);
  return parsed ? parsed->Origin() : "";
}

Result<std::string> ExchangeCode(const kube::HttpTransport& transport,
                                 const OAuthClientConfig& client, const std::string& code) {
  neturl::Values form;
  form.Set("grant_type", "authorization_code");
  form.Set("code", code);
  form.Set("redirect_uri", client.redirect_url);
  // Sent exactly when discovery chose PKCE: the verifier is set together with the challenge that
  // AuthorizationURL put in the query.
  if (!client.code_verifier.empty()) form.Set("code_verifier", client.code_verifier);
  http::Request request;
  request.method = "POST";
  request.url = client.token_url;
  request.body = form.Encode();
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Accept", "application/json"}};
  request.basic_auth = std::make_pair(client.client_id, client.client_secret);
  request.follow_redirects = true;
  auto response = transport.Do(request);
  if (!response) return std::unexpected(response.error());
  // The body is parsed before the status is looked at, so a 400 with an OAuth error object reports
  // the server's own words instead of a bare status. The false argument makes bad JSON come back
  // as a discarded value rather than an exception.
  json answer = json::parse(response->body, nullptr, false);
  if (answer.is_discarded()) {
    return Fail("invalid character in the token response: it is not JSON");
  }
  if (!answer.is_object()) return Fail("the token response is not a JSON object");
  // A null "error" counts as no error. One that is not a string is still reported, as its JSON
  // text: 42 gives "42".
  if (answer.contains("error") && !answer["error"].is_null()) {
    auto text = [&](const char* key) {
      return answer.contains(key) && answer[key].is_string() ? answer[key].get<std::string>()
                                                             : std::string();
    };
    std::string code_text =
        answer["error"].is_string() ? answer["error"].get<std::string>() : answer["error"].dump();
    return Failf("{} {}", code_text, text("error_description"));
  }
  if (response->status != 200) {
    return Failf("Invalid status code ({}): {}", response->status, response->status_line);
  }
  // Tests presence alone. A null access_token passes here and is refused by the type check below;
  // the value of token_type is not compared with anything.
  if (!answer.contains("token_type") || !answer.contains("access_token")) {
    return Fail("Invalid parameters received");
  }
  // The lifetime is checked for form but not returned. A number or a decimal string will do:
  // "3600" passes, while "3600s" leaves end short of the string's end and fails, as do an empty
  // string and a number too large for long long.
  if (answer.contains("expires_in") && !answer["expires_in"].is_null()) {
    const json& expires = answer["expires_in"];
    if (expires.is_string()) {
      const std::string value = expires.get<std::string>();
      long long seconds = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
        return Failf("strconv.ParseInt: parsing {}: invalid syntax", gofmt::Quote(value));
      }
    } else if (!expires.is_number()) {
      return Fail("Invalid parameter value");
    }
  }
  const json& token = answer["access_token"];
  if (!token.is_string()) {
    return Failf("the token response's access_token is not a string but {}", token.type_name());
  }
  return token.get<std::string>();
}

// The code flow's part of a redirect: an "error" parameter fails, a "code"
// is exchanged for the token; anything else is an ordinary redirect ("").
Result<std::string> OAuthCodeFlow(const kube::HttpTransport& transport,
                                  const OAuthClientConfig& client, const std::string& redirect) {
  auto url = neturl::Parse(redirect);
  if (!url) return std::unexpected(url.error());
  neturl::Values query = neturl::ParseQuery(url->raw_query);
  // Looked at before "code", so a redirect that carries both fails and its code is not used.
  if (std::string error = query.Get("error"); !error.empty()) {
    return Failf("{} {}", error, query.Get("error_description"));
  }
  std::string code = query.Get("code");
  if (code.empty()) return std::string();
  return ExchangeCode(transport, client, code);
}

// The transport of the OAuth conversation: the system's trusted roots when
// they verify the issuer, else the settings' own authority.
Result<kube::HttpTransport> TransportWithSystemRoots(const std::string& issuer,
                                                     const kube::RestConfig& config) {
  kube::RestConfig system = config;
  // With both authority fields cleared the copy relies on the system's roots; the other settings
  // are kept.
  system.tls.ca_file.clear();
  system.tls.ca_data.clear();
  auto system_transport = kube::HttpTransport::New(system);
  if (!system_transport) return std::unexpected(system_transport.error());
  // Any HTTP answer will do, a 404 included: the probe asks whether a connection to the issuer can
  // be made and verified, not what the page holds.
  auto probe = Request(*system_transport, issuer, {}, "HEAD");
  if (probe) return system_transport;
  switch (http::FailureOf(probe.error())) {
    case http::Failure::kHostnameMismatch:
    case http::Failure::kUnknownAuthority:
    case http::Failure::kInvalidCertificate:
    case http::Failure::kNotTls:
    case http::Failure::kTls:
    case http::Failure::kNetwork:
      // This transport is not probed, so if the settings' authority does not fit either, the
      // failure shows at the first authorize request.
      return kube::HttpTransport::New(config);
    default:
      return std::unexpected(probe.error());
  }
}

}  // namespace

// Merges the OAuth parameters into the query authorize_url already has: "?prompt=x" keeps prompt
// beside the new ones, and a parameter already there under one of these names is replaced.
// token_url is demanded although it is not part of the result, so an incomplete configuration
// fails before a password is asked for.
Result<std::string> AuthorizationURL(const OAuthClientConfig& client) {
  if (client.client_id.empty() || client.authorize_url.empty() || client.token_url.empty() ||
      client.redirect_url.empty()) {
    return Fail("Missing configuration");
  }
  auto url = neturl::Parse(client.authorize_url);
  if (!url) return std::unexpected(url.error());
  neturl::Values query = neturl::ParseQuery(url->raw_query);
  query.Set("response_type", "code");
  query.Set("client_id", client.client_id);
  query.Set("redirect_uri", client.redirect_url);
  if (!client.code_challenge.empty()) {
    query.Set("code_challenge", client.code_challenge);
    query.Set("code_challenge_method", client.code_challenge_method);
  }
  url->raw_query = query.Encode();
  return url->String();
}

// The options take ownership of the handler. With a null reader it cannot prompt and has only the
// given defaults to work with. Host starts as the configured host; RequestToken replaces it with
// the challenging origin before a prompt is shown.
RequestTokenOptions NewRequestTokenOptions(const kube::RestConfig& config, std::FILE* reader,
                                           const std::string& default_username,
                                           const std::string& default_password) {
  auto handler = std::make_unique<BasicChallengeHandler>();
  handler->Host = config.host;
  handler->Reader = reader;
  handler->Username = default_username;
  handler->Password = default_password;
  RequestTokenOptions options;
  options.ClientConfig = config;
  options.Handler = std::move(handler);
  return options;
}

Result<std::string> RequestToken(const kube::RestConfig& config, std::FILE* reader,
                                 const std::string& default_username,
                                 const std::string& default_password) {
  return NewRequestTokenOptions(config, reader, default_username, default_password).RequestToken();
}

// Reads the server's metadata and derives the client settings from it. OAuthClient and Issuer are
// assigned at the very end, so a failure leaves both as they were. The fetch goes through
// ClientConfig's own transport, because the choice made by TransportWithSystemRoots needs the
// issuer that is learned here.
Status RequestTokenOptions::SetDefaultOAuthClientConfig() {
  auto transport = kube::HttpTransport::New(ClientConfig);
  if (!transport) return std::unexpected(transport.error());
  std::string url = TrimRightSlashes(ClientConfig.host) + std::string(kDiscoveryPath);
  auto response = Request(*transport, url, {});
  if (!response) return std::unexpected(response.error());
  if (response->status != 200) {
    return Failf("couldn't get {}: unexpected response status {}", url, response->status);
  }
  json doc = json::parse(response->body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return Failf("unable to decode the OAuth server's metadata from {}", url);
  }
  OauthAuthorizationServerMetadata metadata;
  // The readers below return an empty value on a mismatch and carry on, so this must be tested
  // before the metadata is used. Keeping the first mismatch makes the message follow the order in
  // which the fields are read.
  std::optional<Error> wrong;  // the first field of the wrong type
  auto mistyped = [&](const char* key, const json& value, const char* want) {
    if (!wrong) {
      wrong = Errorf("unable to decode the OAuth server's metadata from {}: {} is not {} but {}",
                     url, key, want, value.type_name());
    }
  };
  auto text = [&](const char* key) {
    auto it = doc.find(key);
    // A missing or null field is not an error at this point. An empty endpoint is caught later, by
    // AuthorizationURL, as "Missing configuration".
    if (it == doc.end() || it->is_null()) return std::string();
    if (!it->is_string()) {
      mistyped(key, *it, "a string");
      return std::string();
    }
    return it->get<std::string>();
  };
  auto list = [&](const char* key) {
    std::vector<std::string> out;
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return out;
    if (!it->is_array()) {
      mistyped(key, *it, "a list");
      return out;
    }
    for (const auto& item : *it) {
      if (!item.is_string()) {
        mistyped(key, item, "a list of strings");
        return out;
      }
      out.push_back(item.get<std::string>());
    }
    return out;
  };
  metadata.issuer = text("issuer");
  metadata.authorization_endpoint = text("authorization_endpoint");
  metadata.token_endpoint = text("token_endpoint");
  metadata.code_challenge_methods_supported = list("code_challenge_methods_supported");
  if (wrong) return std::unexpected(*wrong);

  OAuthClientConfig client;
  client.client_id = std::string(kChallengingClientID);
  client.authorize_url = metadata.authorization_endpoint;
  client.token_url = metadata.token_endpoint;
  client.redirect_url = oauth::urls::HalvoreenOAuthURL(metadata.issuer, "/token/implicit");
  const auto& methods = metadata.code_challenge_methods_supported;
  // PKCE is used when the server lists S256. Otherwise verifier and challenge stay empty, and both
  // AuthorizationURL and ExchangeCode leave their parameters out.
  if (std::find(methods.begin(), methods.end(), "S256") != methods.end()) {
    // 96 bytes encode to 96 / 3 * 4 = 128 characters with no padding, the longest verifier PKCE
    // permits.
    unsigned char random[96];
    // RAND_bytes reports success as 1; on any other result the buffer must not be used as a
    // secret.
    if (RAND_bytes(random, sizeof random) != 1) {
      return Fail("unable to generate the PKCE code verifier");
    }
    client.code_verifier =
        Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(random), sizeof random));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // The digest is taken over the encoded text, not over the 96 raw bytes: the server receives
    // that text as code_verifier and hashes it to compare with the challenge.
    SHA256(reinterpret_cast<const unsigned char*>(client.code_verifier.data()),
           client.code_verifier.size(), digest);
    client.code_challenge =
        Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
    client.code_challenge_method = "S256";
  }
  OAuthClient = std::move(client);
  Issuer = metadata.issuer;
  return {};
}

// Runs the whole flow and returns the token. Handler may be null, in which case a challenge is an
// error.
Result<std::string> RequestTokenOptions::RequestToken() {
  // Releases the handler on every return path, early errors included. Release's own status is
  // dropped, since the result has been decided by then.
  struct ReleaseOnExit {
    ChallengeHandler* handler;
    ~ReleaseOnExit() {
      if (handler != nullptr) (void)handler->Release();
    }
  } release{Handler.get()};

  // A preset OAuthClient skips discovery; Issuer is then probed as it stands.
  if (!OAuthClient) {
    if (auto set = SetDefaultOAuthClientConfig(); !set) return std::unexpected(set.error());
  }
  auto transport = TransportWithSystemRoots(Issuer, ClientConfig);
  if (!transport) return std::unexpected(transport.error());
  auto first = AuthorizationURL(*OAuthClient);
  if (!first) return std::unexpected(first.error());

  // The password goes only to the OAuth server the cluster's discovery
  // named, and over TLS when the cluster itself is reached over TLS: a
  // challenge from anywhere else (after a redirect, the first one included)
  // is refused before anything is asked or sent.
  const std::string oauth_origin = OriginOf(OAuthClient->authorize_url);
  const bool cluster_tls = AsciiLower(ClientConfig.host).starts_with("https://");
  auto may_receive_password = [&](const std::string& origin) {
    // Without the empty test, two URLs that do not parse would both have the origin "" and pass as
    // equal.
    return !origin.empty() && origin == oauth_origin &&
           (!cluster_tls || origin.starts_with("https://"));
  };

  std::string url = *first;
  Headers extra;                // the handler's answer
  std::string answered_origin;  // the only origin that answer goes to
  // Kept beside the set because the set loses the order, which the loop message needs.
  std::vector<std::string> redirects;
  std::set<std::string> seen;
  bool handled = false;
  while (true) {
    // Decided anew on each round: the Authorization header goes along while the walk stays on the
    // origin that was answered, and is left out on a hop to another one.
    const bool same_origin = !answered_origin.empty() && OriginOf(url) == answered_origin;
    auto response = Request(*transport, url, same_origin ? extra : Headers{});
    if (!response) return std::unexpected(response.error());
    // A 401 without WWW-Authenticate offers nothing to answer and is handled below as a plain
    // refusal.
    if (response->status == 401 && !response->Header("WWW-Authenticate").empty()) {
      if (Handler == nullptr || !Handler->CanHandle(response->headers)) {
        return std::unexpected(Unauthorized("unhandled challenge"));
      }
      const std::string origin = OriginOf(url);
      if (!may_receive_password(origin)) {
        return Failf(
            "refusing to send credentials to {}: only the cluster's OAuth server {} may receive "
            "them",
            origin.empty() ? url : origin, oauth_origin.empty() ? "(none named)" : oauth_origin);
      }
      // Host belongs to the Basic handler; handlers of other types are used without it.
      if (auto* basic = dynamic_cast<BasicChallengeHandler*>(Handler.get())) {
        basic->Host = origin;  // the prompt names who receives the password
      }
      auto answer = Handler->HandleChallenge(url, response->headers);
      if (!answer) return std::unexpected(answer.error());
      // With the Basic handler this is where a wrong password ends: the retried request gets
      // another 401, and the handler declines to answer twice.
      if (!answer->retry) {
        return std::unexpected(Unauthorized("challenger chose not to retry the request"));
      }
      extra = std::move(answer->headers);
      answered_origin = OriginOf(url);
      // The same URL is now asked again with the answer. Addresses passed before it may rightly
      // come up once more, so the history starts afresh; otherwise they would be reported as a
      // loop.
      redirects.clear();
      seen.clear();
      handled = true;
      continue;
    }
    if (response->status == 401) {
      Error error = Unauthorized("not authorized");
      if (!response->body.empty()) error.SetDetail("cause", response->body);
      return std::unexpected(error);
    }
    // handled stays true, so this runs for each later response that is not a 401, not just for the
    // first.
    if (handled && Handler != nullptr) {
      if (auto done = Handler->CompleteChallenge(url, response->headers); !done) {
        return std::unexpected(done.error());
      }
    }
    // Other redirect statuses, such as 303 or 307, are not followed and end as an unexpected
    // response.
    if (response->status == 302) {
      std::string location = response->Header("Location");
      auto base = neturl::Parse(url);
      auto target = neturl::Parse(location);
      // A relative Location is resolved against the current URL: "/cb?code=abc" seen at
      // h/authorize becomes h/cb?code=abc. If either fails to parse, the raw text goes on to
      // OAuthCodeFlow, which parses it again and returns the error.
      if (base && target) location = neturl::ResolveReference(*base, *target).String();
      // The target is searched before it is requested, so an address that carries the code is not
      // itself visited.
      auto token = OAuthCodeFlow(*transport, *OAuthClient, location);
      if (!token) return std::unexpected(token.error());
      if (!token->empty()) return *token;
      // Added before the loop test, so that the message ends with the repeated address. The
      // starting URL is not recorded: bouncing between a and b from a gives "b -> a -> b".
      redirects.push_back(location);
      if (seen.contains(location)) {
        std::string chain;
        for (const auto& r : redirects) chain += (chain.empty() ? "" : " -> ") + r;
        return std::unexpected(Internal("redirect loop: " + chain));
      }
      seen.insert(location);
      url = location;
      continue;
    }
    return std::unexpected(Internal(fmt::format("unexpected response: {}", response->status)));
  }
}

}  // namespace zevo::hv::lib::tokencmd
