// Bringing a classic component's source onto the cluster: a local or binary
// source is copied straight into the running container, where the builder
// image's assemble-and-restart script builds it and restarts the
// application; a git source is built by the cluster (Build) and rolled out
// (Deploy).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/stream/stream.h"
#include "pkg/util/file_index.h"

namespace zevo::hvclient {
class Client;
struct CreateArgs;
}  // namespace zevo::hvclient

namespace zevo::component {

// The program in the container, placed there by the bootstrap image, that
// builds the copied source and restarts the application.
inline constexpr std::string_view kAssembleAndRestart = "/opt/zevo/bin/assemble-and-restart";

// The value of the first variable named `name` in a container's environment
// (a JSON array of EnvVar objects); empty when there is none.
std::string getEnvFromPodEnvs(std::string_view name, const nlohmann::json& envs);

// The builder paths under which locally deleted files are removed, from the
// variables ZEVO_Q7B_DEPLOYMENT_DIR, ZEVO_Q7B_SRC_BIN_PATH,
// ZEVO_Q7B_WORKING_DIR and ZEVO_SRC_BACKUP_DIR in that order: empty values
// skipped, "src" joined unless the path already ends in it, a value equal
// (as read) to an entry already listed skipped.
std::vector<std::string> getQ7BPaths(const nlohmann::json& envs);

// Pushes the source at `path` into the component's running pod: waits for
// the pod, removes `delFiles` (relative to `path`) under every builder path,
// copies `files` (absolute; all of `path` when forced with none listed)
// below ZEVO_Q7B_SRC_BIN_PATH + "/src" ("/tmp/src" when unset), skipping
// `globExps`, and runs the assemble-and-restart script, its output shown
// when `show`. Without changes and not forced it stops after the wait.
// `pendingIndex`, when given, is committed only once every step succeeded,
// so a failed push sends the same changes again next time. `out` is unused.
// A forced push first removes from the source directory in the container
// everything no ignore rule keeps, so that it holds what is sent and nothing
// else.
Status PushLocal(hvclient::Client& client, const std::string& componentName,
                 const std::string& applicationName, const std::string& path, stream::Writer* out,
                 const std::vector<std::string>& files, const std::vector<std::string>& delFiles,
                 bool isForcePush, const std::vector<std::string>& globExps, bool show,
                 const util::IndexerRet* pendingIndex = nullptr);

// A classic component's local or binary source push, as push and watch make it.
struct SourcePush {
  std::string ComponentName;
  std::string ApplicationName;
  std::string SourceType;          // "local" or "binary"
  std::string SourcePath;          // the source directory, or the binary file
  std::string ComponentContext;    // the component directory, which holds the file index
  std::vector<std::string> Globs;  // absolute ignore rules
  bool Force = false;              // send everything and build
  bool Exists = true;              // the component existed before this push
  bool Show = false;
};

// Indexes the source (a local source where it is, also below the component
// directory; a binary one through its component directory), sends what
// changed since the last push, or everything (the folder made equal to it)
// when forced, for a new component, for a pod other than the one last pushed
// to, or when the index cannot be trusted; then builds. The index records the
// push once all of it succeeded. False when nothing changed ("No file changes
// detected" printed).
Result<bool> PushSource(hvclient::Client& client, const SourcePush& push);

// Starts a build of the component's build configuration and, with `wait`,
// follows it to its end. The log goes to `out` with `show` or debug logging,
// else it is kept and quoted in the error of a failed build.
Status Build(const hvclient::Client& client, const std::string& componentName,
             const std::string& applicationName, bool wait, stream::Writer& out, bool show);

// Rolls out the component's deployment configuration (args' Name and
// ApplicationName) and waits until revision `desiredRevision` is out.
Status Deploy(const hvclient::Client& client, const hvclient::CreateArgs& args,
              int64_t desiredRevision);

}  // namespace zevo::component
