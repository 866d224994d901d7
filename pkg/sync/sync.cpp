/*
 * Compares a source directory with its file index and makes a container's sync folder match it.
 * SyncFiles chooses between a full push and one of the differences, then hands its lists to
 * pushLocal. pushLocal creates the folder, removes paths with "rm -rf" and only then has CopyFile
 * stream the archive, because a path that changed kind is both removed and sent again. For a full
 * push the paths to remove come from ListSyncFolder and PathsToClear instead of the index. After a
 * push the index goes back to the caller uncommitted, and committing it is the last step, once
 * everything that depends on the push has succeeded.
 */
#include "pkg/sync/sync.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <unordered_set>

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

// Ends the spinner as failed on every early return, unless End(true) came first. End drops the
// status, so a second call or the destructor does nothing more. A null status is allowed and shows
// nothing.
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
  // The test is on the cleaned path, so "a/../b" passes as "b" while "a/../.." is refused as "..".
  // The slash in "../" matters: a plain name such as "..data" is accepted.
  return clean != "." && clean != ".." && !clean.starts_with("../");
}

// Keeps what a command prints, up to a bound; more fails the command.
class BoundedWriter : public stream::Writer {
 public:
  explicit BoundedWriter(std::size_t limit) : limit_(limit) {}
  Status Write(std::string_view data) override {
    // A piece that would cross the limit is refused whole, so the text never grows past `limit_`
    // bytes.
    if (text_.size() + data.size() > limit_) {
      return Failf("the listing of the sync folder is larger than {} bytes", limit_);
    }
    text_.append(data);
    return {};
  }
  const std::string& str() const { return text_; }

 private:
  std::size_t limit_;
  std::string text_;
};

// A listing of a sync folder holding a few million paths still fits.
constexpr std::size_t kListingLimit = 256u << 20;
// The arguments of one "rm" command stay well below any exec argument limit.
constexpr std::size_t kDeleteBatchBytes = 64 * 1024;

