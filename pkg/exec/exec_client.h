// The seam through which every command runs inside a component's container.
#pragma once

#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/stream/stream.h"
#include "pkg/devfiletypes/push.h"

namespace zevo::exec {

// Runs a command in a container. Implemented by the platform, Kubernetes and
// Docker clients.
class ExecClient {
 public:
  virtual ~ExecClient() = default;

  // Runs `command` (program and arguments; no shell unless the list names
  // one) in the container `info` addresses. Output streams are asked for
  // exactly when their writer is given and are written as they arrive; `in`,
  // when given, is the command's standard input. The error says the command
  // could not be started or its stream broke; whether a non-zero exit status
  // is an error is the client's own rule.
  virtual Status ExecCMDInContainer(const devfile::adapters::common::ComponentInfo& info,
                                    const std::vector<std::string>& command, stream::Writer* out,
                                    stream::Writer* err, stream::Reader* in, bool tty) = 0;
};

}  // namespace zevo::exec
