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

json TLSSecretObject(std::string_view cert_pem, std::string_view key_pem, const json& object_meta) {
  return json{{"apiVersion", "v1"},
              {"kind", "Secret"},
              {"metadata", object_meta},
              {"type", "kubernetes.io/tls"},
              {"data", {{"tls.crt", Base64Encode(cert_pem)}, {"tls.key", Base64Encode(key_pem)}}}};
}

}  // namespace zevo::kclient
