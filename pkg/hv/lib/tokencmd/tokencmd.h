// An OAuth access token for a cluster: discovery of the cluster's OAuth
// server, the authorization-code flow of the public challenging client
// (with PKCE when offered), HTTP Basic challenges answered with the user's
// name and password (asked for when missing), redirects followed by hand
// until the code arrives, and the token request.
//
//   auto token = tokencmd::RequestToken(settings, stdin, "developer", "");
//
// Basic credentials go only to the origin (scheme, host, port) of the OAuth
// server that the cluster's discovery document names, over https when the
// cluster is https; a challenge from any other origin is refused, and a
// redirect elsewhere is followed without them.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/http/http.h"
#include "lib/kube/rest_config.h"
#include "lib/stream/stream.h"

namespace zevo::hv::lib::tokencmd {

using Headers = http::Headers;

// What a challenge handler answers: headers to send with the repeated
// request, and whether to repeat it.
struct ChallengeAnswer {
  Headers headers;
  bool retry = false;
};

class ChallengeHandler {
 public:
  virtual ~ChallengeHandler() = default;
  // Whether the response's challenge is one this handler answers.
  virtual bool CanHandle(const Headers& headers) = 0;
  // Called on the first answer that is no challenge after a handled one.
  virtual Status CompleteChallenge(const std::string& url, const Headers& headers) = 0;
  virtual Result<ChallengeAnswer> HandleChallenge(const std::string& url,
                                                  const Headers& headers) = 0;
  virtual Status Release() = 0;
};

// Answers a "Basic" challenge once per token request, prompting on the
// reader for what the defaults leave empty.
class BasicChallengeHandler : public ChallengeHandler {
 public:
  std::string Host;                  // shown in the prompt: the origin that receives the password
  std::FILE* Reader = nullptr;       // without it nothing is prompted
  stream::Writer* Writer = nullptr;  // standard output when absent
  std::string Username;
  std::string Password;

  bool CanHandle(const Headers& headers) override;
  Status CompleteChallenge(const std::string& url, const Headers& headers) override;
  Result<ChallengeAnswer> HandleChallenge(const std::string& url, const Headers& headers) override;
  Status Release() override;

 private:
  bool handled_ = false;
  bool prompted_ = false;
};

// The first Basic challenge among the response's WWW-Authenticate values
// and its realm ("" without one); std::nullopt when there is none.
std::optional<std::string> BasicRealm(const Headers& headers);

// The discovery document of an OAuth authorization server.
struct OauthAuthorizationServerMetadata {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::vector<std::string> scopes_supported;
  std::vector<std::string> response_types_supported;
  std::vector<std::string> grant_types_supported;
  std::vector<std::string> code_challenge_methods_supported;
};

// The OAuth client: the public challenging client with an empty secret.
struct OAuthClientConfig {
  std::string client_id{};
  std::string client_secret{};
  std::string authorize_url{};
  std::string token_url{};
  std::string redirect_url{};
  std::string scope{};
  // PKCE (S256) when the server offers it; empty otherwise.
  std::string code_challenge{};
  std::string code_challenge_method{};
  std::string code_verifier{};
};

inline constexpr std::string_view kChallengingClientID = "halvoreen-challenging-client";

struct RequestTokenOptions {
  kube::RestConfig ClientConfig;
  std::unique_ptr<ChallengeHandler> Handler;
  std::optional<OAuthClientConfig> OAuthClient;
  std::string Issuer;

  // Fills OAuthClient and Issuer from the discovery document.
  Status SetDefaultOAuthClientConfig();
  // Runs the authorization loop and returns the access token. Refusals are
  // API errors of reason "Unauthorized" ("unhandled challenge", "challenger
  // chose not to retry the request", "not authorized"); a redirect loop and
  // an unexpected answer are of reason "InternalError".
  Result<std::string> RequestToken();
};

RequestTokenOptions NewRequestTokenOptions(const kube::RestConfig& config, std::FILE* reader,
                                           const std::string& default_username,
                                           const std::string& default_password);

// NewRequestTokenOptions(...).RequestToken().
Result<std::string> RequestToken(const kube::RestConfig& config, std::FILE* reader,
                                 const std::string& default_username,
                                 const std::string& default_password);

// The authorization URL of `client`: its endpoint with response_type=code,
// client_id, redirect_uri and the PKCE parameters merged into the query,
// keys sorted.
Result<std::string> AuthorizationURL(const OAuthClientConfig& client);

}  // namespace zevo::hv::lib::tokencmd
