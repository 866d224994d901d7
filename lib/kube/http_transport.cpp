#include "lib/kube/http_transport.h"

#include "lib/fsutil/files.h"

namespace zevo::kube {

Result<HttpTransport> HttpTransport::New(const RestConfig& config) {
  HttpTransport transport;
  transport.tls_.insecure = config.tls.insecure;
  auto read = [](const std::string& data, const std::string& file,
                 const char* what) -> Result<std::string> {
    if (!data.empty() || file.empty()) return data;
    auto text = fsutil::ReadFile(file);
    if (!text) return WrapFail(text.error(), std::string("unable to read the ") + what);
    return *text;
  };
  auto ca = read(config.tls.ca_data, config.tls.ca_file, "certificate authority file");
  if (!ca) return std::unexpected(ca.error());
  auto cert = read(config.tls.cert_data, config.tls.cert_file, "client certificate file");
  if (!cert) return std::unexpected(cert.error());
  auto key = read(config.tls.key_data, config.tls.key_file, "client key file");
  if (!key) return std::unexpected(key.error());
  transport.tls_.ca_pem = *ca;
  transport.tls_.cert_pem = *cert;
  transport.tls_.key_pem = *key;
  transport.timeout_ = config.timeout;
  transport.connect_timeout_ = config.connect_timeout;
  return transport;
}

Result<http::Response> HttpTransport::Do(http::Request request) const {
  request.tls = tls_;
  if (request.timeout.count() == 0) request.timeout = timeout_;
  if (request.connect_timeout.count() == 0) request.connect_timeout = connect_timeout_;
  return http::Do(request);
}

}  // namespace zevo::kube
