// The API server's checks of object bodies, for the kinds that clients of
// this fake write: what a real server refuses, the fake refuses too, with the
// field named as the real server names it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/testingutil/fakecluster/fake_cluster.h"

namespace zevo::testingutil::fakecluster {

struct Response;

// One refused field: "spec.template.spec.containers[0].env[1].name", a cause
// reason ("FieldValueInvalid", "FieldValueRequired", ...) and the detail as
// the server writes it ("Invalid value: \"MY VAR\": a valid environment ...").
struct FieldError {
  std::string field;
  std::string reason;
  std::string detail;
};

// What is wrong with an object about to be stored, after defaulting:
// nothing when the server would store it. `existing` is the stored object on
// an update (immutable fields are compared with it), null on a create.
//   - a body the server cannot even decode (a secret's data that is not
//     base64, a quantity of another form) answers 400 BadRequest;
//   - every other problem answers 422 Invalid with a Status whose message
//     names each field, and whose details list them as causes.
std::optional<Response> CheckObject(const ResourceInfo& info, const nlohmann::json& object,
                                    const nlohmann::json* existing);

// The name rules of the API, shared with the checks of object names.
bool IsDns1123Label(const std::string& s);
bool IsDns1123Subdomain(const std::string& s);
bool IsDns1035Label(const std::string& s);

}  // namespace zevo::testingutil::fakecluster
