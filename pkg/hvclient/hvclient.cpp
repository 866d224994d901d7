/*
 * Connects to a cluster with the user's kubeconfig settings, reads its versions, lists and creates
 * projects, switches the current project, and logs out. Construction resolves the settings and the
 * namespace; later calls go through the client held in KubeClient, while logout builds a second
 * one from the kubeconfig as read at that moment. Reachability is tested by a plain TCP dial whose
 * name lookup and connection share one deadline. The waits follow a watch up to a deadline and
 * open it again when it ends early, with a growing pause between attempts. Failures come back as
 * Result or Status values wrapped with the step that failed.
 */
#include "pkg/hvclient/hvclient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "lib/base/strings.h"
#include "lib/fsutil/files.h"
#include "lib/klog/klog.h"
#include "pkg/hvclient/internal.h"
#include "pkg/log/log.h"
#include "pkg/preference/preference.h"
#include "pkg/util/util.h"

namespace zevo::hvclient {

using Clock = std::chrono::steady_clock;

namespace {

// The system's name lookup: the numeric addresses of `host`.
Result<std::vector<std::string>> SystemLookup(const std::string& host) {
  // AF_UNSPEC asks for IPv4 and IPv6 alike. Fixing the socket type keeps getaddrinfo from listing
  // an address once per socket type.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // No service is passed, because only the addresses are wanted; DialTimeout adds the port itself.
  // On failure there is no list to free, so the early return skips freeaddrinfo.
  if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
    return Failf("lookup {}: {}", host, ::gai_strerror(rc));
  }
  std::vector<std::string> addresses;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    // inet_ntop needs the bare address inside the sockaddr, and its offset depends on the family.
    // Reading an IPv6 entry through sockaddr_in would format the wrong bytes.
    const void* raw =
        ai->ai_family == AF_INET6
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr);
    if (::inet_ntop(ai->ai_family, raw, text, sizeof text) != nullptr) addresses.emplace_back(text);
  }
  ::freeaddrinfo(found);
  return addresses;
}

// Guards lookup_override, which a test may replace while another thread is about to dial.
std::mutex lookup_mutex;
internal::HostLookup lookup_override;

// Returns a copy, so the lock is released before the lookup runs and a slow lookup does not block
// SetHostLookupForTesting. An empty override selects SystemLookup.
internal::HostLookup CurrentLookup() {
  std::lock_guard lock(lookup_mutex);
  return lookup_override ? lookup_override : internal::HostLookup(SystemLookup);
}

