/*
 * Turns a list of devfiles into pages of a loopback HTTP server, an index and one page per
 * devfile, and builds a sample devfile to put there.
 */
#include "tests/devfile_registry.h"

#include <nlohmann/json.hpp>

namespace zevo::testing {

void ServeDevfiles(testingutil::httpserver::Server& registry,
                   const std::vector<RegistryDevfile>& devfiles) {
  nlohmann::ordered_json index = nlohmann::ordered_json::array();
  for (const RegistryDevfile& d : devfiles) {
    const std::string path = "/devfiles/" + d.name + "/devfile.yaml";
    // The ordered JSON type keeps the keys in the order they are added.
    nlohmann::ordered_json entry = {{"displayName", d.display_name}};
    if (!d.description.empty()) entry["description"] = d.description;
    // The link is a path without a host, the same string the page is registered under, so the
    // index and the page cannot drift apart.
    entry["links"] = {{"self", path}};
    index.push_back(entry);
    registry.Page(path, 200, d.devfile);
  }
  registry.Page("/devfiles/index.json", 200, index.dump(), "application/json");
}

// Both arguments are pasted in unescaped. `build_command` lands inside double quotes, so it must
// hold no double quote or backslash.
std::string WebPageDevfile(const std::string& image, const std::string& build_command) {
  return R"(apiVersion: 1.0.0
metadata:
  generateName: web-
components:
  - type: dockerimage
    alias: runtime
    image: )" +
         image +
         R"(
    memoryLimit: 64Mi
    mountSources: true
    endpoints:
      - name: http
        port: 8080
    volumes:
      - name: data
        containerPath: /data
commands:
  - name: devBuild
    actions:
      - type: exec
        component: runtime
        command: ")" +
         build_command + R"("
        workdir: /projects
  - name: devRun
    actions:
      - type: exec
        component: runtime
        command: "httpd -f -p 8080 -h /projects"
        workdir: /projects
)";
}

}  // namespace zevo::testing
