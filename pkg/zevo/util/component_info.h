// The human-readable description of one classic component, as `describe`
// and `app describe` print it: name, type, source, environment, storage,
// URLs and links. Every line is silent in machine-readable mode.
#pragma once

#include <string>

#include "pkg/component/types.h"

namespace zevo::hvclient {
class Client;
}

namespace zevo::cmdutil {

// Prints the sections of the component. A failed lookup (storage, pushed
// URLs, a linked service's secret) ends the process through the error exit,
// after the sections printed so far.
void PrintComponentInfo(const hvclient::Client& client, const std::string& component_name,
                        const component::Component& component, const std::string& app_name,
                        const std::string& project);

}  // namespace zevo::cmdutil
