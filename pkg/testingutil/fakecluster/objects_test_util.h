// Objects that tests put into the fake cluster, built in one place.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zevo::testingutil::fakecluster::testing {

// A deployment configuration `name` of one replica that rolls out on a
// configuration change, with `containers` in its pod template.
inline nlohmann::json RollingDeploymentConfig(const std::string& name, nlohmann::json containers) {
  return {{"apiVersion", "apps.halvoreen.io/v1"},
          {"kind", "DeploymentConfig"},
          {"metadata", {{"name", name}}},
          {"spec",
           {{"replicas", 1},
            {"selector", {{"deploymentconfig", name}}},
            {"triggers", {{{"type", "ConfigChange"}}}},
            {"template",
             {{"metadata", {{"labels", {{"deploymentconfig", name}}}}},
              {"spec", {{"containers", std::move(containers)}}}}}}}};
}

}  // namespace zevo::testingutil::fakecluster::testing
