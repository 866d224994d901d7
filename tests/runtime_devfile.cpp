#include "tests/runtime_devfile.h"

#include <string>
#include <utility>

namespace zevo::testing {

std::string RuntimeDevfile(const RuntimeDevfileOptions& options) {
  std::string text = "apiVersion: 1.0.0\nmetadata:\n  name: " + options.name + R"(
components:
  - type: dockerimage
    alias: runtime
    image: )" + options.image +
                     R"(
    memoryLimit: 64Mi
    mountSources: true
)";
  if (!options.command.empty()) {
    text += "    command: [";
    for (std::size_t i = 0; i < options.command.size(); ++i) {
      text += (i == 0 ? "\"" : ", \"") + options.command[i] + "\"";
    }
    text += "]\n";
  }
  if (options.port != 0) {
    text +=
        "    endpoints:\n      - name: http\n        port: " + std::to_string(options.port) + "\n";
  }
  text += "commands:\n";
  const std::pair<const char*, const std::string*> commands[] = {{"devbuild", &options.build},
                                                                 {"devrun", &options.run}};
  for (const auto& [name, command] : commands) {
    text += std::string("  - name: ") + name + R"(
    actions:
      - type: exec
        component: runtime
        command: ")" +
            *command + R"("
        workdir: /projects
)";
  }
  return text;
}

}  // namespace zevo::testing
