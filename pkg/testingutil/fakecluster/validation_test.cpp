// The fake refuses the bodies a real API server refuses, naming the field.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/testingutil/fakecluster/fake_cluster.h"
#include "pkg/testingutil/fakecluster/test_http.h"

namespace zevo::testingutil::fakecluster {
namespace {

using ::testing::HasSubstr;
using testing::Http;

// Ends in a slash so that Kinds() can append a plural such as "services"; the two paths below are
// whole collections and take a "/" before an object name.
const std::string kCore = "/api/v1/namespaces/myproject/";
const std::string kApps = "/apis/apps/v1/namespaces/myproject/deployments";
const std::string kDcs = "/apis/apps.halvoreen.io/v1/namespaces/myproject/deploymentconfigs";

// A Deployment in which every cross-reference holds: the selector equals the template labels and
// the mount "src" has its volume. The refusal cases index into its first env entry, port, mount
// and volume, so dropping one of these breaks their pointers.
json Deployment() {
  return json::parse(R"({
    "apiVersion": "apps/v1", "kind": "Deployment", "metadata": {"name": "web"},
    "spec": {"selector": {"matchLabels": {"component": "web"}},
      "template": {"metadata": {"labels": {"component": "web"}},
        "spec": {"containers": [{"name": "runtime", "image": "node:14",
          "env": [{"name": "MY_VAR", "value": "1"}],
          "ports": [{"name": "http", "containerPort": 8080}],
          "volumeMounts": [{"name": "src", "mountPath": "/projects"}]}],
          "volumes": [{"name": "src", "emptyDir": {}}]}}}})");
}

// The supervisor shape of a classic component: blank images that the image
// trigger fills in, also in the init container it names.
json SupervisorConfig() {
  // An image of one space passes here, while the refusal test sets "" on the second init container
  // and expects "Required value". Both entries of containerNames match a container or init
  // container of the template, and the triggers' order matters because cases address the image
  // trigger as index 1.
  return json::parse(R"({
    "apiVersion": "apps.halvoreen.io/v1", "kind": "DeploymentConfig", "metadata": {"name": "web-app"},
    "spec": {"replicas": 1, "selector": {"deploymentconfig": "web-app"},
      "strategy": {"type": "Recreate"},
      "triggers": [{"type": "ConfigChange"},
        {"type": "ImageChange", "imageChangeParams": {"automatic": true,
          "containerNames": ["web-app", "copy-files-to-volume"],
          "from": {"kind": "ImageStreamTag", "name": "nodejs:latest", "namespace": "halvoreen"}}}],
      "template": {"metadata": {"labels": {"deploymentconfig": "web-app"}},
        "spec": {"containers": [{"name": "web-app", "image": " ",
            "volumeMounts": [{"name": "zevo-supervisord-shared-data", "mountPath": "/opt/zevo/"},
                             {"name": "web-app-q7bdata", "mountPath": "/opt/app-root", "subPath": "app-root"}]}],
          "initContainers": [{"name": "copy-files-to-volume", "image": " ", "command": ["sh", "-c"],
              "volumeMounts": [{"name": "web-app-q7bdata", "mountPath": "/mnt"}]},
            {"name": "copy-supervisord", "image": "bootstrap:1.1.2",
              "volumeMounts": [{"name": "zevo-supervisord-shared-data", "mountPath": "/opt/zevo/"}]}],
          "volumes": [{"name": "zevo-supervisord-shared-data", "emptyDir": {}},
            {"name": "web-app-q7bdata", "persistentVolumeClaim": {"claimName": "web-app-q7bdata"}}]}}}})");
}

// The single port has a name so that a case appending an unnamed second one gets its error at
// spec.ports[1].name.
json Service() {
  return json::parse(R"({"apiVersion": "v1", "kind": "Service", "metadata": {"name": "web"},
    "spec": {"selector": {"component": "web"}, "ports": [{"name": "http", "port": 8080, "targetPort": 8080}]}})");
}

