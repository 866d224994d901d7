// The devfiles of the process tests and benchmarks of the devfile road.
#pragma once

#include <string>
#include <vector>

namespace zevo::testing {

// A devfile (1.0.0) of one component "runtime": its devbuild and devrun
// commands run in /projects, where the sources are mounted. The tests on the
// Docker engine and on the fake cluster write theirs with it, and the Docker
// benchmarks too (this library does not need gtest).
struct RuntimeDevfileOptions {
  std::string name;                       // metadata.name
  std::string image;                      // the component's image
  std::string build;                      // the devbuild command; no double quotes
  std::string run;                        // the devrun command; no double quotes
  int port = 0;                           // an endpoint "http" on this port, unless 0
  std::vector<std::string> command = {};  // the container's own command, unless empty
};
std::string RuntimeDevfile(const RuntimeDevfileOptions& options);

}  // namespace zevo::testing
