#include "lib/kube/http_transport.h"

#include "lib/kube/internal.h"

namespace zevo::kube {

Result<HttpTransport> HttpTransport::New(const RestConfig& config) {
  HttpTransport transport;
  transport.tls_.insecure = config.tls.insecure;
  auto pems = internal::ReadTlsPems(config.tls);
  if (!pems) return std::unexpected(pems.error());
  transport.tls_.ca_pem = std::move(pems->ca);
  transport.tls_.cert_pem = std::move(pems->cert);
  transport.tls_.key_pem = std::move(pems->key);
  transport.timeout_ = config.timeout;
  transport.connect_timeout_ = config.connect_timeout;
  transport.answer_timeout_ = config.answer_timeout;
  transport.silence_timeout_ = config.silence_timeout;
  return transport;
}

Result<http::Response> HttpTransport::Do(http::Request request) const {
  request.tls = tls_;
  if (request.timeout.count() == 0) request.timeout = timeout_;
  if (request.connect_timeout.count() == 0) request.connect_timeout = connect_timeout_;
  if (request.answer_timeout.count() == 0) request.answer_timeout = answer_timeout_;
  if (request.silence_timeout.count() == 0) request.silence_timeout = silence_timeout_;
  if (request.max_body == 0) request.max_body = kMaxMetadataBody;
  return http::Do(request);
}

}  // namespace zevo::kube
