// The seam through which source files reach a running container.
#pragma once

#include <string>

#include "lib/base/error.h"
#include "lib/stream/stream.h"
#include "pkg/devfiletypes/push.h"
#include "pkg/exec/exec_client.h"

namespace zevo::sync {

// Runs commands in a container and unpacks tar streams into it. Implemented
// by the platform, Kubernetes and Docker clients; a client implements this
// interface alone (it is already an ExecClient).
class SyncClient : public exec::ExecClient {
 public:
  // Unpacks the POSIX tar archive read from `tar` below `target_path` in the
  // container `info` addresses (the directory must exist). Reads the stream
  // to its end on success; a read error of `tar` fails the call. The error
  // says the extraction failed.
  virtual Status ExtractProjectToComponent(const devfile::adapters::common::ComponentInfo& info,
                                           const std::string& target_path, stream::Reader& tar) = 0;
};

// ExtractProjectToComponent for clients that reach a container through
// commands only: "tar xf - -C <target_path>" runs in it with `tar` as its
// input; when it fails, its output and the error are written to the log.
Status ExtractWithTarCommand(exec::ExecClient& client,
                             const devfile::adapters::common::ComponentInfo& info,
                             const std::string& target_path, stream::Reader& tar);

}  // namespace zevo::sync
