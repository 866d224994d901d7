// The login library: settles the server address, decides whether the
// server's certificate is trusted, obtains credentials (a given token,
// credentials stored in the kubeconfig, or a new OAuth token), confirms who
// the user is, chooses a project, and saves the connection in the
// kubeconfig.
//
//   LoginOptions o;  o.Server = "h:8443"; o.Username = "dev"; ...
//   if (auto ok = o.GatherInfo(); !ok) ...
//   auto created = o.SaveConfig();   // true when the home kubeconfig was made
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "lib/base/error.h"
#include "lib/kube/kubeconfig.h"
#include "lib/kube/rest_config.h"
#include "lib/stream/stream.h"

namespace zevo::hv::cli::login {

// The address offered when the user is asked for one.
inline constexpr std::string_view kDefaultServer = "https://localhost:8443";
// More projects than this are counted, not listed.
inline constexpr std::size_t kMaxListedProjects = 50;

class LoginOptions {
 public:
  std::string Server;
  std::string CAFile;
  bool InsecureTLS = false;
  std::string Username;
  std::string Password;
  std::string Project;
  kube::Config StartingKubeConfig;
  std::optional<kube::RestConfig> Config;
  std::string Token;
  kube::LoadingRules PathOptions;
  std::string CommandName;
  // Bound of every request of the login; zero leaves requests unbounded.
  std::chrono::milliseconds RequestTimeout{0};

  std::FILE* In = stdin;          // prompts read here
  stream::Writer* Out = nullptr;  // messages and prompts go here (standard output when null)

  // Server and trust, then credentials, then the project.
  Status GatherInfo();
  // Writes the new entries into the kubeconfig; true when that created the
  // home kubeconfig file.
  Result<bool> SaveConfig();

  bool serverProvided() const { return !Server.empty(); }
  bool tokenProvided() const { return !Token.empty(); }
  bool usernameProvided() const { return !Username.empty(); }
  bool passwordProvided() const { return !Password.empty(); }

 private:
  Result<kube::RestConfig> getClientConfig();
  Status gatherAuthInfo();
  Status gatherProjectInfo();
  bool promptForInsecureTLS(const Error& probe);
  void Print(std::string_view text);
};

// The names of the clusters of `config` whose server, insecure flag and
// certificate authority (file and data) equal those of `settings`.
std::vector<std::string> getMatchingClusters(const kube::RestConfig& settings,
                                             const kube::Config& config);

// The message shown for a server whose certificate or protocol the probe
// refused, by the kind of failure.
std::string getPrettyMessageForServer(const Error& error, const std::string& server);

}  // namespace zevo::hv::cli::login