// Opens a TCP connection to "host:port" within `timeout` and closes it. The
// name lookup counts against the same bound: it runs on a thread of its own
// (the system's lookup cannot be interrupted), which is left to finish alone
// when the bound passes; it holds nothing but its own shared state.
Status DialTimeout(const std::string& address, std::chrono::milliseconds timeout) {
  // Taken once and used for both phases: with a 5 s timeout, a lookup that takes 2 s leaves 3 s
  // for connecting.
  const auto deadline = Clock::now() + timeout;
  // Splits at the last colon because an IPv6 literal has colons of its own: "[::1]:6443" gives
  // host "[::1]" and port "6443", and the brackets are stripped below. An empty address has no
  // colon and fails here, before a thread is started.
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return Failf("dial tcp {}: missing port in address", address);
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // Owned jointly by this call and the lookup thread through a shared_ptr, so whichever finishes
  // last frees it.
  struct Lookup {
    std::mutex mutex;
    std::condition_variable done_cv;
    std::optional<Result<std::vector<std::string>>> result;
  };
  auto lookup = std::make_shared<Lookup>();
  // Everything is captured by value, since the detached thread may outlive this call and
  // references to its locals would dangle.
  std::thread([lookup, host, resolve = CurrentLookup()] {
    auto result = resolve(host);
    std::lock_guard lock(lookup->mutex);
    lookup->result = std::move(result);
    lookup->done_cv.notify_all();
  }).detach();
  std::vector<std::string> addresses;
  {
    std::unique_lock lock(lookup->mutex);
    // The predicate covers a result stored before the wait began as well as spurious wakeups. The
    // lock is still held afterwards, so the result can be read and moved out below.
    if (!lookup->done_cv.wait_until(lock, deadline, [&] { return lookup->result.has_value(); })) {
      return Fail(
          Errorf("dial tcp {}: lookup {}: i/o timeout", address, host).Mark(ErrorKind::kTimedOut));
    }
    if (!*lookup->result) return Failf("dial tcp {}: {}", address, lookup->result->error().What());
    addresses = std::move(**lookup->result);
  }
  // The 16-bit type makes from_chars reject ports above 65535, such as "65536". Comparing the end
  // pointer rejects trailing text as in "443x", and an empty port or a service name like "https"
  // fails to parse at all.
  unsigned short port_number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), port_number);
  if (ec != std::errc() || end != port.data() + port.size()) {
    return Failf("dial tcp {}: unknown port", address);
  }
  std::vector<boost::asio::ip::tcp::endpoint> endpoints;
  for (const auto& text : addresses) {
    // The error_code overload keeps make_address from throwing; text that is not an address is
    // dropped, and the dial fails only if no address remains.
    boost::system::error_code bad;
    auto ip = boost::asio::ip::make_address(text, bad);
    if (!bad) endpoints.emplace_back(ip, port_number);
  }
  if (endpoints.empty()) return Failf("dial tcp {}: no addresses for {}", address, host);

  // A default error_code already means success, so a separate flag is needed to tell a finished
  // connect from one cut off by the deadline. Both variables are declared before the io_context
  // because the handler holds references to them.
  bool done = false;
  boost::system::error_code result;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  // Tries the endpoints one after another until one accepts, all within the time left. Nothing
  // happens until the io_context is run.
  boost::asio::async_connect(
      socket, endpoints,
      [&](const boost::system::error_code& connect_error, const boost::asio::ip::tcp::endpoint&) {
        result = connect_error;
        done = true;
      });
  auto left = deadline - Clock::now();
  // If the lookup used up the whole bound, the loop is not run, done stays false and the dial
  // reports a time-out.
  if (left > Clock::duration::zero()) io.run_for(left);
  if (!done) return Failf("dial tcp {}: i/o timeout", address);
  if (result) return Failf("dial tcp {}: {}", address, result.message());
  // The open connection has already answered the question, so an error on closing it does not
  // matter.
  boost::system::error_code ignored;
  socket.close(ignored);
  return {};
}

// The `gitVersion` of a version document.
Result<std::string> GitVersionOf(const std::string& body) {
  // The last argument turns exceptions off; malformed text yields a discarded value, which is
  // tested next.
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded()) return Fail("the answer is not JSON");
  if (!doc.is_object()) return Fail("the answer is not a version document");
  auto it = doc.find("gitVersion");
  // A missing or null field is an empty version, not an error; a field of another type is an
  // error.
  if (it == doc.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Fail("gitVersion is not a text");
  return it->get<std::string>();
}

using internal::CarriesObject;

using internal::PauseBeforeReopen;

// The login's bearer token: the configured one, else the content of the
// configured token file.
Result<std::string> BearerTokenOf(const kube::RestConfig& rest) {
  // An inline token wins even when a token file is also configured. With neither, the result is an
  // empty string, which RunLogout takes to mean there is nothing to revoke.
  if (!rest.bearer_token.empty() || rest.bearer_token_file.empty()) return rest.bearer_token;
  auto token = fsutil::ReadFile(rest.bearer_token_file);
  if (!token) {
    return Failf("unable to read the token file {}", gofmt::Quote(rest.bearer_token_file));
  }
  // Token files commonly end in a newline, which would otherwise become part of the object name
  // that RunLogout deletes.
  return std::string(TrimSpace(*token));
}

}  // namespace

