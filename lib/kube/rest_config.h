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
#include <optional>
#include <string>

#include "lib/kube/kubeconfig.h"

namespace zevo::kube {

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

  // Bound of a whole request that is not a stream; zero means none.
  std::chrono::milliseconds timeout{0};
  // Bound of connecting (TCP, TLS, upgrade), also for streams.
  std::chrono::milliseconds connect_timeout{30000};

  std::string user_agent = "kube-client/v1";

  // Kept for exec plugins that ask for the cluster (provideClusterInfo).
  std::optional<Cluster> cluster_info{};
};

}  // namespace zevo::kube