// Runs "rm -rf" of the relative paths below the folder, in batches.
Status DeleteBelow(exec::ExecClient& client, const ComponentInfo& compInfo,
                   const std::vector<std::string>& rel, const std::string& folder) {
  std::size_t at = 0;
  while (at < rel.size()) {
    std::vector<std::string> batch;
    std::size_t bytes = 0;
    // The first path is taken whatever its length, so a very long one goes alone and the loop
    // still advances. With the folder "/projects" a path of 100 bytes counts as 100 + 9 + 2 = 111,
    // which puts 590 such paths in one command.
    while (at < rel.size() && (batch.empty() || bytes + rel[at].size() < kDeleteBatchBytes)) {
      bytes += rel[at].size() + folder.size() + 2;
      batch.push_back(rel[at++]);
    }
    auto command = getCmdToDeleteFiles(batch, folder);
    if (!command) return WrapFail(command.error(), "unable to sync the files to the component");
    // Stops at the first failing batch; what earlier batches removed stays removed.
    if (auto s = exec::ExecuteCommand(client, compInfo, *command, false); !s) return s;
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> ListSyncFolder(exec::ExecClient& client,
                                                const ComponentInfo& compInfo,
                                                const std::string& folder) {
  // "-mindepth 1" leaves out the folder itself, and "-print0" ends each path with a NUL byte, the
  // one byte a path cannot contain, so names with newlines survive.
  const std::vector<std::string> command = {"find", folder, "-mindepth", "1", "-print0"};
  klog::Infof(4, "Listing {} in the container", folder);
  BoundedWriter out(kListingLimit);
  stream::StringWriter err;
  Status listed = client.ExecCMDInContainer(compInfo, command, &out, &err, nullptr, false);
  if (!listed) {
    std::string detail = err.str();
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    Error e = listed.error();
    // What find wrote on its error output is added to the error, since that usually names the path
    // that could not be read.
    if (!detail.empty()) e = e.Wrap(gofmt::Quote(detail));
    return WrapFail(e, fmt::format("unable to list the files in {} in the container", folder));
  }
  std::vector<std::string> paths;
  // The root needs its own case: "/" + "/" would give "//", a prefix that no listed path has.
  const std::string prefix = folder == "/" ? "/" : folder + "/";
  std::string_view text = out.str();
  while (!text.empty()) {
    std::size_t end = text.find('\0');
    std::string_view entry = text.substr(0, end);
    // Without a final NUL the rest of the text is the last entry, and the emptied view ends the
    // loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!entry.starts_with(prefix) || entry.size() == prefix.size()) continue;
    std::string rel(entry.substr(prefix.size()));
    if (StaysBelow(rel)) paths.push_back(std::move(rel));
  }
  return paths;
}

// Works in three passes: find the ignored paths and the directories above them, collect everything
// that need not stay, then reduce that to its top-most paths. For example, with "a", "a/keep" and
// "a/x" in the container and "a/keep" ignored, the result is "a/x" if "a" is a directory locally,
// and "a" alone if it is not. The sets hold views into `remote` and `candidates`, so neither may
// change while they are in use.
std::vector<std::string> PathsToClear(const std::string& localPath,
                                      const std::vector<std::string>& remote,
                                      const std::vector<std::string>& globExps) {
  std::unordered_set<std::string_view> kept;     // ignored: stays, with all below it
  std::unordered_set<std::string_view> holders;  // directories above a kept path
  for (const auto& rel : remote) {
    // The rules are matched against absolute local paths, so each container path is placed below
    // `localPath` first, whether or not it exists there. A failed match counts as not ignored.
    auto ignored = util::IsGlobExpMatch(fp::Join({localPath, rel}), globExps);
    if (ignored && *ignored) kept.insert(rel);
  }
  // Visits the directories above `rel` from the nearest up, "a/b" and then "a" for "a/b/c", and
  // stops with true as soon as `visit` returns true. The `slash > 0` test also keeps `slash - 1`
  // from wrapping around.
  auto parents = [](std::string_view rel, auto&& visit) {
    for (std::size_t slash = rel.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = rel.rfind('/', slash - 1)) {
      if (visit(rel.substr(0, slash))) return true;
    }
    return false;
  };
  for (std::string_view rel : kept) {
    // An ancestor already in the set had its own ancestors added with it, so the walk can stop
    // there.
    parents(rel, [&](std::string_view p) { return !holders.insert(p).second; });
  }
  std::vector<std::string> candidates;
  for (const auto& rel : remote) {
    if (kept.contains(rel) || parents(rel, [&](std::string_view p) { return kept.contains(p); })) {
      continue;
    }
    if (holders.contains(rel)) {
      struct stat st;
      const std::string local = fp::Join({localPath, rel});
      // lstat does not follow links, so a local link to a directory does not count as one. If the
      // local entry is missing or of another kind, the container's directory goes, and the ignored
      // files inside it go too.
      if (::lstat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    }
    candidates.push_back(rel);
  }
  // Sorting puts a directory before everything below it, so a parent is already in `chosen` when
  // its children are looked at.
  std::sort(candidates.begin(), candidates.end());
  std::unordered_set<std::string_view> chosen;
  std::vector<std::string> top;
  for (const auto& rel : candidates) {
    // Comparing with just the previously chosen path would not do: "a.b" sorts between "a" and
    // "a/c", because '.' comes before '/'.
    if (parents(rel, [&](std::string_view p) { return chosen.contains(p); })) continue;
    chosen.insert(rel);
    top.push_back(rel);
  }
  return top;
}

Status ClearSyncFolder(exec::ExecClient& client, const ComponentInfo& compInfo,
                       const std::string& folder, const std::string& localPath,
                       const std::vector<std::string>& globExps) {
  auto listing = ListSyncFolder(client, compInfo, folder);
  if (!listing) return std::unexpected(listing.error());
  const std::vector<std::string> removed = PathsToClear(localPath, *listing, globExps);
  if (removed.empty()) return {};
  return DeleteBelow(client, compInfo, removed, folder);
}

std::vector<std::string> getCmdToCreateSyncFolder(const std::string& syncFolder) {
  // "-p" creates missing parents, as a clonePath of "src/app" needs, and succeeds when the folder
  // is already there.
  return {"mkdir", "-p", syncFolder};
}

// One refused path fails the call before any command is built, so nothing of that batch is
// deleted. DeleteBelow never passes an empty list, as each of its batches holds at least one path.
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

// With no project or with several, the sync folder is the root itself. A single project uses its
// clonePath if set, else its name: "app" gives "/projects/app".
Result<std::string> getSyncFolder(
    const std::vector<devfile::parser::data::common::DevfileProject>& projects) {
  const std::string root(kProjectsRoot);
  if (projects.size() != 1) return root;
  const auto& project = projects[0];
  if (project.ClonePath) {
    const std::string& clone = *project.ClonePath;
    if (clone.starts_with("/")) return Fail("the clonePath in the devfile must be a relative path");
    // A plain text search, stricter than a check by path element: a name such as "a..b" is refused
    // too.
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
                const std::vector<std::string>& globExps, bool expandListedDirs) {
  const std::string dest = fp::Join({targetPath, fp::Base(localPath)});
  klog::Infof(
      4, "CopyFile arguments: localPath {}, dest {}, targetPath {}, copyFiles {}, globalExps {}",
      localPath, dest, targetPath, gofmt::List(copyFiles), gofmt::List(globExps));
  // The pipe and the results below are declared outside the block because the producer thread
  // refers to them. The jthread joins at the end of the block, so they can be read after it
  // without a lock.
  stream::Pipe pipe(kPipeCapacity);
  Status produced;
  bool sink_failed = false;
  Status extracted;
  {
    std::jthread producer([&] {
      produced = makeTar(localPath, dest, pipe.writer(), copyFiles, globExps, &sink_failed,
                         expandListedDirs);
      // The reading side sees the end of the stream, or the failure that cut it short.
      pipe.CloseWrite(produced ? Status{}
                               : Fail(produced.error().Wrap("Error while creating tar")));
    });
    // Runs on the calling thread while the producer fills the pipe. CloseRead has to follow inside
    // the block, since the join at its end would otherwise wait for a producer stuck on a full
    // pipe.
    extracted = client.ExtractProjectToComponent(compInfo, targetPath, pipe.reader());
    // Whatever the extraction did, the producer must not stay blocked on a full pipe.
    pipe.CloseRead();
  }
  // The order of these checks picks the cause over its consequences. A local read failure cuts the
  // stream short and can make the extraction fail as well, so it is reported first. If instead the
  // producer failed on writing to the pipe, the extraction's own error explains it; the last case
  // is an extraction that succeeded without taking the whole stream.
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
  // Checked before any command runs, so an empty source leaves the container as it was.
  if (*empty) return Failf("directory/file {} is empty", path);

  StatusGuard status(log::Spinner("Syncing files to the component"));
  auto folder = getSyncFolder(Projects);
  if (!folder) return WrapFail(folder.error(), "unable to sync the files to the component");
  const std::string& syncFolder = *folder;

  // Only a folder below the root is created here; the root itself is taken to exist.
  if (syncFolder != kProjectsRoot) {
    klog::Infof(4, "Creating {} on the remote container if it doesn't already exist", syncFolder);
    if (auto s =
            exec::ExecuteCommand(*Client, compInfo, getCmdToCreateSyncFolder(syncFolder), false);
        !s) {
      return s;
    }
  }
  std::vector<std::string> removed = delFiles;
  if (isForcePush) {
    // The folder may hold anything: files of an earlier source, of another
    // push, of a volume kept from an earlier container. All of it that the
    // whole copy below does not bring, and no ignore rule keeps, goes.
    auto listing = ListSyncFolder(*Client, compInfo, syncFolder);
    if (!listing) return WrapFail(listing.error(), "unable to sync the files to the component");
    // Replaces `delFiles` altogether: a full push judges by what the container really holds, not
    // by what the index says was deleted.
    removed = PathsToClear(path, *listing, globExps);
  }
  if (!removed.empty()) {
    if (auto s = DeleteBelow(*Client, compInfo, removed, syncFolder); !s) return s;
  }
  // An empty file list makes CopyFile send the whole directory, so a push that only deletes must
  // skip the copy.
  if (isForcePush || !files.empty()) {
    std::string joined;
    for (const auto& f : files) joined += (joined.empty() ? "" : " ") + f;
    klog::Infof(4, "Copying files {} to pod", joined);
    const std::vector<std::string> none;
    if (auto s = CopyFile(*Client, path, compInfo, syncFolder, isForcePush ? none : files, globExps,
                          false);
        !s) {
      return WrapFail(s.error(), "unable push files to pod");
    }
  }
  status.End(true);
  return {};
}

Status SyncResult::ForgetRecord() const {
  // A record that is already gone counts as removed.
  if (RecordPath.empty() || ::unlink(RecordPath.c_str()) == 0 || errno == ENOENT) return {};
  return WrapFail(tfs::SystemError("unlink", RecordPath, errno), "unable to remove the file index");
}

Result<SyncResult> Adapter::SyncFiles(const SyncParameters& syncParameters) {
  const auto& push = syncParameters.PushParams;
  const std::vector<std::string> globExps = util::GetAbsGlobExps(push.Path, push.IgnoredFiles);
  SyncResult result;
  // Affects only whether the first spinner is shown; the files to send are chosen the same way for
  // a watch push.
  const bool watchPush = !push.WatchFiles.empty() || !push.WatchDeletedFiles.empty();

  // Every push, the watch loop's included, finds what to send from the file
  // index and records what it sent there: one record of what the container
  // holds. The watch loop's lists only tell that something changed.
  StatusGuard status(watchPush ? nullptr
                               : log::Spinner(syncParameters.ComponentExists
                                                  ? "Checking file changes for pushing"
                                                  : "Checking files for pushing"));
  const std::string zevo_dir = fp::Join({push.Path, util::fileIndexDirectory});
  if (::mkdir(zevo_dir.c_str(), 0750) != 0 && errno != EEXIST) {
    return WrapFail(tfs::SystemError("mkdir", zevo_dir, errno), "unable to create directory");
  }
  auto index = util::RunIndexer(push.Path, globExps);
  status.End(true);
  if (!index) return WrapFail(index.error(), "unable to run indexer");
  for (const auto& warning : index->Warnings) log::Warning(warning);

  // The container the index was last pushed to, with the folder there.
  std::string target;
  if (!syncParameters.TargetID.empty()) {
    auto folder = getSyncFolder(Projects);
    if (!folder) {
      return WrapFail(WrapFail(folder.error(), "unable to sync the files to the component").error(),
                      fmt::format("failed to sync to component with name {}", ComponentName));
    }
    // The folder is part of the target, so a changed clonePath or project name counts as a new
    // target even in the same container. The ID "c1" with the folder "/projects/app" gives
    // "c1:/projects/app".
    target = syncParameters.TargetID + ":" + *folder;
  }
  // An index that names no target differs as well and leads to a full push. Without a TargetID
  // nothing can be compared, and a replacement then shows only through PodChanged or
  // ComponentExists.
  const bool replaced = !target.empty() && index->Target != target;
  if (replaced && syncParameters.ComponentExists) {
    klog::Infof(4, "the files were last pushed to {}, not to {}: sending all of them",
                index->Target.empty() ? "an unknown container" : index->Target, target);
  }
  // Each of these means that the index cannot be relied on to tell what the container holds, or
  // that the caller asked for everything. Both lists then stay empty, and pushLocal works from the
  // container's listing.
  const bool force = push.ForceBuild || !syncParameters.ComponentExists ||
                     syncParameters.PodChanged || replaced || index->Damaged;

  std::vector<std::string> changed, deleted;
  if (!force) {
    auto filtered = util::FilterIgnores(index->FilesChanged, index->FilesDeleted, globExps);
    // The deletions have to be relative to the source, because getCmdToDeleteFiles refuses
    // absolute paths.
    auto rel = util::RemoveRelativePathFromFiles(filtered.deleted, push.Path);
    if (!rel) {
      return WrapFail(rel.error(),
                      "unable to remove relative path from list of changed/deleted files");
    }
    changed = std::move(filtered.changed);
    deleted = std::move(*rel);
    // An entry that changed kind (a directory that is now a file, a file
    // that is now a link) is removed before it is sent: nothing can be
    // unpacked over an entry of another kind.
    auto retyped = util::FilterIgnores(index->FilesRetyped, {}, globExps);
    for (const auto& path : retyped.changed) {
      auto relative = fp::Rel(fp::Clean(push.Path), path);
      // A path that ends up in `deleted` twice does no harm, since "rm -rf" accepts one that no
      // longer exists.
      if (relative && StaysBelow(*relative)) deleted.push_back(std::move(*relative));
    }
    klog::Infof(4, "List of files to be deleted: +{}", gofmt::List(deleted));
    klog::Infof(4, "List of files changed: +{}", gofmt::List(changed));
    if (changed.empty() && deleted.empty()) {
      // Nothing is pushed and nothing runs: what changed is ignored, so the
      // record can be brought up to date now.
      if (auto s = index->Commit(); !s) return std::unexpected(s.error());
      log::Success(
          "No file changes detected, skipping build. Use the '-f' flag to force the build.");
      // Pushed is still false and PendingIndex absent, so a later CommitIndex on this result does
      // nothing.
      return result;
    }
  }
  if (!target.empty()) index->SetTarget(target);
  // `index` is moved from here, so the target has to be set before this line and nothing may read
  // `index` after it.
  result.PendingIndex = std::move(*index);
  if (!target.empty()) {
    auto record = util::resolveIndexFilePath(push.Path);
    // If the path cannot be resolved RecordPath stays empty, and ForgetRecord then has nothing to
    // remove.
    if (record) result.RecordPath = std::move(*record);
  }

  if (auto s = pushLocal(push.Path, changed, deleted, force, globExps, syncParameters.CompInfo);
      !s) {
    // The result is dropped here with its uncommitted index, so the next push compares with the
    // old record and finds the same changes again.
    return WrapFail(s.error(),
                    fmt::format("failed to sync to component with name {}", ComponentName));
  }
  result.Pushed = true;
  return result;
}

Status ExtractWithTarCommand(exec::ExecClient& client,
                             const devfile::adapters::common::ComponentInfo& info,
                             const std::string& target_path, stream::Reader& tar) {
  // "-" makes tar read the archive from its standard input, which the call below connects to
  // `tar`. "-C" does not create the directory, so it must exist already.
  const std::vector<std::string> command = {"tar", "xf", "-", "-C", target_path};
  const std::string joined = "tar xf - -C " + target_path;
  klog::Infof(4, "Executing command {}", joined);
  stream::StringWriter out;
  stream::StringWriter err;
  Status done = client.ExecCMDInContainer(info, command, &out, &err, &tar, false);
  // The command's output appears only in the log; the caller gets the error unchanged.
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
