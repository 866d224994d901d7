#include "pkg/testingutil/fakecluster/patch.h"

#include <map>
#include <string>

namespace zevo::testingutil::fakecluster {
namespace {

using json = nlohmann::json;

// The merge key of a list field, "" when the list is replaced as a whole.
std::string MergeKey(const std::string& field, const json& sample_a, const json& sample_b) {
  static const std::map<std::string, std::string> kKeys = {
      {"containers", "name"},
      {"initContainers", "name"},
      {"ephemeralContainers", "name"},
      {"volumes", "name"},
      {"volumeMounts", "mountPath"},
      {"volumeDevices", "devicePath"},
      {"env", "name"},
      {"imagePullSecrets", "name"},
      {"ownerReferences", "uid"},
      {"conditions", "type"},
      {"hostAliases", "ip"},
      {"topologySpreadConstraints", "topologyKey"},
      {"finalizers", ""}};
  if (field == "ports") {
    // Container ports merge by containerPort, service ports by port.
    for (const json* sample : {&sample_a, &sample_b}) {
      if (sample->is_array() && !sample->empty() && (*sample)[0].is_object()) {
        return (*sample)[0].contains("containerPort") ? "containerPort" : "port";
      }
    }
    return "containerPort";
  }
  auto it = kKeys.find(field);
  return it == kKeys.end() ? "" : it->second;
}

bool IsPrimitiveSetList(const std::string& field) { return field == "finalizers"; }

Result<json> MergeValue(const json& original, const json& patch);

Result<json> MergeList(const std::string& field, const json& original, const json& patch) {
  if (!patch.is_array()) return patch;
  if (IsPrimitiveSetList(field) && original.is_array()) {
    json out = original;
    for (const auto& item : patch) {
      bool found = false;
      for (const auto& have : out) found = found || have == item;
      if (!found) out.push_back(item);
    }
    return out;
  }
  const std::string key = MergeKey(field, original, patch);
  if (key.empty() || !original.is_array()) {
    // Replaced; directives inside the elements are dropped.
    json out = json::array();
    for (const auto& item : patch) {
      if (item.is_object() && item.contains("$patch")) {
        if (item["$patch"] == "delete") continue;
        json copy = item;
        copy.erase("$patch");
        out.push_back(copy);
      } else {
        out.push_back(item);
      }
    }
    return out;
  }
  // A whole-list replace directive: [{"$patch": "replace"}, items...].
  for (const auto& item : patch) {
    if (item.is_object() && item.size() == 1 && item.value("$patch", "") == "replace") {
      json out = json::array();
      for (const auto& other : patch) {
        if (!(other.is_object() && other.contains("$patch"))) out.push_back(other);
      }
      return out;
    }
  }
  json out = original;
  for (const auto& item : patch) {
    if (!item.is_object() || !item.contains(key)) {
      return Failf("map: {} does not contain declared merge key: {}", item.dump(), key);
    }
    std::size_t index = out.size();
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out[i].is_object() && out[i].contains(key) && out[i][key] == item[key]) {
        index = i;
        break;
      }
    }
    const std::string directive = item.value("$patch", "");
    if (directive == "delete") {
      if (index < out.size()) out.erase(out.begin() + static_cast<std::ptrdiff_t>(index));
      continue;
    }
    json clean = item;
    clean.erase("$patch");
    if (directive == "replace" || index == out.size()) {
      auto merged = MergeValue(json::object(), clean);
      if (!merged) return merged;
      if (index == out.size()) {
        out.push_back(*merged);
      } else {
        out[index] = *merged;
      }
    } else {
      auto merged = MergeValue(out[index], clean);
      if (!merged) return merged;
      out[index] = *merged;
    }
  }
  return out;
}

Result<json> MergeValue(const json& original, const json& patch) {
  if (!patch.is_object()) return patch;
  const std::string directive = patch.value("$patch", "");
  if (directive == "delete") return json(nullptr);
  json out = (original.is_object() && directive != "replace") ? original : json::object();
  // Primitive-list deletions first.
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    const std::string& k = it.key();
    static const std::string kDel = "$deleteFromPrimitiveList/";
    if (k.starts_with(kDel)) {
      std::string field = k.substr(kDel.size());
      if (out.contains(field) && out[field].is_array() && it.value().is_array()) {
        json kept = json::array();
        for (const auto& have : out[field]) {
          bool drop = false;
          for (const auto& gone : it.value()) drop = drop || gone == have;
          if (!drop) kept.push_back(have);
        }
        out[field] = kept;
      }
    }
  }
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    const std::string& k = it.key();
    if (k == "$patch" || k == "$retainKeys" || k.starts_with("$setElementOrder/") ||
        k.starts_with("$deleteFromPrimitiveList/")) {
      continue;
    }
    const json& value = it.value();
    if (value.is_null()) {
      out.erase(k);
      continue;
    }
    if (value.is_array()) {
      auto merged = MergeList(k, out.contains(k) ? out[k] : json(nullptr), value);
      if (!merged) return merged;
      out[k] = *merged;
    } else if (value.is_object()) {
      auto merged = MergeValue(out.contains(k) ? out[k] : json(nullptr), value);
      if (!merged) return merged;
      if (merged->is_null()) {
        out.erase(k);
      } else {
        out[k] = *merged;
      }
    } else {
      out[k] = value;
    }
  }
  return out;
}

}  // namespace

Result<json> ApplyJsonPatch(const json& original, const json& patch) {
  if (!patch.is_array())
    return Fail("json: cannot unmarshal object into Go value of type jsonpatch.Patch");
  try {
    return original.patch(patch);
  } catch (const std::exception& e) {
    return Failf("the server rejected our request due to an error in our request: {}", e.what());
  }
}

Result<json> ApplyMergePatch(const json& original, const json& patch) {
  json out = original;
  out.merge_patch(patch);
  return out;
}

Result<json> ApplyStrategicMergePatch(const json& original, const json& patch) {
  if (!patch.is_object()) return Fail("unable to parse the patch: not an object");
  return MergeValue(original, patch);
}

}  // namespace zevo::testingutil::fakecluster
