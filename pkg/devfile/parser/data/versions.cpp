/*
 * Maps an apiVersion text to a maker of empty records and to its schema text. Both lookups go
 * through one registry, while the support check reads a separate list, so a new version has to be
 * added to both.
 */
#include "pkg/devfile/parser/data/versions.h"

#include <algorithm>
#include <functional>
#include <map>

#include "pkg/devfile/parser/data/1.0.0/devfile100.h"

namespace zevo::devfile::parser::data {

extern const char kJsonSchema100[];

namespace {

struct Version {
  std::function<std::shared_ptr<DevfileData>()> make;
  const char* schema;
};

const std::map<supportedApiVersion, Version, std::less<>>& Registry() {
  // Built on the first call and kept until the program ends. The transparent std::less<> lets find
  // take a string_view without building a std::string for the lookup.
  static const std::map<supportedApiVersion, Version, std::less<>> registry = {
      {"1.0.0", {[] { return std::make_shared<version100::Devfile100>(); }, kJsonSchema100}},
  };
  return registry;
}

}  // namespace

const std::vector<supportedApiVersion>& supportedApiVersionsList() {
  static const std::vector<supportedApiVersion> list = {"1.0.0"};
  return list;
}

Result<std::shared_ptr<DevfileData>> NewDevfileData(std::string_view version) {
  auto it = Registry().find(version);
  if (it == Registry().end()) return Failf("devfile type not present for apiVersion '{}'", version);
  // A new record is made per call, so two parsed devfiles never fill the same one.
  return it->second.make();
}

Result<std::string> GetDevfileJSONSchema(std::string_view version) {
  auto it = Registry().find(version);
  if (it == Registry().end()) return Failf("unable to find schema for apiVersion '{}'", version);
  return std::string(it->second.schema);
}

bool IsApiVersionSupported(std::string_view version) {
  const auto& list = supportedApiVersionsList();
  return std::find(list.begin(), list.end(), version) != list.end();
}

}  // namespace zevo::devfile::parser::data
