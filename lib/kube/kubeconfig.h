// Kubeconfig documents: loading by the usual rules, the current context and
// namespace, and writing changes back to the file that defines each entry.
//
//   auto loader = kube::ClientConfig::Default();          // KUBECONFIG, ~/.kube/config, in-cluster
//   auto raw = loader.RawConfig();                        // merged document
//   std::string ns = loader.Namespace().value();          // "default" when the context names none
//   auto rest = loader.ClientRestConfig();                // connection settings of the current
//   context raw->contexts[raw->current_context].namespace_ = "other"; loader.Modify(*raw); //
//   changed entries go back to their files
//
// Entries keep what this layer does not interpret (`extra`) and every file
// keeps its other content, so a write-back loses nothing. File paths inside
// entries are absolute once loaded (resolved against the file that holds
// them) and are written relative to the file they are written to.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace zevo::kube {

struct RestConfig;

struct ExecEnvVar {
  std::string name{};
  std::string value{};
  bool operator==(const ExecEnvVar&) const = default;
};

// A credential plugin run to obtain a token or client certificate.
struct ExecConfig {
  std::string api_version{};  // client.authentication.k8s.io/v1 or v1beta1
  std::string command{};
  std::vector<std::string> args{};
  std::vector<ExecEnvVar> env{};
  std::string install_hint{};
  bool provide_cluster_info = false;
  std::string interactive_mode{};  // "Never", "IfAvailable", "Always" or empty
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
  bool operator==(const ExecConfig&) const = default;
};

// An auth-provider section; only the "oidc" provider's id-token is used.
struct AuthProviderConfig {
  std::string name{};
  std::map<std::string, std::string> config{};
  bool operator==(const AuthProviderConfig&) const = default;
};

// Certificate or key data of an entry (the "-data" fields). As read from a
// file it keeps the base64 text and decodes it only when asked: a document of
// many clusters is read without decoding the data of entries no command
// uses, and bad data is an error only where it is used. Set by code, it holds
// the PEM bytes.
class PemData {
 public:
  PemData() = default;
  PemData(std::string bytes) : text_(std::move(bytes)) {}  // NOLINT: bytes stand for data
  PemData(const char* bytes) : text_(bytes) {}             // NOLINT
  // Data as a file holds it (base64, line breaks and spaces allowed).
  static PemData FromBase64(std::string text);

  bool empty() const { return text_.empty(); }
  // The PEM bytes; fails with "illegal base64 data" when the text read is
  // not base64.
  Result<std::string> Bytes() const;
  // The base64 text written back: the bytes encoded, or the text as read
  // when it cannot be decoded.
  std::string Base64() const;
  // Equal when the bytes are; data that cannot be decoded equals only the
  // same text.
  bool operator==(const PemData& other) const;

 private:
  std::string text_;
  bool encoded_ = false;
};

struct Cluster {
  std::string server{};
  std::string tls_server_name{};
  bool insecure_skip_tls_verify = false;
  std::string certificate_authority{};  // file path
  PemData certificate_authority_data{};
  std::string proxy_url{};
  bool disable_compression = false;
  nlohmann::ordered_json extensions{};  // null when absent
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
  std::string location_of_origin{};  // the file it was read from; never written
  // Compares everything but location_of_origin.
  bool operator==(const Cluster& other) const;
};

struct AuthInfo {
  std::string client_certificate{};  // file path
  PemData client_certificate_data{};
  std::string client_key{};  // file path
  PemData client_key_data{};
  std::string token{};
  std::string token_file{};
  std::string username{};
  std::string password{};
  std::optional<AuthProviderConfig> auth_provider{};
  std::optional<ExecConfig> exec{};
  nlohmann::ordered_json extensions{};
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
  std::string location_of_origin{};
  bool operator==(const AuthInfo& other) const;
};

struct Context {
  std::string cluster{};
  std::string user{};
  std::string namespace_{};
  nlohmann::ordered_json extensions{};
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
  std::string location_of_origin{};
  bool operator==(const Context& other) const;
};

// A kubeconfig document (one file, or several merged).
struct Config {
  std::map<std::string, Cluster> clusters{};
  std::map<std::string, AuthInfo> auth_infos{};
  std::map<std::string, Context> contexts{};
  std::string current_context{};
  nlohmann::ordered_json preferences{};                             // null when absent
  nlohmann::ordered_json extensions{};                              // null when absent
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();  // other top-level keys

  // The current context's entry; nullptr when there is none.
  const Context* CurrentContext() const;
  // True when the document holds nothing at all.
  bool Empty() const;
};