namespace internal {

// Sleeps for the pause or the time left, whichever is shorter, then doubles the pause for the
// caller's next attempt, up to one second: 50, 100, 200, 400, 800, 1000, 1000 ms.
void PauseBeforeReopen(std::chrono::milliseconds& pause,
                       std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  auto now = Clock::now();
  if (now < deadline) {
    // Nothing notifies this local condition variable and its predicate stays false, so the wait
    // ends only by time or by a stop request. A plain sleep could not be cut short by the token.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, std::min<Clock::duration>(pause, deadline - now),
                  [] { return false; });
  }
  pause = std::min(pause * 2, std::chrono::milliseconds(1000));
}

// Sends nothing. Open must succeed before the first Next, which dereferences the watcher without
// checking it.
ReopeningWatch::ReopeningWatch(kube::Client client, kube::ResourcePath path,
                               kube::ListOptions options, std::stop_token stop)
    : client_(std::move(client)),
      path_(std::move(path)),
      options_(std::move(options)),
      stop_(std::move(stop)) {}

// Replaces the current watcher only on success, so a failed attempt leaves the earlier one in
// place.
Status ReopeningWatch::Open() {
  auto opened = client_.Watch(path_, options_, stop_);
  if (!opened) return std::unexpected(opened.error());
  watcher_.emplace(std::move(*opened));
  return {};
}

// Has three outcomes: an event, std::nullopt when the deadline passes or a stop is requested, and
// an error when the watch cannot be reopened. The pause is a member, so its growth carries over
// from one call to the next.
Result<std::optional<kube::WatchEvent>> ReopeningWatch::Next(Clock::time_point deadline) {
  while (true) {
    if (auto event = watcher_->Next(deadline)) return event;
    // No event while time remains and no stop was requested is taken to mean that the watch ended,
    // and leads to a reopen.
    if (Clock::now() >= deadline || stop_.stop_requested()) return std::nullopt;
    PauseBeforeReopen(pause_, deadline, stop_);
    // The pause may have been cut short by a stop request, in which case no new request should be
    // sent.
    if (stop_.stop_requested()) return std::nullopt;
    if (auto opened = Open(); !opened) return std::unexpected(opened.error());
  }
}

// Filters out events whose payload is not the watched object: an ERROR carries a status and a
// BOOKMARK only marks a position. An object without a textual kind is accepted, so the kind check
// rejects only an explicit mismatch.
bool CarriesObject(const kube::WatchEvent& event, std::string_view kind) {
  if (event.type == "ERROR" || event.type == "BOOKMARK" || !event.object.is_object()) return false;
  auto it = event.object.find("kind");
  if (it == event.object.end() || !it->is_string()) return true;
  return it->get<std::string>() == kind;
}

Status RequireName(std::string_view name) {
  if (name.empty()) return Fail("resource name may not be empty");
  return {};
}

std::string Redact(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    // An empty string is found at every position, so the loop below would insert markers without
    // end.
    if (secret.empty()) continue;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), "[redacted]");
      // Steps past the marker just written. Otherwise a secret that also occurs inside it, such as
      // "red", would be found again forever.
      at += std::string_view("[redacted]").size();
    }
  }
  return text;
}

}  // namespace internal

// ---- Connection ----

Result<Client> Client::New() { return NewForConfig(kube::ClientConfig::Default()); }

// The config is moved into the client last, after the connection settings and the namespace have
// been read from it. Only a failure to get the settings carries the login hint; later errors pass
// through as they are.
Result<Client> Client::NewForConfig(kube::ClientConfig config) {
  auto rest = config.ClientRestConfig();
  if (!rest) {
    return Fail(fmt::format("{}\nPlease login to your server: \n\nzevo login {}\n",
                            rest.error().What(), kLoginHintExampleServer));
  }
  auto client = kube::Client::New(*rest);
  if (!client) return std::unexpected(client.error());
  auto ns = config.Namespace();
  if (!ns) return std::unexpected(ns.error());
  return Client(std::move(*client), std::move(config), std::move(*ns));
}

