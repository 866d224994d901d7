// The shared state behind Client copies; not part of the library's interface.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/kube/client.h"

namespace zevo::kube {

// What goes on the wire for one request's identity.
struct Credentials {
  std::string authorization;  // whole header value, or empty
  std::string cert_pem;       // client certificate, when one is used
  std::string key_pem;
};

struct Client::Impl {
  RestConfig config;
  std::string host;  // scheme://host:port[/prefix], no trailing slash
  std::string scheme;
  std::string hostname;  // without brackets
  std::string port;
  std::string path_prefix;

  // TLS material read once at creation.
  std::string ca_pem;    // from ca_data or ca_file; empty: system roots
  std::string cert_pem;  // static client certificate
  std::string key_pem;

  CURLSH* share = nullptr;
  std::mutex share_mutexes[CURL_LOCK_DATA_LAST];

  // Credentials obtained from an exec plugin, and until when they hold.
  std::mutex cred_mutex;
  std::optional<Credentials> plugin_creds;
  std::optional<std::chrono::system_clock::time_point> plugin_expiry;

  // Every secret value seen, masked in every log line and error text.
  mutable std::mutex secrets_mutex;
  std::vector<std::string> secrets;

  ~Impl();

  void AddSecret(const std::string& secret);
  std::string Mask(std::string text) const;
  // The credentials for the next request; `refresh` drops cached plugin ones.
  Result<Credentials> GetCredentials(bool refresh);
  bool CanRefresh() const { return config.exec.has_value() || !config.bearer_token_file.empty(); }
};

// Runs an exec credential plugin (auth.cpp).
struct PluginCredential {
  std::string token;
  std::string cert_pem;
  std::string key_pem;
  std::optional<std::chrono::system_clock::time_point> expiry;
};
Result<PluginCredential> RunExecPlugin(const ExecConfig& exec, const RestConfig& config);

// The API error for a failed response.
Error ResponseError(int status, const std::string& body);

}  // namespace zevo::kube
