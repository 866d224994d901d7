/*
 * Turns kubeconfig text into a Config, merges the files named by loading rules, writes edits back
 * to the files they came from, and derives connection settings for one context. Text becomes JSON;
 * the parse functions take the fields they know out of it and keep the remainder in `extra`, which
 * the writers put back, so unknown fields survive a round trip. Reads by path go through
 * LoadShared, whose small cache is the shared state here, guarded by a mutex. ModifyConfig instead
 * edits freshly read documents, comparing the wanted Config with the one on disk. Certificate and
 * key data stay encoded until a connection, a comparison or a writer needs the bytes.
 */
#include "lib/kube/kubeconfig.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "lib/base/strings.h"
#include "lib/fsutil/files.h"
#include "lib/klog/klog.h"
#include "lib/kube/internal.h"
#include "lib/kube/kubeconfig_yaml.h"
#include "lib/kube/rest_config.h"
#include "lib/yamljson/yamljson.h"

namespace zevo::kube {
namespace {

using ojson = nlohmann::ordered_json;
namespace fs = std::filesystem;

// ---- reading entries -------------------------------------------------------

Result<std::string> TakeString(ojson& object, const char* key) {
  // The Take functions remove the key they read, so that what remains in the object after the last
  // of them is exactly the set of unknown fields.
  auto it = object.find(key);
  if (it == object.end()) return std::string();
  ojson value = std::move(*it);
  object.erase(it);
  if (value.is_null()) return std::string();
  if (value.is_string()) return std::move(value.get_ref<std::string&>());
  // An unquoted scalar such as `token: 12345` is parsed as a number; its JSON text "12345" is what
  // the field holds.
  if (value.is_number() || value.is_boolean()) return value.dump();
  return Failf("field {} must be a string", key);
}

// A missing key and an explicit null both read as false; the strings "true" and "false" are
// accepted too, while any other string or a number is an error.
Result<bool> TakeBool(ojson& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return false;
  ojson value = std::move(*it);
  object.erase(it);
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string() && (value == "true" || value == "false")) return value == "true";
  return Failf("field {} must be a boolean", key);
}

// Returns null for a missing key as well as for an explicit null, so the writers, which test for
// null, leave the field out in both cases.
ojson TakeRaw(ojson& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  ojson value = std::move(*it);
  object.erase(it);
  return value;
}

// Certificate or key data, decoded only when used (see DataBytes).
Result<PemData> TakeData(ojson& object, const char* key) {
  // Goes through TakeString, so missing data is an empty PemData. Bad base64 is not noticed here
  // and does not stop the other entries of the file from loading.
  auto text = TakeString(object, key);
  if (!text) return std::unexpected(text.error());
  return PemData::FromBase64(std::move(*text));
}

// An empty path stays empty, since resolving it would turn an unset field into the directory
// itself. An empty `dir` means the text came from no file, and its relative paths stay as written.
std::string ResolvePath(const std::string& path, const std::string& dir) {
  if (path.empty() || dir.empty()) return path;
  return internal::Absolute(path, dir);
}

// Returns the error from the enclosing function or moves the value into `lhs`. The target is
// evaluated only after success, so `e.args.emplace_back()` adds no element when the expression
// fails. The do/while makes it a single statement, usable after an `if` without braces.
#define TRY_ASSIGN(lhs, expr)                    \
  do {                                           \
    auto _r = (expr);                            \
    if (!_r) return std::unexpected(_r.error()); \
    lhs = std::move(*_r);                        \
  } while (0)

// A null body, as in `cluster:` with nothing after it, counts as an entry with no fields set; any
// other non-map is an error.
Result<Cluster> ParseCluster(ojson body, const std::string& dir) {
  if (body.is_null()) body = ojson::object();
  if (!body.is_object()) return Fail("cluster must be a map");
  Cluster c;
  TRY_ASSIGN(c.server, TakeString(body, "server"));
  TRY_ASSIGN(c.tls_server_name, TakeString(body, "tls-server-name"));
  TRY_ASSIGN(c.insecure_skip_tls_verify, TakeBool(body, "insecure-skip-tls-verify"));
  TRY_ASSIGN(c.certificate_authority, TakeString(body, "certificate-authority"));
  TRY_ASSIGN(c.certificate_authority_data, TakeData(body, "certificate-authority-data"));
  TRY_ASSIGN(c.proxy_url, TakeString(body, "proxy-url"));
  TRY_ASSIGN(c.disable_compression, TakeBool(body, "disable-compression"));
  c.extensions = TakeRaw(body, "extensions");
  c.certificate_authority = ResolvePath(c.certificate_authority, dir);
  // Must come after the last Take call: a known field still in `body` would land in `extra` as
  // well, and the writer, which applies `extra` last, would let that old value override the field.
  c.extra = std::move(body);
  return c;
}

Result<ExecConfig> ParseExec(ojson body, const std::string& dir) {
  if (!body.is_object()) return Fail("exec must be a map");
  ExecConfig e;
  TRY_ASSIGN(e.api_version, TakeString(body, "apiVersion"));
  TRY_ASSIGN(e.command, TakeString(body, "command"));
  ojson args = TakeRaw(body, "args");
  if (args.is_array()) {
    for (const auto& a : args) {
      if (a.is_string()) {
        e.args.push_back(a.get<std::string>());
      } else {
        // Arguments are held as strings, so a number, boolean or nested value is kept as its
        // dumped text.
        TRY_ASSIGN(e.args.emplace_back(), yamljson::Dump(a, "an exec argument"));
      }
    }
  }
  // Environment entries form a list and keep their order; they are not merged by name.
  ojson env = TakeRaw(body, "env");
  if (env.is_array()) {
    for (const auto& item : env) {
      if (!item.is_object()) return Fail("exec env entries must be maps");
      e.env.push_back({item.value("name", ""), item.value("value", "")});
    }
  }
  TRY_ASSIGN(e.install_hint, TakeString(body, "installHint"));
  TRY_ASSIGN(e.provide_cluster_info, TakeBool(body, "provideClusterInfo"));
  TRY_ASSIGN(e.interactive_mode, TakeString(body, "interactiveMode"));
  // A command given with a directory is relative to the file; a bare name is
  // looked up on the search path.
  if (e.command.find('/') != std::string::npos) e.command = ResolvePath(e.command, dir);
  e.extra = std::move(body);
  return e;
}

// Resolves the file paths of a user against `dir` at parse time, so they still name the same files
// once entries from several kubeconfig files have been merged into one Config.
Result<AuthInfo> ParseAuthInfo(ojson body, const std::string& dir) {
  if (body.is_null()) body = ojson::object();
  if (!body.is_object()) return Fail("user must be a map");
  AuthInfo a;
  TRY_ASSIGN(a.client_certificate, TakeString(body, "client-certificate"));
  TRY_ASSIGN(a.client_certificate_data, TakeData(body, "client-certificate-data"));
  TRY_ASSIGN(a.client_key, TakeString(body, "client-key"));
  TRY_ASSIGN(a.client_key_data, TakeData(body, "client-key-data"));
  TRY_ASSIGN(a.token, TakeString(body, "token"));
  TRY_ASSIGN(a.token_file, TakeString(body, "tokenFile"));
  TRY_ASSIGN(a.username, TakeString(body, "username"));
  TRY_ASSIGN(a.password, TakeString(body, "password"));
  ojson provider = TakeRaw(body, "auth-provider");
  if (provider.is_object()) {
    AuthProviderConfig p;
    p.name = provider.value("name", "");
    if (provider.contains("config") && provider["config"].is_object()) {
      for (const auto& [k, v] : provider["config"].items()) {
        if (v.is_string()) {
          p.config[k] = v.get<std::string>();
        } else {
          // The provider's config map holds only strings. A value of another type becomes text
          // here, and AuthInfoJson later writes it as a string.
          TRY_ASSIGN(p.config[k], yamljson::Dump(v, "auth-provider config " + gofmt::Quote(k)));
        }
      }
    }
    a.auth_provider = std::move(p);
  }
  ojson exec = TakeRaw(body, "exec");
  // The exec command gets the same `dir`, so it resolves as the certificate paths of this user do.
  if (exec.is_object()) TRY_ASSIGN(a.exec, ParseExec(std::move(exec), dir));
  a.extensions = TakeRaw(body, "extensions");
  a.client_certificate = ResolvePath(a.client_certificate, dir);
  a.client_key = ResolvePath(a.client_key, dir);
  a.token_file = ResolvePath(a.token_file, dir);
  a.extra = std::move(body);
  return a;
}

// A context names its cluster and user but holds no paths, hence no directory argument. Whether
// those names exist is checked only when a connection is built from it.
Result<Context> ParseContext(ojson body) {
  if (body.is_null()) body = ojson::object();
  if (!body.is_object()) return Fail("context must be a map");
  Context c;
  TRY_ASSIGN(c.cluster, TakeString(body, "cluster"));
  TRY_ASSIGN(c.user, TakeString(body, "user"));
  TRY_ASSIGN(c.namespace_, TakeString(body, "namespace"));
  c.extensions = TakeRaw(body, "extensions");
  c.extra = std::move(body);
  return c;
}

// Walks a named list ("clusters": [{"name": n, "cluster": {...}}]).
// The list's entries are moved out of `doc`.
template <class T, class ParseFn>
Status ParseNamedList(ojson& doc, const char* list_key, const char* item_key,
                      std::map<std::string, T>& out, const std::string& origin, ParseFn parse) {
  auto found = doc.find(list_key);
  // A missing list and `clusters: null` both mean no entries; another type is an error.
  if (found == doc.end() || found->is_null()) return {};
  ojson& list = *found;
  if (!list.is_array()) return Failf("{} must be a list", list_key);
  for (auto& item : list) {
    if (!item.is_object()) return Failf("{} entries must be maps", list_key);
    auto name_it = item.find("name");
    // A name of the wrong type is treated like a missing one and rejected just below, so the map
    // never gets an entry under an empty name.
    std::string name = name_it != item.end() && name_it->is_string()
                           ? name_it->get_ref<const std::string&>()
                           : std::string();
    if (name.empty()) return Failf("{} entry without a name", list_key);
    auto body_it = item.find(item_key);
    // An entry with a name but no body is passed on as null, which the parse callbacks accept as
    // an entry without fields.
    ojson body = body_it != item.end() ? std::move(*body_it) : ojson(nullptr);
    // Parsing comes before the duplicate check, so an error in a repeated entry still fails the
    // load although its value would have been dropped.
    auto parsed = parse(std::move(body));
    if (!parsed)
      return WrapFail(parsed.error(), fmt::format("{} {}", list_key, gofmt::Quote(name)));
    // ApplyEntries relies on this to write a changed entry back to the file it was read from.
    parsed->location_of_origin = origin;
    // A name listed twice in one file: the first one counts.
    out.emplace(std::move(name), std::move(*parsed));
  }
  return {};
}

// ---- writing entries -------------------------------------------------------

std::string OutPath(const std::string& path, const std::string& dir, bool relativize) {
  // Only absolute paths are rewritten: with dir "/home/u/.kube", "/home/u/.kube/ca.pem" becomes
  // "ca.pem". A path that is already relative passes through.
  if (path.empty() || !relativize || dir.empty() || path.front() != '/') return path;
  return internal::Relative(path, dir);
}

// The JSON type keeps insertion order, so the order of these statements is the order in the file:
// known keys alphabetically, then the extras. Unset fields are left out, except `server`, which is
// written even when empty.
ojson ClusterJson(const Cluster& c, const std::string& dir, bool rel) {
  ojson o = ojson::object();
  if (!c.certificate_authority.empty())
    o["certificate-authority"] = OutPath(c.certificate_authority, dir, rel);
  // Tests the stored text only; Base64() then does the decoding and encoding.
  if (!c.certificate_authority_data.empty())
    o["certificate-authority-data"] = c.certificate_authority_data.Base64();
  if (c.disable_compression) o["disable-compression"] = true;
  if (!c.extensions.is_null()) o["extensions"] = c.extensions;
  if (c.insecure_skip_tls_verify) o["insecure-skip-tls-verify"] = true;
  if (!c.proxy_url.empty()) o["proxy-url"] = c.proxy_url;
  o["server"] = c.server;
  if (!c.tls_server_name.empty()) o["tls-server-name"] = c.tls_server_name;
  for (const auto& [k, v] : c.extra.items()) o[k] = v;
  return o;
}

// Writes command, env and provideClusterInfo whatever their values; the other known fields appear
// only when set.
ojson ExecJson(const ExecConfig& e, const std::string& dir, bool rel) {
  ojson o = ojson::object();
  if (!e.api_version.empty()) o["apiVersion"] = e.api_version;
  if (!e.args.empty()) o["args"] = e.args;
  if (e.command.find('/') != std::string::npos) {
    // Relative, the command still needs a directory part: a bare name would
    // be looked up on the search path instead.
    std::string command = OutPath(e.command, dir, rel);
    // With dir "/home/u/.kube", the command "/home/u/.kube/login" comes back from OutPath as
    // "login" and is written as "./login", which ParseExec resolves to the same file.
    if (command.find('/') == std::string::npos) command = "./" + command;
    o["command"] = command;
  } else {
    o["command"] = e.command;
  }
  ojson env = ojson::array();
  for (const auto& var : e.env) env.push_back({{"name", var.name}, {"value", var.value}});
  // No variables are written as `env: null`, which ParseExec reads back as an empty list.
  o["env"] = e.env.empty() ? ojson(nullptr) : env;
  if (!e.install_hint.empty()) o["installHint"] = e.install_hint;
  if (!e.interactive_mode.empty()) o["interactiveMode"] = e.interactive_mode;
  o["provideClusterInfo"] = e.provide_cluster_info;
  for (const auto& [k, v] : e.extra.items()) o[k] = v;
  return o;
}

// Writes the token, password and key data in full. WriteFile and ModifyConfig therefore pass the
// finished document to HoldsCredentials, which decides the mode of the file.
ojson AuthInfoJson(const AuthInfo& a, const std::string& dir, bool rel) {
  ojson o = ojson::object();
  if (a.auth_provider) {
    ojson p = {{"name", a.auth_provider->name}};
    if (!a.auth_provider->config.empty()) {
      ojson cfg = ojson::object();
      for (const auto& [k, v] : a.auth_provider->config) cfg[k] = v;
      p["config"] = cfg;
    }
    o["auth-provider"] = p;
  }
  if (!a.client_certificate.empty())
    o["client-certificate"] = OutPath(a.client_certificate, dir, rel);
  if (!a.client_certificate_data.empty())
    o["client-certificate-data"] = a.client_certificate_data.Base64();
  if (!a.client_key.empty()) o["client-key"] = OutPath(a.client_key, dir, rel);
  if (!a.client_key_data.empty()) o["client-key-data"] = a.client_key_data.Base64();
  if (a.exec) o["exec"] = ExecJson(*a.exec, dir, rel);
  if (!a.extensions.is_null()) o["extensions"] = a.extensions;
  if (!a.password.empty()) o["password"] = a.password;
  if (!a.token.empty()) o["token"] = a.token;
  if (!a.token_file.empty()) o["tokenFile"] = OutPath(a.token_file, dir, rel);
  if (!a.username.empty()) o["username"] = a.username;
  // Extras come last and would replace a known key of the same name; for a parsed entry the two
  // sets cannot overlap.
  for (const auto& [k, v] : a.extra.items()) o[k] = v;
  return o;
}

// Both references are written even when empty, while an empty namespace is left out.
ojson ContextJson(const Context& c) {
  ojson o = ojson::object();
  o["cluster"] = c.cluster;
  if (!c.extensions.is_null()) o["extensions"] = c.extensions;
  if (!c.namespace_.empty()) o["namespace"] = c.namespace_;
  o["user"] = c.user;
  for (const auto& [k, v] : c.extra.items()) o[k] = v;
  return o;
}

// These overloads let the ApplyEntries template choose the writer by entry type; the context one
// ignores the directory because a context has no paths.
ojson EntryJson(const Cluster& c, const std::string& dir, bool rel) {
  return ClusterJson(c, dir, rel);
}
ojson EntryJson(const AuthInfo& a, const std::string& dir, bool rel) {
  return AuthInfoJson(a, dir, rel);
}
ojson EntryJson(const Context& c, const std::string&, bool) { return ContextJson(c); }

// Builds a whole document from the Config. The maps are walked in name order, so entries come out
// sorted by name, whatever order the source files had.
ojson DocumentJson(const Config& config, const std::string& dir, bool rel) {
  ojson doc = ojson::object();
  doc["apiVersion"] = "v1";
  ojson clusters = ojson::array();
  for (const auto& [name, c] : config.clusters)
    clusters.push_back({{"cluster", ClusterJson(c, dir, rel)}, {"name", name}});
  doc["clusters"] = clusters;
  ojson contexts = ojson::array();
  for (const auto& [name, c] : config.contexts)
    contexts.push_back({{"context", ContextJson(c)}, {"name", name}});
  doc["contexts"] = contexts;
  doc["current-context"] = config.current_context;
  if (!config.extensions.is_null()) doc["extensions"] = config.extensions;
  doc["kind"] = "Config";
  // Written as an empty map when unset, so the key is present in the output either way.
  doc["preferences"] = config.preferences.is_null() ? ojson::object() : config.preferences;
  ojson users = ojson::array();
  for (const auto& [name, a] : config.auth_infos)
    users.push_back({{"name", name}, {"user", AuthInfoJson(a, dir, rel)}});
  doc["users"] = users;
  for (const auto& [k, v] : config.extra.items()) {
    // ParseDocument leaves apiVersion and kind among the extras; skipping them keeps the fixed
    // values written above.
    if (k != "apiVersion" && k != "kind") doc[k] = v;
  }
  return doc;
}

std::string HomeDir() {
  // An empty HOME counts as unset and falls through to the user database.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
    return pw->pw_dir;
  // With no home known, LoadingRules::Default leaves `home_file` empty rather than building a path
  // without a root.
  return "";
}

bool FileExists(const std::string& path) {
  // The error_code overload does not throw on a failed lookup: a path that cannot be examined, for
  // example below a directory without search permission, counts as absent. A directory counts as
  // existing.
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

PemData PemData::FromBase64(std::string text) {
  PemData data;
  // Text without a single base64 digit stands for no data, as its decoding
  // (empty) did.
  const bool digits = std::any_of(text.begin(), text.end(), [](char c) {
    // Only spaces, line ends, tabs and padding are ignored, so "==" and a blank line give empty
    // data, while "QQ==" is kept as encoded text.
    return c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '=';
  });
  if (!digits) return data;
  data.text_ = std::move(text);
  data.encoded_ = true;
  return data;
}

// Decodes anew on each call and keeps no result, so the object stays unchanged and bad text fails
// here, not when it was loaded.
Result<std::string> PemData::Bytes() const {
  if (!encoded_) return text_;
  return Base64Decode(text_);
}

std::string PemData::Base64() const {
  if (!encoded_) return Base64Encode(text_);
  // Encoding the decoded bytes again gives one uniform form for text that was laid out differently
  // in the file. Text that does not decode is returned as it stands, so writing a file does not
  // lose it.
  auto bytes = Base64Decode(text_);
  return bytes ? Base64Encode(*bytes) : text_;
}

bool PemData::operator==(const PemData& other) const {
  // Identical text in the same state is equal without decoding. This also makes undecodable data
  // equal to itself, so an untouched broken entry does not look changed to ModifyConfig.
  if (encoded_ == other.encoded_ && text_ == other.text_) return true;
  auto mine = Bytes();
  auto theirs = other.Bytes();
  // Otherwise the decoded bytes decide, so raw PEM equals its base64 form; if either side fails to
  // decode, they differ.
  return mine && theirs && *mine == *theirs;
}

// Leaves out `location_of_origin`, so the same settings read from another file count as unchanged.
// A new field must be added here, or ApplyEntries will not notice edits to it.
bool Cluster::operator==(const Cluster& o) const {
  return server == o.server && tls_server_name == o.tls_server_name &&
         insecure_skip_tls_verify == o.insecure_skip_tls_verify &&
         certificate_authority == o.certificate_authority &&
         certificate_authority_data == o.certificate_authority_data && proxy_url == o.proxy_url &&
         disable_compression == o.disable_compression && extensions == o.extensions &&
         extra == o.extra;
}

// As for Cluster, the origin is not compared. The certificate and key data use PemData's equality,
// so a different encoding of the same bytes is no change.
bool AuthInfo::operator==(const AuthInfo& o) const {
  return client_certificate == o.client_certificate &&
         client_certificate_data == o.client_certificate_data && client_key == o.client_key &&
         client_key_data == o.client_key_data && token == o.token && token_file == o.token_file &&
         username == o.username && password == o.password && auth_provider == o.auth_provider &&
         exec == o.exec && extensions == o.extensions && extra == o.extra;
}

// Decides, as the other two do, whether ModifyConfig rewrites the entry.
bool Context::operator==(const Context& o) const {
  return cluster == o.cluster && user == o.user && namespace_ == o.namespace_ &&
         extensions == o.extensions && extra == o.extra;
}

// Null when the current context is unset or names no entry. The pointer refers into this Config
// and is valid only while that map entry exists.
const Context* Config::CurrentContext() const {
  auto it = contexts.find(current_context);
  return it == contexts.end() ? nullptr : &it->second;
}

// Preferences, extensions and extras do not count: a file holding only those still lets
// ClientConfig fall back to the in-cluster settings.
bool Config::Empty() const {
  return clusters.empty() && auth_infos.empty() && contexts.empty() && current_context.empty();
}

namespace {

// The entries are moved out of `doc`.
Result<Config> ParseDocument(ojson& doc, const std::string& origin) {
  Config config;
  // Empty text parses to null and gives an empty Config, not an error.
  if (doc.is_null()) return config;
  if (!doc.is_object()) return Fail("a kubeconfig must be a map");
  // A relative origin is made absolute first, so the paths in the file resolve against the file's
  // own directory: "conf/dev" read in "/work" gives "/work/conf".
  std::string dir =
      origin.empty() ? ""
                     : internal::DirName(internal::Absolute(origin, fs::current_path().string()));
  if (auto s = ParseNamedList(doc, "clusters", "cluster", config.clusters, origin,
                              [&](ojson b) { return ParseCluster(std::move(b), dir); });
      !s)
    return std::unexpected(s.error());
  if (auto s = ParseNamedList(doc, "users", "user", config.auth_infos, origin,
                              [&](ojson b) { return ParseAuthInfo(std::move(b), dir); });
      !s)
    return std::unexpected(s.error());
  if (auto s = ParseNamedList(doc, "contexts", "context", config.contexts, origin,
                              [&](ojson b) { return ParseContext(std::move(b)); });
      !s)
    return std::unexpected(s.error());
  for (const auto& [key, value] : doc.items()) {
    // These lists were handled above and their bodies moved out, so copying them into `extra`
    // would write hollow entries back.
    if (key == "clusters" || key == "users" || key == "contexts") continue;
    if (key == "current-context") {
      // Null counts as unset, like a missing key; any other non-string is an error.
      if (value.is_string())
        config.current_context = value.get<std::string>();
      else if (!value.is_null())
        return Fail("current-context must be a string");
    } else if (key == "preferences") {
      config.preferences = value;
    } else if (key == "extensions") {
      config.extensions = value;
    } else {
      config.extra[key] = value;
    }
  }
  return config;
}

}  // namespace

// `origin` serves both to resolve relative paths and as each entry's recorded file. The document
// is a local of this call, so ParseDocument may move entries out of it.
Result<Config> ParseConfig(std::string_view text, const std::string& origin) {
  auto doc = internal::ParseKubeconfigYaml(text);
  if (!doc) return std::unexpected(doc.error());
  return ParseDocument(*doc, origin);
}

namespace {

using SharedConfig = std::shared_ptr<const Config>;

// Whether the file at `path` holds exactly `text`: read in pieces and
// compared as it comes, so that checking a large unchanged file allocates
// nothing.
bool HoldsText(const std::string& path, std::string_view text) {
  // The descriptor is owned by `fd`, which closes it on each of the returns below.
  fsutil::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  // A differing size settles most changes without reading. Anything but a regular file is refused,
  // since reading a pipe would use up its content and its size says nothing.
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) != text.size())
    return false;
  char piece[65536];
  std::size_t done = 0;
  for (;;) {
    ssize_t n = ::read(fd.Get(), piece, sizeof piece);
    // A read interrupted by a signal is repeated, not taken for a difference.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // The file may have shrunk since fstat, so reaching its end counts as a match only if the
    // whole text was compared.
    if (n == 0) return done == text.size();
    const auto size = static_cast<std::size_t>(n);
    // The first test catches a file that grew since fstat and keeps the compare inside `text`. For
    // 100000 bytes, a full first piece of 65536 leaves 34464; a second piece longer than that is a
    // mismatch.
    if (size > text.size() - done || text.compare(done, size, piece, size) != 0) return false;
    done += size;
  }
}

// A command loads the same files several times (one loader per client, and
// each asks for its settings and its namespace): the files parsed last are
// kept, keyed by path, working directory (relative paths in a file resolve
// against both) and whole text, so a changed file is always parsed again and
// an unchanged one only once.
Result<SharedConfig> LoadShared(const std::string& path) {
  // One parsed file, with the exact text that `config` was built from.
  struct Parsed {
    std::string path, cwd, text;
    SharedConfig config;
  };
  // Each kept entry holds a whole file text and its Config, so the limit bounds the memory used.
  constexpr std::size_t kKept = 8;
  // Guards `kept`. Both are function statics, shared by all threads and living until the program
  // ends.
  static std::mutex mutex;
  static std::vector<Parsed> kept;
  std::error_code ec;
  // On failure the directory is an empty string instead of an exception; it serves here only as
  // part of the key.
  std::string cwd = fs::current_path(ec).string();
  {
    // The lock is held while files are compared but not while one is read and parsed. Two threads
    // may thus parse the same file at once; the one that finishes later replaces the other's
    // entry.
    std::lock_guard lock(mutex);
    for (const auto& p : kept) {
      // The two string compares come first, so the file is opened only for a likely match. The
      // caller gets shared ownership, and its Config outlives a later removal from the cache.
      if (p.path == path && p.cwd == cwd && HoldsText(path, p.text)) return p.config;
    }
  }
  auto text = fsutil::ReadFile(path);
  if (!text) return std::unexpected(text.error());
  auto config = ParseConfig(*text, path);
  // A failure is not kept: a broken file is read and parsed again on the next call.
  if (!config)
    return WrapFail(config.error(),
                    fmt::format("error loading config file {}", gofmt::Quote(path)));
  auto shared = std::make_shared<const Config>(std::move(*config));
  std::lock_guard lock(mutex);
  // Drops older versions of this path, including those for other working directories, so a path
  // takes up one place at most.
  std::erase_if(kept, [&](const Parsed& p) { return p.path == path; });
  // The vector is in order of insertion, so the front is the entry parsed longest ago; a cache hit
  // does not move an entry back.
  if (kept.size() >= kKept) kept.erase(kept.begin());
  kept.push_back(Parsed{path, std::move(cwd), std::move(*text), shared});
  return shared;
}

// Emplace leaves an existing name alone, so the file merged first wins: if two files define "dev",
// the entry of the earlier one is used whole, with no mixing of fields.
template <class T>
void MergeInto(std::map<std::string, T>& into, const std::map<std::string, T>& from) {
  for (const auto& [name, entry] : from) into.emplace(name, entry);
}

// LoadRules without copying the document when a single file defines it.
Result<SharedConfig> LoadRulesShared(const LoadingRules& rules) {
  std::vector<SharedConfig> loaded;
  for (const auto& file : rules.Files()) {
    // Files from the list or the home directory may be missing. An explicitly given path is not
    // skipped, so its absence surfaces as a read error from LoadShared.
    if (rules.explicit_path.empty() && !FileExists(file)) continue;
    klog::Infof(6, "Config loaded from file:  {}", file);
    auto config = LoadShared(file);
    if (!config) return std::unexpected(config.error());
    loaded.push_back(std::move(*config));
  }
  // The usual case hands out the cached object itself. With no file loaded, the code below yields
  // an empty Config.
  if (loaded.size() == 1) return std::move(loaded.front());
  auto merged = std::make_shared<Config>();
  bool have_current = false;
  for (const auto& config : loaded) {
    MergeInto(merged->clusters, config->clusters);
    MergeInto(merged->auth_infos, config->auth_infos);
    MergeInto(merged->contexts, config->contexts);
    // The first file with a non-empty current context decides. ModifyConfig searches in the same
    // order when it changes the value.
    if (!have_current && !config->current_context.empty()) {
      merged->current_context = config->current_context;
      have_current = true;
    }
    // Preferences and extensions are taken whole from the first file that has them, whereas the
    // extras below are merged key by key at the top level.
    if (merged->preferences.is_null()) merged->preferences = config->preferences;
    if (merged->extensions.is_null()) merged->extensions = config->extensions;
    for (const auto& [k, v] : config->extra.items()) {
      if (!merged->extra.contains(k)) merged->extra[k] = v;
    }
  }
  return SharedConfig(std::move(merged));
}

// The bytes of certificate or key data `field` of entry `name` in list
// `list_key`; bad data fails as it did when every entry was decoded on
// loading, naming the file and the entry.
Result<std::string> DataBytes(const PemData& data, const std::string& origin, const char* list_key,
                              const std::string& name, const char* field) {
  auto bytes = data.Bytes();
  if (bytes) return bytes;
  // The finished prefix reads, for example: error loading config file "/home/u/.kube/config":
  // users "dev": field client-key-data. Without an origin it starts at the list name.
  std::string where = fmt::format("{} {}: field {}", list_key, gofmt::Quote(name), field);
  if (!origin.empty())
    where = fmt::format("error loading config file {}: {}", gofmt::Quote(origin), where);
  return WrapFail(bytes.error(), where);
}

}  // namespace

