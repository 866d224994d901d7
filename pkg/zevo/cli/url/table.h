// What the url commands print in tables: the row layout and the texts of an
// ingress's cells.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zevo::cli::url {

// One table line: the cells joined by " \t ", ended by a line break.
std::string Row(const std::vector<std::string>& cells);

// The host of the ingress's first rule; empty when it has no rule or host.
std::string IngressHost(const nlohmann::ordered_json& ingress);
// The service port of the backend of the first HTTP path of the first rule,
// as text; "<none>" when the ingress has no rule or path to read it from.
std::string IngressPort(const nlohmann::ordered_json& ingress);
// Whether the ingress has a TLS list (what makes its protocol "https").
bool IngressSecure(const nlohmann::ordered_json& ingress);
// The protocol, "://" and the host of the first rule.
std::string IngressURL(const nlohmann::ordered_json& ingress);

// The address a URL of the Docker push target is reached at on this machine.
std::string LocalURL(long long exposed_port);

}  // namespace zevo::cli::url
