// Helpers shared by the files of this library; not part of its interface.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>
#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace zevo::kube::internal {

std::string Base64Encode(std::string_view data);
// Standard alphabet; padding optional; whitespace ignored. Fails on other bytes.
Result<std::string> Base64Decode(std::string_view text);

// YAML to JSON, resolving plain scalars to null, bool, int and float; quoted
// scalars stay strings.
nlohmann::ordered_json YamlToJson(const YAML::Node& node);
// Parses YAML (or JSON) text into JSON; empty text is null.
Result<nlohmann::ordered_json> ParseYaml(std::string_view text);
// Writes JSON as block YAML; strings that would read back as another type are quoted.
std::string JsonToYaml(const nlohmann::ordered_json& value);

// Percent-escapes a path segment or a query component.
std::string Escape(std::string_view text, bool query);

// Reads a whole file.
Result<std::string> ReadFile(const std::string& path);
// Writes a whole file atomically (temporary file in the same directory, then
// rename), keeping the mode of an existing file, `new_mode` otherwise. A
// symbolic link is followed so that the link stays.
Status WriteFileAtomic(const std::string& path, std::string_view content, unsigned new_mode = 0600);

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
