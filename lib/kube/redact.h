// Secret values taken out of what the traces show: the values of
// environment variables (containers of pods, deployments, deployment
// configurations, jobs; the "Env" list of a Docker container), the data of
// secrets, and service parameters. Names stay, so that a trace still says
// which variable or key was sent.
//
//   klog::Infof(8, "Request Body: {}", kube::RedactedBody(body));
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zevo::kube {

inline constexpr std::string_view kRedacted = "[redacted]";

// Replaces, anywhere in `doc`: the "value" of every item of an "env" list;
// the part after "=" of every item of an "Env" list; every value of the
// "data" and "stringData" of an object of kind Secret; every value of a
// "parameters" object (a bare value is replaced whole); and the "value" of a
// JSON patch operation on an "env" path.
void RedactSecretValues(nlohmann::json& doc);
void RedactSecretValues(nlohmann::ordered_json& doc);

// `body` with RedactSecretValues applied when it is JSON, written back
// compactly; text that is not JSON is returned unchanged.
std::string RedactedBody(std::string_view body);

}  // namespace zevo::kube
