#include "pkg/kclient/ingress.h"

#include <gtest/gtest.h>

#include "lib/base/strings.h"

namespace zevo::kclient {
namespace {

using nlohmann::json;

TEST(IngressSpec, WithAndWithoutTls) {
  struct Case {
    std::string secret;
    json port;
  };
  for (const Case& c : {Case{"", json(8080)}, Case{"front-tlssecret", json("http")}}) {
    SCOPED_TRACE(c.secret);
    json spec = GenerateIngressSpec({"front", "front.apps.example.com", c.port, c.secret});
    json expected_rules = json::array(
        {{{"host", "front.apps.example.com"},
          {"http",
           {{"paths", json::array({{{"path", "/"},
                                    {"backend",
                                     {{"serviceName", "front"}, {"servicePort", c.port}}}}})}}}}});
    EXPECT_EQ(spec["rules"], expected_rules);
    if (c.secret.empty()) {
      EXPECT_FALSE(spec.contains("tls"));
    } else {
      EXPECT_EQ(spec["tls"], json::array({{{"hosts", json::array({"front.apps.example.com"})},
                                           {"secretName", "front-tlssecret"}}}));
    }
  }
}

TEST(IngressVersions, NetworkingV1ShapeAndBack) {
  for (const json& port : {json(8080), json("http")}) {
    SCOPED_TRACE(port.dump());
    json old = IngressObject({{"name", "front"}},
                             GenerateIngressSpec({"front", "front.apps.example.com", port, "tls"}));
    old["spec"]["backend"] = {{"serviceName", "fallback"}, {"servicePort", 80}};
    json v1 = IngressToNetworkingV1(old);
    EXPECT_EQ(v1["apiVersion"], "networking.k8s.io/v1");
    const json& path = v1["spec"]["rules"][0]["http"]["paths"][0];
    EXPECT_EQ(path["pathType"], "ImplementationSpecific");
    EXPECT_EQ(path["path"], "/");
    json want_port = port.is_string() ? json{{"name", port}} : json{{"number", port}};
    EXPECT_EQ(path["backend"], json({{"service", {{"name", "front"}, {"port", want_port}}}}));
    EXPECT_EQ(v1["spec"]["defaultBackend"]["service"]["port"]["number"], 80);
    EXPECT_FALSE(v1["spec"].contains("backend"));
    EXPECT_EQ(v1["spec"]["tls"], old["spec"]["tls"]);

    EXPECT_EQ(IngressFromNetworkingV1(v1), old);
  }
}

TEST(TLSSecret, TypeAndBase64Data) {
  json meta = {{"name", "s"}};
  json secret = TLSSecretObject("cert", "ke", meta);
  EXPECT_EQ(secret["type"], "kubernetes.io/tls");
  EXPECT_EQ(secret["metadata"], meta);
  EXPECT_EQ(secret["data"], json({{"tls.crt", "Y2VydA=="}, {"tls.key", "a2U="}}));
  for (auto [in, out] :
       {std::pair{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}}) {
    EXPECT_EQ(Base64Encode(in), out) << in;
  }
}

}  // namespace
}  // namespace zevo::kclient
