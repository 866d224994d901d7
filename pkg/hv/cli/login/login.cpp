/*
 * Carries out a login to a cluster and stores the result in the kubeconfig. GatherInfo settles the
 * server address and TLS settings with a probe, then obtains credentials, then picks a project;
 * SaveConfig comes last and merges what these steps left in Config, Username and Project. Config
 * is the state they share: getClientConfig fills it once and returns the same value afterwards,
 * and gatherAuthInfo replaces it with a copy that carries credentials. Each credential is tried by
 * asking the server which user it belongs to before it is kept.
 */
#include "pkg/hv/cli/login/login.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "lib/base/terminal_text.h"
#include "lib/http/http.h"
#include "lib/kube/client.h"
#include "lib/kube/http_transport.h"
#include "pkg/client/config/config.h"
#include "pkg/cmd/util/term/term.h"
#include "pkg/cmd/util/util.h"
#include "pkg/hv/lib/errors/errors.h"
#include "pkg/hv/lib/kubeconfig/kubeconfig.h"
#include "pkg/hv/lib/tokencmd/tokencmd.h"
#include "pkg/hv/util/project/project.h"
#include "pkg/hvclient/api.h"
#include "pkg/log/log.h"
#include "pkg/util/filepath.h"

namespace zevo::hv::cli::login {
namespace {

namespace term = cmd::util::term;
using zevo::hv::util::project::WhoAmI;

constexpr std::string_view kUnknownAuthorityMessage =
    "The server uses a certificate signed by unknown authority. You may need to use the "
    "--certificate-authority flag to provide the path to a certificate file for the certificate "
    "authority, or --insecure-skip-tls-verify to bypass the certificate check and use insecure "
    "connections.";

bool FileExists(const std::string& path) {
  // Any failure of stat counts as absent, including a directory that may not be searched; and a
  // directory at the path counts as existing.
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool NotFoundOrForbidden(const Error& error) {
  return error.Reason() == "NotFound" || error.Reason() == "Forbidden";
}

// Sends HEAD for the server root; any HTTP answer means the server was
// reached and its certificate (if any) trusted.
Status DialToServer(const kube::RestConfig& settings) {
  auto transport = kube::HttpTransport::New(settings);
  if (!transport) return std::unexpected(transport.error());
  http::Request request;
  request.method = "HEAD";
  auto url = settings.host;
  while (!url.empty() && url.back() == '/') url.pop_back();
  // Scheme and host kept, the path replaced by "/".
  auto scheme_end = url.find("://");
  auto path_start = url.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
  request.url = url.substr(0, path_start) + "/";
  auto response = transport->Do(request);
  // The status code is not looked at: a 401 or 404 is as good an answer as a 200 for this probe.
  if (!response) return std::unexpected(response.error());
  return {};
}

// A token goes into an Authorization header: a control character in it
// (CR, LF, ...) would add headers of the sender's choosing to every request.
Status CheckToken(std::string_view token, std::string_view where) {
  if (!HasControlCharacter(token)) return {};
  return Failf("the token {} holds a control character: a token is printable text", where);
}

}  // namespace

// Turns a connection failure into advice for the user. Failures it has no wording for come back as
// their plain text, and for an unknown authority the fixed advice replaces the error text
// entirely.
std::string getPrettyMessageForServer(const Error& error, const std::string& server) {
  const std::string text = error.What();
  switch (http::FailureOf(error)) {
    case http::Failure::kNotTls:
      return fmt::format(
          "Unable to connect to {} using TLS: {}.\nEnsure the specified server "
          "supports HTTPS.",
          server.empty() ? "server" : server, text);
    case http::Failure::kHostnameMismatch:
      return "The server is using a certificate that does not match its hostname: " + text;
    case http::Failure::kUnknownAuthority:
      return std::string(kUnknownAuthorityMessage);
    case http::Failure::kInvalidCertificate:
      return "The server is using an invalid certificate: " + text;
    default:
      return text;
  }
}

std::vector<std::string> getMatchingClusters(const kube::RestConfig& settings,
                                             const kube::Config& config) {
  std::vector<std::string> names;
  for (const auto& [name, cluster] : config.clusters) {
    // All four values must be equal, so an entry for the same server with a different authority,
    // or with a different setting for skipping verification, is no match.
    if (cluster.server == settings.host &&
        cluster.insecure_skip_tls_verify == settings.tls.insecure &&
        cluster.certificate_authority == settings.tls.ca_file &&
        cluster.certificate_authority_data == settings.tls.ca_data) {
      names.push_back(name);
    }
  }
  return names;
}

void LoginOptions::Print(std::string_view raw) {
  // Messages name what the server answered (users, projects): its control
  // characters are shown escaped.
  const std::string escaped = EscapeTerminalText(raw, std::numeric_limits<std::size_t>::max());
  const std::string_view text = escaped;
  if (Out != nullptr) {
    (void)Out->Write(text);
    return;
  }
  std::FILE* out = log::GetStdout();
  std::fwrite(text.data(), 1, text.size(), out);
  // Flushed at once so that the text is visible before a prompt or a slow request follows.
  std::fflush(out);
}

bool LoginOptions::promptForInsecureTLS(const Error& probe) {
  std::string reason;
  switch (http::FailureOf(probe)) {
    case http::Failure::kHostnameMismatch:
      reason =
          "The server is using a certificate that does not match its hostname: " + probe.What();
      break;
    case http::Failure::kUnknownAuthority:
      reason = "The server uses a certificate signed by an unknown authority.";
      break;
    default:
      reason = "The server is using an invalid certificate: " + probe.What();
      break;
  }
  // Without a terminal there is nobody to ask. This comes before any printing, so a script sees
  // only the error that getClientConfig makes of the refusal.
  if (!term::IsTerminalReader(In)) return false;
  Print(reason + "\n");
  Print(
      "You can bypass the certificate check, but any data you send to the server could be "
      "intercepted by others.\n");
  bool answer = term::PromptForBool(stdin, Out, "Use insecure connections? (y/n): ");
  Print("\n");
  return answer;
}

Result<kube::RestConfig> LoginOptions::getClientConfig() {
  // Once Config is set, later calls neither prompt nor probe again. A Config filled in beforehand
  // skips all of the steps below.
  if (Config) return *Config;
  if (Server.empty() && term::IsTerminalReader(In)) {
    Server = term::PromptForStringWithDefault(In, Out, std::string(kDefaultServer),
                                              fmt::format("Server [{}]: ", kDefaultServer));
  }
  kube::RestConfig settings;
  settings.timeout = RequestTimeout;
  // The connect timeout is only ever lowered: with a request timeout of 5 seconds, a longer one
  // drops to 5. Zero must be left out, as min would otherwise reduce the connect timeout to zero.
  if (RequestTimeout.count() > 0) {
    settings.connect_timeout = std::min(settings.connect_timeout, RequestTimeout);
  }
  auto normalized = client::config::NormalizeServerURL(Server);
  if (!normalized) return std::unexpected(normalized.error());
  Server = *normalized;
  // An empty address normalises to "https://:443": port 443 of this machine.
  for (std::string_view scheme : {"https://:", "http://:"}) {
    if (Server.starts_with(scheme)) {
      Server.insert(scheme.size() - 1, "localhost");
      break;
    }
  }
  settings.host = Server;

  // Without an authority file given, one is borrowed from the first known cluster with exactly
  // this server address that has one. Within an entry the file goes before embedded data, and
  // entries with neither are passed over. The comparison uses the normalised address.
  if (CAFile.empty()) {
    for (const auto& [name, cluster] : StartingKubeConfig.clusters) {
      if (cluster.server != Server) continue;
      if (!cluster.certificate_authority.empty()) {
        settings.tls.ca_file = cluster.certificate_authority;
        break;
      }
      if (!cluster.certificate_authority_data.empty()) {
        auto ca = cluster.certificate_authority_data.Bytes();
        if (!ca)
          return WrapFail(ca.error(), fmt::format("cluster {}: field certificate-authority-data",
                                                  gofmt::Quote(name)));
        settings.tls.ca_data = std::move(*ca);
        break;
      }
    }
  } else {
    settings.tls.ca_file = CAFile;
  }

  // Nothing but address, timeouts and authority is set yet, so the probe carries no credentials
  // while trust in the server is still open.
  auto probe = DialToServer(settings);
  if (probe) {
    Config = settings;
    return settings;
  }
  const Error& error = probe.error();
  const http::Failure failure = http::FailureOf(error);
  if (http::IsCertificateFailure(failure)) {
    kube::RestConfig insecure_copy = settings;
    insecure_copy.tls.insecure = true;
    // Evaluated left to right: the option first, then a known cluster already marked insecure with
    // otherwise equal settings, and the user is asked only when neither applies.
    bool trust = InsecureTLS || !getMatchingClusters(insecure_copy, StartingKubeConfig).empty() ||
                 promptForInsecureTLS(error);
    if (!trust) return Fail(getPrettyMessageForServer(error, Server));
    // Trusted without verification from here on: the user is told each time.
    log::Warningf(
        "The server's certificate is not verified: this login to {} uses an insecure connection",
        Server);
    settings.tls.insecure = true;
    // With the authority cleared, these settings can equal a stored insecure entry that has none,
    // which is what gatherAuthInfo looks for when it reuses credentials.
    settings.tls.ca_file.clear();
    settings.tls.ca_data.clear();
    Config = settings;
    return settings;
  }
  if (failure == http::Failure::kNotTls) return Fail(getPrettyMessageForServer(error, Server));
  if (failure == http::Failure::kNetwork) {
    return Failf(
        "{} - verify you have provided the correct host and port and that the server is "
        "currently running.",
        error.What());
  }
  // Failures of other kinds go back as they are, so the caller can still read their reason.
  return std::unexpected(error);
}

Status LoginOptions::GatherInfo() {
  // The order matters: gatherProjectInfo dereferences Config and compares against Username, and
  // both are settled by the first step.
  if (auto auth = gatherAuthInfo(); !auth) return auth;
  return gatherProjectInfo();
}

Status LoginOptions::gatherAuthInfo() {
  auto settings = getClientConfig();
  if (!settings) return std::unexpected(settings.error());
  kube::RestConfig copy = *settings;

  // A given token goes before a user name and password. The name the server reports for it then
  // replaces whatever Username held.
  if (tokenProvided()) {
    if (auto checked = CheckToken(Token, "provided"); !checked) return checked;
    copy.bearer_token = Token;
    auto me = WhoAmI(copy);
    if (!me) {
      if (me.error().Reason() == "Unauthorized") {
        return Fail("The token provided is invalid or expired.\n\n");
      }
      return std::unexpected(me.error());
    }
    Username = me->name;
    Config = copy;
    Print(fmt::format("Logged into {} as {} using the token provided.\n\n", gofmt::Quote(Server),
                      gofmt::Quote(Username)));
    return {};
  }

  // A name without a password may belong to a user already logged in, so the stored contexts of
  // matching clusters are tried in turn. A context that cannot be read, has a malformed token, is
  // rejected by the server or belongs to someone else is passed over, and the first that fits ends
  // the search. If none fits, the login goes on to request a new token.
  if (usernameProvided() && !passwordProvided()) {
    std::vector<std::string> clusters = getMatchingClusters(copy, StartingKubeConfig);
    for (const auto& [name, context] : StartingKubeConfig.contexts) {
      if (std::find(clusters.begin(), clusters.end(), context.cluster) == clusters.end()) continue;
      auto stored = kube::RestConfigForContext(StartingKubeConfig, name);
      if (!stored) continue;
      // The timeouts of this login apply, so that a stored context cannot make the check wait
      // longer than asked for.
      stored->timeout = copy.timeout;
      stored->connect_timeout = copy.connect_timeout;
      if (!CheckToken(stored->bearer_token, "stored")) continue;
      auto me = WhoAmI(*stored);
      if (!me || me->name != Username) continue;
      // Only the credentials are taken over; address, authority and verification stay as settled
      // for this login.
      copy.bearer_token = stored->bearer_token;
      copy.tls.cert_file = stored->tls.cert_file;
      copy.tls.cert_data = stored->tls.cert_data;
      copy.tls.key_file = stored->tls.key_file;
      copy.tls.key_data = stored->tls.key_data;
      Config = copy;
      Print(fmt::format("Logged into {} as {} using existing credentials.\n\n",
                        gofmt::Quote(Server), gofmt::Quote(Username)));
      return {};
    }
  }

  // A Config set beforehand may carry credentials of its own. They are removed so that the WhoAmI
  // call below tests the new token alone.
  copy.bearer_token.clear();
  copy.tls.cert_file.clear();
  copy.tls.cert_data.clear();
  copy.tls.key_file.clear();
  copy.tls.key_data.clear();
  // Config can be dereferenced because getClientConfig sets it on every path that succeeds.
  auto token = lib::tokencmd::RequestToken(*Config, In, Username, Password);
  if (!token) return std::unexpected(token.error());
  if (auto checked = CheckToken(*token, "the OAuth server issued"); !checked) return checked;
  copy.bearer_token = *token;
  auto me = WhoAmI(copy);
  if (!me) return std::unexpected(me.error());
  // The server's name for the user is kept, not the typed one, which may be empty;
  // gatherProjectInfo compares against it.
  Username = me->name;
  Config = copy;
  Print("Login successful.\n\n");
  return {};
}

Status LoginOptions::gatherProjectInfo() {
  auto me = WhoAmI(*Config);
  if (!me) return std::unexpected(me.error());
  if (me->name != Username) {
    return Failf("current user, {}, does not match expected user {}", me->name, Username);
  }
  auto client = kube::Client::New(*Config);
  if (!client) return std::unexpected(client.error());
  auto list = client->List(hvclient::kProjects.In());
  if (!list) {
    // A server that does not offer projects, or does not let this user list them, does not fail
    // the login: "default" is taken without checking that it exists.
    if (NotFoundOrForbidden(list.error())) {
      Print(fmt::format(
          "Using \"default\".  You can switch projects with:\n\n '{} project <projectname>'\n",
          CommandName));
      Project = "default";
      return {};
    }
    return std::unexpected(list.error());
  }
  std::vector<std::string> names;
  if (!list->is_object()) return Fail("the server's project list is not an object");
  // Missing or null items count as an empty list; any other value that is not an array is an
  // error.
  if (auto items = list->find("items"); items != list->end() && !items->is_null()) {
    if (!items->is_array()) return Fail("the server's project list has items that are no list");
    for (const auto& item : *items) {
      auto name = hv::util::project::ObjectName(item, "a project");
      if (!name) return std::unexpected(name.error());
      names.push_back(*name);
    }
  }
  // Sorted before anything is chosen, so the fallback below is the first name in order and the
  // printed list is ordered too.
  std::sort(names.begin(), names.end());
  // Having no project is still a successful login. Project is left empty, and the message depends
  // on whether the user may request one.
  if (names.empty()) {
    auto can_request = hv::util::project::CanRequestProjects(*Config, "");
    if (!can_request) return std::unexpected(can_request.error());
    Print(lib::errors::NoProjectsExistMessage(*can_request, CommandName));
    Project.clear();
    return {};
  }
  if (names.size() == 1) {
    Project = names.front();
    Print(fmt::format("You have one project on this server: {}\n\n", gofmt::Quote(Project)));
    Print(fmt::format("Using project {}.\n", gofmt::Quote(Project)));
    return {};
  }
  // "default" wins when it is in the list; otherwise the first name does, so "web" and "api" give
  // "api".
  const std::string wanted =
      std::find(names.begin(), names.end(), "default") != names.end() ? "default" : names.front();
  auto project = client->Get(hvclient::kProjects.Cluster(wanted));
  // The project can vanish or be refused between the listing and this request. That is tolerated
  // and leaves Project empty, while other errors end the login.
  if (!project && !NotFoundOrForbidden(project.error())) {
    return std::unexpected(project.error());
  }
  Project.clear();
  if (project) {
    auto name = hv::util::project::ObjectName(*project, "project " + wanted);
    if (!name) return std::unexpected(name.error());
    Project = *name;
  }
  // A count exactly at the limit is still listed in full.
  if (names.size() > kMaxListedProjects) {
    Print(fmt::format(
        "You have access to {} projects, the list has been suppressed. You can list all projects "
        "with '{} projects'\n\n",
        names.size(), CommandName));
  } else {
    std::string text = fmt::format(
        "You have access to the following projects and can switch between them with '{} project "
        "<projectname>':\n\n",
        CommandName);
    for (const auto& name : names) {
      // Both prefixes are four characters wide, so the names line up and the current project
      // stands out by its star.
      text += name == Project ? fmt::format("  * {}\n", name) : fmt::format("    {}\n", name);
    }
    text += "\n";
    Print(text);
  }
  Print(fmt::format("Using project {}.\n", gofmt::Quote(Project)));
  return {};
}

Result<bool> LoginOptions::SaveConfig() {
  // An empty name shows that no login has completed. A filled one may simply be what the caller
  // passed in, so GatherInfo must have succeeded before this call: Config is dereferenced below.
  if (Username.empty()) return Fail("Insufficient data to merge configuration.");
  const std::string home = PathOptions.home_file;
  // Has to be noted before the write. The result is true only when the home file was missing here
  // and exists at the end, so a write that went to another file gives false.
  const bool home_absent = !FileExists(home);
  auto entries = lib::kubeconfig::CreateConfig(Project, *Config);
  if (!entries) return std::unexpected(entries.error());
  auto cwd = cmd::util::MakeAbs(".", "");
  if (!cwd) return std::unexpected(cwd.error());
  const std::string target = PathOptions.DefaultFilename();
  // Relative paths in a kubeconfig count from the directory of that file, so the base is the
  // target's directory, made absolute through the working directory.
  auto base = cmd::util::MakeAbs(zevo::util::filepath::Dir(target), *cwd);
  if (!base) return std::unexpected(base.error());
  // Done on the new entries before the merge, so this step leaves the paths of the starting
  // configuration alone.
  if (auto rel = lib::kubeconfig::RelativizeClientConfigPaths(*entries, *base); !rel) {
    return std::unexpected(rel.error());
  }
  kube::Config merged = lib::kubeconfig::MergeConfig(StartingKubeConfig, *entries);
  if (auto written = kube::ModifyConfig(PathOptions, merged, true); !written) {
    // Only the two permission errors get the message about a file that cannot be written, which
    // names the target; other failures pass through unchanged.
    auto err = written.error().NumberDetail(kErrnoDetail);
    if (err && (*err == EACCES || *err == EPERM)) {
      return std::unexpected(lib::errors::ErrKubeConfigNotWriteable(target, written.error()));
    }
    return std::unexpected(written.error());
  }
  return home_absent && FileExists(home);
}

}  // namespace zevo::hv::cli::login
