// URLs: one port of a component exposed outside the cluster under a name the
// developer chose. Classic components declare them in the local
// configuration and get a platform route each; devfile components declare
// them in the environment file and, in experimental mode, get an ingress
// (with a TLS secret when secure). Cluster objects are found again by their
// labels (pkg/labels/url.h), never by names kept locally; this package keeps no
// state and prints nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "pkg/config/local_config.h"
#include "pkg/envinfo/envinfo.h"
#include "pkg/hvclient/objects.h"
#include "pkg/machineoutput/machineoutput.h"

namespace zevo::hvclient {
class Client;
}
namespace zevo::kclient {
class Client;
}

namespace zevo::url {

using Json = machineoutput::Json;

inline constexpr std::string_view kURLKind = "url";
inline constexpr std::string_view kListKind = "List";
// The ingress listing of experimental mode carries these instead.
inline constexpr std::string_view kIngressListAPIVersion = "yorv.yorv.io/v1alpha1";
inline constexpr std::string_view kIngressItemAPIVersion = "extensions/v1beta1";
// The TLS secret made for a secure ingress without a named secret: the
// component name and this suffix.
inline constexpr std::string_view kTLSSecretSuffix = "-tlssecret";

// Where a URL stands between the local declaration and the cluster; a record
// built straight from a route has the empty state.
using StateType = std::string;
inline constexpr std::string_view StateTypePushed = "Pushed";
inline constexpr std::string_view StateTypeNotPushed = "Not Pushed";
inline constexpr std::string_view StateTypeLocallyDeleted = "Locally Deleted";

struct URLSpec {
  std::string Host;      // "host", left out when empty
  std::string Protocol;  // "protocol", left out when empty
  int Port = 0;          // "port", left out when 0
  bool Secure = false;   // "secure", always written
  bool operator==(const URLSpec&) const = default;
};

struct URLStatus {
  StateType State;  // "state", always written
  bool operator==(const URLStatus&) const = default;
};

// One URL as the commands print it: kind "url"; metadata holds only the name.
struct URL {
  machineoutput::TypeMeta TypeMeta;
  machineoutput::ObjectMeta ObjectMeta;
  URLSpec Spec;
  URLStatus Status;

  // kind, apiVersion (each only when set), metadata, spec, status.
  Json ToJson() const;
  bool operator==(const URL&) const = default;
};

// kind "List"; "items" is null when nothing was added.
struct URLList {
  machineoutput::TypeMeta TypeMeta;
  std::vector<URL> Items;

  // A copy of the first item named `url_name`; an entirely empty URL when none.
  URL Get(std::string_view url_name) const;
  Json ToJson() const;
};

// ---- Cluster objects ----

// Creates the URL's cluster object and returns it as text (protocol, "://",
// host). Classic mode: the route NamespaceHalvoreenObject(url, app) to the
// component's service at `port_number`, edge TLS when `secure`; the cluster
// assigns the host, `host` and `secret_name` play no part. Experimental mode:
// the ingress `url_name` for host url_name + "." + host, owned by the
// component's Deployment; with `secure`, the secret `secret_name` (which must
// exist) or, when empty, component + "-tlssecret" (made with a self-signed
// certificate when it cannot be read). A secret name without `secure` still
// gives the ingress its TLS entry. A classic component in experimental mode
// is given no Kubernetes client and keeps the classic road. The road needs
// its client: a missing one is an error. What was created before a failure
// stays.
Result<std::string> Create(const hvclient::Client* client, const kclient::Client* kclient,
                           const std::string& url_name, int port_number, bool secure,
                           const std::string& component_name, const std::string& application_name,
                           const std::string& host, const std::string& secret_name);

// Deletes the route (classic mode, or no Kubernetes client given; named with
// the application) or the ingress (experimental mode, named `url_name`);
// never a TLS secret.
Status Delete(const hvclient::Client* client, const kclient::Client* kclient,
              const std::string& url_name, const std::string& application_name);

// The URL `url_name` of the application from both sides: a local entry gives
// "Pushed" (its name and port, with the route's host, protocol and TLS) when
// the route exists, else "Not Pushed" (with the configured secure flag); a
// route without a local entry gives "Locally Deleted"; neither gives "the url
// <name> does not exist". A route that cannot be read (other than absent) is
// an error.
Result<URL> Get(const hvclient::Client& client, const config::LocalConfigInfo& local_config,
                const std::string& url_name, const std::string& application_name);

// The cluster's ingress `url_name` as read. When it cannot be read: an error
// that tells whether the environment file declares it (then asking for a push).
Result<Json> GetIngress(const kclient::Client& kclient, const envinfo::EnvSpecificInfo& env_info,
                        const std::string& url_name);

// The routes of the application (and of the component, when not empty), in
// the cluster's order, as records without state.
Result<URLList> ListPushed(const hvclient::Client& client, const std::string& component_name,
                           const std::string& application_name);

// The component's ingresses as the listing of experimental mode: kind "List",
// apiVersion "yorv.yorv.io/v1alpha1", each item reduced to kind, apiVersion,
// the URL name and the ingress's tls and rules.
Result<Json> ListPushedIngress(const kclient::Client& kclient, const std::string& component_name);

// Routes and local entries merged: each route in cluster order ("Pushed" once
// per local entry of its name, else "Locally Deleted" once), then each local
// entry no route has ("Not Pushed"), in file order.
Result<URLList> List(const hvclient::Client& client, const config::LocalConfigInfo& local_config,
                     const std::string& component_name, const std::string& application_name);

// ---- Records ----

// A record from a route: the name from its URL label (empty without), host,
// protocol, target port (a text port read as decimal, 0 when it does not
// read or is missing), secure when it has TLS; no state.
URL getMachineReadableFormat(const hvclient::Route& route);
URLList getMachineReadableFormatForList(std::vector<URL> urls);
// A record from a local entry: name, port and the configured secure flag.
URL ConvertConfigURL(const config::ConfigURL& config_url);
// One item and the whole listing of experimental mode.
Json getMachineReadableFormatIngress(const Json& ingress);
Json getMachineReadableFormatForIngressList(const std::vector<Json>& ingresses);

// ---- Helpers of the url commands ----

// Experimental mode: "https" when the ingress has a tls list, else "http";
// classic mode: the same of the route's TLS section. The mode is asked afresh.
std::string GetProtocol(const hvclient::Route& route, const Json& ingress);
// protocol "://" and the ingress domain (experimental mode) or the route host.
std::string GetURLString(std::string_view protocol, std::string_view url,
                         std::string_view ingress_domain);
// The default URL name: the component name, "-" and the port; the component
// name alone for port -1.
std::string GetURLName(std::string_view component_name, int component_port);
// The port a URL may use among the component's ports (texts such as
// "8080/TCP"). -1 picks the only port, and fails when there are none or
// several; any other port must be among them. A port text that does not read
// as a number fails with that error.
Result<int> GetValidPortNumber(std::string_view component_name, int port_number,
                               const std::vector<std::string>& port_list);
// -1: a free local port; any other port when a listener can be opened on it
// on every local address (closed again at once), else an error naming it.
Result<int> GetValidExposedPortNumber(int exposed_port);

}  // namespace zevo::url
