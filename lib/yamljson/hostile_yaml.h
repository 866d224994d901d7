// Hostile YAML for the tests of every reader of outside YAML.
#pragma once

#include <string>

namespace zevo::yamljson {

// A mapping of eight levels of aliases, ten references each (about 10^8 nodes
// once unfolded) in under 500 bytes, under the key `key`.
inline std::string AliasBomb(const std::string& key = "bomb") {
  std::string yaml = key + ":\n  l0: &l0 [lol]\n";
  for (int level = 1; level <= 8; ++level) {
    yaml += "  l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) yaml += (i ? ", *l" : "*l") + std::to_string(level - 1);
    yaml += "]\n";
  }
  return yaml;
}

}  // namespace zevo::yamljson
