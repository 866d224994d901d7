// Filters and text views shared by the catalog commands (and `create`, which
// offers only the builder images that have a tag left to show).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/catalog/catalog.h"

namespace zevo::cli::catalog::util {

// The builder images with at least one non-hidden tag, order kept.
std::vector<::zevo::catalog::ComponentType> FilterHiddenComponents(
    const std::vector<::zevo::catalog::ComponentType>& input);
// The list with only the classes not marked hidden; its type and metadata unchanged.
::zevo::catalog::ServiceTypeList FilterHiddenServices(
    const ::zevo::catalog::ServiceTypeList& input);

// A one-column table: "NAME", then the names.
void DisplayComponents(const std::vector<std::string>& components);
// "Services available through Service Catalog", then NAME and PLANS.
void DisplayServices(const ::zevo::catalog::ServiceTypeList& services);
// "Operators available in the cluster", then NAME and CRDs.
void DisplayClusterServiceVersions(const std::vector<nlohmann::json>& csvs);
// The kinds of the owned custom resource definitions, joined by ", ".
std::string csvOperators(const nlohmann::json& owned, const nlohmann::json& required);

}  // namespace zevo::cli::catalog::util
