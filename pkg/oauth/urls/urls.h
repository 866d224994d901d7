// Addresses of the platform's OAuth server.
#pragma once

#include <string>

namespace zevo::oauth::urls {

// `server` without trailing "/" followed by "/oauth" and `endpoint` joined
// as path segments: ("https://h/", "/token/implicit") ->
// "https://h/oauth/token/implicit".
std::string HalvoreenOAuthURL(const std::string& server, const std::string& endpoint);

}  // namespace zevo::oauth::urls
