// The local configuration (.zevo/config.yaml) of a classic component
// directory, as the process tests write it before running a command there.
#pragma once

#include <string>

namespace zevo::testing::classic {

// A component as its local configuration (.zevo/config.yaml) names it.
struct LocalComponent {
  std::string name;
  std::string app = "app";
  std::string project = "myproject";
  std::string type = "nodejs";
  std::string source_type = "local";  // the source is the component directory itself
  std::string extra = "";             // further ComponentSettings lines, as they are
};

// The text of the local configuration of `c`.
inline std::string LocalConfig(const LocalComponent& c) {
  return "kind: LocalConfig\napiversion: zevo.halvoreen.io/v1alpha1\nComponentSettings:\n  Type: " +
         c.type + "\n  SourceLocation: ./\n  SourceType: " + c.source_type +
         "\n  Application: " + c.app + "\n  Project: " + c.project + "\n  Name: " + c.name + "\n" +
         c.extra;
}

}  // namespace zevo::testing::classic
