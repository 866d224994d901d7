// The resources the fake serves, and the discovery documents made from them.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/testingutil/fakecluster/fake_cluster.h"

namespace zevo::testingutil::fakecluster {

class Registry {
 public:
  Registry();  // the built-in resources

  void Add(ResourceInfo info);
  // Stops serving one version of a resource (discovery leaves it out).
  void Remove(const std::string& group, const std::string& version, const std::string& resource);
  std::optional<ResourceInfo> Find(const std::string& group, const std::string& version,
                                   const std::string& resource) const;
  // Any version of the group.
  std::optional<ResourceInfo> FindAnyVersion(const std::string& group,
                                             const std::string& resource) const;
  std::optional<ResourceInfo> FindKind(const std::string& api_version,
                                       const std::string& kind) const;
  std::vector<ResourceInfo> All() const;
  bool HasGroupVersion(const std::string& group, const std::string& version) const;

  nlohmann::json CoreVersions(const std::string& server_address) const;  // GET /api
  nlohmann::json Groups() const;                                         // GET /apis
  std::optional<nlohmann::json> Group(const std::string& group) const;   // GET /apis/G
  // GET /api/v1 or /apis/G/V.
  std::optional<nlohmann::json> ResourceList(const std::string& group,
                                             const std::string& version) const;
  // GET /openapi/v3, and the small per group-version documents it points at:
  // operations with their group-version-kind and the query parameters a
  // client may probe for (fieldValidation), no schemas.
  nlohmann::json OpenApiRoot() const;
  std::optional<nlohmann::json> OpenApiDocument(const std::string& group,
                                                const std::string& version) const;

 private:
  mutable std::mutex mu_;
  std::vector<ResourceInfo> resources_;
};

}  // namespace zevo::testingutil::fakecluster
