// The version-neutral view of a decoded devfile.
#pragma once

#include <memory>
#include <vector>

#include "pkg/devfiletypes/devfile.h"

namespace zevo::devfile::parser::data {

// Read access to a decoded devfile, whatever its version.
class DevfileData {
 public:
  virtual ~DevfileData() = default;
  // Components whose "alias" key is present (an empty alias counts), in document order.
  virtual std::vector<common::DevfileComponent> GetAliasedComponents() const = 0;
  // Copies of the commands in document order, names lower-cased.
  virtual std::vector<common::DevfileCommand> GetCommands() const = 0;
  // All components in document order.
  virtual std::vector<common::DevfileComponent> GetComponents() const = 0;
  // All projects in document order.
  virtual std::vector<common::DevfileProject> GetProjects() const = 0;
};

}  // namespace zevo::devfile::parser::data