// An empty function restores the system's lookup. A dial that has already started keeps the copy
// it took.
void internal::SetHostLookupForTesting(HostLookup lookup) {
  std::lock_guard lock(lookup_mutex);
  lookup_override = std::move(lookup);
}

// Reports every failure as false and leaves the cause in the log at level 4, so callers cannot
// tell a bad URL from a refused connection.
bool isServerUp(const std::string& server_url) {
  // Stays in force when the preferences cannot be read or hold no positive timeout.
  int64_t seconds = preference::DefaultTimeout;
  auto prefs = preference::PreferenceInfo::NewPreferenceInfo();
  if (!prefs) {
    klog::Infof(4, "{}", prefs.error().Wrap("unable to read config file").What());
  } else if (prefs->GetTimeout() > 0) {
    seconds = prefs->GetTimeout();
  }
  // Remains empty when the URL cannot be parsed. DialTimeout then fails on the missing port, so
  // the function still returns false.
  std::string address;
  auto host_port = util::GetHostWithPort(server_url);
  if (!host_port) {
    klog::Infof(4, "Unable to parse url {} ({})", server_url, host_port.error().What());
  } else {
    address = *host_port;
  }
  klog::Infof(4, "Trying to connect to server {}", address);
  auto dialed = DialTimeout(address, std::chrono::seconds(seconds));
  if (!dialed) {
    klog::Infof(4, "{}", dialed.error().Wrap("unable to connect to server").What());
    return false;
  }
  klog::Infof(4, "Server {} is up", address);
  return true;
}

Result<ServerInfo> Client::GetServerVersion() const {
  auto rest = KubeConfig.ClientRestConfig();
  if (!rest) return WrapFail(rest.error(), "unable to get server's address");
  ServerInfo info;
  info.Address = rest->host;

  // Dialling first bounds how long an unreachable server can hold up the call, before any API
  // request is made.
  if (!isServerUp(info.Address)) return Fail("Unable to connect to Halvoreen cluster, is it down?");

  // Reading the current user tests the login: an expired one ends here.
  if (auto user = KubeClient.Get(kUsers.Cluster(std::string(kCurrentUserName))); !user) {
    return std::unexpected(user.error());
  }

  // Optional: any error on this path, not just a missing one, leaves HalvoreenVersion empty and
  // the call goes on. An answer that arrives but cannot be read does fail the call.
  auto halvoreen = KubeClient.GetRaw(kHalvoreenVersionPath);
  if (!halvoreen) {
    klog::Infof(4, "Unable to get Halvoreen Version - endpoint '/version/halvoreen' doesn't exist");
  } else {
    auto version = GitVersionOf(*halvoreen);
    if (!version) {
      return WrapFail(version.error(),
                      fmt::format("unable to unmarshal Halvoreen version {}", *halvoreen));
    }
    info.HalvoreenVersion = *version;
  }

  // Unlike the platform version, this one is required, so a failed request ends the call.
  auto kubernetes = KubeClient.GetRaw(kKubernetesVersionPath);
  if (!kubernetes) return WrapFail(kubernetes.error(), "unable to get Kubernetes Version");
  auto version = GitVersionOf(*kubernetes);
  if (!version) {
    return WrapFail(version.error(),
                    fmt::format("unable to unmarshal Kubernetes Version: {}", *kubernetes));
  }
  info.KubernetesVersion = *version;
  return info;
}

// ---- Projects ----

Result<std::vector<std::string>> Client::GetProjectNames() const {
  auto list = KubeClient.List(kProjects.In());
  if (!list) return WrapFail(list.error(), "unable to list projects");
  std::vector<std::string> names;
  for (const auto& project : ItemsOf<Project>(*list)) names.push_back(project.Name());
  return names;
}

