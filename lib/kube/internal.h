// Helpers shared by the files of this library; not part of its interface.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/kube/rest_config.h"

namespace zevo::kube::internal {

// Parses kubeconfig YAML (or JSON) text into JSON; empty text is null. A key
// given twice takes the later value, as client configuration files have
// always been read.
Result<nlohmann::ordered_json> ParseYaml(std::string_view text);
// Writes JSON as block YAML; strings that would read back as another type,
// for YAML 1.2 or 1.1 readers, are quoted.
std::string JsonToYaml(const nlohmann::ordered_json& value);

// Percent-escapes a path segment or a query component.
std::string Escape(std::string_view text, bool query);

// Writes a whole file atomically through fsutil, creating its directory
// first; a new file gets mode 0600 (less the umask), an existing one keeps
// its mode unless the content holds credentials: then it is made the
// owner's alone (0600 for a 0644 file).
Status WritePrivateFile(const std::string& path, std::string_view content,
                        bool holds_credentials = false);

// Whether a kubeconfig document's user entries hold a token, a password or
// a client key.
bool HoldsCredentials(const nlohmann::ordered_json& doc);

// The PEM texts of TLS settings: each given datum, else the content of its
// file, else empty. Fails with "unable to read the ..." naming the file that
// cannot be read.
struct TlsPems {
  std::string ca;
  std::string cert;
  std::string key;
};
Result<TlsPems> ReadTlsPems(const TlsConfig& tls);

// Lexically cleaned absolute path of `path` against `base_dir`.
std::string Absolute(const std::string& path, const std::string& base_dir);
// Lexical relative path from `base_dir` to `path` (both absolute).
std::string Relative(const std::string& path, const std::string& base_dir);
std::string DirName(const std::string& path);

// The proxy a connection to scheme://host:port goes through: `proxy_url` when
// set; else HTTPS_PROXY/https_proxy (https) or HTTP_PROXY/http_proxy (http),
// unless NO_PROXY/no_proxy names the host (names, .suffixes, IPs, CIDR
// ranges, optional :port, or "*"); loopback hosts are never sent to an
// environment proxy. Empty when none. A proxy without scheme gets "http://".
std::string ProxyFor(const std::string& proxy_url, const std::string& scheme,
                     const std::string& host, const std::string& port);

// Replaces every occurrence of each secret (of 4 bytes or more) by "<masked>".
std::string Mask(std::string text, const std::vector<std::string>& secrets);

}  // namespace zevo::kube::internal
