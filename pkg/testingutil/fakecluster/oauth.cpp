// The OAuth server of the fake cluster: discovery, the authorize endpoint of
// the challenging client (Basic challenge, X-CSRF-Token, redirects with a
// code, an error or round a loop) and the token endpoint of the
// authorization-code grant, PKCE checked, minting tokens the API accepts.
#include <openssl/sha.h>

#include <fmt/format.h>

#include "lib/base/strings.h"
#include "lib/neturl/neturl.h"
#include "pkg/testingutil/fakecluster/server.h"

namespace zevo::testingutil::fakecluster {
namespace {

constexpr std::string_view kChallengingClient = "halvoreen-challenging-client";
constexpr std::string_view kRealm = "halvoreen";

std::string S256(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Response Redirect(const std::string& location) {
  Response r;
  r.status = 302;
  r.content_type = "text/html; charset=utf-8";
  r.headers.emplace_back("Location", location);
  r.body = "<a href=\"" + location + "\">Found</a>.";
  return r;
}

Response Challenge() {
  Response r;
  r.status = 401;
  r.content_type = "text/plain";
  r.headers.emplace_back("WWW-Authenticate", fmt::format("Basic realm=\"{}\"", kRealm));
  return r;
}

Response Plain(int status, std::string body) {
  Response r;
  r.status = status;
  r.content_type = "text/plain";
  r.body = std::move(body);
  return r;
}

Response OAuthError(int status, const std::string& error, const std::string& description) {
  return JsonResponse(status, {{"error", error}, {"error_description", description}});
}

// The user and password of a "Basic" Authorization header.
std::optional<std::pair<std::string, std::string>> BasicCredentials(const Request& request) {
  std::string auth = request.Header("authorization");
  if (!auth.starts_with("Basic ")) return std::nullopt;
  auto decoded = Base64Decode(auth.substr(6));
  if (!decoded) return std::nullopt;
  auto colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::make_pair(decoded->substr(0, colon), decoded->substr(colon + 1));
}

}  // namespace

const std::vector<OAuthRow>& Server::OAuthHandlers() {
  static const std::vector<OAuthRow> rows = {
      {.path = "/.well-known/oauth-authorization-server",
       .verb = "GET",
       .handler = &Server::OAuthMetadata},
      {.path = "/oauth/authorize", .verb = "GET", .handler = &Server::Authorize},
      {.path = "/oauth/bounce", .verb = "GET", .handler = &Server::Bounce},
      {.path = "/oauth/token", .verb = "POST", .handler = &Server::Token},
      {.path = "/.well-known/oauth-authorization-server", .handler = &Server::OAuthNotAllowed},
      {.path = "/oauth/authorize", .handler = &Server::OAuthNotAllowed},
      {.path = "/oauth/token", .handler = &Server::OAuthNotAllowed},
  };
  return rows;
}

std::optional<Response> Server::HandleOAuth(Request& request) {
  for (const auto& row : OAuthHandlers()) {
    if (row.path != request.path) continue;
    if (row.verb != "*" && row.verb != request.method) continue;
    return (this->*row.handler)(request);
  }
  return std::nullopt;
}

std::string Server::OriginOf(const Request& request) const {
  return request.tls ? BaseUrl() : PlainUrl();
}

Response Server::OAuthNotAllowed(Request&) { return Plain(405, "method not allowed"); }

Response Server::OAuthMetadata(Request& request) {
  const std::string origin = OriginOf(request);
  json methods = options_.oauth_pkce ? json::array({"plain", "S256"}) : json::array({"plain"});
  return JsonResponse(200, {{"issuer", origin},
                            {"authorization_endpoint", origin + "/oauth/authorize"},
                            {"token_endpoint", origin + "/oauth/token"},
                            {"scopes_supported", {"user:full", "user:info", "user:check-access"}},
                            {"response_types_supported", {"code", "token"}},
                            {"grant_types_supported", {"authorization_code", "implicit"}},
                            {"code_challenge_methods_supported", methods}});
}

Response Server::Authorize(Request& request) {
  if (request.Header("x-csrf-token").empty()) {
    return Plain(403, "CSRF token required: send the X-CSRF-Token header");
  }
  if (request.Param("client_id") != kChallengingClient) {
    return OAuthError(400, "unauthorized_client", "the client is not known");
  }
  if (request.Param("response_type") != "code") {
    return OAuthError(400, "unsupported_response_type", "only the code flow is served");
  }
  const std::string redirect_uri = request.Param("redirect_uri");
  if (redirect_uri != BaseUrl() + "/oauth/token/implicit" &&
      redirect_uri != PlainUrl() + "/oauth/token/implicit") {
    return OAuthError(400, "invalid_request", "the redirect URI is not registered");
  }
  const std::string challenge = request.Param("code_challenge");
  if (!challenge.empty() &&
      (!options_.oauth_pkce || request.Param("code_challenge_method") != "S256")) {
    return OAuthError(400, "invalid_request", "the code challenge method is not supported");
  }
  if (options_.authorize_outcome == AuthorizeOutcome::kToPlainHttp && request.tls &&
      !PlainUrl().empty()) {
    return Redirect(PlainUrl() + "/oauth/authorize?" + request.query);
  }
  auto credentials = BasicCredentials(request);
  if (!credentials) return Challenge();
  {
    std::lock_guard lock(mu_);
    auto it = passwords_.find(credentials->first);
    if (it == passwords_.end() || it->second != credentials->second) return Challenge();
  }
  std::string separator = redirect_uri.find('?') == std::string::npos ? "?" : "&";
  switch (options_.authorize_outcome) {
    case AuthorizeOutcome::kError:
      return Redirect(redirect_uri + separator +
                      "error=access_denied&error_description=scope+denied");
    case AuthorizeOutcome::kLoop:
      return Redirect(OriginOf(request) + "/oauth/bounce?" + request.query);
    case AuthorizeOutcome::kOtherOrigin:
      if (request.tls && !PlainUrl().empty()) {
        return Redirect(PlainUrl() + "/oauth/authorize?" + request.query);
      }
      break;
    case AuthorizeOutcome::kCode:
    case AuthorizeOutcome::kToPlainHttp:
      break;
  }
  std::string code = RandomSuffix(32);
  {
    std::lock_guard lock(mu_);
    codes_[code] = {credentials->first, redirect_uri, challenge};
  }
  neturl::Values query;
  query.Set("code", code);
  if (!request.Param("state").empty()) query.Set("state", request.Param("state"));
  return Redirect(redirect_uri + separator + query.Encode());
}

Response Server::Bounce(Request& request) {
  return Redirect(OriginOf(request) + "/oauth/authorize?" + request.query);
}

Response Server::Token(Request& request) {
  if (!request.Header("content-type").starts_with("application/x-www-form-urlencoded")) {
    return OAuthError(400, "invalid_request", "the body must be form-encoded");
  }
  auto client = BasicCredentials(request);
  if (!client || client->first != kChallengingClient || !client->second.empty()) {
    return OAuthError(401, "invalid_client", "client authentication failed");
  }
  neturl::Values form = neturl::ParseQuery(request.body);
  if (form.Get("grant_type") != "authorization_code") {
    return OAuthError(400, "unsupported_grant_type", "only authorization_code is served");
  }
  AuthorizationCode code;
  {
    std::lock_guard lock(mu_);
    auto it = codes_.find(form.Get("code"));
    if (it == codes_.end()) return OAuthError(400, "invalid_grant", "the code is not valid");
    code = it->second;
    codes_.erase(it);  // a code is good for one exchange
  }
  if (form.Get("redirect_uri") != code.redirect_uri) {
    return OAuthError(400, "invalid_grant", "the redirect URI does not match");
  }
  const std::string verifier = form.Get("code_verifier");
  if (code.challenge.empty() ? !verifier.empty() : S256(verifier) != code.challenge) {
    return OAuthError(400, "invalid_grant", "the code verifier does not match");
  }
  std::string token = "sha256~" + RandomSuffix(43);
  {
    std::lock_guard lock(mu_);
    tokens_[token] = code.user;
  }
  return JsonResponse(200, {{"access_token", token},
                            {"token_type", "Bearer"},
                            {"expires_in", 86400},
                            {"scope", "user:full"}});
}

}  // namespace zevo::testingutil::fakecluster
