// The entry point: builds the command tree (plugin dispatch may replace the
// process there), parses the standard flags early, answers shell completion,
// reads the global preferences, runs the command beside the update check and
// prints the update notice.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "lib/cli/command.h"
#include "lib/cli/complete.h"
#include "lib/http/http.h"
#include "pkg/preference/preference.h"
#include "pkg/zevo/cli/cli.h"
#include "pkg/zevo/cli/plugins/plugins.h"
#include "pkg/zevo/cli/update_notice.h"
#include "pkg/zevo/cli/version/version.h"
#include "pkg/zevo/util/cmdutil.h"
#include "pkg/zevo/util/completion/completion.h"

namespace {

using namespace zevo;

// The bounds of every request to a peer (cluster, Docker engine, registries,
// update check): the defaults, raised by a longer Timeout preference. Tests
// shorten them all with ZEVO_TEST_NETWORK_BOUND_MS (connect, answer and
// silence that many milliseconds, a whole request twice as long).
http::Bounds NetworkBounds(const preference::PreferenceInfo& preferences) {
  http::Bounds bounds;
  if (const char* text = std::getenv("ZEVO_TEST_NETWORK_BOUND_MS"); text != nullptr) {
    char* end = nullptr;
    long ms = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && ms > 0) {
      bounds.connect = bounds.answer = bounds.silence = std::chrono::milliseconds(ms);
      bounds.total = std::chrono::milliseconds(2 * ms);
    }
  }
  return http::RaiseBounds(bounds,
                           std::chrono::seconds(std::max<int64_t>(0, preferences.GetTimeout())));
}

std::string ProgramPath(const char* argv0) {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  return argv0;
}

// Installs or uninstalls the completion hook; ends the process.
[[noreturn]] void RunCompletionInstaller(bool install, bool uninstall, bool yes,
                                         const std::string& program, const std::string& path) {
  if (install && uninstall) {
    std::cerr << "Install and uninstall are mutually exclusive\n";
    cmdutil::Exit(1);
  }
  std::string action = install ? "Install" : "Uninstall";
  if (!yes) {
    std::cout << action << " completion for " << program << "? " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (answer != "y" && answer != "yes") {
      std::cout << "Cancelling...\n";
      cmdutil::Exit(1);
    }
  }
  std::cout << action << "ing...\n" << std::flush;
  const char* home = std::getenv("HOME");
  Status st = install ? cli::InstallCompletion(program, path, home ? home : "")
                      : cli::UninstallCompletion(program, path, home ? home : "");
  if (!st) {
    std::cout << action << " failed! " << st.error().What() << "\n";
    cmdutil::Exit(3);
  }
  std::cout << "Done!\n";
  cmdutil::Exit(0);
}

void Execute(cli::Command& root, const cli::Args& args) {
  cmdutil::LogErrorAndExit(root.Execute(args));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = "zevo";
  cli::Args args(argv + 1, argv + argc);

  // 1. The command tree; a plugin named by the command words replaces the process here.
  // The constructors register their completion predictors as they build it.
  completion::InstallCommonFlagHandlers();
  cli::SetPredictorLookup(completion::LookupPredictor);
  auto handler = cli::plugins::NewExecHandler(program);
  auto root = cli::NewCmdZevo(program, program, args, handler);

  // 2.-4. The completion tree, the installer's flags, and the standard flags on the root.
  // The completion tree visits every command's flags, so it is built only when
  // the shell asks for candidates; it is built here, before the standard flags
  // join the root, so that they are not offered.
  const char* completion_line = std::getenv("COMP_LINE");
  const bool completing = completion_line != nullptr && *completion_line != '\0';
  std::optional<cli::CompletionNode> completion;
  if (completing) completion = cli::CreateCompletion(*root);
  static bool install = false, uninstall = false, yes = false;
  cli::AddCompletionFlags(program, &install, &uninstall, &yes);
  cli::AddStandardFlagsToRoot(*root);

  // 5.-6. The early parse of the standard flags, up to the first command word.
  cli::FlagSet& standard = cli::CommandLine();
  standard.SetName(argc > 0 ? argv[0] : program);
  // The set's usage is the root's full help, with the help command and flag
  // the framework adds at execution.
  auto usage = [&root] {
    root->InitDefaultHelpCmd();
    root->InitDefaultHelpFlag();
    root->Help();
  };
  if (auto st = standard.ParseSingleDash(args); !st) {
    if (st.error().Is(ErrorKind::kHelpRequested)) {
      usage();
      cmdutil::Exit(0);
    }
    std::cerr << st.error().What() << "\n" << std::flush;
    usage();
  }

  // 7. The log level from the environment, unless -v or -o json was given.
  if (const char* level = std::getenv("ZEVO_LOG_LEVEL")) {
    const cli::Flag* v = standard.Lookup("v");
    const cli::Flag* o = standard.Lookup("o");
    std::string output = o != nullptr && o->Changed() ? o->value->String() : "";
    std::transform(output.begin(), output.end(), output.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (v != nullptr && v->value->String() == "0" && output != "json") {
      (void)standard.Set("v", level);  // a level the logger refuses is ignored
    }
  }

  // 8. Shell completion: answer and end, or install or uninstall the hook.
  if (completing) {
    for (const auto& candidate : cli::Complete(*completion, completion_line)) {
      std::cout << candidate << "\n";
    }
    cmdutil::Exit(0);
  }
  if (install || uninstall) {
    RunCompletionInstaller(install, uninstall, yes, program, ProgramPath(argc > 0 ? argv[0] : ""));
  }

  // 9. The global preferences.
  auto preferences = preference::PreferenceInfo::NewPreferenceInfo();
  if (!preferences) cmdutil::ExitWithError(preferences.error());
  http::SetDefaultBounds(NetworkBounds(*preferences));

  // 10. The command, beside the update check unless it is switched off.
  if (preferences->GetUpdateNotification()) {
    cli::SetUpdateCheck([](std::shared_ptr<cli::NoticeQueue> queue) {
      cli::version::GetLatestReleaseInfo(
          [&](std::string notice) { queue->Send(std::move(notice)); });
    });
    auto notices = cli::StartUpdateCheck();
    Execute(*root, args);
    cli::ShowUpdateNotice(*notices);
  } else {
    Execute(*root, args);
  }

  // 11. Done. The process ends here without tearing down what an abandoned
  // update check may still be using.
  cmdutil::Exit(0);
}
