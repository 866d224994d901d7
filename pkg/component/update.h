// Carrying the local configuration of an existing classic component onto the
// cluster: storage, labels, annotations, ports, resources and environment of
// its deployment configuration, and the move between being built from git
// and running the builder image under the supervisor.
#pragma once

#include <string>

#include "lib/base/error.h"
#include "lib/stream/stream.h"
#include "pkg/config/local_config.h"

namespace zevo::hvclient {
class Client;
}

namespace zevo::component {

// Updates the component `componentConfig` names to that configuration, with
// `newSource` (git URL, local directory or binary) as its source. By old and
// new source type: to git creates the build configuration, builds (its log
// to `stdout`) and runs the built image, dropping the supervisor's data
// claim; from git deletes the build configuration and runs the supervisor
// with a new data claim; git to git points the build at the new URL and
// rebuilds; local/binary to local/binary rewrites the supervisor's
// deployment configuration in place. Nothing is rolled back on failure.
Status Update(hvclient::Client& client, config::LocalConfigInfo componentConfig,
              const std::string& newSource, stream::Writer& stdout);

}  // namespace zevo::component
