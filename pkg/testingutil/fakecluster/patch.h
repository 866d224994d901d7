// The three patch kinds of the API: JSON patch (RFC 6902), JSON merge patch
// (RFC 7386) and strategic merge patch for the lists the API merges by key.
#pragma once

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace zevo::testingutil::fakecluster {

Result<nlohmann::json> ApplyJsonPatch(const nlohmann::json& original, const nlohmann::json& patch);
Result<nlohmann::json> ApplyMergePatch(const nlohmann::json& original, const nlohmann::json& patch);
// Lists such as containers, volumes, env and ports merge by their key ("name",
// "mountPath", "containerPort" ...); other lists are replaced. Understands the
// directives "$patch" (replace, delete, merge), "$deleteFromPrimitiveList/..."
// and drops "$setElementOrder/..." and "$retainKeys".
Result<nlohmann::json> ApplyStrategicMergePatch(const nlohmann::json& original,
                                                const nlohmann::json& patch);

}  // namespace zevo::testingutil::fakecluster