Result<std::optional<Project>> Client::GetProject(const std::string& name) const {
  // Refused before a request is built, since a path without a name would not address a single
  // project.
  if (auto named = internal::RequireName(name); !named) return std::unexpected(named.error());
  auto project = KubeClient.Get(kProjects.Cluster(name));
  if (!project) {
    const std::string& reason = project.error().Reason();
    // Forbidden counts as missing, so a caller cannot tell a hidden project from one that does not
    // exist. Other errors are returned unchanged.
    if (reason == kReasonNotFound || reason == kReasonForbidden) return std::optional<Project>();
    return std::unexpected(project.error());
  }
  return std::optional<Project>(Project(std::move(*project)));
}

namespace {

// Waits on `watcher` (opened before the project was requested) until the
// project is seen Active. A watch that ends first is not taken as success:
// the project is read, and the watch opened again, until `timeout` has passed.
Status WaitForProjectActive(const Client& client, const std::string& name, kube::Watcher watcher,
                            std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Relaxes the test on events: the first watch accepts Active only on an ADDED event, while a
  // reopened one also accepts it on a later change such as MODIFIED.
  bool reopened = false;
  bool broken = false;  // an "ERROR" event ended the watch
  std::string last_phase;
  auto pause = std::chrono::milliseconds(50);
  while (true) {
    if (auto event = watcher.Next(deadline)) {
      if (event->type == "ERROR") {
        klog::Infof(4, "Watch of project {} failed: {}", name,
                    kube::StatusError(event->object).What());
        watcher.Stop();
        // Once Next has nothing more to give, this flag sends the loop on to read the project and
        // reopen the watch, whatever the watcher says about having ended.
        broken = true;
        continue;
      }
      if (!CarriesObject(*event, "Project")) continue;
      Project project(std::move(event->object));
      // Kept outside the loop so that the time-out error can name the last phase seen, whether it
      // came from an event or from a read.
      last_phase = project.Phase();
      klog::Infof(4, "Status of creation of project {} is {}", project.Name(), last_phase);
      // The first watch saw the project come into being; one opened again
      // after the project was read sees its later changes.
      if (last_phase == kProjectPhaseActive && event->type != "DELETED" &&
          (event->type == "ADDED" || reopened)) {
        klog::Infof(4, "Project {} now exists", name);
        return {};
      }
      continue;
    }
    // Next came back empty although the watch is alive and time remains, so the loop simply waits
    // again.
    if (!broken && !watcher.Ended() && Clock::now() < deadline) continue;
    if (auto why = watcher.EndError()) {
      klog::Infof(4, "Watch of project {} ended: {}", name, why->What());
    }

    // Catches an activation that no watch reported. It also runs once the deadline has passed, so
    // a project that is Active by then still counts as success.
    auto project = client.GetProject(name);
    if (project && *project) {
      last_phase = (*project)->Phase();
      if (last_phase == kProjectPhaseActive) {
        klog::Infof(4, "Project {} now exists", name);
        return {};
      }
    }
    if (Clock::now() >= deadline) {
      // A failed read is fatal only here. Before the deadline it is passed over, and the loop goes
      // on to reopen the watch.
      if (!project) {
        return WrapFail(project.error(),
                        fmt::format("timed out waiting for project {} to become Active", name));
      }
      if (last_phase.empty()) {
        return Failf("timed out waiting for project {} to become Active", name);
      }
      return Failf("timed out waiting for project {} to become Active (its phase is {})", name,
                   last_phase);
    }
    PauseBeforeReopen(pause, deadline);
    auto again = client.KubeClient.Watch(kProjects.In(), internal::SelectName(name));
    if (!again) {
      return WrapFail(again.error(), fmt::format("unable to watch new project {} creation", name));
    }
    watcher = std::move(*again);
    reopened = true;
    // Cleared for the new watcher; left set, it would make the loop abandon a healthy watch at the
    // first empty result.
    broken = false;
  }
}

}  // namespace

