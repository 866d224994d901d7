// Plain HTTP exchanges under the trust of connection settings: the
// certificate authority, client certificate, insecure flag and time-out of a
// RestConfig applied to requests for any URL (an OAuth server, a probe of
// the server root). No credentials of the settings are sent.
#pragma once

#include "lib/base/error.h"
#include "lib/http/http.h"
#include "lib/kube/rest_config.h"

namespace zevo::kube {

// The largest answer taken on this road (discovery and OAuth documents,
// probes): a few MiB.
inline constexpr std::size_t kMaxMetadataBody = std::size_t{8} << 20;

class HttpTransport {
 public:
  // Reads the certificate files of `config`; fails when one cannot be read.
  static Result<HttpTransport> New(const RestConfig& config);

  // Sends `request` with the settings' TLS part; the settings' bounds apply
  // unless the request has its own, and an answer is capped at
  // kMaxMetadataBody unless the request sets its own cap.
  Result<http::Response> Do(http::Request request) const;
  const http::Tls& Tls() const { return tls_; }

 private:
  http::Tls tls_;
  std::chrono::milliseconds timeout_{0};
  std::chrono::milliseconds connect_timeout_{0};
  std::chrono::milliseconds answer_timeout_{0};
  std::chrono::milliseconds silence_timeout_{0};
};

}  // namespace zevo::kube
