#include "lib/kube/internal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/base/strings.h"
#include "lib/fsutil/files.h"
#include "lib/yamljson/yamljson.h"

namespace zevo::kube::internal {

Result<nlohmann::ordered_json> ParseYaml(std::string_view text) {
  return yamljson::ToJSON(text, {.unique_keys = false});
}

std::string JsonToYaml(const nlohmann::ordered_json& value) {
  // Left to the emitter's judgement, server URLs and the like stay plain.
  return yamljson::FromJSON(value, {.quote_indicators = false});
}

std::string Escape(std::string_view text, bool query) {
  std::string out;
  for (unsigned char c : text) {
    bool keep = std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' ||
                (!query && (c == ':' || c == '@'));
    if (keep) {
      out += char(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Status WritePrivateFile(const std::string& path, std::string_view content, bool holds_credentials) {
  std::string dir = DirName(path);
  if (auto made = fsutil::MakeDirs(dir, 0777); !made) return made;
  return fsutil::WriteFileAtomic(
      path, content, 0600, fsutil::Durability::kDurable,
      holds_credentials ? fsutil::Privacy::kOwnerOnly : fsutil::Privacy::kKeepMode);
}

bool HoldsCredentials(const nlohmann::ordered_json& doc) {
  if (!doc.is_object()) return false;
  auto users = doc.find("users");
  if (users == doc.end() || !users->is_array()) return false;
  for (const auto& entry : *users) {
    if (!entry.is_object()) continue;
    auto user = entry.find("user");
    if (user == entry.end() || !user->is_object()) continue;
    for (const char* key : {"token", "password", "client-key-data"}) {
      auto value = user->find(key);
      if (value != user->end() && value->is_string() && !value->get<std::string>().empty()) {
        return true;
      }
    }
  }
  return false;
}

Result<TlsPems> ReadTlsPems(const TlsConfig& tls) {
  auto read = [](const std::string& data, const std::string& file,
                 const char* what) -> Result<std::string> {
    if (!data.empty() || file.empty()) return data;
    auto text = fsutil::ReadFile(file);
    if (!text) return WrapFail(text.error(), std::string("unable to read the ") + what);
    return *text;
  };
  auto ca = read(tls.ca_data, tls.ca_file, "certificate authority file");
  if (!ca) return std::unexpected(ca.error());
  auto cert = read(tls.cert_data, tls.cert_file, "client certificate file");
  if (!cert) return std::unexpected(cert.error());
  auto key = read(tls.key_data, tls.key_file, "client key file");
  if (!key) return std::unexpected(key.error());
  return TlsPems{.ca = std::move(*ca), .cert = std::move(*cert), .key = std::move(*key)};
}

std::string Absolute(const std::string& path, const std::string& base_dir) {
  namespace fs = std::filesystem;
  fs::path p(path);
  if (!p.is_absolute()) p = fs::path(base_dir) / p;
  std::string out = p.lexically_normal().string();
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string Relative(const std::string& path, const std::string& base_dir) {
  namespace fs = std::filesystem;
  fs::path rel =
      fs::path(path).lexically_normal().lexically_relative(fs::path(base_dir).lexically_normal());
  if (rel.empty()) return path;
  return rel.string();
}

std::string DirName(const std::string& path) {
  std::filesystem::path p(path);
  std::string dir = p.parent_path().string();
  return dir.empty() ? "." : dir;
}

namespace {

std::string Env(const char* upper, const char* lower) {
  if (const char* v = std::getenv(upper); v != nullptr && *v != '\0') return v;
  if (const char* v = std::getenv(lower); v != nullptr && *v != '\0') return v;
  return "";
}

bool InCidr(const std::string& host, const std::string& cidr) {
  auto slash = cidr.find('/');
  if (slash == std::string::npos) return false;
  std::string net = cidr.substr(0, slash);
  int bits = std::atoi(cidr.substr(slash + 1).c_str());
  unsigned char a[16], b[16];
  int family = host.find(':') != std::string::npos ? AF_INET6 : AF_INET;
  if (inet_pton(family, host.c_str(), a) != 1 || inet_pton(family, net.c_str(), b) != 1)
    return false;
  int total = family == AF_INET ? 32 : 128;
  if (bits < 0 || bits > total) return false;
  for (int i = 0; i < bits; ++i) {
    int byte = i / 8, bit = 7 - i % 8;
    if (((a[byte] >> bit) & 1) != ((b[byte] >> bit) & 1)) return false;
  }
  return true;
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  return InCidr(host, "127.0.0.0/8") || host == "::1";
}

bool NoProxyMatches(const std::string& no_proxy, const std::string& host, const std::string& port) {
  size_t start = 0;
  while (start <= no_proxy.size()) {
    size_t comma = no_proxy.find(',', start);
    std::string entry =
        no_proxy.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? no_proxy.size() + 1 : comma + 1;
    while (!entry.empty() && entry.front() == ' ') entry.erase(0, 1);
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    entry = AsciiLower(entry);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.find('/') != std::string::npos) {
      if (InCidr(host, entry)) return true;
      continue;
    }
    std::string entry_port;
    if (entry.front() == '[') {
      auto close = entry.find(']');
      if (close != std::string::npos) {
        if (close + 1 < entry.size() && entry[close + 1] == ':')
          entry_port = entry.substr(close + 2);
        entry = entry.substr(1, close - 1);
      }
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
      auto colon = entry.find(':');
      entry_port = entry.substr(colon + 1);
      entry = entry.substr(0, colon);
    }
    if (!entry_port.empty() && entry_port != port) continue;
    if (entry.front() == '.') entry.erase(0, 1);
    if (host == entry || host.ends_with("." + entry)) return true;
  }
  return false;
}

}  // namespace

std::string ProxyFor(const std::string& proxy_url, const std::string& scheme,
                     const std::string& host, const std::string& port) {
  std::string proxy = proxy_url;
  if (proxy.empty()) {
    proxy = scheme == "https" ? Env("HTTPS_PROXY", "https_proxy") : Env("HTTP_PROXY", "http_proxy");
    if (proxy.empty()) return "";
    std::string h = AsciiLower(host);
    if (IsLoopback(h) || NoProxyMatches(Env("NO_PROXY", "no_proxy"), h, port)) return "";
  }
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

std::string Mask(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    if (secret.size() < 4) continue;
    size_t pos = 0;
    while ((pos = text.find(secret, pos)) != std::string::npos) {
      text.replace(pos, secret.size(), "<masked>");
      pos += 8;
    }
  }
  return text;
}

}  // namespace zevo::kube::internal
