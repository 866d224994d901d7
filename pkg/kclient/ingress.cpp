#include "pkg/kclient/ingress.h"

#include "lib/base/strings.h"

namespace zevo::kclient {

using nlohmann::json;

json GenerateIngressSpec(const IngressParameter& parameter) {
  json path{
      {"path", "/"},
      {"backend", {{"serviceName", parameter.ServiceName}, {"servicePort", parameter.PortNumber}}}};
  json spec{{"rules", json::array({{{"host", parameter.IngressDomain},
                                    {"http", {{"paths", json::array({std::move(path)})}}}}})}};
  if (!parameter.TLSSecretName.empty()) {
    spec["tls"] = json::array({{{"hosts", json::array({parameter.IngressDomain})},
                                {"secretName", parameter.TLSSecretName}}});
  }
  return spec;
}

json IngressObject(const json& object_meta, const json& spec) {
  return json{{"apiVersion", "extensions/v1beta1"},
              {"kind", "Ingress"},
              {"metadata", object_meta},
              {"spec", spec}};
}

namespace {

// Calls `change` on every path (an object) of an ingress spec's rules.
template <class Change>
void EachPath(json& spec, const Change& change) {
  if (!spec.is_object() || !spec.contains("rules") || !spec["rules"].is_array()) return;
  for (auto& rule : spec["rules"]) {
    if (!rule.is_object() || !rule.contains("http") || !rule["http"].is_object()) continue;
    auto paths = rule["http"].find("paths");
    if (paths == rule["http"].end() || !paths->is_array()) continue;
    for (auto& path : *paths) {
      if (path.is_object()) change(path);
    }
  }
}

// Calls `change` on every backend of an ingress spec: the default one (under
// `default_key`) and those of the rules' paths.
template <class Change>
void EachBackend(json& spec, const char* default_key, const Change& change) {
  if (!spec.is_object()) return;
  if (spec.contains(default_key)) change(spec[default_key]);
  EachPath(spec, [&](json& path) {
    if (path.contains("backend")) change(path["backend"]);
  });
}

}  // namespace

json IngressToNetworkingV1(json ingress) {
  ingress["apiVersion"] = "networking.k8s.io/v1";
  if (!ingress.contains("spec") || !ingress["spec"].is_object()) return ingress;
  json& spec = ingress["spec"];
  if (spec.contains("backend")) {
    spec["defaultBackend"] = std::move(spec["backend"]);
    spec.erase("backend");
  }
  EachPath(spec, [](json& path) {
    if (!path.contains("pathType")) path["pathType"] = "ImplementationSpecific";
  });
  EachBackend(spec, "defaultBackend", [](json& backend) {
    if (!backend.is_object() || !backend.contains("serviceName")) return;
    json service{{"name", backend["serviceName"]}};
    if (backend.contains("servicePort")) {
      const json& port = backend["servicePort"];
      service["port"] = port.is_string() ? json{{"name", port}} : json{{"number", port}};
    }
    backend.erase("serviceName");
    backend.erase("servicePort");
    backend["service"] = std::move(service);
  });
  return ingress;
}

json IngressFromNetworkingV1(json ingress) {
  ingress["apiVersion"] = "extensions/v1beta1";
  if (!ingress.contains("spec") || !ingress["spec"].is_object()) return ingress;
  json& spec = ingress["spec"];
  if (spec.contains("defaultBackend")) {
    spec["backend"] = std::move(spec["defaultBackend"]);
    spec.erase("defaultBackend");
  }
  EachPath(spec, [](json& path) {
    // The older shape's meaning when no type is given.
    auto type = path.find("pathType");
    if (type != path.end() && *type == "ImplementationSpecific") path.erase(type);
  });
  EachBackend(spec, "backend", [](json& backend) {
    if (!backend.is_object() || !backend.contains("service") || !backend["service"].is_object())
      return;
    json service = std::move(backend["service"]);
    backend.erase("service");
    if (service.contains("name")) backend["serviceName"] = service["name"];
    if (service.contains("port") && service["port"].is_object()) {
      const json& port = service["port"];
      if (port.contains("number")) {
        backend["servicePort"] = port["number"];
      } else if (port.contains("name")) {
        backend["servicePort"] = port["name"];
      }
    }
  });
  return ingress;
}

json TLSSecretObject(std::string_view cert_pem, std::string_view key_pem, const json& object_meta) {
  return json{{"apiVersion", "v1"},
              {"kind", "Secret"},
              {"metadata", object_meta},
              {"type", "kubernetes.io/tls"},
              {"data", {{"tls.crt", Base64Encode(cert_pem)}, {"tls.key", Base64Encode(key_pem)}}}};
}

}  // namespace zevo::kclient
