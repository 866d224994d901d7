#include "pkg/client/config/config.h"

#include <charconv>

#include "lib/neturl/neturl.h"

namespace zevo::client::config {
namespace {

constexpr std::string_view kSchemes[] = {"https://", "http://", "tcp://"};

bool HasScheme(const std::string& address) {
  for (auto prefix : kSchemes) {
    if (address.starts_with(prefix)) return true;
  }
  return false;
}

std::string DefaultPort(const std::string& scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return "";
}

}  // namespace

Result<std::string> NormalizeServerURL(const std::string& address) {
  std::string text = HasScheme(address) ? address : "https://" + address;
  auto url = neturl::Parse(text);
  if (!url) return Failf("Not a valid URL: {}.", url.error().What());
  if (url->host.find(':') == std::string::npos) {
    std::string port = DefaultPort(url->scheme);
    if (port.empty()) return Fail("No port specified.");
    url->host += ":" + port;
  } else {
    auto split = neturl::SplitHostPort(url->host);
    if (!split) return Failf("Not a valid host:port: {}.", split.error().What());
    const std::string& port = split->second;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
      return Failf("Not a valid port: {}. Port numbers must be between 0 and 65535.", port);
    }
  }
  if (url->path == "/") url->path.clear();
  return url->String();
}

Result<std::string> GetClusterNicknameFromURL(const std::string& address) {
  auto url = neturl::Parse(address);
  if (!url) return std::unexpected(url.error());
  std::string host = url->host;
  auto bracket = host.rfind(']');
  auto colon = host.rfind(':');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
    host += ":" + DefaultPort(url->scheme);
  }
  for (char& c : host) {
    if (c == '.') c = '-';
  }
  return host;
}

Result<std::string> GetClusterNicknameFromConfig(const kube::RestConfig& config) {
  return GetClusterNicknameFromURL(config.host);
}

}  // namespace zevo::client::config
