#include "pkg/project/project.h"

#include "pkg/hvclient/hvclient.h"

namespace zevo::project {

Result<bool> Exists(hvclient::Client& client, const std::string& project_name) {
  auto project = client.GetProject(project_name);
  if (!project) return std::unexpected(project.error());
  return project->has_value();
}

}  // namespace zevo::project