// Parses one kubeconfig document (YAML or JSON). Relative file paths are
// resolved against the directory of `origin` when it is given. Fails on text
// that is not a kubeconfig; certificate and key data are decoded, and
// refused when malformed, only where a connection uses them.
Result<Config> ParseConfig(std::string_view text, const std::string& origin = "");
// Reads and parses one file; a missing file is an error here.
Result<Config> LoadFile(const std::string& path);
// Writes `config` as the whole content of `path` (YAML), atomically: a temporary
// file in the same directory is renamed over it, keeping the file's mode (0600
// for a new file). Absolute paths are written relative to the file's directory
// when `relativize` is set. Creates missing parent directories.
Status WriteFile(const Config& config, const std::string& path, bool relativize = true);
// The document as JSON in the layout the command-line peers print.
nlohmann::ordered_json ToJson(const Config& config);
// The YAML text WriteFile would write (paths as they are).
std::string ToYaml(const Config& config);

// Where kubeconfig files are read from and written to.
struct LoadingRules {
  // Files in precedence order: the first file that defines an entry wins.
  // Missing files are skipped.
  std::vector<std::string> precedence{};
  // A file named on the command line; when set it is the only file read and it
  // must exist.
  std::string explicit_path{};
  // The home file ($HOME/.kube/config); used when `precedence` is empty.
  std::string home_file{};
  // Whether the in-cluster service-account configuration may stand in for an
  // empty document, and the directory it is read from.
  bool in_cluster_fallback = true;
  std::string in_cluster_dir = "/var/run/secrets/kubernetes.io/serviceaccount";

  // KUBECONFIG (a ':'-separated list, empty items and repeats dropped) or else
  // the home file, with the in-cluster fallback.
  static LoadingRules Default();
  // The files read, in order.
  std::vector<std::string> Files() const;
  // The file new entries and a new current context are written to: the
  // explicit file; else the first existing file of the list, or its last one
  // when none exists; else the home file.
  std::string DefaultFilename() const;
};

// Reads every file of `rules` and merges them (first file wins for each entry
// and for the current context). No file at all gives an empty document; a file
// that cannot be read or parsed is an error naming it.
Result<Config> LoadRules(const LoadingRules& rules);

// Writes the changes of `config` against what `rules` load now: each changed or
// new entry is written into the file that defines it (new ones into
// DefaultFilename()), each removed entry is removed from its file, and the
// current context goes to the first file that sets one (else
// DefaultFilename()). Files without changes are not touched; all other content
// of a written file is kept.
Status ModifyConfig(const LoadingRules& rules, const Config& config, bool relativize_paths = true);

// Overrides applied on top of the loaded document.
struct ConfigOverrides {
  std::string context{};     // use this context instead of the current one
  std::string namespace_{};  // use this namespace
};

// Builds connection settings for context `context_name` of `config` (the
// current context when empty). Fails when the context, its cluster or the
// cluster's server is missing, or when their certificate or key data is not
// base64 (the error names the file and the entry, as a load did).
Result<RestConfig> RestConfigForContext(const Config& config, const std::string& context_name = "");

// The in-cluster configuration: KUBERNETES_SERVICE_HOST/PORT and the service
// account's token, CA and namespace in `dir`. Fails when not inside a pod.
Result<RestConfig> InClusterConfig(
    const std::string& dir = "/var/run/secrets/kubernetes.io/serviceaccount");
bool InClusterAvailable(const std::string& dir = "/var/run/secrets/kubernetes.io/serviceaccount");

// A deferred-loading, non-interactive client configuration: every call reads
// the files again, so it always reflects what is on disk.
class ClientConfig {
 public:
  explicit ClientConfig(LoadingRules rules, ConfigOverrides overrides = {});
  // The standard loading rules, no overrides, in-cluster fallback.
  static ClientConfig Default();

  // The merged document as read (no overrides applied).
  Result<Config> RawConfig() const;
  // Connection settings of the current (or overriding) context, or of the
  // in-cluster configuration when the document is empty.
  Result<RestConfig> ClientRestConfig() const;
  // The namespace: the override, else the context's, else "default" (in a
  // pod: the service account's).
  Result<std::string> Namespace() const;
  // ModifyConfig over these rules.
  Status Modify(const Config& config) const;

  const LoadingRules& Rules() const { return rules_; }
  const ConfigOverrides& Overrides() const { return overrides_; }

 private:
  LoadingRules rules_;
  ConfigOverrides overrides_;
};

}  // namespace zevo::kube