// The request of "1Gi" is the starting point for three cases: growing it to "2Gi" is accepted,
// removing it answers 422, and "1Gb" is not a quantity and answers 400.
json Claim() {
  return json::parse(
      R"({"apiVersion": "v1", "kind": "PersistentVolumeClaim", "metadata": {"name": "data"},
    "spec": {"accessModes": ["ReadWriteOnce"], "resources": {"requests": {"storage": "1Gi"}}}})");
}

// The TLS type is what makes both data keys mandatory: removing "tls.key" is reported as
// data[tls.key]. The values must stay valid base64, or the body is refused with 400 before any
// field is named.
json Secret() {
  return json::parse(R"({"apiVersion": "v1", "kind": "Secret", "metadata": {"name": "tls"},
    "type": "kubernetes.io/tls", "data": {"tls.crt": "Y2VydA==", "tls.key": "a2V5"}})");
}

// The v1 form nests the backend under "service" and must carry a pathType; a case removes that
// member and expects a refusal.
json IngressV1() {
  return json::parse(
      R"({"apiVersion": "networking.k8s.io/v1", "kind": "Ingress", "metadata": {"name": "web"},
    "spec": {"rules": [{"host": "web.example.com", "http": {"paths": [{"path": "/", "pathType": "Prefix",
      "backend": {"service": {"name": "web", "port": {"number": 8080}}}}]}}],
      "tls": [{"hosts": ["web.example.com"], "secretName": "tls"}]}})");
}

// The beta form is flat, with serviceName and servicePort directly in the backend, and is accepted
// without a pathType. Errors therefore name backend.servicePort instead of backend.service.port.
json IngressV1beta1() {
  return json::parse(
      R"({"apiVersion": "extensions/v1beta1", "kind": "Ingress", "metadata": {"name": "old"},
    "spec": {"rules": [{"host": "old.example.com", "http": {"paths": [{"path": "/",
      "backend": {"serviceName": "web", "servicePort": 8080}}]}}]}})");
}

// Sends no host, so the case for "/spec/host" adds the member instead of replacing it.
json Route() {
  return json::parse(
      R"({"apiVersion": "route.halvoreen.io/v1", "kind": "Route", "metadata": {"name": "web"},
    "spec": {"to": {"kind": "Service", "name": "web"}, "port": {"targetPort": 8080}, "path": "/"}})");
}

// The output name needs its tag: "web:latest" is accepted, and a case shortens it to "web" to get
// the <name>:<tag> error.
json BuildConfig() {
  return json::parse(
      R"({"apiVersion": "build.halvoreen.io/v1", "kind": "BuildConfig", "metadata": {"name": "web"},
    "spec": {"source": {"git": {"uri": "https://example.com/app.git"}},
      "strategy": {"sourceStrategy": {"from": {"kind": "ImageStreamTag", "name": "nodejs:latest", "namespace": "halvoreen"}}},
      "output": {"to": {"kind": "ImageStreamTag", "name": "web:latest"}}}})");
}

// The class is given in one way only, so removing clusterServiceClassExternalName leaves none and
// the "exactly one of" error falls on spec as a whole.
json Instance() {
  return json::parse(R"({"apiVersion": "servicecatalog.k8s.io/v1beta1", "kind": "ServiceInstance",
    "metadata": {"name": "db"}, "spec": {"clusterServiceClassExternalName": "postgresql",
    "clusterServicePlanExternalName": "dev"}})");
}

json Binding() {
  return json::parse(R"({"apiVersion": "servicecatalog.k8s.io/v1beta1", "kind": "ServiceBinding",
    "metadata": {"name": "db"}, "spec": {"instanceRef": {"name": "db"}, "secretName": "db"}})");
}

