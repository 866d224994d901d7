// The devfile versions the program knows: their records and schemas.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "pkg/devfile/parser/data/interface.h"

namespace zevo::devfile::parser::data {

using supportedApiVersion = std::string;

// The versions, in order ("1.0.0" only).
const std::vector<supportedApiVersion>& supportedApiVersionsList();

// A new empty record of the version; "devfile type not present for
// apiVersion '%s'" for an unknown one.
Result<std::shared_ptr<DevfileData>> NewDevfileData(std::string_view version);

// The built-in JSON Schema text of the version; "unable to find schema for
// apiVersion '%s'" for an unknown one.
Result<std::string> GetDevfileJSONSchema(std::string_view version);

// Whether the version is known (exact comparison).
bool IsApiVersionSupported(std::string_view version);

}  // namespace zevo::devfile::parser::data
