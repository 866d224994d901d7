// A devfile registry for the process tests, served by a loopback HTTP server:
// its index and its devfiles at the paths the program asks for, and the
// devfile of a small web page the devfile stories walk with.
#pragma once

#include <string>
#include <vector>

#include "pkg/testingutil/httpserver/server.h"

namespace zevo::testing {

// One devfile a registry offers.
struct RegistryDevfile {
  std::string name;          // served at /devfiles/<name>/devfile.yaml
  std::string display_name;  // the index entry's "displayName"
  std::string description;   // the index entry's "description"; none when empty
  std::string devfile;       // the document
};

// Makes `registry` serve /devfiles/index.json, listing `devfiles` in their
// order, and each devfile at its path.
void ServeDevfiles(testingutil::httpserver::Server& registry,
                   const std::vector<RegistryDevfile>& devfiles);

// A devfile (1.0.0, generateName "web-") whose component "runtime" (image
// `image`, 64Mi, the sources mounted) serves /projects on port 8080 with
// busybox httpd as its devRun, keeps a volume "data" at /data, and runs
// `build_command` as its devBuild.
std::string WebPageDevfile(const std::string& image, const std::string& build_command);

}  // namespace zevo::testing