// The fields a 422 Status names as causes.
std::vector<std::string> Fields(const json& status) {
  // The status must hold a "details" object, because operator[] on a const json cannot add a
  // missing key. Callers therefore assert code 422 first. Missing causes give an empty list, and a
  // cause without a field gives "".
  std::vector<std::string> fields;
  for (const auto& cause : status["details"].value("causes", json::array())) {
    fields.push_back(cause.value("field", ""));
  }
  return fields;
}

// Pairs the collection path to post to with the function that builds a valid object. Each call of
// make returns a fresh json, so a case can alter its copy without touching the next one.
struct Kind {
  std::string collection;
  json (*make)();
};

// Built on the first call and shared by the tests afterwards. The keys double as object name
// prefixes in the refusal test, so they must be valid lowercase names themselves; a case with an
// unknown key makes at() throw.
const std::map<std::string, Kind>& Kinds() {
  static const std::map<std::string, Kind> kinds = {
      {"deployment", {kApps, Deployment}},
      {"dc", {kDcs, SupervisorConfig}},
      {"service", {kCore + "services", Service}},
      {"claim", {kCore + "persistentvolumeclaims", Claim}},
      {"secret", {kCore + "secrets", Secret}},
      {"ingress", {"/apis/networking.k8s.io/v1/namespaces/myproject/ingresses", IngressV1}},
      {"ingress-beta", {"/apis/extensions/v1beta1/namespaces/myproject/ingresses", IngressV1beta1}},
      {"route", {"/apis/route.halvoreen.io/v1/namespaces/myproject/routes", Route}},
      {"buildconfig",
       {"/apis/build.halvoreen.io/v1/namespaces/myproject/buildconfigs", BuildConfig}},
      {"instance",
       {"/apis/servicecatalog.k8s.io/v1beta1/namespaces/myproject/serviceinstances", Instance}},
      {"binding",
       {"/apis/servicecatalog.k8s.io/v1beta1/namespaces/myproject/servicebindings", Binding}},
  };
  return kinds;
}

// GoogleTest builds a new fixture for each test, so each starts with its own cluster and names
// used in one cannot clash with another. The client is declared after the cluster it is built from
// and is thus destroyed before it.
class ValidationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options options;
    // Only the API's own checks are under test here.
    options.controllers = Controllers{.kubelet = false,
                                      .deployments = false,
                                      .deployment_configs = false,
                                      .builds = false,
                                      .claims = false,
                                      .namespaces = true,
                                      .garbage_collector = false,
                                      .service_catalog = false};
    cluster_ = std::make_unique<FakeCluster>(options);
    // A fatal failure in SetUp keeps the test body from running, so no request is sent to a
    // cluster that did not start.
    ASSERT_TRUE(cluster_->Start());
    http_ = std::make_unique<Http>(*cluster_);
  }
  std::unique_ptr<FakeCluster> cluster_;
  std::unique_ptr<Http> http_;
};

// The baseline for the other tests: since the unaltered objects are accepted, a refusal there
// comes from the one change made. The map is walked in key order, so "binding" is posted before
// the "instance" it refers to, and the ingresses before their service and secret; references
// between objects are not needed for acceptance.
TEST_F(ValidationTest, WhatZevoSendsIsAccepted) {
  for (const auto& [name, kind] : Kinds()) {
    auto created = http_->Post(kind.collection, kind.make());
    EXPECT_EQ(created.code, 201) << name << ": " << created.body;
  }
}