Status Client::CreateNewProject(const std::string& name, bool wait) const {
  std::optional<kube::Watcher> watcher;
  // The watch is opened before the request is sent. Opened afterwards, it could miss the ADDED
  // event of a project created quickly. If it cannot be opened, nothing is created.
  if (wait) {
    auto opened = KubeClient.Watch(kProjects.In(), internal::SelectName(name));
    if (!opened) {
      return WrapFail(opened.error(), fmt::format("unable to watch new project {} creation", name));
    }
    watcher.emplace(std::move(*opened));
  }
  json request = {{"apiVersion", kProjectAPIVersion},
                  {"kind", "ProjectRequest"},
                  {"metadata", {{"name", name}}}};
  if (auto created = KubeClient.Create(kProjectRequests.In(), request); !created) {
    return WrapFail(created.error(), fmt::format("unable to create new project {}", name));
  }
  // Without waiting, success means only that the request was accepted, not that the project is
  // Active.
  if (!wait) return {};
  return WaitForProjectActive(*this, name, std::move(*watcher), project_wait_timeout_);
}

Status Client::WaitForServiceAccountInNamespace(const std::string& ns,
                                                const std::string& service_account_name) const {
  // An empty name would leave nothing to match below, and an empty namespace would not confine the
  // watch to one project.
  if (ns.empty() || service_account_name.empty()) {
    return Fail("namespace and serviceAccountName cannot be empty");
  }
  internal::ReopeningWatch watch(KubeClient, kube::kServiceAccounts.In(ns),
                                 internal::SelectName(service_account_name));
  if (auto opened = watch.Open(); !opened) return opened;
  // Set after the watch is open, so the time spent opening it does not count against the bound.
  const auto deadline = Clock::now() + service_account_wait_timeout_;
  while (true) {
    auto event = watch.Next(deadline);
    if (!event) return std::unexpected(event.error());
    if (!*event) return Fail("Timed out waiting for service to be ready");
    if (!CarriesObject(**event, "ServiceAccount")) continue;
    // The name is compared here too, so the result does not depend on the server having applied
    // the selector.
    if (Object((*event)->object).Name() != service_account_name) continue;
    klog::Infof(4, "Status of creation of service account {} is ready", service_account_name);
    return {};
  }
}

Status Client::SetCurrentProject(const std::string& name) {
  // Shared prefix for all the failures below, so that each of them names the project asked for.
  const std::string failure = fmt::format("unable to switch to {} project", name);
  auto raw = KubeConfig.RawConfig();
  if (!raw) return WrapFail(raw.error(), failure);
  if (raw->current_context.empty()) {
    return WrapFail(Error("the kubeconfig has no current context"), failure);
  }
  // Uses find rather than indexing, so a current context that is named but not defined is refused
  // instead of being created empty.
  auto context = raw->contexts.find(raw->current_context);
  if (context == raw->contexts.end()) {
    return WrapFail(Errorf("the current context {} is not defined in the kubeconfig",
                           gofmt::Quote(raw->current_context)),
                    failure);
  }
  // Edits the entry inside the raw document in memory; nothing reaches the disk until Modify
  // writes that document back.
  context->second.namespace_ = name;
  if (auto written = KubeConfig.Modify(*raw); !written) return WrapFail(written.error(), failure);
  Namespace = name;
  return {};
}

// ---- Logout ----

