/*
 * Feeds RedactedBody JSON bodies and compares the text it gives back with the expected text,
 * character by character. The table puts secrets in container env lists, Secret objects, service
 * parameters, JSON patches and a Docker Env list, and the calls after it cover text that must pass
 * through unaltered. A key that moves or a space that appears fails a case just as a leaked value
 * does.
 */
#include "lib/kube/redact.h"

#include <gtest/gtest.h>

namespace zevo::kube {
namespace {

TEST(RedactTest, SecretValuesGoNamesStay) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The keys are not in alphabetical order ("name" comes before "env"), so a document type that
  // sorts its keys would fail here. A number becomes a string ("SIZE":3 gives "[redacted]"), and
  // "EMPTY=" is filled in too, so the output does not show that it was empty.
  const Case cases[] = {
      {R"({"spec":{"template":{"spec":{"containers":[{"name":"c","env":[{"name":"DB_PASSWORD","value":"s3cret"},{"name":"REF","valueFrom":{"secretKeyRef":{"name":"s","key":"k"}}}]}]}}}})",
       R"({"spec":{"template":{"spec":{"containers":[{"name":"c","env":[{"name":"DB_PASSWORD","value":"[redacted]"},{"name":"REF","valueFrom":{"secretKeyRef":{"name":"s","key":"k"}}}]}]}}}})"},
      {R"({"kind":"Secret","metadata":{"name":"s"},"data":{"password":"czNjcmV0"},"stringData":{"user":"admin"}})",
       R"({"kind":"Secret","metadata":{"name":"s"},"data":{"password":"[redacted]"},"stringData":{"user":"[redacted]"}})"},
      {R"({"kind":"ServiceInstance","spec":{"parameters":{"PASSWORD":"pw","SIZE":3}}})",
       R"({"kind":"ServiceInstance","spec":{"parameters":{"PASSWORD":"[redacted]","SIZE":"[redacted]"}}})"},
      {R"([{"op":"replace","path":"/spec/template/spec/containers/0/env","value":[{"name":"A","value":"v"}]},{"op":"add","path":"/spec/template/spec/containers/0/env/-","value":{"name":"B","value":"w"}},{"op":"replace","path":"/spec/template/spec/containers/0/env/0/value","value":"x"}])",
       R"([{"op":"replace","path":"/spec/template/spec/containers/0/env","value":[{"name":"A","value":"[redacted]"}]},{"op":"add","path":"/spec/template/spec/containers/0/env/-","value":{"name":"B","value":"[redacted]"}},{"op":"replace","path":"/spec/template/spec/containers/0/env/0/value","value":"[redacted]"}])"},
      {R"({"Image":"busybox","Env":["DB_PASSWORD=s3cret","EMPTY="]})",
       R"({"Image":"busybox","Env":["DB_PASSWORD=[redacted]","EMPTY=[redacted]"]})"},
      {R"({"kind":"List","items":[{"kind":"Secret","data":{"k":"dg=="}}]})",
       R"({"kind":"List","items":[{"kind":"Secret","data":{"k":"[redacted]"}}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactedBody(c.in), c.out) << c.in;
  EXPECT_EQ(RedactedBody("not json: value=s3cret"), "not json: value=s3cret");
  EXPECT_EQ(RedactedBody(R"({"metadata":{"name":"x"}})"), R"({"metadata":{"name":"x"}})");
}

}  // namespace
}  // namespace zevo::kube
