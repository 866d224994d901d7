/*
 * Pins the JSON text that component records write and the environment variables they read back.
 * Whole dumps are compared as strings, so a changed key order or a field that starts or stops
 * being omitted fails a test even when the data is the same.
 */
#include "pkg/component/types.h"

#include <gtest/gtest.h>

namespace zevo::component {
namespace {

TEST(ComponentRecordTest, JSONKeysOrderAndOmission) {
  Component full = getMachineReadableFormat("web", "nodejs:12");
  full.ObjectMeta.Namespace = "proj";
  full.Spec.App = "shop";
  full.Spec.Source = "file:///src";
  full.Spec.SourceType = "local";
  full.Spec.URL = {"site"};
  full.Spec.Storage = {"data"};
  // The first variable has only a value and the second only a reference, and each writes just the
  // part it has. The reference is given as optional, key, name but must come out as name, key,
  // optional.
  full.Spec.Env = {
      {.Name = "A", .Value = "1", .ValueFrom = nullptr},
      {.Name = "B",
       .Value = "",
       .ValueFrom = {{"secretKeyRef", {{"optional", true}, {"key", "k"}, {"name", "s"}}}}},
  };
  full.Spec.Ports = {"8080/TCP"};
  full.Status.Context = "/work/web";
  full.Status.State = StateTypePushed;
  // Given with "db" first; the expected text has "api" first, so the output order does not depend
  // on the order of insertion here.
  full.Status.LinkedComponents = {{"db", {"5432", "8080"}}, {"api", {"80"}}};
  full.Status.LinkedServices = {"mysql"};
  EXPECT_EQ(
      full.ToJson().dump(),
      R"({"kind":"Component","apiVersion":"zevo.halvoreen.io/v1alpha1",)"
      R"("metadata":{"name":"web","namespace":"proj","creationTimestamp":null},)"
      R"("spec":{"app":"shop","type":"nodejs:12","source":"file:///src","sourceType":"local",)"
      R"("url":["site"],"storage":["data"],"env":[{"name":"A","value":"1"},)"
      R"({"name":"B","valueFrom":{"secretKeyRef":{"name":"s","key":"k","optional":true}}}],)"
      R"("ports":["8080/TCP"]},)"
      R"("status":{"context":"/work/web","state":"Pushed",)"
      R"("linkedComponents":{"api":["80"],"db":["5432","8080"]},"linkedServices":["mysql"]}})");

  // Nothing set: metadata, spec and status are still written, state too.
  EXPECT_EQ(Component{}.ToJson().dump(),
            R"({"metadata":{"creationTimestamp":null},"spec":{},"status":{"state":""}})");
}

TEST(ComponentRecordTest, ListItemsAreNeverNull) {
  EXPECT_EQ(GetMachineReadableFormatForList({}).ToJson().dump(),
            R"({"kind":"List","apiVersion":"zevo.halvoreen.io/v1alpha1","metadata":{},)"
            R"("items":[]})");
  // An empty type must leave "spec" as an empty object rather than write an empty "type" key.
  auto list = GetMachineReadableFormatForList({getMachineReadableFormat("a", "")});
  EXPECT_EQ(list.ToJson()["items"][0]["metadata"]["name"], "a");
  EXPECT_EQ(list.ToJson()["items"][0]["spec"].dump(), "{}");
}

TEST(ComponentRecordTest, EnvironmentFromTheCluster) {
  auto var = EnvVar::FromJson(nlohmann::json::parse(
      R"({"valueFrom":{"fieldRef":{"fieldPath":"metadata.name","apiVersion":"v1"}},"name":"POD"})"));
  EXPECT_EQ(var.Name, "POD");
  EXPECT_EQ(
      var.ToJson().dump(),
      R"({"name":"POD","valueFrom":{"fieldRef":{"apiVersion":"v1","fieldPath":"metadata.name"}}})");
  // Values of the wrong kind, a number as name and an array as value, are dropped without an
  // error, leaving an empty name and no "value" key.
  EXPECT_EQ(EnvVar::FromJson(nlohmann::json::parse(R"({"name":7,"value":["x"]})")).ToJson().dump(),
            R"({"name":""})");
}

}  // namespace
}  // namespace zevo::component
