/*
 * Turns a RestConfig into a client and sends its plain requests. New splits the server address,
 * reads the TLS files, registers each credential it finds as a secret and sets up a curl share,
 * all in one Impl that copies of the client hold together. Do wraps a request in an Exchange and
 * hands it to detail::Perform, and GetRaw goes through Do with a smaller cap. The settings are
 * moved into the Impl last, because the steps before still read them.
 */
#include "lib/kube/client.h"

#include <curl/curl.h>

#include <cstdlib>

#include "lib/base/strings.h"
#include "lib/http/curl.h"
#include "lib/kube/exchange.h"
#include "lib/kube/impl.h"
#include "lib/kube/internal.h"

namespace zevo::kube {

using detail::Exchange;

// New drops the Impl when a setting is refused, which happens before the share is made, so a null
// share is a normal case here.
Client::Impl::~Impl() {
  if (share != nullptr) curl_share_cleanup(share);
}

namespace {

// Takes one mutex per kind of shared data, indexed by curl's own enum, so a DNS lookup does not
// wait for the connection pool. The user pointer is the raw Impl given in New, which owns the
// share and so outlives it.
void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Client::Impl*>(user)->share_mutexes[data].lock();
}
void UnlockShare(CURL*, curl_lock_data data, void* user) {
  static_cast<Client::Impl*>(user)->share_mutexes[data].unlock();
}

}  // namespace

// ---- the client ---------------------------------------------------------------

Result<Client> Client::New(RestConfig config) {
  http::GlobalInit();
  auto impl = std::make_shared<Impl>();
  std::string host = config.host;
  if (host.empty()) return Fail("invalid configuration: no server address given");
  if (host.find("://") == std::string::npos) host = "https://" + host;
  while (!host.empty() && host.back() == '/') host.pop_back();
  auto scheme_end = host.find("://");
  impl->scheme = host.substr(0, scheme_end);
  if (impl->scheme != "https" && impl->scheme != "http") {
    return Failf("invalid server address {}: the scheme must be http or https",
                 gofmt::Quote(config.host));
  }
  std::string rest = host.substr(scheme_end + 3);
  auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  impl->path_prefix = slash == std::string::npos ? "" : rest.substr(slash);
  if (authority.empty() || authority.find('@') != std::string::npos) {
    return Failf("invalid server address {}", gofmt::Quote(config.host));
  }
  // An IPv6 address has colons of its own, so the port is looked for behind the bracket:
  // "[::1]:6443" gives the hostname "::1", without brackets, and the port "6443".
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos)
      return Failf("invalid server address {}", gofmt::Quote(config.host));
    impl->hostname = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':')
      impl->port = authority.substr(close + 2);
  } else {
    auto colon = authority.rfind(':');
    impl->hostname = authority.substr(0, colon);
    if (colon != std::string::npos) impl->port = authority.substr(colon + 1);
  }
  if (impl->port.empty()) impl->port = impl->scheme == "https" ? "443" : "80";
  impl->host = host;

  auto pems = internal::ReadTlsPems(config.tls);
  if (!pems) return std::unexpected(pems.error());
  impl->ca_pem = std::move(pems->ca);
  impl->cert_pem = std::move(pems->cert);
  impl->key_pem = std::move(pems->key);
  if (impl->cert_pem.empty() != impl->key_pem.empty()) {
    return Fail(
        "invalid configuration: a client certificate needs its key, and a key its certificate");
  }
  impl->AddSecret(config.bearer_token);
  impl->AddSecret(config.password);
  impl->AddSecret(impl->key_pem);
  if (!config.username.empty() || !config.password.empty()) {
    // Basic authentication sends this encoded form, which a search for the plain password would
    // miss.
    impl->AddSecret(Base64Encode(config.username + ":" + config.password));
  }
  // Credentials inside proxy addresses.
  for (const std::string& proxy :
       {config.proxy_url, std::string(std::getenv("HTTPS_PROXY") ? std::getenv("HTTPS_PROXY") : ""),
        std::string(std::getenv("https_proxy") ? std::getenv("https_proxy") : ""),
        std::string(std::getenv("HTTP_PROXY") ? std::getenv("HTTP_PROXY") : ""),
        std::string(std::getenv("http_proxy") ? std::getenv("http_proxy") : "")}) {
    auto scheme_end = proxy.find("://");
    std::string authority = proxy.substr(scheme_end == std::string::npos ? 0 : scheme_end + 3);
    authority = authority.substr(0, authority.find('/'));
    if (auto at = authority.rfind('@'); at != std::string::npos) {
      std::string userinfo = authority.substr(0, at);
      impl->AddSecret(userinfo);
      impl->AddSecret(Base64Encode(userinfo));
      if (auto colon = userinfo.find(':'); colon != std::string::npos)
        impl->AddSecret(userinfo.substr(colon + 1));
    }
  }
  if (config.auth_provider) {
    for (const auto& [k, v] : config.auth_provider->config) {
      if (k.find("token") != std::string::npos || k.find("secret") != std::string::npos)
        impl->AddSecret(v);
    }
  }

  impl->share = curl_share_init();
  // The lock functions and their user pointer are set before any data is shared.
  curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, LockShare);
  curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
  curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  impl->config = std::move(config);
  return Client(std::move(impl));
}

const RestConfig& Client::Config() const { return impl_->config; }
const std::string& Client::Host() const { return impl_->host; }

Result<Response> Client::Do(const Request& request, std::stop_token stop) const {
  Exchange ex;
  // The exchange borrows the request by pointer; the caller's object must last until Perform
  // returns.
  ex.request = &request;
  ex.stop = stop;
  return detail::Perform(*impl_, ex);
}

Result<std::string> Client::GetRaw(std::string_view path, std::stop_token stop) const {
  Request req;
  req.path = std::string(path);
  req.accept = "application/json, */*";
  req.max_body = kMaxDiscoveryBody;
  auto response = Do(req, stop);
  if (!response) return std::unexpected(response.error());
  return std::move(response->body);
}

}  // namespace zevo::kube
