// Builders of the objects behind a devfile component's URLs: the ingress spec
// and the TLS secret that holds its certificate.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zevo::kclient {

struct IngressParameter {
  std::string ServiceName;    // the Service the ingress routes to
  std::string IngressDomain;  // the host name of the rule
  nlohmann::json PortNumber;  // the Service port: an integer or a port name
  std::string TLSSecretName;  // empty: no TLS
};

// An extensions/v1beta1 ingress spec: one rule for IngressDomain whose only
// path "/" goes to ServiceName:PortNumber, and one TLS entry for the same host
// when TLSSecretName is set.
nlohmann::json GenerateIngressSpec(const IngressParameter& parameter);

// The Ingress object sent to the cluster: the metadata and spec given.
nlohmann::json IngressObject(const nlohmann::json& object_meta, const nlohmann::json& spec);

// An extensions/v1beta1 Ingress in the networking.k8s.io/v1 shape: each
// backend's serviceName/servicePort becomes service.name and service.port
// (number, or name for a named port), every path gets a pathType
// (ImplementationSpecific, what the older API meant), the default `backend`
// becomes `defaultBackend`. Everything else is kept.
nlohmann::json IngressToNetworkingV1(nlohmann::json ingress);
// The reverse, for ingresses read through networking.k8s.io/v1 (a pathType
// of ImplementationSpecific is left out, as the older shape means it).
nlohmann::json IngressFromNetworkingV1(nlohmann::json ingress);

// The core/v1 Secret of type "kubernetes.io/tls" holding the certificate as
// "tls.crt" and the private key as "tls.key" (base64 in `data`).
nlohmann::json TLSSecretObject(std::string_view cert_pem, std::string_view key_pem,
                               const nlohmann::json& object_meta);

}  // namespace zevo::kclient