TEST_F(ValidationTest, RefusedFieldsAreNamedInA422Status) {
  // One change to a valid object and the error it must cause. An empty field means the body cannot
  // be decoded: 400 is expected and detail is not looked at.
  struct Case {
    std::string kind;
    std::string pointer;  // JSON pointer into the valid object
    // Since null stands for removal, a case cannot store a JSON null.
    json value;           // null: remove the member
    std::string field;
    std::string detail;
  };
  // Has no trailing slash, so each suffix begins with one: tmpl + "/env/0/name" reaches the first
  // variable of the first container.
  const std::string tmpl = "/spec/template/spec/containers/0";
  // The reported field is often not the changed one. Changing a selector label is reported at
  // spec.template.metadata.labels, removing instanceRef at spec.instanceRef.name, and an owner
  // reference without uid at metadata.ownerReferences.uid, with no index. Lengths are chosen to
  // pass the limit: "http-port-of-the-app" has 20 characters against 15, and the volume name 70
  // against 63.
  const std::vector<Case> cases = {
      {"deployment", tmpl + "/env/0/name", "MY VAR", "spec.template.spec.containers[0].env[0].name",
       "Invalid value: \"MY VAR\": a valid environment variable name"},
      {"deployment", tmpl + "/env/0/name", "1ST", "spec.template.spec.containers[0].env[0].name",
       "a valid environment variable name"},
      {"deployment", tmpl + "/image", nullptr, "spec.template.spec.containers[0].image",
       "Required value"},
      {"deployment", tmpl + "/name", "Runtime_1", "spec.template.spec.containers[0].name",
       "lowercase RFC 1123 label"},
      {"deployment", tmpl + "/ports/0/containerPort", nullptr,
       "spec.template.spec.containers[0].ports[0].containerPort", "Required value"},
      {"deployment", tmpl + "/ports/0/containerPort", 70000,
       "spec.template.spec.containers[0].ports[0].containerPort",
       "must be between 1 and 65535, inclusive"},
      {"deployment", tmpl + "/ports/0/name", "http-port-of-the-app",
       "spec.template.spec.containers[0].ports[0].name", "must be no more than 15 characters"},
      {"deployment", "/spec/template/spec/volumes/0/name", std::string(70, 'v'),
       "spec.template.spec.volumes[0].name", "must be no more than 63 characters"},
      {"deployment", tmpl + "/volumeMounts/0/name", "other",
       "spec.template.spec.containers[0].volumeMounts[0].name", "Not found: \"other\""},
      {"deployment", "/spec/selector/matchLabels/component", "other",
       "spec.template.metadata.labels", "`selector` does not match template `labels`"},
      {"deployment", "/spec/selector", nullptr, "spec.selector", "Required value"},
      {"deployment", tmpl + "/resources", {{"limits", {{"memory", "500MB"}}}}, "", ""},
      {"dc", "/spec/triggers/1/imageChangeParams/containerNames/1", "copy-files",
       "spec.triggers[1].imageChangeParams.containerNames[1]",
       "must match the name of a container"},
      {"dc", "/spec/template/spec/initContainers/1/image", "",
       "spec.template.spec.initContainers[1].image", "Required value"},
      {"dc", "/spec/triggers/1/imageChangeParams/from/name", "nodejs",
       "spec.triggers[1].imageChangeParams.from.name", "<stream_name>:<tag>"},
      {"dc", "/spec/selector/deploymentconfig", "other", "spec.template.metadata.labels",
       "`selector` does not match template `labels`"},
      {"dc", "/spec/template/spec/volumes/1/persistentVolumeClaim/claimName", nullptr,
       "spec.template.spec.volumes[1].persistentVolumeClaim.claimName", "Required value"},
      {"service", "/spec/ports/0/port", 0, "spec.ports[0].port", "must be between 1 and 65535"},
      {"service", "/spec/ports/-", {{"port", 9090}}, "spec.ports[1].name", "Required value"},
      {"service", "/spec/ports/0/name", "HTTP", "spec.ports[0].name", "lowercase RFC 1123 label"},
      {"claim", "/spec/accessModes", nullptr, "spec.accessModes",
       "at least 1 access mode is required"},
      {"claim", "/spec/resources/requests/storage", nullptr, "spec.resources[storage]",
       "Required value"},
      {"claim", "/spec/resources/requests/storage", "1Gb", "", ""},
      {"secret", "/data/tls.key", nullptr, "data[tls.key]", "Required value"},
      {"secret", "/data/bad key", "eA==", "data[bad key]", "a valid config key"},
      {"secret", "/data/tls.key", "not base64!", "", ""},
      {"secret",
       "/metadata/ownerReferences",
       {{{"apiVersion", "v1"}, {"kind", "Service"}, {"name", "web"}}},
       "metadata.ownerReferences.uid",
       "uid must not be empty"},
      {"ingress", "/spec/rules/0/http/paths/0/backend/service/port", json::object(),
       "spec.rules[0].http.paths[0].backend.service.port", "port name or number is required"},
      {"ingress", "/spec/rules/0/http/paths/0/pathType", nullptr,
       "spec.rules[0].http.paths[0].pathType", "pathType must be specified"},
      {"ingress", "/spec/rules/0/host", "Web.Example.com", "spec.rules[0].host",
       "lowercase RFC 1123 subdomain"},
      {"ingress-beta", "/spec/rules/0/http/paths/0/backend/servicePort", 0,
       "spec.rules[0].http.paths[0].backend.servicePort", "must be between 1 and 65535"},
      {"route", "/spec/to/name", nullptr, "spec.to.name", "Required value"},
      {"route", "/spec/host", "web_app.example.com", "spec.host", "lowercase RFC 1123 subdomain"},
      {"buildconfig", "/spec/output/to/name", "web", "spec.output.to.name", "<name>:<tag>"},
      {"buildconfig", "/spec/strategy/sourceStrategy/from", nullptr,
       "spec.strategy.sourceStrategy.from", "Required value"},
      {"instance", "/spec/clusterServiceClassExternalName", nullptr, "spec", "exactly one of"},
      {"binding", "/spec/instanceRef", nullptr, "spec.instanceRef.name", "Required value"},
  };
  // Counts across all kinds, so names never repeat: the first case is "deployment-0", the first dc
  // case "dc-12". An object stored by mistake then cannot make a later case fail with a conflict
  // or a false lookup.
  int n = 0;
  for (const auto& c : cases) {
    // Adds the kind and pointer to each failure message, which would otherwise not tell which case
    // of the loop failed.
    SCOPED_TRACE(c.kind + " " + c.pointer);
    const Kind& kind = Kinds().at(c.kind);
    json object = kind.make();
    object["metadata"]["name"] = c.kind + "-" + std::to_string(n++);
    // Only "/" separates the parts, so "/data/tls.key" is the single key "tls.key" inside data.
    const json::json_pointer pointer(c.pointer);
    if (c.value.is_null()) {
      // Erasing by key works on object members only; a null case whose pointer ends in an array
      // index would throw.
      object[pointer.parent_pointer()].erase(pointer.back());
    } else if (pointer.back() == "-") {
      // "-" is the JSON Pointer token for the place after the last element. Appending to the one
      // port of Service() gives index 1, hence the expected spec.ports[1].name.
      object[pointer.parent_pointer()].push_back(c.value);
    } else {
      // Creates the member when it is absent, which the cases for resources, ownerReferences,
      // spec.host and "bad key" depend on.
      object[pointer] = c.value;
    }
    auto refused = http_->Post(kind.collection, object);
    const json status = refused.Json();
    EXPECT_EQ(status["kind"], "Status");
    if (c.field.empty()) {
      // A body the server cannot decode is a bad request.
      EXPECT_EQ(refused.code, 400) << refused.body;
      EXPECT_EQ(status["reason"], "BadRequest");
      EXPECT_THAT(status.value("message", ""), HasSubstr("cannot be handled as a"));
    } else {
      // Fatal, unlike the check for 400, because the lines below read details that only a 422 is
      // sure to carry. It ends the whole test, so later cases do not run after such a failure.
      ASSERT_EQ(refused.code, 422) << refused.body;
      EXPECT_EQ(status["reason"], "Invalid");
      // The message opens with kind and name, for example: Deployment "deployment-0" is invalid:
      // followed by the fields.
      EXPECT_THAT(status.value("message", ""),
                  HasSubstr(object["kind"].get<std::string>() + " \"" +
                            object["metadata"]["name"].get<std::string>() + "\" is invalid: "));
      EXPECT_THAT(status.value("message", ""), HasSubstr(c.field + ": "));
      EXPECT_THAT(status.value("message", ""), HasSubstr(c.detail));
      // Asks for the field among the causes, not as the only one, since one change may break
      // several rules.
      EXPECT_THAT(Fields(status), ::testing::Contains(c.field));
    }
    // A refusal must also leave nothing behind: the lookup by the case's own name has to find no
    // object.
    EXPECT_EQ(
        http_->Get(kind.collection + "/" + object["metadata"]["name"].get<std::string>()).code, 404)
        << "stored";
  }
}