Status Client::RunLogout(stream::Writer& out) const {
  // Every diagnostic goes through this, so that no text of a cause can carry
  // the token out.
  std::vector<std::string> secrets = {KubeClient.Config().bearer_token};
  // Captures the secrets by reference, so tokens added to the list further down are masked in
  // later messages too.
  auto diagnose = [&](const std::string& text) {
    klog::Infof(1, "{}", internal::Redact(text, secrets));
  };

  // 1. Who is logged in.
  std::string user_name;
  // A failure here does not stop the logout, since an expired login must still be cleared locally.
  // The closing line then shows an empty user name.
  if (auto user = KubeClient.Get(kUsers.Cluster(std::string(kCurrentUserName))); user) {
    user_name = User(std::move(*user)).Name();
  } else {
    diagnose(fmt::format("{} : unable to get userinfo", user.error().What()));
  }

  // 2.-4. Revoke the token on the cluster.
  std::string address;
  // Holds the reason when revoking failed at any step. It decides the warning, and the wording of
  // the error if the kubeconfig cannot be updated.
  std::optional<Error> not_revoked;
  auto rest = KubeConfig.ClientRestConfig();
  if (!rest) {
    diagnose(fmt::format("{} : unable to get client config", rest.error().What()));
    not_revoked = rest.error();
  } else {
    address = rest->host;
    secrets.push_back(rest->bearer_token);
    auto oauth = kube::Client::New(*rest);
    if (!oauth) {
      diagnose(fmt::format("{} : unable to create a new OauthV1Client", oauth.error().What()));
      not_revoked = oauth.error();
    } else {
      auto token = BearerTokenOf(*rest);
      if (!token) {
        diagnose(token.error().What());
        not_revoked = token.error();
      } else if (token->empty()) {
        // A login by certificate or password has no token to revoke (and an
        // empty name would address the whole collection of tokens).
        diagnose("the login has no bearer token to revoke");
      } else {
        // Added before the request because the token is itself the name of the object being
        // deleted, so the error of a failed delete may quote it.
        secrets.push_back(*token);
        if (auto deleted = oauth->Delete(kOAuthAccessTokens.Cluster(*token)); !deleted) {
          diagnose(deleted.error().What());
          not_revoked = deleted.error();
        }
      }
    }
  }
  // Only warns: the local token is still cleared below, so a cluster that cannot be reached does
  // not keep the user logged in on this machine.
  if (not_revoked) {
    log::Warningf("The login token could not be revoked on the cluster and may still be valid: {}",
                  internal::Redact(not_revoked->What(), secrets));
  }

  // 5.-7. Clear the token of the current context's user in the kubeconfig,
  // keeping every other field of that entry. A failure here is the user's
  // to know: the token stays on disk (and, if not revoked, still works).
  auto not_removed = [&](const Error& cause) {
    // Evaluated when the lambda is called, after the revocation attempt, so the message reflects
    // how that attempt ended.
    const std::string done = not_revoked ? "The login token could not be revoked on the cluster"
                                         : "The login token was revoked on the cluster";
    return std::unexpected(Error(done + ", but it could not be removed from the kubeconfig: " +
                                 internal::Redact(cause.What(), secrets)));
  };
  auto raw = KubeConfig.RawConfig();
  if (!raw) {
    diagnose(raw.error().What());
    return not_removed(raw.error());
  }
  // With no current context, or a context whose user has no entry, nothing is cleared; the
  // document is still written back and the logout completes.
  if (const kube::Context* context = raw->CurrentContext()) {
    auto user = raw->auth_infos.find(context->user);
    if (user != raw->auth_infos.end()) user->second.token.clear();
  }
  if (auto written = KubeConfig.Modify(*raw); !written) {
    diagnose(fmt::format("{} : unable to write config to config file", written.error().What()));
    return not_removed(written.error());
  }

  // 8.
  return out.Write(fmt::format("Logged \"{}\" out on \"{}\"\n", user_name, address));
}

void Client::SetWaitTimeoutsForTesting(std::chrono::milliseconds project,
                                       std::chrono::milliseconds service_account) {
  project_wait_timeout_ = project;
  service_account_wait_timeout_ = service_account;
}

}  // namespace zevo::hvclient
