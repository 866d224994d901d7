// The record of devfile version 1.0.0.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "pkg/devfile/parser/data/interface.h"
#include "pkg/devfiletypes/devfile.h"

namespace zevo::devfile::parser::data::version100 {

using ApiVersion = std::string;
using Attributes = std::map<std::string, std::string>;

struct Devfile100 : DevfileData {
  ApiVersion apiVersion;
  common::DevfileMetadata Metadata;
  std::vector<common::DevfileProject> Projects;
  Attributes attributes;
  std::vector<common::DevfileComponent> Components;
  std::vector<common::DevfileCommand> Commands;

  std::vector<common::DevfileComponent> GetAliasedComponents() const override;
  std::vector<common::DevfileCommand> GetCommands() const override;
  std::vector<common::DevfileComponent> GetComponents() const override;
  std::vector<common::DevfileProject> GetProjects() const override;

  // Fills the record from a JSON document the way a JSON decoder does: keys
  // the record does not hold are ignored, a key that differs from a field's
  // key only in letter case fills that field, null leaves a field unset. A
  // value of the wrong type (or a port that is not a whole number within 32
  // bits) fails, naming the field.
  Status Decode(const nlohmann::json& document);
  // The record as JSON: unset optional values, empty lists and maps and a
  // false "mountSources" are left out.
  nlohmann::ordered_json Encode() const;
};

}  // namespace zevo::devfile::parser::data::version100
