/*
 * Holds the filters and table printers shared by the catalog list and search commands. The filters
 * return new lists and leave their input alone; the printers write to standard output and expect
 * the caller to have dealt with empty lists, since they print the header regardless.
 */
#include "pkg/zevo/cli/catalog/util/util.h"

#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lib/base/strings.h"
#include "lib/term/tabwriter.h"
#include "pkg/log/log.h"
#include "pkg/zevo/util/cmdutil.h"

namespace zevo::cli::catalog::util {
namespace {

namespace domain = ::zevo::catalog;

}  // namespace

// Visibility is judged by tags: an image goes when no non-hidden tag is left.
std::vector<domain::ComponentType> FilterHiddenComponents(
    const std::vector<domain::ComponentType>& input) {
  std::vector<domain::ComponentType> out;
  for (const auto& item : input) {
    if (!item.Spec.NonHiddenTags.empty()) out.push_back(item);
  }
  return out;
}

domain::ServiceTypeList FilterHiddenServices(const domain::ServiceTypeList& input) {
  // Copying the whole list and then clearing Items keeps its other fields, such as TypeMeta.
  domain::ServiceTypeList out = input;
  out.Items.clear();
  for (const auto& item : input.Items) {
    if (!item.Spec.Hidden) out.Items.push_back(item);
  }
  return out;
}

void DisplayComponents(const std::vector<std::string>& components) {
  auto w = cmdutil::StdoutTable();
  w.Write("NAME\n");
  for (const auto& name : components) w.Write(name + "\n");
  w.Flush();
}

void DisplayServices(const domain::ServiceTypeList& services) {
  log::Info("Services available through Service Catalog");
  auto w = cmdutil::StdoutTable();
  w.Write("NAME \t PLANS\n");
  for (const auto& service : services.Items) {
    // PlanList is optional, and a missing one gives an empty cell. fmt::join only refers to the
    // temporary vector, so the conversion to a string must stay within this expression.
    w.Write(
        service.ObjectMeta.Name + " \t " +
        fmt::to_string(fmt::join(service.Spec.PlanList.value_or(std::vector<std::string>{}), ",")) +
        "\n");
  }
  w.Flush();
}

std::string csvOperators(const nlohmann::json& owned, const nlohmann::json&) {
  std::vector<std::string> kinds;
  if (owned.is_array()) {
    for (const auto& crd : owned) {
      if (crd.is_object() && crd.contains("kind") && crd["kind"].is_string()) {
        kinds.push_back(crd["kind"].get<std::string>());
      } else {
        // An entry without a string "kind" still takes a place: kinds "A" and none give "A, ".
        kinds.emplace_back();
      }
    }
  }
  return fmt::to_string(fmt::join(kinds, ", "));
}

void DisplayClusterServiceVersions(const std::vector<nlohmann::json>& csvs) {
  log::Info("Operators available in the cluster");
  auto w = cmdutil::StdoutTable();
  w.Write("NAME \t CRDs\n");
  for (const auto& csv : csvs) {
    std::string name;
    // The object checks matter because value() throws on other JSON types; a version lacking
    // metadata gets an empty name.
    if (auto meta = csv.find("metadata"); meta != csv.end() && meta->is_object()) {
      name = meta->value("name", "");
    }
    nlohmann::json owned, required;
    if (auto spec = csv.find("spec"); spec != csv.end() && spec->is_object()) {
      if (auto crds = spec->find("customresourcedefinitions");
          crds != spec->end() && crds->is_object()) {
        owned = crds->value("owned", nlohmann::json::array());
        required = crds->value("required", nlohmann::json::array());
      }
    }
    w.Write(name + " \t " + csvOperators(owned, required) + "\n");
  }
  w.Flush();
}

}  // namespace zevo::cli::catalog::util