Result<Config> LoadFile(const std::string& path) {
  auto config = LoadShared(path);
  if (!config) return std::unexpected(config.error());
  // Returns a copy, so the caller can edit it without altering the cached object that others
  // share.
  return **config;
}

// No directory is given, so paths appear as the Config holds them, absolute when they were
// resolved on loading.
nlohmann::ordered_json ToJson(const Config& config) { return DocumentJson(config, "", false); }

std::string ToYaml(const Config& config) {
  return internal::JsonToYaml(DocumentJson(config, "", false));
}

// Replaces the whole file with this Config, unlike ModifyConfig, which touches only what differs.
// With `relativize`, paths are written relative to the directory of the target, where ParseConfig
// will resolve them again.
Status WriteFile(const Config& config, const std::string& path, bool relativize) {
  std::string dir = internal::DirName(internal::Absolute(path, fs::current_path().string()));
  auto doc = DocumentJson(config, dir, relativize);
  return internal::WritePrivateFile(path, internal::JsonToYaml(doc),
                                    internal::HoldsCredentials(doc));
}

LoadingRules LoadingRules::Default() {
  LoadingRules rules;
  std::string home = HomeDir();
  if (!home.empty()) rules.home_file = (fs::path(home) / ".kube" / "config").string();
  if (const char* env = std::getenv("KUBECONFIG"); env != nullptr) {
    std::string_view list = env;
    std::set<std::string> seen;
    size_t start = 0;
    // The bound includes the end so that the piece after the last colon is handled too; after a
    // trailing colon that piece is empty and skipped. "/a::/b:/a" yields "/a" and "/b".
    while (start <= list.size()) {
      size_t colon = list.find(':', start);
      std::string item(
          list.substr(start, colon == std::string_view::npos ? list.npos : colon - start));
      // The set removes repeats, while the vector keeps the order of first appearance, which is
      // the order of precedence. A set but empty variable adds nothing, so the home file still
      // applies.
      if (!item.empty() && seen.insert(item).second) rules.precedence.push_back(item);
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
  }
  return rules;
}

// The three sources exclude each other: an explicit path hides the list, and a non-empty list
// hides the home file, even if none of its files exist.
std::vector<std::string> LoadingRules::Files() const {
  if (!explicit_path.empty()) return {explicit_path};
  if (!precedence.empty()) return precedence;
  if (!home_file.empty()) return {home_file};
  return {};
}

// Names the file that takes new entries: the first existing one of the list, else its last. With
// "/a:/b", where only "/b" exists, it is "/b"; with neither, "/b" again, to be created. Empty when
// no source is set.
std::string LoadingRules::DefaultFilename() const {
  if (!explicit_path.empty()) return explicit_path;
  if (!precedence.empty()) {
    for (const auto& file : precedence) {
      if (FileExists(file)) return file;
    }
    return precedence.back();
  }
  return home_file;
}

// Gives the caller its own copy to edit; code here that only reads uses LoadRulesShared directly.
Result<Config> LoadRules(const LoadingRules& rules) {
  auto config = LoadRulesShared(rules);
  if (!config) return std::unexpected(config.error());
  return **config;
}

namespace {

// One file being rewritten: its document as read, and whether it changed.
struct FileEdit {
  ojson doc;
  // Set by the callers of EditOf. A file that was opened only to be searched keeps false and is
  // not written.
  bool changed = false;
  bool exists = false;
};

// Hands out one document per path, so changes to clusters, users, contexts and the current context
// add up in it instead of overwriting each other. The pointer stays valid as more files are added,
// because a std::map does not move its elements.
Result<FileEdit*> EditOf(std::map<std::string, FileEdit>& edits, const std::string& path) {
  auto it = edits.find(path);
  if (it != edits.end()) return &it->second;
  FileEdit edit;
  if (FileExists(path)) {
    // Read directly and not through LoadShared, because the edit needs the document as written,
    // with its relative paths and key order, which a Config no longer has.
    auto text = fsutil::ReadFile(path);
    if (!text) return std::unexpected(text.error());
    auto doc = internal::ParseKubeconfigYaml(*text);
    if (!doc)
      return WrapFail(doc.error(), fmt::format("error loading config file {}", gofmt::Quote(path)));
    edit.doc = std::move(*doc);
    edit.exists = true;
  }
  // Reached both for a missing file, whose document was never set, and for an existing one whose
  // text parses to null.
  if (edit.doc.is_null()) {
    // A new (or empty) file gets the usual layout.
    edit.doc = ojson::object();
    edit.doc["apiVersion"] = "v1";
    edit.doc["clusters"] = ojson::array();
    edit.doc["contexts"] = ojson::array();
    edit.doc["current-context"] = "";
    edit.doc["kind"] = "Config";
    edit.doc["preferences"] = ojson::object();
    edit.doc["users"] = ojson::array();
  }
  // Checked before the document enters `edits`, so the functions working on it can rely on a map.
  if (!edit.doc.is_object())
    return Failf("error loading config file {}: not a map", gofmt::Quote(path));
  return &edits.emplace(path, std::move(edit)).first->second;
}

// The fields of an entry that name files, as JSON pointers into the entry.
const std::vector<ojson::json_pointer>& PathFields(std::string_view list_key) {
  // Built once and kept for the life of the program, so the returned references stay valid. A new
  // path field in a cluster or user entry belongs here too, or rewriting would change its form.
  static const std::vector<ojson::json_pointer> kCluster = {
      ojson::json_pointer("/certificate-authority")};
  static const std::vector<ojson::json_pointer> kUser = {
      ojson::json_pointer("/client-certificate"), ojson::json_pointer("/client-key"),
      ojson::json_pointer("/tokenFile"), ojson::json_pointer("/exec/command")};
  static const std::vector<ojson::json_pointer> kNone;
  if (list_key == "clusters") return kCluster;
  if (list_key == "users") return kUser;
  return kNone;
}

// A path of `body` that names the same file as the entry's path as the file
// wrote it (`as_read`) goes back in that form: "/etc/ca.pem" stays absolute,
// "certs/ca.pem" stays relative. Only paths that are new or changed take the
// writer's form.
void KeepPathsAsRead(ojson& body, const ojson& as_read, std::string_view list_key,
                     const std::string& dir) {
  if (!as_read.is_object()) return;
  for (const auto& field : PathFields(list_key)) {
    // A field that was added or removed has nothing to compare with and keeps the writer's form.
    if (!body.contains(field) || !as_read.contains(field)) continue;
    const ojson& now = body[field];
    const ojson& was = as_read[field];
    if (!now.is_string() || !was.is_string()) continue;
    const std::string& now_text = now.get_ref<const std::string&>();
    const std::string& was_text = was.get_ref<const std::string&>();
    // A command without a directory is looked up on the search path, not in `dir`.
    const bool bare = field.back() == "command" && (now_text.find('/') == std::string::npos ||
                                                    was_text.find('/') == std::string::npos);
    // With dir "/home/u/.kube", the old "certs/ca.pem" and the new "/home/u/.kube/certs/ca.pem"
    // resolve to the same path, so the old spelling is restored.
    const bool same =
        bare ? now_text == was_text : ResolvePath(now_text, dir) == ResolvePath(was_text, dir);
    if (same) body[field] = was;
  }
}

// Replaces the body of the first entry with this name, the one ParseNamedList uses when a name is
// repeated. The entry keeps its place in the list and any keys beside its body.
void SetEntry(ojson& doc, const char* list_key, const char* item_key, const std::string& name,
              ojson body, const std::string& dir) {
  // A missing or null list becomes an empty one, so the loop and the append below can count on an
  // array.
  if (!doc.contains(list_key) || !doc[list_key].is_array()) doc[list_key] = ojson::array();
  for (auto& item : doc[list_key]) {
    if (item.is_object() && item.value("name", "") == name) {
      // Must run before the body is replaced, as it reads the old paths from the entry.
      if (item.contains(item_key)) KeepPathsAsRead(body, item[item_key], list_key, dir);
      item[item_key] = std::move(body);
      return;
    }
  }
  doc[list_key].push_back({{item_key, std::move(body)}, {"name", name}});
}

// Removes every entry with the name: if only the first went, a repeated one behind it would take
// effect on the next load.
bool RemoveEntry(ojson& doc, const char* list_key, const std::string& name) {
  if (!doc.contains(list_key) || !doc[list_key].is_array()) return false;
  auto& list = doc[list_key];
  bool removed = false;
  for (size_t i = 0; i < list.size();) {
    if (list[i].is_object() && list[i].value("name", "") == name) {
      // Erasing shifts the next entry into place `i`, so the index stays. Removing "dev" from dev,
      // dev, prod erases at 0 twice, then steps past prod.
      list.erase(i);
      removed = true;
    } else {
      ++i;
    }
  }
  return removed;
}

// Compares two states of one list and records the differences in `edits`, writing nothing to disk.
// Names new or changed in `after` are set, names only in `before` are removed.
template <class T>
Status ApplyEntries(const LoadingRules& rules, const std::map<std::string, T>& before,
                    const std::map<std::string, T>& after, const char* list_key,
                    const char* item_key, std::map<std::string, FileEdit>& edits, bool relativize) {
  for (const auto& [name, entry] : after) {
    auto old = before.find(name);
    // Untouched entries are skipped, so a file whose entries are all unchanged is not rewritten on
    // their account.
    if (old != before.end() && old->second == entry) continue;
    // The origin comes from the loaded state, not from the caller's entry. A changed entry thus
    // goes back to the file that supplied it; put elsewhere, it could be hidden by the old one in
    // an earlier file. New names go to the default file.
    std::string file = old != before.end() && !old->second.location_of_origin.empty()
                           ? old->second.location_of_origin
                           : rules.DefaultFilename();
    if (file.empty()) return Fail("no kubeconfig file to write to");
    auto edit = EditOf(edits, file);
    if (!edit) return std::unexpected(edit.error());
    // Relative paths are written against the directory of the file being edited, which can differ
    // from one entry to the next.
    std::string dir = internal::DirName(internal::Absolute(file, fs::current_path().string()));
    SetEntry((*edit)->doc, list_key, item_key, name, EntryJson(entry, dir, relativize), dir);
    (*edit)->changed = true;
  }
  for (const auto& [name, entry] : before) {
    if (after.contains(name)) continue;
    // Removed: take it out of every file that lists it, so it is really gone.
    for (const auto& file : rules.Files()) {
      // Without this check EditOf would set up the layout of a new file for a missing path, only
      // to find nothing to remove.
      if (!FileExists(file)) continue;
      auto edit = EditOf(edits, file);
      if (!edit) return std::unexpected(edit.error());
      if (RemoveEntry((*edit)->doc, list_key, name)) (*edit)->changed = true;
    }
  }
  return {};
}

}  // namespace

// `config` is the complete wanted state: an entry it lacks is deleted from the files, so start
// from a loaded Config and not from a partial one. All edits are gathered in memory first, and an
// error while gathering them returns before any file is written.
Status ModifyConfig(const LoadingRules& rules, const Config& config, bool relativize_paths) {
  auto before = LoadRules(rules);
  if (!before) return std::unexpected(before.error());
  std::map<std::string, FileEdit> edits;
  if (auto s = ApplyEntries(rules, before->clusters, config.clusters, "clusters", "cluster", edits,
                            relativize_paths);
      !s)
    return s;
  if (auto s = ApplyEntries(rules, before->auth_infos, config.auth_infos, "users", "user", edits,
                            relativize_paths);
      !s)
    return s;
  if (auto s = ApplyEntries(rules, before->contexts, config.contexts, "contexts", "context", edits,
                            relativize_paths);
      !s)
    return s;
  // Loading takes the first non-empty current context, so a new value must go into that same file.
  // If "/a" has none and "/b" says "dev", "/b" is changed.
  if (before->current_context != config.current_context) {
    std::string target;
    for (const auto& file : rules.Files()) {
      if (!FileExists(file)) continue;
      auto edit = EditOf(edits, file);
      if (!edit) return std::unexpected(edit.error());
      const ojson& doc = (*edit)->doc;
      if (doc.contains("current-context") && doc["current-context"].is_string() &&
          !doc["current-context"].get<std::string>().empty()) {
        target = file;
        break;
      }
    }
    // No file sets a current context yet, so it goes where new entries go.
    if (target.empty()) target = rules.DefaultFilename();
    if (target.empty()) return Fail("no kubeconfig file to write to");
    auto edit = EditOf(edits, target);
    if (!edit) return std::unexpected(edit.error());
    (*edit)->doc["current-context"] = config.current_context;
    (*edit)->changed = true;
  }
  // Runs only after every edit has been applied, so each changed file is written once, with all of
  // its changes.
  for (auto& [path, edit] : edits) {
    if (!edit.changed) continue;
    ojson& doc = edit.doc;
    // An existing file may lack these keys; they are added only then, so values already there are
    // kept.
    if (!doc.contains("apiVersion")) doc["apiVersion"] = "v1";
    if (!doc.contains("kind")) doc["kind"] = "Config";
    klog::Infof(6, "Writing kubeconfig file {}", path);
    // The credentials check sees the edited document, so a token added by this very change already
    // counts.
    if (auto s = internal::WritePrivateFile(path, internal::JsonToYaml(doc),
                                            internal::HoldsCredentials(doc));
        !s) {
      return s;
    }
  }
  return {};
}

// ---- connection settings ---------------------------------------------------

Result<RestConfig> RestConfigForContext(const Config& config, const std::string& context_name) {
  // An explicitly given context takes precedence over the current one. Neither needs to be valid
  // until the lookup below.
  std::string name = context_name.empty() ? config.current_context : context_name;
  if (name.empty()) {
    return Fail("invalid configuration: no configuration has been provided");
  }
  auto ctx = config.contexts.find(name);
  if (ctx == config.contexts.end()) return Failf("context {} does not exist", gofmt::Quote(name));
  auto cluster = config.clusters.find(ctx->second.cluster);
  if (cluster == config.clusters.end()) {
    return Failf("invalid configuration: cluster {} was not found for context {}",
                 gofmt::Quote(ctx->second.cluster), gofmt::Quote(name));
  }
  const Cluster& c = cluster->second;
  // The server may be missing when a file is loaded; it is required only here, for the cluster
  // actually used.
  if (c.server.empty()) {
    return Failf("invalid configuration: no server found for cluster {}",
                 gofmt::Quote(ctx->second.cluster));
  }
  RestConfig rc;
  rc.host = c.server;
  if (rc.host.find("://") == std::string::npos) rc.host = "https://" + rc.host;
  while (rc.host.size() > 8 && rc.host.back() == '/') rc.host.pop_back();
  rc.tls.insecure = c.insecure_skip_tls_verify;
  rc.tls.server_name = c.tls_server_name;
  rc.tls.ca_file = c.certificate_authority;
  // Only the data of the chosen cluster and user is decoded, so bad data in another entry does not
  // prevent this connection. The file path is passed on beside the data.
  TRY_ASSIGN(rc.tls.ca_data,
             DataBytes(c.certificate_authority_data, c.location_of_origin, "clusters",
                       ctx->second.cluster, "certificate-authority-data"));
  rc.proxy_url = c.proxy_url;
  rc.cluster_info = c;
  auto user = config.auth_infos.find(ctx->second.user);
  // A context whose user is empty or not defined is no error: the settings then carry no
  // credentials.
  if (user != config.auth_infos.end()) {
    const AuthInfo& a = user->second;
    rc.bearer_token = a.token;
    rc.bearer_token_file = a.token_file;
    rc.username = a.username;
    rc.password = a.password;
    rc.tls.cert_file = a.client_certificate;
    TRY_ASSIGN(rc.tls.cert_data, DataBytes(a.client_certificate_data, a.location_of_origin, "users",
                                           ctx->second.user, "client-certificate-data"));
    rc.tls.key_file = a.client_key;
    TRY_ASSIGN(rc.tls.key_data, DataBytes(a.client_key_data, a.location_of_origin, "users",
                                          ctx->second.user, "client-key-data"));
    rc.exec = a.exec;
    rc.auth_provider = a.auth_provider;
  }
  return rc;
}

// Needs the token file as well as both variables, so the variables alone do not trigger the
// fallback.
bool InClusterAvailable(const std::string& dir) {
  const char* host = std::getenv("KUBERNETES_SERVICE_HOST");
  const char* port = std::getenv("KUBERNETES_SERVICE_PORT");
  return host != nullptr && *host != '\0' && port != nullptr && *port != '\0' &&
         FileExists(dir + "/token");
}

Result<RestConfig> InClusterConfig(const std::string& dir) {
  const char* host = std::getenv("KUBERNETES_SERVICE_HOST");
  const char* port = std::getenv("KUBERNETES_SERVICE_PORT");
  if (host == nullptr || *host == '\0' || port == nullptr || *port == '\0') {
    return Fail(
        "unable to load in-cluster configuration, KUBERNETES_SERVICE_HOST and "
        "KUBERNETES_SERVICE_PORT must be "
        "defined");
  }
  std::string h = host;
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  RestConfig rc;
  rc.host = "https://" + h + ":" + port;
  std::string token_file = dir + "/token";
  // Read only so that a missing or unreadable token fails here. The settings carry the path, not
  // the content.
  auto token = fsutil::ReadFile(token_file);
  if (!token) return WrapFail(token.error(), "unable to load in-cluster configuration");
  rc.bearer_token_file = token_file;
  // The CA file is optional; without it `ca_file` stays empty.
  if (FileExists(dir + "/ca.crt")) rc.tls.ca_file = dir + "/ca.crt";
  return rc;
}

ClientConfig::ClientConfig(LoadingRules rules, ConfigOverrides overrides)
    : rules_(std::move(rules)), overrides_(std::move(overrides)) {}

ClientConfig ClientConfig::Default() { return ClientConfig(LoadingRules::Default()); }

// Returns the merged files alone; the context and namespace overrides are not applied to it.
Result<Config> ClientConfig::RawConfig() const { return LoadRules(rules_); }

Result<RestConfig> ClientConfig::ClientRestConfig() const {
  auto loaded = LoadRulesShared(rules_);
  if (!loaded) return std::unexpected(loaded.error());
  const Config& raw = **loaded;
  // In-cluster settings are used only when the files define nothing and no context was asked for.
  // A named context that is missing is therefore reported as an error instead of being replaced.
  // Namespace() repeats this condition and must be kept in step, or the two would describe
  // different clusters.
  if (raw.Empty() && overrides_.context.empty() && rules_.in_cluster_fallback &&
      InClusterAvailable(rules_.in_cluster_dir)) {
    klog::Infof(4, "Using in-cluster configuration");
    return InClusterConfig(rules_.in_cluster_dir);
  }
  return RestConfigForContext(raw, overrides_.context);
}

Result<std::string> ClientConfig::Namespace() const {
  // An override answers at once, without reading a file, so it works even when the kubeconfig is
  // broken.
  if (!overrides_.namespace_.empty()) return overrides_.namespace_;
  auto loaded = LoadRulesShared(rules_);
  if (!loaded) return std::unexpected(loaded.error());
  const Config& raw = **loaded;
  if (raw.Empty() && overrides_.context.empty() && rules_.in_cluster_fallback &&
      InClusterAvailable(rules_.in_cluster_dir)) {
    // Inside a cluster the variable comes before the mounted file. If both are missing or empty,
    // the result is "default", and a failed read is no error.
    if (const char* ns = std::getenv("POD_NAMESPACE"); ns != nullptr && *ns != '\0')
      return std::string(ns);
    auto ns = fsutil::ReadFile(rules_.in_cluster_dir + "/namespace");
    if (ns) {
      // The loop below trims line ends and spaces at the end, so "prod\n" gives "prod" and a blank
      // file falls through to "default".
      std::string text = *ns;
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
      if (!text.empty()) return text;
    }
    return std::string("default");
  }
  std::string name = overrides_.context.empty() ? raw.current_context : overrides_.context;
  auto ctx = raw.contexts.find(name);
  // An unknown context yields "default" here, whereas RestConfigForContext reports it as an error.
  if (ctx == raw.contexts.end() || ctx->second.namespace_.empty()) return std::string("default");
  return ctx->second.namespace_;
}

// Uses the same rules as loading, so changes reach the files this object reads; the overrides play
// no part.
Status ClientConfig::Modify(const Config& config) const { return ModifyConfig(rules_, config); }

}  // namespace zevo::kube
