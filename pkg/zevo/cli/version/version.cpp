/*
 * Prints the client version and, where it can be had, the server's, and builds the notice about a
 * newer release. Complete makes the attempt to reach the cluster and leaves the result in
 * serverInfo; Run formats what it finds there, so an unreachable server shortens the output
 * without failing the command. GetLatestReleaseInfo is independent of both and hands its text to a
 * callback instead of printing it.
 */
#include "pkg/zevo/cli/version/version.h"

#include <cstring>

#include "lib/klog/klog.h"
#include "pkg/notify/notify.h"
#include "pkg/version/version.h"
#include "pkg/zevo/util/cmdutil.h"

// Declared at global scope because the same line inside the namespace would name a different
// variable from the C library's.
extern char** environ;

namespace zevo::cli::version {

Status VersionOptions::Complete(const std::string&, Command&, const Args&) {
  // Returning before a client is made lets --client work with no cluster configured.
  if (clientFlag) return {};
  // The cluster is optional here: any failure only drops the server section.
  auto client = hvclient::Client::New();
  if (!client) return {};
  auto info = client->GetServerVersion();
  if (info) serverInfo = *info;
  return {};
}

Status VersionOptions::Run() {
  // The array ends with a null entry and may itself be null, hence both tests.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "KUBECTL_", 8) == 0) klog::Infof(4, "{}", *entry);
  }
  std::string out = fmt::format("zevo {} ({})\n", zevo::version::VERSION, zevo::version::GITCOMMIT);
  if (!clientFlag && serverInfo) {
    std::string halvoreen;
    // An empty HalvoreenVersion drops its whole line, newline included, so the Kubernetes line
    // directly follows the address.
    if (!serverInfo->HalvoreenVersion.empty()) {
      halvoreen = fmt::format("Halvoreen: {}\n", serverInfo->HalvoreenVersion);
    }
    out += fmt::format("\nServer: {}\n{}Kubernetes: {}\n", serverInfo->Address, halvoreen,
                       serverInfo->KubernetesVersion);
  }
  if (!cmdutil::WriteOut(out)) {
    return Fail("unable to write the version information");
  }
  return {};
}

std::unique_ptr<Command> NewCmdVersion(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<VersionOptions>(name);
  cmd->short_help = "Print the client version information";
  cmd->example = Examples("# Print the client version of zevo\n" + full_name);
  cmd->annotations["command"] = "utility";
  cmd->SetUsageTemplate(cmdutil::CmdUsageTemplate);
  cmd->Flags().BoolVar(&o->clientFlag, "client", false,
                       "Client version only (no server required).");
  return cmd;
}

void GetLatestReleaseInfo(const std::function<void(std::string)>& send) {
  auto tag = notify::CheckLatestReleaseTag(zevo::version::VERSION);
  // A failed check and an empty tag both end without calling send, but only the failure leaves a
  // trace in the log.
  if (!tag) {
    klog::Infof(4, "Error checking if newer zevo release is available: {}", tag.error().What());
    return;
  }
  if (tag->empty()) return;
  send(fmt::format(
      "\n---\nA newer version of zevo ({}) is available,\nvisit {} to update.\nIf you wish to "
      "disable this notification, run:\nzevo preference set UpdateNotification false\n---",
      *tag, notify::ReleasePageURL()));
}

}  // namespace zevo::cli::version
