/*
 * Turns the settings of a login into kubeconfig entries and folds them into an existing document.
 * CreateConfig asks the cluster who the user is, derives the nicknames and files one cluster, user
 * and context under them. MergeConfig adds these to the starting document, and
 * RelativizeClientConfigPaths rewrites the file references for the directory they are read from.
 * Entries refer to each other by name, so a nickname must be the same as key and as reference.
 */
#include "pkg/hv/lib/kubeconfig/kubeconfig.h"

#include "pkg/client/config/config.h"
#include "pkg/cmd/util/util.h"
#include "pkg/hv/util/project/project.h"

namespace zevo::hv::lib::kubeconfig {
namespace {

Result<std::string> UserNickname(const kube::RestConfig& config) {
  auto user = GetUserPartOfNickname(config);
  if (!user) return user;
  auto cluster = client::config::GetClusterNicknameFromConfig(config);
  if (!cluster) return cluster;
  return *user + "/" + *cluster;
}

// An empty namespace is kept as an empty first part, as in "/127-0-0-1:8443/developer".
Result<std::string> ContextNickname(const std::string& ns, const kube::RestConfig& config) {
  auto cluster = client::config::GetClusterNicknameFromConfig(config);
  if (!cluster) return cluster;
  auto user = GetUserPartOfNickname(config);
  if (!user) return user;
  return ns + "/" + *cluster + "/" + *user;
}

// The name of a context of `config` equal to `wanted`, ignoring the file
// each was read from; "" when there is none.
std::string FindExistingContextName(const kube::Config& config, const kube::Context& wanted) {
  for (const auto& [name, context] : config.contexts) {
    if (context.cluster == wanted.cluster && context.user == wanted.user &&
        context.namespace_ == wanted.namespace_ && context.extensions == wanted.extensions) {
      return name;
    }
  }
  return "";
}

// An empty path means that no file is named and must stay empty. With working directory /work and
// base /home/u/.kube, certs/ca.crt becomes ../../../work/certs/ca.crt. On failure `path` is
// unchanged.
Status Relativize(std::string& path, const std::string& base) {
  if (path.empty()) return {};
  auto absolute = cmd::util::MakeAbs(path, "");
  if (!absolute) return std::unexpected(absolute.error());
  auto relative = cmd::util::MakeRelative(*absolute, base);
  if (!relative) return std::unexpected(relative.error());
  path = *relative;
  return {};
}

// A kubeconfig entry names a credential's file when there is one, else holds
// its data.
void FileOrData(const std::string& file, const std::string& data, std::string& file_entry,
                kube::PemData& data_entry) {
  if (!file.empty()) {
    file_entry = file;
  } else {
    data_entry = data;
  }
}

}  // namespace

Result<std::string> GetUserPartOfNickname(const kube::RestConfig& config) {
  auto user = hv::util::project::WhoAmI(config);
  if (user) return user->name;
  // WhoAmI gives up on NotFound and Forbidden only for settings that carry
  // no identity of their own: the user part is then empty.
  const Error& error = user.error();
  if (error.Reason() == "NotFound" || error.Reason() == "Forbidden") return std::string();
  return std::unexpected(error);
}

Result<kube::Config> CreateConfig(const std::string& ns, const kube::RestConfig& config) {
  auto cluster_nick = client::config::GetClusterNicknameFromConfig(config);
  if (!cluster_nick) return std::unexpected(cluster_nick.error());
  // This and the context nickname each look up the user, so WhoAmI runs twice; if either fails, no
  // document is returned.
  auto user_nick = UserNickname(config);
  if (!user_nick) return std::unexpected(user_nick.error());
  auto context_nick = ContextNickname(ns, config);
  if (!context_nick) return std::unexpected(context_nick.error());

  kube::Config out;
  kube::AuthInfo user;
  user.token = config.bearer_token;
  FileOrData(config.tls.cert_file, config.tls.cert_data, user.client_certificate,
             user.client_certificate_data);
  FileOrData(config.tls.key_file, config.tls.key_data, user.client_key, user.client_key_data);
  out.auth_infos[*user_nick] = user;

  kube::Cluster cluster;
  cluster.server = config.host;
  FileOrData(config.tls.ca_file, config.tls.ca_data, cluster.certificate_authority,
             cluster.certificate_authority_data);
  cluster.insecure_skip_tls_verify = config.tls.insecure;
  out.clusters[*cluster_nick] = cluster;

  kube::Context context;
  context.cluster = *cluster_nick;
  context.user = *user_nick;
  context.namespace_ = ns;
  out.contexts[*context_nick] = context;
  out.current_context = *context_nick;
  return out;
}

kube::Config MergeConfig(const kube::Config& start, const kube::Config& addition) {
  kube::Config out = start;
  // An entry of the same name is replaced whole, which is how a new token takes the place of the
  // old one.
  for (const auto& [name, cluster] : addition.clusters) out.clusters[name] = cluster;
  for (const auto& [name, user] : addition.auth_infos) out.auth_infos[name] = user;
  // Maps each added context's name to the name it has in the result. If `start` holds an equal
  // context called "mine", then "q/h:1/u" maps to "mine", and the current context must become
  // "mine" because "q/h:1/u" is not inserted.
  std::map<std::string, std::string> stands_for;
  for (const auto& [name, context] : addition.contexts) {
    std::string existing = FindExistingContextName(start, context);
    if (!existing.empty()) {
      stands_for[name] = existing;
      continue;
    }
    out.contexts[name] = context;
    stands_for[name] = name;
  }
  if (!addition.current_context.empty()) {
    auto it = stands_for.find(addition.current_context);
    // A current context that names none of the added contexts is taken over as it stands.
    out.current_context = it != stands_for.end() ? it->second : addition.current_context;
  }
  return out;
}

// Works in place, so a failure part way leaves earlier entries already rewritten. Relative paths
// are read against the working directory, not `base`, so a repeated call can change them again.
Status RelativizeClientConfigPaths(kube::Config& config, const std::string& base) {
  for (auto& [name, cluster] : config.clusters) {
    if (auto done = Relativize(cluster.certificate_authority, base); !done) return done;
  }
  for (auto& [name, user] : config.auth_infos) {
    if (auto done = Relativize(user.client_certificate, base); !done) return done;
    if (auto done = Relativize(user.client_key, base); !done) return done;
  }
  return {};
}

}  // namespace zevo::hv::lib::kubeconfig
