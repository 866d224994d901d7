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
