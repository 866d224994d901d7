#include "pkg/sync/sync.h"

#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "lib/klog/klog.h"
#include "lib/stream/stream.h"
#include "pkg/exec/exec.h"
#include "pkg/log/log.h"
#include "pkg/sync/tar.h"
#include "pkg/testingutil/filesystem/filesystem.h"
#include "pkg/util/filepath.h"
#include "pkg/util/ignore.h"
#include "pkg/util/util.h"

namespace zevo::sync {
namespace {

namespace fp = util::filepath;
namespace tfs = testingutil::filesystem;

// The pipe between the archive producer and the extraction: large enough to
// keep both sides busy, small enough to stay a constant few megabytes.
constexpr std::size_t kPipeCapacity = 4 << 20;

class StatusGuard {
 public:
  explicit StatusGuard(std::unique_ptr<log::Status> status) : status_(std::move(status)) {}
  ~StatusGuard() { End(false); }
  void End(bool success) {
    if (status_) status_->End(success);
    status_.reset();
  }

 private:
  std::unique_ptr<log::Status> status_;
};

// Whether a relative path stays below the directory it is joined to.
bool StaysBelow(std::string_view rel) {
  if (rel.empty() || fp::IsAbs(rel)) return false;
  std::string clean = fp::Clean(rel);
  return clean != "." && clean != ".." && !clean.starts_with("../");
}

}  // namespace

std::vector<std::string> getCmdToCreateSyncFolder(const std::string& syncFolder) {
  return {"mkdir", "-p", syncFolder};
}

Result<std::vector<std::string>> getCmdToDeleteFiles(const std::vector<std::string>& delFiles,
                                                     const std::string& syncFolder) {
  for (const auto& file : delFiles) {
    if (!StaysBelow(file)) {
      return Failf("refusing to delete {} in the container: not a path below {}",
                   gofmt::Quote(file), syncFolder);
    }
  }
  auto remote = util::GetRemoteFilesMarkedForDeletion(delFiles, syncFolder);
  klog::Infof(4, "remote files marked for deletion are {}", gofmt::List(remote));
  std::vector<std::string> command = {"rm", "-rf"};
  command.insert(command.end(), remote.begin(), remote.end());
  return command;
}

Result<std::string> getSyncFolder(
    const std::vector<devfile::parser::data::common::DevfileProject>& projects) {
  const std::string root(kProjectsRoot);
  if (projects.size() != 1) return root;
  const auto& project = projects[0];
  if (project.ClonePath) {
    const std::string& clone = *project.ClonePath;
    if (clone.starts_with("/")) return Fail("the clonePath in the devfile must be a relative path");
    if (clone.find("..") != std::string::npos) {
      return Fail(
          "the clonePath in the devfile cannot escape the projects root. Don't use .. to try and "
          "do that");
    }
    return fp::Join({root, clone});
  }
  // The project's name becomes a directory below the root: one path element.
  if (project.Name.find('/') != std::string::npos || project.Name == "..") {
    return Failf("the project name {} in the devfile cannot be used as a directory below {}",
                 gofmt::Quote(project.Name), root);
  }
  return fp::Join({root, project.Name});
}

Status CopyFile(SyncClient& client, const std::string& localPath, const ComponentInfo& compInfo,
                const std::string& targetPath, const std::vector<std::string>& copyFiles,
                const std::vector<std::string>& globExps) {
  const std::string dest = fp::Join({targetPath, fp::Base(localPath)});
  klog::Infof(
      4, "CopyFile arguments: localPath {}, dest {}, targetPath {}, copyFiles {}, globalExps {}",
      localPath, dest, targetPath, gofmt::List(copyFiles), gofmt::List(globExps));
  stream::Pipe pipe(kPipeCapacity);
  Status produced;
  bool sink_failed = false;
  Status extracted;
  {
    std::jthread producer([&] {
      produced = makeTar(localPath, dest, pipe.writer(), copyFiles, globExps, &sink_failed);
      // The reading side sees the end of the stream, or the failure that cut it short.
      pipe.CloseWrite(produced ? Status{}
                               : Fail(produced.error().Wrap("Error while creating tar")));
    });
    extracted = client.ExtractProjectToComponent(compInfo, targetPath, pipe.reader());
    // Whatever the extraction did, the producer must not stay blocked on a full pipe.
    pipe.CloseRead();
  }
  if (!produced && !sink_failed) return WrapFail(produced.error(), "Error while creating tar");
  if (!extracted) return extracted;
  if (!produced) {
    return WrapFail(produced.error(),
                    "the container stopped reading the tar stream before its end");
  }
  return {};
}

Status Adapter::pushLocal(const std::string& path, const std::vector<std::string>& files,
                          const std::vector<std::string>& delFiles, bool isForcePush,
                          const std::vector<std::string>& globExps, const ComponentInfo& compInfo) {
  klog::Infof(4, "Push: componentName: {}, path: {}, files: {}, delFiles: {}, isForcePush: {}",
              ComponentName, path, gofmt::List(files), gofmt::List(delFiles), isForcePush);
  auto empty = util::IsEmpty(path);
  if (!empty) return WrapFail(empty.error(), fmt::format("unable to check directory: {}", path));
  if (*empty) return Failf("directory/file {} is empty", path);

  StatusGuard status(log::Spinner("Syncing files to the component"));
  std::vector<devfile::parser::data::common::DevfileProject> projects;
  if (Devfile.Data) projects = Devfile.Data->GetProjects();
  auto folder = getSyncFolder(projects);
  if (!folder) return WrapFail(folder.error(), "unable to sync the files to the component");
  const std::string& syncFolder = *folder;

  if (syncFolder != kProjectsRoot) {
    klog::Infof(4, "Creating {} on the remote container if it doesn't already exist", syncFolder);
    if (auto s =
            exec::ExecuteCommand(*Client, compInfo, getCmdToCreateSyncFolder(syncFolder), false);
        !s) {
      return s;
    }
  }
  if (!delFiles.empty()) {
    auto command = getCmdToDeleteFiles(delFiles, syncFolder);
    if (!command) return WrapFail(command.error(), "unable to sync the files to the component");
    if (auto s = exec::ExecuteCommand(*Client, compInfo, *command, false); !s) return s;
  }
  if (isForcePush || !files.empty()) {
    std::string joined;
    for (const auto& f : files) joined += (joined.empty() ? "" : " ") + f;
    klog::Infof(4, "Copying files {} to pod", joined);
    if (auto s = CopyFile(*Client, path, compInfo, syncFolder, files, globExps); !s) {
      return WrapFail(s.error(), "unable push files to pod");
    }
  }
  status.End(true);
  return {};
}

Result<SyncResult> Adapter::SyncFiles(const SyncParameters& syncParameters) {
  const auto& push = syncParameters.PushParams;
  const std::vector<std::string> globExps = util::GetAbsGlobExps(push.Path, push.IgnoredFiles);
  SyncResult result;
  std::vector<std::string> changed, deleted;

  if (!push.WatchFiles.empty() || !push.WatchDeletedFiles.empty()) {
    changed = push.WatchFiles;
    deleted = push.WatchDeletedFiles;
  } else if (!syncParameters.PodChanged && !push.ForceBuild) {
    StatusGuard status(log::Spinner(syncParameters.ComponentExists
                                        ? "Checking file changes for pushing"
                                        : "Checking files for pushing"));
    const std::string zevo_dir = fp::Join({push.Path, util::fileIndexDirectory});
    if (::mkdir(zevo_dir.c_str(), 0750) != 0 && errno != EEXIST) {
      return WrapFail(tfs::SystemError("mkdir", zevo_dir, errno), "unable to create directory");
    }
    auto index = util::RunIndexer(push.Path, globExps);
    status.End(true);
    if (!index) return WrapFail(index.error(), "unable to run indexer");
    if (syncParameters.ComponentExists) {
      auto filtered = util::FilterIgnores(index->FilesChanged, index->FilesDeleted, globExps);
      auto rel = util::RemoveRelativePathFromFiles(filtered.deleted, push.Path);
      if (!rel) {
        return WrapFail(rel.error(),
                        "unable to remove relative path from list of changed/deleted files");
      }
      changed = std::move(filtered.changed);
      deleted = std::move(*rel);
      klog::Infof(4, "List of files to be deleted: +{}", gofmt::List(deleted));
      klog::Infof(4, "List of files changed: +{}", gofmt::List(changed));
      if (changed.empty() && deleted.empty()) {
        // Nothing is pushed and nothing runs: what changed is ignored, so the
        // record can be brought up to date now.
        if (auto s = index->Commit(); !s) return std::unexpected(s.error());
        log::Success(
            "No file changes detected, skipping build. Use the '-f' flag to force the build.");
        return result;
      }
    }
    result.PendingIndex = std::move(*index);
  }

  const bool force =
      push.ForceBuild || !syncParameters.ComponentExists || syncParameters.PodChanged;
  if (auto s = pushLocal(push.Path, changed, deleted, force, globExps, syncParameters.CompInfo);
      !s) {
    return WrapFail(s.error(),
                    fmt::format("failed to sync to component with name {}", ComponentName));
  }
  result.Pushed = true;
  return result;
}

Status ExtractWithTarCommand(exec::ExecClient& client,
                             const devfile::adapters::common::ComponentInfo& info,
                             const std::string& target_path, stream::Reader& tar) {
  const std::vector<std::string> command = {"tar", "xf", "-", "-C", target_path};
  const std::string joined = "tar xf - -C " + target_path;
  klog::Infof(4, "Executing command {}", joined);
  stream::StringWriter out;
  stream::StringWriter err;
  Status done = client.ExecCMDInContainer(info, command, &out, &err, &tar, false);
  if (!done) {
    log::Errorf("Command '{}' in container failed.\n", joined);
    log::Errorf("stdout: {}\n", out.str());
    log::Errorf("stderr: {}\n", err.str());
    log::Errorf("err: {}\n", done.error().What());
    return done;
  }
  return {};
}

}  // namespace zevo::sync
