/*
 * Checks the decoding and encoding of the version 1.0.0 record by sending JSON text through both
 * and comparing the result as text. RoundTrip does the work for both tests: it returns the written
 * JSON on success and the error message on failure, so one comparison covers either outcome.
 * Comparing text rather than JSON values also fixes the order of the keys and which empty values
 * are left out.
 */
#include "pkg/devfile/parser/data/1.0.0/devfile100.h"

#include <gtest/gtest.h>

namespace zevo::devfile::parser::data::version100 {
namespace {

using nlohmann::json;

// Every key the record holds, in the order it writes them.
constexpr const char* kFull =
    R"({"apiVersion":"1.0.0","metadata":{"generateName":"app-","name":"app"},)"
    R"("projects":[{"clonePath":"src","name":"p","source":{"type":"git",)"
    R"("location":"https://example.invalid/p.git","branch":"main","commitId":"c1",)"
    R"("sparseCheckoutDir":"/d","startPoint":"s","tag":"v1"}}],"attributes":{"a":"1","b":""},)"
    R"("components":[{"alias":"web","mountSources":true,"type":"dockerimage","id":"i",)"
    R"("reference":"r","registryUrl":"u","image":"busybox","memoryLimit":"64Mi",)"
    R"("command":["sh"],"args":["-c","sleep 1"],"volumes":[{"name":"v","containerPath":"/v"}],)"
    R"("env":[{"name":"A","value":""}],"endpoints":[{"name":"http","port":8080}]},)"
    R"({"type":"velkPlugin"}],"commands":[{"actions":[{"command":"make","component":"web",)"
    R"("reference":"r","referenceContent":"rc","type":"exec","workdir":"/w"}],)"
    R"("attributes":{"k":"v"},"name":"build","previewUrl":{"port":0,"path":"/"}},)"
    R"({"actions":[],"name":"run"}]})";

// The text must be valid JSON, since json::parse throws on anything else before the record is
// involved.
std::string RoundTrip(const char* text) {
  Devfile100 record;
  auto decoded = record.Decode(json::parse(text));
  if (!decoded) return decoded.error().What();
  return record.Encode().dump();
}

// In the second case a null component turns into a default one written as {"type":""}, and the
// null in ENV into {}. The null attribute x is dropped instead, so the emptied map vanishes.
// "ACTIONS": null still gives "actions":[] because that key is always written, and "Name" beats
// "name" as the exact key.
TEST(Devfile100Test, WritesBackWhatItReads) {
  // The full text must come back byte for byte, including values that look empty but are set: port
  // 0, the env value "" and the attribute b.
  EXPECT_EQ(RoundTrip(kFull), kFull);
  // Nulls and false, empty or missing values are left out, but for the keys
  // written always; a key in another letter case fills the field, the exact
  // key first, else the last one in byte order.
  EXPECT_EQ(RoundTrip(R"({"APIVERSION": "1.0.0", "Metadata": {"NAME": null},
                          "projects": [], "attributes": {"x": null},
                          "components": [null, {"Type": "dockerimage", "mountSources": false,
                                                "Command": [], "ENV": [null]}],
                          "commands": [{"name": "b", "Name": "A", "previewUrl": {},
                                        "Attributes": {}, "ACTIONS": null}],
                          "ignored": 1})"),
            R"({"apiVersion":"1.0.0","metadata":{},"components":[{"type":""},)"
            R"({"type":"dockerimage","env":[{}]}],"commands":[{"actions":[],"name":"A"}]})");
  // Neither key is exactly "name", so the last in byte order is used. "NAME" sorts before "Name"
  // because capitals come first, so "a" is kept although "b" stands last in the text.
  EXPECT_EQ(RoundTrip(R"({"metadata": {"Name": "a", "NAME": "b"}})"),
            R"({"apiVersion":"","metadata":{"name":"a"}})");
  EXPECT_EQ(RoundTrip("{}"), R"({"apiVersion":"","metadata":{}})");
  // 8080.0 is a whole number and is written as 8080. The range check is that of 32 bits, not of
  // network ports, so -1 passes.
  EXPECT_EQ(RoundTrip(R"({"components": [{"endpoints": [{"port": 8080.0}, {"port": -1}]}]})"),
            R"({"apiVersion":"","metadata":{},"components":[{"type":"","endpoints":[{"port":8080},)"
            R"({"port":-1}]}]})");
}

TEST(Devfile100Test, WrongTypesNameTheField) {
  // Pairs of an input and its exact message. 2147483648 is one above the largest 32-bit integer,
  // and list positions count from 0, so the bad second project is projects.1. A command's name is
  // reported as Name although the input says "name", since the path uses the key of the row that
  // reads it. With apiVersion and metadata both wrong, just the apiVersion error comes back.
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "cannot decode array into field (root) of type Devfile100"},
      {R"({"apiVersion": 5, "metadata": 1})",
       "cannot decode number 5 into field apiVersion of type string"},
      {R"({"metadata": "x"})", "cannot decode string into field metadata of type DevfileMetadata"},
      {R"({"metadata": {"generateName": true}})",
       "cannot decode boolean into field metadata.generateName of type string"},
      {R"({"projects": {}})", "cannot decode object into field projects of type list"},
      {R"({"projects": [{}, "p"]})",
       "cannot decode string into field projects.1 of type DevfileProject"},
      {R"({"projects": [{"source": []}]})",
       "cannot decode array into field projects.0.source of type DevfileProjectSource"},
      {R"({"projects": [{"source": {"tag": 1.5}}]})",
       "cannot decode number 1.5 into field projects.0.source.tag of type string"},
      {R"({"attributes": []})", "cannot decode array into field attributes of type map"},
      {R"({"attributes": {"a": 1}})",
       "cannot decode number 1 into field attributes.a of type string"},
      {R"({"components": [{"mountSources": "yes"}]})",
       "cannot decode string into field components.0.mountSources of type bool"},
      {R"({"components": [{"registryUrl": {}}]})",
       "cannot decode object into field components.0.registryUrl of type string"},
      {R"({"components": [{"args": ["a", 2]}]})",
       "cannot decode number 2 into field components.0.args.1 of type string"},
      {R"({"components": [{"command": "ls"}]})",
       "cannot decode string into field components.0.command of type list"},
      {R"({"components": [{"volumes": [1]}]})",
       "cannot decode number 1 into field components.0.volumes.0 of type DockerimageVolume"},
      {R"({"components": [{"env": [{"value": false}]}]})",
       "cannot decode boolean into field components.0.env.0.value of type string"},
      {R"({"components": [{"endpoints": [{"port": 1.5}]}]})",
       "cannot decode number 1.5 into field components.0.endpoints.0.port of type int32"},
      {R"({"components": [{"endpoints": [{"port": 2147483648}]}]})",
       "cannot decode number 2147483648 into field components.0.endpoints.0.port of type int32"},
      {R"({"components": [{"endpoints": [{"port": "80"}]}]})",
       "cannot decode string into field components.0.endpoints.0.port of type int32"},
      {R"({"commands": [{"actions": [[]]}]})",
       "cannot decode array into field commands.0.actions.0 of type DevfileCommandAction"},
      {R"({"commands": [{"actions": [{"workdir": 1}]}]})",
       "cannot decode number 1 into field commands.0.actions.0.workdir of type string"},
      {R"({"commands": [{"name": 1}]})",
       "cannot decode number 1 into field commands.0.Name of type string"},
      {R"({"commands": [{"previewUrl": {"port": "x"}}]})",
       "cannot decode string into field commands.0.previewUrl.port of type int32"},
      {R"({"commands": [{"previewUrl": 1}]})",
       "cannot decode number 1 into field commands.0.previewUrl of type DevfileCommandPreviewUrl"},
  };
  for (const auto& [text, want] : cases) {
    // An input that decoded after all would return JSON here and fail the comparison.
    EXPECT_EQ(RoundTrip(text), want) << text;
  }
}

}  // namespace
}  // namespace zevo::devfile::parser::data::version100
