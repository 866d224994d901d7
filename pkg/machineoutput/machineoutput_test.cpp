/*
 * Compares documents with their exact text, covering indentation, key order, escapes and the
 * choice of stream. Most checks call the encoder directly; one sends documents through the two
 * writers into memory streams, and one looks at the metadata helpers without the encoder.
 */
#include "pkg/machineoutput/machineoutput.h"

#include <gtest/gtest.h>

namespace zevo::machineoutput {
namespace {

TEST(MachineOutputTest, ErrorDocumentGolden) {
  // The metadata is left at its null default, so the document gets the one with the null
  // timestamp. The message mixes escapes the JSON encoder makes itself, such as \" and \n, with
  // those rewritten afterwards.
  auto doc = GenericError("Error", kAPIVersion, "pod <web> & \"svc\" failed\n\b");
  auto text = MarshalJSONIndented(doc);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "    \"kind\": \"Error\",\n"
            "    \"apiVersion\": \"zevo.halvoreen.io/v1alpha1\",\n"
            "    \"metadata\": {\n"
            "        \"creationTimestamp\": null\n"
            "    },\n"
            "    \"message\": \"pod \\u003cweb\\u003e \\u0026 \\\"svc\\\" failed\\n\\u0008\"\n"
            "}");
}

TEST(MachineOutputTest, EncodingCases) {
  const std::pair<Json, std::string> cases[] = {
      {GenericSuccess("", "", "done"),
       "{\n    \"metadata\": {\n        \"creationTimestamp\": null\n    },\n    \"message\": "
       "\"done\"\n}"},
      {Json::object(), "{}"},
      {Json::array(), "[]"},
      {Json{{"a", Json::array()}, {"b", "x\\by"}}, "{\n    \"a\": [],\n    \"b\": \"x\\\\by\"\n}"},
      {Json("line\xe2\x80\xa8sep"), "\"line\\u2028sep\""},
      {Json("bad \xff byte"), "\"bad \xef\xbf\xbd byte\""},
  };
  for (const auto& [value, want] : cases) {
    auto text = MarshalJSONIndented(value);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, want);
  }
}

TEST(MachineOutputTest, OutputStreams) {
  char *out_buf = nullptr, *err_buf = nullptr;
  size_t out_len = 0, err_len = 0;
  std::FILE* out = open_memstream(&out_buf, &out_len);
  std::FILE* err = open_memstream(&err_buf, &err_len);
  SetStreamsForTesting(out, err);
  OutputSuccess(Json{{"kind", "List"}});
  OutputError(Json{{"kind", "Error"}});
  // Puts the standard streams back before the memory streams are closed, so that the writers keep
  // no pointer to a closed stream.
  SetStreamsForTesting(nullptr, nullptr);
  std::fclose(out);
  std::fclose(err);
  // The newline after the closing brace comes from the writers; the encoder's text has none.
  EXPECT_EQ(std::string(out_buf, out_len), "{\n    \"kind\": \"List\"\n}\n");
  EXPECT_EQ(std::string(err_buf, err_len), "{\n    \"kind\": \"Error\"\n}\n");
  free(out_buf);
  free(err_buf);
}

TEST(MachineOutputTest, RecordMetadata) {
  struct Case {
    TypeMeta type;
    ObjectMeta meta;
    const char* want;
  };
  const Case cases[] = {
      {{"url", kAPIVersion},
       {"web", "proj"},
       R"({"kind":"url","apiVersion":"zevo.halvoreen.io/v1alpha1",)"
       R"("metadata":{"name":"web","namespace":"proj","creationTimestamp":null}})"},
      {{"", kAPIVersion},
       {"", "proj"},
       R"({"apiVersion":"zevo.halvoreen.io/v1alpha1",)"
       R"("metadata":{"namespace":"proj","creationTimestamp":null}})"},
      {{}, {}, R"({"metadata":{"creationTimestamp":null}})"},
  };
  for (const auto& c : cases) {
    Json doc = Json::object();
    PutTypeMeta(doc, c.type);
    doc["metadata"] = ObjectMetaJson(c.meta);
    // A plain compact dump, so only the keys, their order and what is left out count here.
    // Comparing text rather than values is what makes the order matter.
    EXPECT_EQ(doc.dump(), c.want);
  }
}

}  // namespace
}  // namespace zevo::machineoutput
