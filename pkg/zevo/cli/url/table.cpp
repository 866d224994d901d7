/*
 * Turns an ingress held as JSON into the texts of the url tables' cells, and joins cells into
 * lines. The lookup helpers return null for a missing or mistyped step, and the readers pass that
 * null down the chain, so an incomplete ingress gives a default text instead of an exception.
 */
#include "pkg/zevo/cli/url/table.h"

#include <fmt/format.h>

#include "pkg/hvclient/objects.h"
#include "pkg/url/url.h"

namespace zevo::cli::url {
namespace {

using json = nlohmann::ordered_json;

// The result points into `object`, so it must not outlive it.
const json* Field(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const json* First(const json* list) {
  if (list == nullptr || !list->is_array() || list->empty()) return nullptr;
  return &(*list)[0];
}

const json* FirstRule(const json& ingress) {
  const json* spec = Field(ingress, "spec");
  return spec == nullptr ? nullptr : First(Field(*spec, "rules"));
}

}  // namespace

std::string Row(const std::vector<std::string>& cells) {
  return fmt::format("{}\n", fmt::join(cells, " \t "));
}

std::string IngressHost(const json& ingress) {
  const json* rule = FirstRule(ingress);
  const json* host = rule == nullptr ? nullptr : Field(*rule, "host");
  return host != nullptr && host->is_string() ? host->get<std::string>() : "";
}

std::string IngressPort(const json& ingress) {
  const json* rule = FirstRule(ingress);
  const json* http = rule == nullptr ? nullptr : Field(*rule, "http");
  const json* path = http == nullptr ? nullptr : First(Field(*http, "paths"));
  const json* backend = path == nullptr ? nullptr : Field(*path, "backend");
  const json* port = backend == nullptr ? nullptr : Field(*backend, "servicePort");
  if (port == nullptr) return "<none>";
  // Kubernetes lets a service port be given by number or by name: 8080 becomes "8080", while
  // "http" is returned as it is.
  if (port->is_number_integer()) return std::to_string(port->get<long long>());
  if (port->is_string()) return port->get<std::string>();
  return "<none>";
}

bool IngressSecure(const json& ingress) {
  const json* spec = Field(ingress, "spec");
  const json* tls = spec == nullptr ? nullptr : Field(*spec, "tls");
  return tls != nullptr && tls->is_array();
}

std::string IngressURL(const json& ingress) {
  std::string host = IngressHost(ingress);
  // GetProtocol takes a route as well as an ingress; the empty route leaves only the ingress to go
  // by.
  return ::zevo::url::GetURLString(::zevo::url::GetProtocol(hvclient::Route(), ingress), host,
                                   host);
}

std::string LocalURL(long long exposed_port) {
  return fmt::format("http://127.0.0.1:{}", exposed_port);
}

}  // namespace zevo::cli::url
