// The client's shared state: the secrets masked in every log line and error
// text, and the credentials each request is sent with.
#include <algorithm>
#include <mutex>
#include <string>

#include "lib/base/strings.h"
#include "lib/fsutil/files.h"
#include "lib/kube/impl.h"
#include "lib/kube/internal.h"

namespace zevo::kube {

void Client::Impl::AddSecret(const std::string& secret) {
  if (secret.size() < 4) return;
  std::lock_guard lock(secrets_mutex);
  for (const auto& s : secrets) {
    if (s == secret) return;
  }
  secrets.push_back(secret);
  // Longest first, so that a secret containing another is masked whole.
  std::sort(secrets.begin(), secrets.end(),
            [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

std::string Client::Impl::Mask(std::string text) const {
  std::lock_guard lock(secrets_mutex);
  return internal::Mask(std::move(text), secrets);
}

Result<Credentials> Client::Impl::GetCredentials(bool refresh) {
  Credentials creds;
  creds.cert_pem = cert_pem;
  creds.key_pem = key_pem;
  if (config.exec) {
    std::lock_guard lock(cred_mutex);
    bool expired = plugin_expiry && std::chrono::system_clock::now() >= *plugin_expiry;
    if (refresh || expired || !plugin_creds) {
      auto got = RunExecPlugin(*config.exec, config);
      if (!got) return std::unexpected(got.error());
      Credentials fresh;
      if (!got->token.empty()) {
        AddSecret(got->token);
        fresh.authorization = "Bearer " + got->token;
      }
      if (!got->key_pem.empty()) {
        AddSecret(got->key_pem);
        fresh.cert_pem = got->cert_pem;
        fresh.key_pem = got->key_pem;
      }
      plugin_creds = fresh;
      plugin_expiry = got->expiry;
    }
    if (!plugin_creds->authorization.empty()) creds.authorization = plugin_creds->authorization;
    if (!plugin_creds->key_pem.empty()) {
      creds.cert_pem = plugin_creds->cert_pem;
      creds.key_pem = plugin_creds->key_pem;
    }
    if (!creds.authorization.empty() || !creds.key_pem.empty()) return creds;
  }
  if (config.auth_provider) {
    if (config.auth_provider->name != "oidc") {
      return Failf("no Auth Provider found for name {}", gofmt::Quote(config.auth_provider->name));
    }
    auto it = config.auth_provider->config.find("id-token");
    if (it == config.auth_provider->config.end() || it->second.empty()) {
      return Fail("oidc auth provider: the kubeconfig holds no id-token; log in again");
    }
    AddSecret(it->second);
    creds.authorization = "Bearer " + it->second;
    return creds;
  }
  if (!config.bearer_token_file.empty()) {
    auto token = fsutil::ReadFile(config.bearer_token_file);
    if (token) {
      std::string t = *token;
      while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
      if (!t.empty()) {
        AddSecret(t);
        creds.authorization = "Bearer " + t;
        return creds;
      }
    } else if (config.bearer_token.empty()) {
      return WrapFail(token.error(), "reading the token file");
    }
  }
  if (!config.bearer_token.empty()) {
    creds.authorization = "Bearer " + config.bearer_token;
    return creds;
  }
  if (!config.username.empty() || !config.password.empty()) {
    std::string basic = Base64Encode(config.username + ":" + config.password);
    AddSecret(basic);
    creds.authorization = "Basic " + basic;
  }
  return creds;
}

}  // namespace zevo::kube
