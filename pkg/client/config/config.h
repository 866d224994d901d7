// Server addresses as the login flow takes them: normalisation of what the
// user typed, and the cluster nickname kubeconfig entries are named by.
#pragma once

#include <string>

#include "lib/base/error.h"
#include "lib/kube/rest_config.h"

namespace zevo::client::config {

// "h:8443" -> "https://h:8443", "h" -> "https://h:443", "http://h" ->
// "http://h:80"; a lone "/" path is dropped. Fails with "Not a valid URL:
// %v.", "No port specified.", "Not a valid host:port: %v." or "Not a valid
// port: %v. Port numbers must be between 0 and 65535.".
Result<std::string> NormalizeServerURL(const std::string& address);
// The address's host and port ("https" default 443, "http" 80, none for
// other schemes), every "." replaced by "-": "a-b:8443".
Result<std::string> GetClusterNicknameFromURL(const std::string& address);
// The same for the server address of connection settings.
Result<std::string> GetClusterNicknameFromConfig(const kube::RestConfig& config);

}  // namespace zevo::client::config
