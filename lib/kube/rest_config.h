// Connection settings of one API server: address, credentials, TLS trust and
// time-outs. Built from a kubeconfig context (kubeconfig.h) or by hand.
//
//   kube::RestConfig rc;
//   rc.host = "https://api.example:6443";
//   rc.bearer_token = token;
//   rc.tls.ca_data = pem;
//   auto client = kube::Client::New(rc);
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "lib/http/http.h"
#include "lib/kube/kubeconfig.h"

namespace zevo::kube {

// Large enough for the lists of a big namespace, small enough to be held and
// parsed in memory.
inline constexpr std::size_t kMaxObjectBody = std::size_t{64} << 20;

struct TlsConfig {
  // Skips verification of the server's certificate. Only ever set when the
  // kubeconfig or the caller says so explicitly.
  bool insecure = false;
  std::string server_name{};  // name to verify and send as SNI instead of the host
  std::string ca_file{};      // PEM file of trusted authorities
  std::string ca_data{};      // PEM bytes of trusted authorities
  std::string cert_file{};    // client certificate (PEM)
  std::string cert_data{};
  std::string key_file{};  // client key (PEM)
  std::string key_data{};
  bool operator==(const TlsConfig&) const = default;
};

struct RestConfig {
  // "https://host:port" or "http://host:port", optionally with a path prefix.
  std::string host{};

  // Credentials; the first one set is used: exec plugin, auth provider, bearer
  // token (re-read from bearer_token_file on every request when that is set),
  // basic credentials. A client certificate can go with any of them.
  std::string bearer_token{};
  std::string bearer_token_file{};
  std::string username{};
  std::string password{};
  std::optional<ExecConfig> exec{};
  std::optional<AuthProviderConfig> auth_provider{};

  TlsConfig tls{};
  // Proxy for every connection; empty: the usual environment variables
  // (HTTPS_PROXY, HTTP_PROXY, NO_PROXY and lower-case forms).
  std::string proxy_url{};

  // Bounds in time, from the process's defaults (lib/http). Zero: no bound
  // of that kind.
  // A whole request that is not a stream (a stream only when its Request
  // sets a time-out of its own).
  std::chrono::milliseconds timeout = http::DefaultBounds().total;
  // Connecting (TCP, TLS, upgrade), also for streams.
  std::chrono::milliseconds connect_timeout = http::DefaultBounds().connect;
  // From the request sent to the first byte of the answer, also for streams
  // (watches, logs), whose start it bounds.
  std::chrono::milliseconds answer_timeout = http::DefaultBounds().answer;
  // The longest silence inside the answer of a request that is not a stream.
  std::chrono::milliseconds silence_timeout = http::DefaultBounds().silence;
  // The largest answer read whole (an object, a list) and the largest event
  // of a watch; past it the request fails naming the cap.
  std::size_t max_body = kMaxObjectBody;

  std::string user_agent = "kube-client/v1";

  // Kept for exec plugins that ask for the cluster (provideClusterInfo).
  std::optional<Cluster> cluster_info{};
};

}  // namespace zevo::kube