// Each case runs a full create, update and delete, so that the update is compared with a stored
// object; a JSON patch at the end goes through the same checks.
TEST_F(ValidationTest, UpdatesKeepImmutableFieldsAndAreChecked) {
  struct Case {
    std::string kind;
    std::string pointer;
    // Always assigned, never a removal as in the test above.
    json value;
    std::string field;  // empty: the update is accepted
  };
  // Accepted and refused updates of the same kind stand side by side: a service's port may change
  // but not its clusterIP, and a claim's request may grow from 1Gi to 2Gi but not change access
  // mode. For claims and bindings the error names spec as a whole, not the member changed.
  const std::vector<Case> cases = {
      {"service", "/spec/clusterIP", "", "spec.clusterIP"},
      {"service", "/spec/ports/0/port", 9090, ""},
      {"deployment", "/spec/selector/matchLabels/app", "x", "spec.selector"},
      {"deployment", "/spec/template/spec/containers/0/env/0/name", "MY VAR",
       "spec.template.spec.containers[0].env[0].name"},
      {"claim", "/spec/accessModes/0", "ReadWriteMany", "spec"},
      {"claim", "/spec/resources/requests/storage", "2Gi", ""},
      {"secret", "/type", "Opaque", "type"},
      {"binding", "/spec/instanceRef/name", "other", "spec"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.pointer);
    const Kind& kind = Kinds().at(c.kind);
    auto created = http_->Post(kind.collection, kind.make());
    ASSERT_EQ(created.code, 201) << created.body;
    // Starts from the object the server returned, not from make(), so that whatever the server
    // filled in goes back unchanged and the case's own change is the only difference.
    json object = created.Json();
    object[json::json_pointer(c.pointer)] = c.value;
    const std::string url = kind.collection + "/" + object["metadata"]["name"].get<std::string>();
    auto updated = http_->Put(url, object);
    if (c.field.empty()) {
      EXPECT_EQ(updated.code, 200) << updated.body;
    } else {
      // Stops the test before the delete below; the object left behind disappears with this test's
      // cluster.
      ASSERT_EQ(updated.code, 422) << updated.body;
      EXPECT_THAT(Fields(updated.Json()), ::testing::Contains(c.field));
    }
    // Frees the name for the next case: service, deployment and claim each occur twice and are
    // posted under the same name again.
    EXPECT_EQ(http_->Delete(url).code, 200);
  }
  // Patches are checked as well.
  ASSERT_EQ(http_->Post(kDcs, SupervisorConfig()).code, 201);
  // SupervisorConfig() gives its container no env, so the patch adds the whole array with one
  // badly named entry. The body is itself an array, as a JSON patch is a list of operations.
  auto patched = http_->Patch(kDcs + "/web-app",
                              json::array({{{"op", "add"},
                                            {"path", "/spec/template/spec/containers/0/env"},
                                            {"value", {{{"name", "MY VAR"}, {"value", "1"}}}}}}),
                              "application/json-patch+json");
  ASSERT_EQ(patched.code, 422) << patched.body;
  // Stricter than the Contains checks above: the bad variable name must be the first cause.
  EXPECT_EQ(patched.Json()["details"]["causes"][0]["field"],
            "spec.template.spec.containers[0].env[0].name");
}

}  // namespace
}  // namespace zevo::testingutil::fakecluster
