/*
 * Prints a component's description section by section, leaving out sections with nothing to show.
 * Values come from the component passed in, but storage, URLs and linked services may need further
 * lookups in the cluster or the local configuration. Sections are printed as soon as they are
 * ready, so a failed lookup ends the process after the earlier ones have already appeared.
 */
#include "pkg/zevo/util/component_info.h"

#include <fmt/ranges.h>

#include "pkg/config/local_config.h"
#include "pkg/experimental/experimental.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/log/log.h"
#include "pkg/storage/storage.h"
#include "pkg/url/url.h"
#include "pkg/zevo/util/cmdutil.h"

namespace zevo::cmdutil {
namespace {

// A section of collected lines, printed without its last line end, and only
// when it holds any.
void Section(std::string_view title, std::string lines) {
  // Also guards the next step, as pop_back on an empty string is undefined.
  if (lines.empty()) return;
  lines.pop_back();
  log::Describef(title, "{}", lines);
}

template <class T>
T OrExitWithError(Result<T> result) {
  // Relies on ExitWithError not returning, since the line below needs a value.
  if (!result) ExitWithError(result.error());
  return std::move(*result);
}

}  // namespace

void PrintComponentInfo(const hvclient::Client& client, const std::string& component_name,
                        const component::Component& component, const std::string& app_name,
                        const std::string& project) {
  const auto& spec = component.Spec;
  const auto& status = component.Status;
  log::Describef("Component Name: ", "{}", component_name);
  log::Describef("Type: ", "{}", spec.Type);
  if (!spec.Source.empty()) log::Describef("Source: ", "{}", spec.Source);

  std::string env;
  for (const auto& e : spec.Env) env += fmt::format(" · {}={}\n", e.Name, e.Value);
  Section("Environment Variables:\n", env);

  if (!spec.Storage.empty()) {
    storage::StorageList list;
    // Only a pushed component has its storage read from the cluster; every other state uses the
    // local configuration.
    if (status.State == component::StateTypePushed) {
      list = OrExitWithError(storage::List(client, component_name, app_name));
    } else {
      auto local = OrExitWithError(config::LocalConfigInfo::NewLocalConfigInfo(""));
      list = storage::ConvertListLocalToMachine(OrExitWithError(local.StorageList()));
    }
    std::string lines;
    for (const auto& s : list.Items) {
      if (s.Status == storage::StateTypeMissing) {
        lines += fmt::format(
            " · {} mounted to {} is missing (its claim is gone); push again to mend it\n",
            s.ObjectMeta.Name, s.Spec.Path);
        continue;
      }
      lines += fmt::format(" · {} of size {} mounted to {}\n", s.ObjectMeta.Name, s.Spec.Size,
                           s.Spec.Path);
    }
    Section("Storage:\n", lines);
  }

  if (!spec.URL.empty() && !experimental::IsExperimentalModeEnabled()) {
    std::string lines;
    // Here the split differs from storage: only the not-pushed state is answered locally, and any
    // other state asks the cluster. URLs and ports are paired by index.
    if (status.State == component::StateTypeNotPushed) {
      for (size_t i = 0; i < spec.URL.size(); ++i) {
        // A URL without a port entry of its own shows none.
        std::string port = i < spec.Ports.size() ? spec.Ports[i] : "";
        lines += fmt::format(" · URL named {} will be exposed via {}\n", spec.URL[i], port);
      }
    } else {
      auto pushed = OrExitWithError(url::ListPushed(client, component_name, app_name));
      for (const std::string& name : spec.URL) {
        url::URL u = pushed.Get(name);
        lines += fmt::format(" · {} exposed via {}\n", u.Spec.Protocol + "://" + u.Spec.Host,
                             u.Spec.Port);
      }
    }
    Section("URLs:\n", lines);
  }

  std::string linked;
  for (const auto& [name, ports] : status.LinkedComponents) {
    if (ports.empty()) {
      linked += fmt::format(" · {}\n", name);
    } else {
      linked += fmt::format(" · {} - Port(s): {}\n", name, fmt::join(ports, ","));
    }
  }
  Section("Linked Components:\n", linked);

  std::string services;
  for (const std::string& name : status.LinkedServices) {
    // One unreadable secret ends the whole command, not just its entry.
    auto secret = OrExitWithError(client.GetSecret(name, project));
    auto data = secret.Data();
    if (data.empty()) {
      services += fmt::format(" · {}\n", name);
      continue;
    }
    std::string keys;
    // Only the variable names are printed; the secret's values are left out on purpose of display.
    // `data` is not empty here, so `keys` has a line end to remove.
    for (const auto& [key, value] : data) keys += fmt::format("    · {}\n", key);
    keys.pop_back();
    services += fmt::format(" · {}\n   Environment Variables:\n{}\n", name, keys);
  }
  Section("Linked Services:\n", services);
}

}  // namespace zevo::cmdutil
