// The kubeconfig entries a login writes: a cluster, a user entry and a
// context named by nicknames, merged into the document loaded before the
// login, with their file paths made relative to the file written.
//
//   cluster  "host:port", each "." as "-"           127-0-0-1:8443
//   user     "<user>/<cluster>"                     developer/127-0-0-1:8443
//   context  "<namespace>/<cluster>/<user>"         myproject/127-0-0-1:8443/developer
#pragma once

#include <string>

#include "lib/base/error.h"
#include "lib/kube/kubeconfig.h"
#include "lib/kube/rest_config.h"

namespace zevo::hv::lib::kubeconfig {

// The user part of the nicknames: the cluster's name for the user "~"; on
// NotFound or Forbidden the token identity (settings with a bearer token),
// else the basic-auth user name, else ""; any other failure is the error.
Result<std::string> GetUserPartOfNickname(const kube::RestConfig& config);

// A new document holding one cluster, one user entry and one context (the
// current one) for `config` and `ns`. Asks the cluster who the user is.
Result<kube::Config> CreateConfig(const std::string& ns, const kube::RestConfig& config);

// `start` with the clusters and user entries of `addition` put in by name,
// and its contexts put in unless `start` holds an equal one (same cluster,
// user entry, namespace and extensions), which is then reused; the current
// context follows the addition's.
kube::Config MergeConfig(const kube::Config& start, const kube::Config& addition);

// Makes every certificate-authority, client-certificate and client-key file
// of `config` relative to `base` (after making it absolute against the
// working directory). The first failure is returned.
Status RelativizeClientConfigPaths(kube::Config& config, const std::string& base);

}  // namespace zevo::hv::lib::kubeconfig
