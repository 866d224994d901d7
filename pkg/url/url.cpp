/*
 * Publishes one port of a component as a platform route or a Kubernetes ingress, and turns what
 * the cluster and the local declarations hold into printable records. Create and Delete pick
 * between the two kinds by the experimental mode and the clients they are given, so a URL has to
 * be deleted under the same conditions it was created in. Get and List build one record from a
 * route and one from a local entry, match them by name and set the state from the match. Ingresses
 * take a separate path: they stay JSON and are rebuilt with a fixed key order for the listing.
 * Failures come back as results, wrapped with the step that failed.
 */
#include "pkg/url/url.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lib/klog/klog.h"
#include "lib/kube/client.h"
#include "pkg/config/settings_file.h"
#include "pkg/experimental/experimental.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/kclient/kclient.h"
#include "pkg/labels/application.h"
#include "pkg/labels/component.h"
#include "pkg/labels/url.h"
#include "pkg/util/util.h"

namespace zevo::url {
namespace {

using application::labels::kApplicationLabel;
using component::labels::kComponentLabel;
using machineoutput::WithKeyOrder;

// Gives each record its kind and API version in one place. The state stays empty, so a caller that
// knows how the cluster and the local side compare has to set it.
URL NewURL(std::string name) {
  URL url;
  url.TypeMeta = {std::string(kURLKind), machineoutput::kAPIVersion};
  url.ObjectMeta.Name = std::move(name);
  return url;
}

// "app.kubernetes.io/part-of=A", with ",app.kubernetes.io/instance=C" when C is given.
std::string RouteSelector(const std::string& component_name, const std::string& application_name) {
  // Both label values go in as they are. ListPushed and List share this selector, so they see the
  // same routes; with an empty component name it matches the whole application.
  std::string selector = fmt::format("{}={}", kApplicationLabel, application_name);
  if (!component_name.empty()) selector += fmt::format(",{}={}", kComponentLabel, component_name);
  return selector;
}

// Handles both shapes of an ingress backend: the flat serviceName and servicePort, and the nested
// service with its own name and port. Each nested level needs its own WithKeyOrder call.
Json OrderedBackend(const Json& backend) {
  Json out = WithKeyOrder(backend, {"serviceName", "servicePort", "service", "resource"});
  if (out.is_object() && out.contains("service")) {
    Json service = WithKeyOrder(out["service"], {"name", "port"});
    if (service.is_object() && service.contains("port")) {
      service["port"] = WithKeyOrder(service["port"], {"name", "number"});
    }
    // The service was reordered in a local copy, so it has to be put back or the new order is
    // lost.
    out["service"] = std::move(service);
  }
  return out;
}

// The tls list and the rules of an ingress in the API's key order.
Json OrderedTLS(const Json& tls) {
  // A value that is not an array is returned unchanged, so unexpected input still shows up in the
  // output.
  if (!tls.is_array()) return tls;
  Json out = Json::array();
  for (const auto& entry : tls) out.push_back(WithKeyOrder(entry, {"hosts", "secretName"}));
  return out;
}

// Works from the outside in: rule, http, paths, then each path's backend through OrderedBackend.
// Each level is copied, reordered and moved back into its parent; the order of the rules and of
// the paths stays that of the input, since Kubernetes lists are ordered.
Json OrderedRules(const Json& rules) {
  if (!rules.is_array()) return rules;
  Json out = Json::array();
  for (const auto& rule : rules) {
    Json r = WithKeyOrder(rule, {"host", "http"});
    // The type checks come before the keyed access because operator[] with a string key throws on
    // a JSON value that is neither an object nor null.
    if (r.is_object() && r.contains("http") && r["http"].is_object()) {
      Json http = WithKeyOrder(r["http"], {"paths"});
      if (http["paths"].is_array()) {
        Json paths = Json::array();
        for (const auto& path : http["paths"]) {
          Json p = WithKeyOrder(path, {"path", "pathType", "backend"});
          if (p.is_object() && p.contains("backend")) p["backend"] = OrderedBackend(p["backend"]);
          paths.push_back(std::move(p));
        }
        http["paths"] = std::move(paths);
      }
      r["http"] = std::move(http);
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Only the presence of a tls array counts, so an empty array also gives true. A missing or
// mistyped spec gives false instead of an exception.
bool IngressHasTLS(const Json& ingress) {
  if (!ingress.is_object()) return false;
  auto spec = ingress.find("spec");
  if (spec == ingress.end() || !spec->is_object()) return false;
  auto tls = spec->find("tls");
  return tls != spec->end() && tls->is_array();
}

// An empty tls object counts as TLS too; only a missing or non-object value gives false.
bool RouteHasTLS(const hvclient::Route& route) {
  const auto* tls = route.At({"spec", "tls"});
  return tls != nullptr && tls->is_object();
}

// Reads the secret `name` of the Kubernetes client's namespace.
Status ReadSecret(const kclient::Client& kclient, const std::string& name) {
  auto secret = kclient.KubeClient.Get(kube::kSecrets.Named(kclient.Namespace, name));
  if (!secret) return Fail(secret.error());
  return {};
}

Result<std::string> CreateRoute(const hvclient::Client& client, const std::string& url_name,
                                int port_number, bool secure, const std::string& component_name,
                                const std::string& application_name,
                                const url::labels::Labels& labels) {
  // Get and Delete build the route name with the same call and the same argument order. Changing
  // it here alone would leave them looking for a route that has another name.
  auto route_name = util::NamespaceHalvoreenObject(url_name, application_name);
  if (!route_name) return WrapFail(route_name.error(), "unable to create namespaced name");
  auto service_name = util::NamespaceHalvoreenObject(component_name, application_name);
  if (!service_name) return WrapFail(service_name.error(), "unable to create namespaced name");
  auto route = client.CreateRoute(*route_name, *service_name, hvclient::IntOrString(port_number),
                                  labels, secure);
  if (!route) return WrapFail(route.error(), "unable to create route");
  // The URL text is built from the returned route, because the host is known only once the cluster
  // has answered.
  return GetURLString(GetProtocol(*route, Json::object()), route->Host(), "");
}

// Works in the order deployment, secret, ingress. The later steps need the earlier ones: the owner
// reference comes from the deployment, and the ingress refers to the secret by name. A failure at
// the deployment leaves nothing created.
Result<std::string> CreateIngress(const kclient::Client& kclient, const std::string& url_name,
                                  int port_number, bool secure, const std::string& component_name,
                                  const std::string& application_name, const std::string& host,
                                  std::string secret_name, const url::labels::Labels& labels) {
  const std::string ingress_domain = url_name + "." + host;
  auto deployment = kclient.GetDeploymentByName(component_name);
  if (!deployment) return Fail(deployment.error());
  // The same owner reference goes on the secret and on the ingress, so Kubernetes garbage
  // collection can remove both once the deployment is deleted.
  nlohmann::json owner = kclient::GenerateOwnerReference(*deployment);

  if (secure) {
    if (!secret_name.empty()) {
      // A secret named by the caller is only checked for being readable. It is never created here,
      // so a wrong name stops the call before the ingress is made.
      if (auto read = ReadSecret(kclient, secret_name); !read) {
        return WrapFail(read.error(), "unable to get the provided secret: " + secret_name);
      }
    } else {
      // The name depends on the component alone: component "web" gives "web-tlssecret". A second
      // secure URL of the same component therefore finds the secret of the first and reuses it.
      secret_name = component_name + std::string(kTLSSecretSuffix);
      // Any read failure leads to an attempt to create the secret, not just a missing one. If the
      // secret cannot be created either, that second error is the one returned.
      if (!ReadSecret(kclient, secret_name)) {
        auto pair = kclient::GenerateSelfSignedCertificate(host);
        if (!pair) {
          return WrapFail(pair.error(),
                          "unable to generate self-signed certificate for clutser: " + host);
        }
        nlohmann::json meta = kclient::CreateObjectMeta(
            secret_name, kclient.Namespace,
            component::labels::GetLabels(component_name, application_name, true));
        meta["ownerReferences"] = nlohmann::json::array({owner});
        auto created = kclient.CreateTLSSecret(pair->CertPem, pair->KeyPem, meta);
        if (!created)
          return WrapFail(created.error(), "unable to create tls secret: " + secret_name);
        // Prefers the name in the cluster's answer and falls back to the requested one when the
        // answer has no metadata.name.
        secret_name = created->value("/metadata/name"_json_pointer, secret_name);
      }
    }
  }

  // At this point secret_name is the caller's, the component's own, or empty when the URL is not
  // secure and no secret was named.
  kclient::IngressParameter parameter{.ServiceName = component_name,
                                      .IngressDomain = ingress_domain,
                                      .PortNumber = port_number,
                                      .TLSSecretName = secret_name};
  nlohmann::json spec = kclient::GenerateIngressSpec(parameter);
  nlohmann::json meta = kclient::CreateObjectMeta(url_name, kclient.Namespace, labels);
  meta["ownerReferences"] = nlohmann::json::array({owner});
  auto ingress = kclient.CreateIngress(meta, spec);
  if (!ingress) return WrapFail(ingress.error(), "unable to create ingress");
  // The protocol is read from the ingress the cluster returned, not from the secure flag, so the
  // text agrees with what was stored. An insecure request with a named secret can thus give
  // "https".
  std::string protocol = IngressHasTLS(Json(*ingress)) ? "https" : "http";
  return protocol + "://" + ingress_domain;
}

// listen(2) on every local address at `port`: IPv6 with IPv4 mapped when the
// system has it, else IPv4 alone. Closed again before returning.
Status ListenOnAllAddresses(int port) {
  // Keeps the casts to uint16_t below lossless: without it 70000 would wrap to 4464 and the wrong
  // port would be tested.
  if (port < 0 || port > 65535) {
    return Failf("listen tcp :{}: address {}: invalid port", port, port);
  }
  // Returns 0 on success, else the errno of the step that failed. SOCK_CLOEXEC keeps a process
  // started meanwhile from inheriting the socket.
  auto attempt = [&](int family) -> int {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    int rc = 0;
    if (family == AF_INET6) {
      // Turning IPV6_V6ONLY off lets the one IPv6 socket cover IPv4 as well, whatever the system
      // default is; otherwise a port taken only on IPv4 could pass as free.
      int off = 0;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_addr = in6addr_any;
      address.sin6_port = htons(static_cast<uint16_t>(port));
      rc = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_ANY);
      address.sin_port = htons(static_cast<uint16_t>(port));
      rc = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // The errno is saved before close, which may overwrite it. When bind fails, the short circuit
    // skips listen, so the value is still that of bind.
    int err = 0;
    if (rc != 0 || ::listen(fd, 1) != 0) err = errno;
    ::close(fd);
    return err;
  };
  int err = attempt(AF_INET6);
  // Only a system without IPv6 gets the second attempt. Any other error, such as a port in use, is
  // already the answer, and trying IPv4 alone could hide it.
  if (err == EAFNOSUPPORT) err = attempt(AF_INET);
  if (err != 0) return Failf("listen tcp :{}: bind: {}", port, std::strerror(err));
  return {};
}

}  // namespace

// ---- Records ----

Json URL::ToJson() const {
  Json spec = Json::object();
  if (!Spec.Host.empty()) spec["host"] = Spec.Host;
  if (!Spec.Protocol.empty()) spec["protocol"] = Spec.Protocol;
  if (Spec.Port != 0) spec["port"] = Spec.Port;
  spec["secure"] = Spec.Secure;
  return machineoutput::ObjectDocument(TypeMeta, ObjectMeta, std::move(spec),
                                       Json{{"state", Status.State}});
}

URL URLList::Get(std::string_view url_name) const {
  return machineoutput::FindNamed(Items, url_name);
}

Json URLList::ToJson() const {
  return machineoutput::ListDocument(TypeMeta, Items, machineoutput::EmptyItems::kNull);
}

URL getMachineReadableFormat(const hvclient::Route& route) {
  // The labels are held in a local variable because the iterator below points into them.
  auto route_labels = route.Labels();
  auto it = route_labels.find(std::string(labels::kURLLabel));
  URL url = NewURL(it == route_labels.end() ? "" : it->second);
  url.Spec.Host = route.Host();
  url.Spec.Protocol = GetProtocol(route, Json::object());
  // A port may be a number or a text. "8080" gives 8080; a named port such as "http", or a number
  // outside the int range such as "4294967296", leaves the field at 0.
  if (auto port = route.TargetPort()) {
    if (port->IsNumber()) {
      url.Spec.Port = port->Number();
    } else if (auto number = config::ParseInt(port->String());
               number && *number >= INT32_MIN && *number <= INT32_MAX) {
      url.Spec.Port = static_cast<int>(*number);
    }
  }
  url.Spec.Secure = RouteHasTLS(route);
  return url;
}

URLList getMachineReadableFormatForList(std::vector<URL> urls) {
  return machineoutput::NewList<URLList>(std::move(urls));
}

URL ConvertConfigURL(const config::ConfigURL& config_url) {
  URL url = NewURL(config_url.Name);
  url.Spec.Port = static_cast<int>(config_url.Port);
  url.Spec.Secure = config_url.Secure;
  return url;
}

// Builds a reduced item instead of copying the ingress. The name is taken from the URL label, not
// from metadata.name, and stays empty when the label is missing or not a string.
Json getMachineReadableFormatIngress(const Json& ingress) {
  std::string name;
  if (ingress.is_object()) {
    const Json* labels = nullptr;
    if (auto meta = ingress.find("metadata"); meta != ingress.end() && meta->is_object()) {
      if (auto l = meta->find("labels"); l != meta->end() && l->is_object()) labels = &*l;
    }
    if (labels != nullptr) {
      auto it = labels->find(std::string(labels::kURLLabel));
      if (it != labels->end() && it->is_string()) name = it->get<std::string>();
    }
  }
  Json spec = Json::object();
  // The contains check has to come first: operator[] on a const JSON object must not be used with
  // a missing key.
  if (ingress.is_object() && ingress.contains("spec") && ingress["spec"].is_object()) {
    const Json& source = ingress["spec"];
    // A null tls or rules is treated like a missing one, so the key is left out of the item.
    if (auto tls = source.find("tls"); tls != source.end() && !tls->is_null()) {
      spec["tls"] = OrderedTLS(*tls);
    }
    if (auto rules = source.find("rules"); rules != source.end() && !rules->is_null()) {
      spec["rules"] = OrderedRules(*rules);
    }
  }
  Json item = Json::object();
  item["kind"] = "Ingress";
  // The API version is fixed, and the load balancer status below is always an empty object;
  // neither is taken from the ingress.
  item["apiVersion"] = kIngressItemAPIVersion;
  item["metadata"] = machineoutput::ObjectMetaJson({.Name = name});
  item["spec"] = std::move(spec);
  item["status"] = Json{{"loadBalancer", Json::object()}};
  return item;
}

Json getMachineReadableFormatForIngressList(const std::vector<Json>& ingresses) {
  return machineoutput::ListDocument({std::string(kListKind), std::string(kIngressListAPIVersion)},
                                     ingresses, machineoutput::EmptyItems::kNull,
                                     getMachineReadableFormatIngress);
}

// ---- Cluster objects ----

Result<std::string> Create(const hvclient::Client* client, const kclient::Client* kclient,
                           const std::string& url_name, int port_number, bool secure,
                           const std::string& component_name, const std::string& application_name,
                           const std::string& host, const std::string& secret_name) {
  auto url_labels = labels::GetLabels(url_name, component_name, application_name, true);
  // With the mode on, a Kubernetes client leads to the ingress, and a platform client alone leads
  // to the route. With neither client, this branch is entered just to report the missing
  // Kubernetes client.
  if (experimental::IsExperimentalModeEnabled() && (kclient != nullptr || client == nullptr)) {
    if (kclient == nullptr) return Fail("unable to create ingress: no Kubernetes client");
    return CreateIngress(*kclient, url_name, port_number, secure, component_name, application_name,
                         host, secret_name, url_labels);
  }
  if (client == nullptr) return Fail("unable to create route: no cluster client");
  return CreateRoute(*client, url_name, port_number, secure, component_name, application_name,
                     url_labels);
}

Status Delete(const hvclient::Client* client, const kclient::Client* kclient,
              const std::string& url_name, const std::string& application_name) {
  // This condition has to stay the same as the one in Create, or a URL would be looked for as the
  // wrong kind of object.
  if (experimental::IsExperimentalModeEnabled() && (kclient != nullptr || client == nullptr)) {
    if (kclient == nullptr) return Fail("unable to delete ingress: no Kubernetes client");
    return kclient->DeleteIngress(url_name);
  }
  if (client == nullptr) return Fail("unable to delete route: no cluster client");
  auto route_name = util::NamespaceHalvoreenObject(url_name, application_name);
  if (!route_name) return WrapFail(route_name.error(), "unable to create namespaced name");
  return client->DeleteRoute(*route_name);
}

Result<URL> Get(const hvclient::Client& client, const config::LocalConfigInfo& local_config,
                const std::string& url_name, const std::string& application_name) {
  auto route_name = util::NamespaceHalvoreenObject(url_name, application_name);
  if (!route_name) return WrapFail(route_name.error(), "unable to create namespaced name");
  auto route = client.GetRoute(*route_name);
  // A missing route is a normal outcome and is carried on in `route`, which is tested as a flag
  // from here on. Other errors stop here, since they would otherwise look like "Not Pushed".
  if (!route && !route.error().IsNotFound()) {
    return WrapFail(route.error(), fmt::format("unable to get the route of url {}", url_name));
  }
  for (const auto& entry : local_config.GetURL()) {
    // The first entry of the name decides; later duplicates are not reached.
    if (entry.Name != url_name) continue;
    URL url = ConvertConfigURL(entry);
    if (route) {
      // What was pushed is what the route says: its host, protocol and TLS.
      URL pushed = getMachineReadableFormat(*route);
      // The port is left as the local entry has it, even when the route targets another one.
      url.Spec.Host = pushed.Spec.Host;
      url.Spec.Protocol = pushed.Spec.Protocol;
      url.Spec.Secure = pushed.Spec.Secure;
    }
    url.Status.State = route ? StateTypePushed : StateTypeNotPushed;
    return url;
  }
  if (!route) return Failf("the url {} does not exist", url_name);
  URL url = getMachineReadableFormat(*route);
  url.Status.State = StateTypeLocallyDeleted;
  return url;
}

Result<Json> GetIngress(const kclient::Client& kclient, const envinfo::EnvSpecificInfo& env_info,
                        const std::string& url_name) {
  auto ingress = kclient.GetIngress(url_name);
  if (ingress) return Json(*ingress);
  // Reached on any read failure. The environment file only decides which message is returned, and
  // the read error itself is not part of it.
  for (const auto& entry : env_info.GetURL()) {
    if (entry.Name == url_name) {
      return Failf(
          "the url {} is not created, but exists in local envinfo file. Please run 'zevo push'.",
          url_name);
    }
  }
  return Failf("the url {} does not exist", url_name);
}

Result<URLList> ListPushed(const hvclient::Client& client, const std::string& component_name,
                           const std::string& application_name) {
  std::string selector = RouteSelector(component_name, application_name);
  klog::Infof(4, "Listing routes with label selector: {}", selector);
  auto routes = client.ListRoutes(selector);
  if (!routes) return WrapFail(routes.error(), "unable to list route names");
  std::vector<URL> urls;
  urls.reserve(routes->size());
  for (const auto& route : *routes) urls.push_back(getMachineReadableFormat(route));
  return getMachineReadableFormatForList(std::move(urls));
}

Result<Json> ListPushedIngress(const kclient::Client& kclient, const std::string& component_name) {
  std::string selector = fmt::format("{}={}", kComponentLabel, component_name);
  klog::Infof(4, "Listing ingresses with label selector: {}", selector);
  auto ingresses = kclient.ListIngresses(selector);
  if (!ingresses) return WrapFail(ingresses.error(), "unable to list ingress names");
  std::vector<Json> items(ingresses->begin(), ingresses->end());
  return getMachineReadableFormatForIngressList(items);
}

// Runs in two passes: the routes first, each compared with the local entries, then the local
// entries that no route matched. The names gathered in the first pass keep an entry from being
// listed twice.
Result<URLList> List(const hvclient::Client& client, const config::LocalConfigInfo& local_config,
                     const std::string& component_name, const std::string& application_name) {
  auto routes = client.ListRoutes(RouteSelector(component_name, application_name));
  if (!routes) return WrapFail(routes.error(), "unable to list route names");
  const std::vector<config::ConfigURL> local = local_config.GetURL();
  std::vector<URL> urls;
  std::vector<std::string> route_names;
  for (const auto& route : *routes) {
    URL url = getMachineReadableFormat(route);
    route_names.push_back(url.ObjectMeta.Name);
    bool declared = false;
    for (const auto& entry : local) {
      if (entry.Name != url.ObjectMeta.Name) continue;
      declared = true;
      // Copies the record because several local entries may share the name, and each adds one.
      // Unlike in Get, the port here is the route's target port, not the local entry's.
      URL pushed = url;
      pushed.Status.State = StateTypePushed;
      urls.push_back(std::move(pushed));
    }
    if (!declared) {
      url.Status.State = StateTypeLocallyDeleted;
      urls.push_back(std::move(url));
    }
  }
  for (const auto& entry : local) {
    if (util::In(route_names, entry.Name)) continue;
    URL url = ConvertConfigURL(entry);
    url.Status.State = StateTypeNotPushed;
    urls.push_back(std::move(url));
  }
  return getMachineReadableFormatForList(std::move(urls));
}

// ---- Helpers of the url commands ----

std::string GetProtocol(const hvclient::Route& route, const Json& ingress) {
  // Only the argument that belongs to the current mode is looked at. An empty JSON object given as
  // the ingress counts as having no TLS.
  bool tls =
      experimental::IsExperimentalModeEnabled() ? IngressHasTLS(ingress) : RouteHasTLS(route);
  return tls ? "https" : "http";
}

std::string GetURLString(std::string_view protocol, std::string_view url,
                         std::string_view ingress_domain) {
  std::string_view host = experimental::IsExperimentalModeEnabled() ? ingress_domain : url;
  return fmt::format("{}://{}", protocol, host);
}

std::string GetURLName(std::string_view component_name, int component_port) {
  // Only -1 stands for no port: "web" with 8080 gives "web-8080", and with 0 gives "web-0".
  if (component_port == -1) return std::string(component_name);
  return fmt::format("{}-{}", component_name, component_port);
}

Result<int> GetValidPortNumber(std::string_view component_name, int port_number,
                               const std::vector<std::string>& port_list) {
  std::vector<int> ports;
  // Every entry is parsed before any choice is made, so one unreadable text fails the call even
  // when the requested port is in the list. The part from the slash on is dropped: "8080/TCP" is
  // read as "8080".
  for (const auto& entry : port_list) {
    std::string_view text = entry;
    if (auto slash = text.find('/'); slash != std::string_view::npos) text = text.substr(0, slash);
    auto number = config::ParseInt(text);
    if (!number) return Fail(number.error());
    // The parsed number may be wider than int, so the range is checked before the cast below.
    if (*number < INT32_MIN || *number > INT32_MAX) {
      return Failf("parsing {} as an integer: value out of range", gofmt::Quote(text));
    }
    ports.push_back(static_cast<int>(*number));
  }
  std::string text = fmt::format("{}", fmt::join(ports, ","));
  if (port_number == -1) {
    // Counts entries, not distinct numbers: "53/TCP" and "53/UDP" make two ports, so -1 is refused
    // and the message lists "53,53".
    if (ports.size() > 1) {
      return Failf("port for the component {} is required as it exposes {} ports: {}",
                   component_name, ports.size(), text);
    }
    if (ports.size() == 1) return ports.front();
    return Failf("no port is exposed by the component {}", component_name);
  }
  for (int port : ports) {
    if (port == port_number) return port_number;
  }
  return Failf("given port {} is not exposed on given component, available ports are: {}",
               port_number, text);
}

Result<int> GetValidExposedPortNumber(int exposed_port) {
  if (exposed_port == -1) return util::HttpGetFreePort();
  // The test socket is already closed when this returns, so the port is not reserved; the result
  // tells only that it could be opened at that moment.
  if (auto listened = ListenOnAllAddresses(exposed_port); !listened) {
    return WrapFail(listened.error(), fmt::format("given port {} is not available, please choose "
                                                  "another port",
                                                  exposed_port));
  }
  return exposed_port;
}

}  // namespace zevo::url
