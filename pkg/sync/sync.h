// Bringing a local source directory into a running container: which files
// to send (the watch loop's lists, the file index, or everything), removing
// deleted files there, and streaming the rest as a tar archive.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "pkg/devfile/adapters/common/adapter.h"
#include "pkg/devfile/parser/data/common/types.h"
#include "pkg/sync/sync_client.h"
#include "pkg/util/file_index.h"

namespace zevo::sync {

using devfile::adapters::common::ComponentInfo;
using devfile::adapters::common::SyncParameters;

inline constexpr std::string_view kProjectsRoot = "/projects";

// What a sync did.
struct SyncResult {
  // Whether files were pushed (or deleted): the adapters then run the
  // devfile commands.
  bool Pushed = false;
  // The file index found by this sync, not yet written. The adapter commits
  // it once the whole push (its commands included) has succeeded, so that a
  // failed push is sent and run again next time. Absent when the push did
  // not consult the index.
  std::optional<util::IndexerRet> PendingIndex;

  Status CommitIndex() const { return PendingIndex ? PendingIndex->Commit() : Status{}; }
};

// The file-sync adapter of a devfile component; built in place for each push.
struct Adapter : devfile::adapters::common::AdapterContext {
  SyncClient* Client = nullptr;

  Result<SyncResult> SyncFiles(const SyncParameters& syncParameters);

  Status pushLocal(const std::string& path, const std::vector<std::string>& files,
                   const std::vector<std::string>& delFiles, bool isForcePush,
                   const std::vector<std::string>& globExps, const ComponentInfo& compInfo);
};

// Streams a tar archive of `localPath` (or of the listed files below it) into
// the container below `targetPath`. The archive is produced by a second
// thread through a bounded pipe; a failure to read a local file fails the
// copy with an error naming the file.
Status CopyFile(SyncClient& client, const std::string& localPath, const ComponentInfo& compInfo,
                const std::string& targetPath, const std::vector<std::string>& copyFiles,
                const std::vector<std::string>& globExps);

// "/projects", or the directory of the devfile's single project below it.
Result<std::string> getSyncFolder(
    const std::vector<devfile::parser::data::common::DevfileProject>& projects);

// "rm -rf" of each deleted path below the sync folder, in one command. A path
// that is absolute, "." or leads outside the folder is refused.
Result<std::vector<std::string>> getCmdToDeleteFiles(const std::vector<std::string>& delFiles,
                                                     const std::string& syncFolder);

std::vector<std::string> getCmdToCreateSyncFolder(const std::string& syncFolder);

}  // namespace zevo::sync
