/*
 * Brings a component's source into its running pod and has it assembled there, or starts a git
 * build or a rollout on the cluster and waits for it. PushSource indexes the files, compares the
 * present pod with the one recorded by the last push, and hands PushLocal either a full push or a
 * list of changes. PushLocal clears or deletes first, then copies, assembles, and commits the
 * index at the very end, so a push that fails on the way leaves the old record and its changes are
 * found again. Build and Deploy work by object name and need neither the index nor a pod.
 */
#include "pkg/component/push.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lib/klog/klog.h"
#include "pkg/exec/exec.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/labels/component.h"
#include "pkg/log/log.h"
#include "pkg/sync/sync.h"
#include "pkg/util/filepath.h"
#include "pkg/util/ignore.h"
#include "pkg/util/util.h"

namespace zevo::component {
namespace {

namespace fp = util::filepath;

// The builder-image contract: where the image keeps its source, deployment,
// working and backup directories, as variables of the component's container.
constexpr std::string_view kEnvDeploymentDir = "ZEVO_Q7B_DEPLOYMENT_DIR";
constexpr std::string_view kEnvSrcBinPath = "ZEVO_Q7B_SRC_BIN_PATH";
constexpr std::string_view kEnvWorkingDir = "ZEVO_Q7B_WORKING_DIR";
constexpr std::string_view kEnvSrcBackupDir = "ZEVO_SRC_BACKUP_DIR";
// Stands in when the pod does not set ZEVO_Q7B_SRC_BIN_PATH, which makes the push target
// `/tmp/src`.
constexpr std::string_view kDefaultSrcBinPath = "/tmp";

// The bound of a rollout started by Deploy.
constexpr std::chrono::seconds kDeployTimeout{300};

// The environment of the pod's first container (an empty array when none).
nlohmann::json FirstContainerEnv(const hvclient::Pod& pod) {
  // Presence and kind are checked at each level before going deeper, since the JSON comes from the
  // cluster and the library fails on access to the wrong kind. The result is a copy and does not
  // depend on the pod's lifetime.
  const nlohmann::json* containers = pod.At({"spec", "containers"});
  if (containers == nullptr || !containers->is_array() || containers->empty()) {
    return nlohmann::json::array();
  }
  const nlohmann::json& first = containers->front();
  if (!first.is_object()) return nlohmann::json::array();
  auto env = first.find("env");
  if (env == first.end() || !env->is_array()) return nlohmann::json::array();
  return *env;
}

}  // namespace

// The first entry with the name decides. If it has no plain string value, for example one taken
// from a secret, the result is empty and later entries are not tried, so callers cannot tell unset
// from empty.
std::string getEnvFromPodEnvs(std::string_view name, const nlohmann::json& envs) {
  if (!envs.is_array()) return "";
  for (const auto& env : envs) {
    if (!env.is_object()) continue;
    auto n = env.find("name");
    if (n == env.end() || !n->is_string() || n->get<std::string>() != name) continue;
    auto value = env.find("value");
    return value != env.end() && value->is_string() ? value->get<std::string>() : "";
  }
  return "";
}

// Lists the directories of the pod that can hold a copy of the source, in the order of the
// variables. `/opt/app` becomes `/opt/app/src`, while `/opt/app-root/src` already ends in `src`
// and stays as it is; unset variables are left out.
std::vector<std::string> getQ7BPaths(const nlohmann::json& envs) {
  std::vector<std::string> paths;
  for (std::string_view variable :
       {kEnvDeploymentDir, kEnvSrcBinPath, kEnvWorkingDir, kEnvSrcBackupDir}) {
    std::string value = getEnvFromPodEnvs(variable, envs);
    if (value.empty() || util::In(paths, value)) continue;
    if (fp::Base(value) != "src") value = fp::Join({value, "src"});
    paths.push_back(std::move(value));
  }
  return paths;
}

Status PushLocal(hvclient::Client& client, const std::string& componentName,
                 const std::string& applicationName, const std::string& path,
                 stream::Writer* /*out*/, const std::vector<std::string>& files,
                 const std::vector<std::string>& delFiles, bool isForcePush,
                 const std::vector<std::string>& globExps, bool show,
                 const util::IndexerRet* pendingIndex) {
  klog::Infof(4,
              "PushLocal: componentName: {}, applicationName: {}, path: {}, files: {}, "
              "delFiles: {}, isForcePush: {}",
              componentName, applicationName, path, gofmt::List(files), gofmt::List(delFiles),
              isForcePush);

  // This comes before any contact with the cluster: an empty source ends the push here, before a
  // forced one could clear the directory in the pod.
  auto empty = util::IsEmpty(path);
  if (!empty) return WrapFail(empty.error(), fmt::format("Unable to check directory: {}", path));
  if (*empty) return Failf("Directory / file {} is empty", path);

  const std::string selector =
      util::ConvertLabelsToSelector(labels::GetLabels(componentName, applicationName, false));
  auto dc = client.GetOneDeploymentConfigFromSelector(selector);
  if (!dc) return WrapFail(dc.error(), "unable to get deployment for component");

  const std::string pod_selector = fmt::format("{}={}", labels::kDeploymentConfigLabel, dc->Name());
  auto pod = client.WaitAndGetPod(pod_selector, "Running", "Waiting for component to start");
  if (!pod)
    return WrapFail(pod.error(), fmt::format("error while waiting for pod  {}", pod_selector));

  // The paths are taken from the pod that is running, not from the local configuration, so the
  // copy and the deletions go where this container really keeps its source.
  const nlohmann::json envs = FirstContainerEnv(*pod);
  std::string src_bin_path = getEnvFromPodEnvs(kEnvSrcBinPath, envs);
  if (src_bin_path.empty()) src_bin_path = kDefaultSrcBinPath;
  const std::string target = fmt::format("{}/src", src_bin_path);
  const sync::ComponentInfo info{.PodName = pod->Name()};

  // End(true) is called just where the step succeeded; on an error return the guard goes out of
  // scope without it.
  log::StatusGuard syncing(log::Spinner("Syncing files to the component"));
  if (isForcePush) {
    // The source directory may hold anything (an earlier source, files the
    // last push left): all of it that no ignore rule keeps goes first.
    if (Status cleared = sync::ClearSyncFolder(client, info, target, path, globExps); !cleared) {
      return WrapFail(cleared.error(), "unable push files to pod");
    }
  }
  // Deletions have to come before the copy. A file that became a directory is in both lists, and
  // deleting afterwards would remove what was just sent. They are applied in all the directories
  // from getQ7BPaths, not just in the target.
  if (!delFiles.empty()) {
    klog::Infof(4, "propogating deletion of files {} to pod", fmt::join(delFiles, " "));
    if (Status deleted = client.PropagateDeletes(pod->Name(), delFiles, getQ7BPaths(envs));
        !deleted) {
      return WrapFail(deleted.error(),
                      fmt::format("unable to propagate file deletions {}", gofmt::List(delFiles)));
    }
  }
  // With nothing to send or delete there is no reason to assemble, but the index is still
  // committed. A push that has deletions alone goes on: it skips the copy and is assembled.
  if (!isForcePush && files.empty() && delFiles.empty()) {
    syncing.End(true);
    return pendingIndex != nullptr ? pendingIndex->Commit() : Status{};
  }
  // On a forced push `files` may be empty; the copy still runs and then works from `path` as a
  // whole.
  if (isForcePush || !files.empty()) {
    klog::Infof(4, "Copying files {} to pod", fmt::join(files, " "));
    if (Status copied = sync::CopyFile(client, path, info, target, files, globExps); !copied) {
      return WrapFail(copied.error(), "unable push files to pod");
    }
  }
  syncing.End(true);

  log::StatusGuard building(show ? log::SpinnerNoSpin("Building component")
                                 : log::Spinner("Building component"));
  if (Status assembled =
          exec::ExecuteCommand(client, info, {std::string(kAssembleAndRestart)}, show);
      !assembled) {
    return WrapFail(assembled.error(), "unable to execute assemble script");
  }
  building.End(true);
  // The record is written once the source is both copied and assembled. Written earlier, it would
  // make the next push find no changes after a failed assemble. If the commit itself fails, the
  // push counts as failed although the pod has the new source.
  if (pendingIndex != nullptr) {
    if (Status committed = pendingIndex->Commit(); !committed) {
      return WrapFail(committed.error(), "unable to write the file index");
    }
  }
  return {};
}

// Returns true when something was pushed and false when no relevant change was found; errors
// travel in the Result.
Result<bool> PushSource(hvclient::Client& client, const SourcePush& push) {
  const bool binary = push.SourceType == "binary";
  log::StatusGuard status(log::Spinner(push.Exists ? "Checking file changes for pushing"
                                                   : "Checking files for pushing"));
  // For a binary the whole context directory is indexed, otherwise the source path, with the
  // context passed along as well.
  auto indexed = binary ? util::RunIndexer(push.ComponentContext, push.Globs)
                        : util::RunIndexer(push.SourcePath, push.Globs, push.ComponentContext);
  if (!indexed) return WrapFail(indexed.error(), "unable to run indexer");
  status.End(true);
  for (const auto& warning : indexed->Warnings) log::Warning(warning);

  // The pod the source goes to: one replaced since the last push (evicted,
  // deleted, rolled out anew) holds none of it.
  std::string target;
  {
    const std::string selector = util::ConvertLabelsToSelector(
        labels::GetLabels(push.ComponentName, push.ApplicationName, false));
    auto dc = client.GetOneDeploymentConfigFromSelector(selector);
    if (!dc) return WrapFail(dc.error(), "unable to get deployment for component");
    auto pod =
        client.WaitAndGetPod(fmt::format("{}={}", labels::kDeploymentConfigLabel, dc->Name()),
                             "Running", "Waiting for component to start");
    if (!pod) return WrapFail(pod.error(), "error while waiting for pod");
    const nlohmann::json* uid = pod->At({"metadata", "uid"});
    // A pod's UID is new for each pod, even one made again under the same name, so it shows a
    // replacement that the name could hide. The name is used when there is no UID.
    target = "pod/" + (uid != nullptr && uid->is_string() ? uid->get<std::string>() : pod->Name());
  }
  // A list of changes is of use only if the pod holds the state the index describes. With `pod/a1`
  // recorded and `pod/b2` running, the new pod has none of the earlier files, so everything is
  // sent.
  const bool full = push.Force || !push.Exists || indexed->Damaged ||
                    (!target.empty() && indexed->Target != target);

  std::vector<std::string> files, deleted;
  if (!full) {
    util::FilteredPaths kept =
        util::FilterIgnores(indexed->FilesChanged, indexed->FilesDeleted, push.Globs);
    // Getting here means that the recorded target equals the present pod, so the commit needs no
    // new target.
    if (kept.changed.empty() && kept.deleted.empty()) {
      // Only ignored paths changed, if anything: the record takes them.
      if (auto committed = indexed->Commit(); !committed) return std::unexpected(committed.error());
      log::Success(
          "No file changes detected, skipping build. Use the '-f' flag to force the build.");
      return false;
    }
    if (!binary) {
      // Deleted paths are made relative to the source because PushLocal applies them under several
      // directories of the pod.
      auto relative = util::RemoveRelativePathFromFiles(kept.deleted, push.SourcePath);
      if (!relative) {
        return WrapFail(relative.error(),
                        "unable to remove relative path from list of changed/deleted files");
      }
      deleted = std::move(*relative);
      // An entry that changed kind is removed before it is sent.
      for (const auto& path : util::FilterIgnores(indexed->FilesRetyped, {}, push.Globs).changed) {
        // With the source at `/w`, a changed `/w/lib` gives `lib` and is deleted first. The source
        // directory itself, which gives `.`, and paths above it are left out, as deleting them
        // would reach beyond the one entry.
        auto rel = fp::Rel(fp::Clean(push.SourcePath), path);
        if (rel && *rel != "." && !rel->starts_with("..")) deleted.push_back(std::move(*rel));
      }
      files = std::move(kept.changed);
      klog::Infof(4, "List of files to be deleted: +{}", gofmt::List(deleted));
    }
  }
  // A binary component sends its file alone; its directory's other files
  // only tell that something changed.
  if (binary) files = {push.SourcePath};
  // The target has to be set before PushLocal, which commits this same index at its end.
  if (!target.empty()) indexed->SetTarget(target);
  // PushLocal works from a directory, so for a binary `/w/app.jar` the path is `/w` and the file
  // list names the one file.
  const std::string path = binary ? fp::Dir(push.SourcePath) : push.SourcePath;
  if (Status pushed = PushLocal(client, push.ComponentName, push.ApplicationName, path, nullptr,
                                files, deleted, full, push.Globs, push.Show, &*indexed);
      !pushed) {
    return std::unexpected(pushed.error());
  }
  return true;
}

Status Build(const hvclient::Client& client, const std::string& componentName,
             const std::string& applicationName, bool wait, stream::Writer& out, bool show) {
  log::StatusGuard triggering(log::Spinnerf("Triggering build from git"));
  auto name = util::NamespaceHalvoreenObject(componentName, applicationName);
  if (!name) return WrapFail(name.error(), "unable to create namespaced name");
  auto build_name = client.StartBuild(*name);
  if (!build_name)
    return WrapFail(build_name.error(), fmt::format("unable to rebuild {}", componentName));
  triggering.End(true);

  // Without debug logging or `show` the log is kept for the error message.
  stream::StringWriter kept;
  const bool to_out = log::IsDebug() || show;
  stream::Writer& destination = to_out ? out : kept;
  // Without `wait` a started build is success enough: its result is not looked at and `out` stays
  // unused.
  if (!wait) return {};

  log::StatusGuard waiting(show ? log::SpinnerNoSpin("Waiting for build to finish")
                                : log::Spinner("Waiting for build to finish"));
  // When the log went to `out`, `kept` is empty and the error carries no log, as the user has
  // already seen it there.
  if (Status finished = client.WaitForBuildToFinish(*build_name, destination); !finished) {
    return WrapFail(finished.error(),
                    fmt::format("unable to build {}, error: {}", *build_name, kept.str()));
  }
  waiting.End(true);
  return {};
}

Status Deploy(const hvclient::Client& client, const hvclient::CreateArgs& args,
              int64_t desiredRevision) {
  log::StatusGuard deploying(log::Spinnerf("Deploying component {}", args.Name));
  auto name = util::NamespaceHalvoreenObject(args.Name, args.ApplicationName);
  if (!name) return WrapFail(name.error(), "unable to create namespaced name");
  if (auto started = client.StartDeployment(*name); !started) {
    return WrapFail(started.error(),
                    fmt::format("unable to create DeploymentConfig for {}", *name));
  }
  // Waits for the revision the caller asks for, not just any finished rollout, since an earlier
  // one may already be complete. It gives up after the 300 seconds of kDeployTimeout.
  if (auto rolled =
          client.WaitAndGetDC(*name, desiredRevision, kDeployTimeout, hvclient::IsDCRolledOut);
      !rolled) {
    return WrapFail(rolled.error(),
                    fmt::format("unable to wait for DeploymentConfig {} to update", *name));
  }
  deploying.End(true);
  return {};
}

}  // namespace zevo::component
