// Bringing a local source directory into a running container: which files
// to send (the watch loop's lists, the file index, or everything), removing
// deleted files there, and streaming the rest as a tar archive.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "pkg/devfiletypes/devfile.h"
#include "pkg/devfiletypes/push.h"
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

  // The record of a push that names its container ("" otherwise).
  std::string RecordPath;

  Status CommitIndex() const { return PendingIndex ? PendingIndex->Commit() : Status{}; }
  // For a push whose commands failed once its files were sent: the container now holds files the
  // old record does not know, so the record is removed and the next push makes the folder equal to
  // the source again. Nothing when the push named no container.
  Status ForgetRecord() const;
};

// The file-sync adapter of a devfile component; built in place for each push
// from the component adapter's context: of its devfile only the projects,
// which decide the sync folder.
struct Adapter {
  std::string ComponentName;
  std::vector<devfile::parser::data::common::DevfileProject> Projects;
  SyncClient* Client = nullptr;

  Result<SyncResult> SyncFiles(const SyncParameters& syncParameters);

  // Brings the sync folder up to date: removes `delFiles` (relative) there,
  // then sends `files` (the file index's list: a listed directory brings its
  // own entry only). With `isForcePush` the whole directory is sent and
  // everything in the sync folder that is not in it (and not ignored) is
  // removed first, so that the folder equals the source whatever it held.
  Status pushLocal(const std::string& path, const std::vector<std::string>& files,
                   const std::vector<std::string>& delFiles, bool isForcePush,
                   const std::vector<std::string>& globExps, const ComponentInfo& compInfo);
};

// The paths (relative to `folder`) of everything below the folder in the
// container, read with "find <folder> -mindepth 1 -print0".
Result<std::vector<std::string>> ListSyncFolder(exec::ExecClient& client,
                                                const ComponentInfo& compInfo,
                                                const std::string& folder);

// Lists the sync folder in the container and removes what PathsToClear
// names there ("rm -rf", in batches), before the whole of `localPath` is sent.
Status ClearSyncFolder(exec::ExecClient& client, const ComponentInfo& compInfo,
                       const std::string& folder, const std::string& localPath,
                       const std::vector<std::string>& globExps);

// What must go from a sync folder holding `remote` (relative paths) before
// the whole of `localPath` is sent into it: every path that no ignore rule
// keeps, except directories that hold kept paths and are directories locally
// too. Only the top-most of the paths to remove are returned, in byte order.
std::vector<std::string> PathsToClear(const std::string& localPath,
                                      const std::vector<std::string>& remote,
                                      const std::vector<std::string>& globExps);

// Streams a tar archive of `localPath` (or of the listed files below it) into
// the container below `targetPath`. The archive is produced by a second
// thread through a bounded pipe; a failure to read a local file fails the
// copy with an error naming the file.
Status CopyFile(SyncClient& client, const std::string& localPath, const ComponentInfo& compInfo,
                const std::string& targetPath, const std::vector<std::string>& copyFiles,
                const std::vector<std::string>& globExps, bool expandListedDirs = true);

// "/projects", or the directory of the devfile's single project below it.
Result<std::string> getSyncFolder(
    const std::vector<devfile::parser::data::common::DevfileProject>& projects);

// "rm -rf" of each deleted path below the sync folder, in one command. A path
// that is absolute, "." or leads outside the folder is refused.
Result<std::vector<std::string>> getCmdToDeleteFiles(const std::vector<std::string>& delFiles,
                                                     const std::string& syncFolder);

std::vector<std::string> getCmdToCreateSyncFolder(const std::string& syncFolder);

}  // namespace zevo::sync
