// Plain HTTP exchanges under the trust of connection settings: the
// certificate authority, client certificate, insecure flag and time-out of a
// RestConfig applied to requests for any URL (an OAuth server, a probe of
// the server root). No credentials of the settings are sent.
#pragma once

#include "lib/base/error.h"
#include "lib/http/http.h"
#include "lib/kube/rest_config.h"

namespace zevo::kube {

class HttpTransport {
 public:
  // Reads the certificate files of `config`; fails when one cannot be read.
  static Result<HttpTransport> New(const RestConfig& config);

  // Sends `request` with the settings' TLS part; the settings' time-out
  // bounds it unless the request has its own.
  Result<http::Response> Do(http::Request request) const;
  const http::Tls& Tls() const { return tls_; }

 private:
  http::Tls tls_;
  std::chrono::milliseconds timeout_{0};
  std::chrono::milliseconds connect_timeout_{0};
};

}  // namespace zevo::kube
