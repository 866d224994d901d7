// The watch loop: watches a component's source with inotify and, once a
// burst of changes has been quiet for the delay, hands what changed to a push
// handler. Runs until it is stopped or an error ends it.
#pragma once

#include <cstdio>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "pkg/devfile/adapters/common/adapter.h"

namespace zevo::hvclient {
class Client;
}

namespace zevo::watch {

// The classic push: (client, component, application, path, output, changed
// files, deleted files (relative to path), force, ignore rules, show).
using WatchHandlerFunc = std::function<Status(
    hvclient::Client* client, const std::string& component_name,
    const std::string& application_name, const std::string& path, std::FILE* out,
    const std::vector<std::string>& changed, const std::vector<std::string>& deleted, bool force,
    const std::vector<std::string>& ignores, bool show)>;
using DevfileWatchHandlerFunc =
    std::function<Status(const devfile::adapters::common::PushParameters& params)>;

struct WatchParameters {
  std::string ComponentName{};
  std::string ApplicationName{};           // empty for devfile components
  std::string Path{};                      // a directory, or a single file (binary components)
  std::vector<std::string> FileIgnores{};  // absolute ignore rules
  WatchHandlerFunc WatchHandler{};
  DevfileWatchHandlerFunc DevfileWatchHandler{};  // used instead of WatchHandler when set
  std::function<void()> OnStarted{};              // called once every watch is in place
  std::stop_token Stop{};                         // a stop request ends the loop
  int PushDiffDelay = 1;                          // seconds of quiet before a push; 0 or more
  bool Show = false;
};

// "safely exiting from filesystem watch based on user request": of kind
// ErrorKind::kCancelled.
const Error& ErrUserRequestedWatchExit();

// The loop; returns only with an error (ErrUserRequestedWatchExit when stopped).
// A push that fails is reported on `err`, and its changes are kept and pushed
// again with the next burst (or after the delay when nothing new comes).
Error WatchAndPush(hvclient::Client* client, std::FILE* out, const WatchParameters& params,
                   std::FILE* err = stderr);
Error DevfileWatchAndPush(std::FILE* out, const WatchParameters& params, std::FILE* err = stderr);

}  // namespace zevo::watch
