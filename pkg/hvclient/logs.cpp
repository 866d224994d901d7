// The log and the environment of a classic component's deployment
// configuration; the log is handed on as it arrives, never read whole first.
#include <fmt/format.h>

#include "lib/term/term.h"
#include "pkg/hvclient/api.h"
#include "pkg/hvclient/component_internal.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/hvclient/internal.h"

namespace zevo::hvclient {
Status Client::DisplayDeploymentConfigLog(const std::string& name, bool follow, stream::Writer& out,
                                          std::stop_token stop) const {
  kube::Query query;
  if (follow) {
    // Following starts at the last line already logged, then hands on new ones as they come.
    query = {{"follow", "true"}, {"tailLines", "1"}};
  } else {
    query = {{"nowait", "true"}};
  }
  const bool colour = term::ColorsEnabled();
  const std::string yellow = fmt::format("\x1b[{}m", static_cast<int>(term::Attr::kYellow));
  const std::string reset = "\x1b[0m";
  if (colour) {
    if (auto started = out.Write(yellow); !started) return started;
  }
  // Wrapped only after the colour code is out, so failed() speaks of log bytes alone.
  internal::RecordingWriter sink(out);
  Status streamed =
      KubeClient.StreamLogs(kDeploymentConfigs.Named(Namespace, name), query, sink, stop);
  // Sent even after a failed stream, or the terminal would stay yellow; its own result is dropped
  // so that the stream's error is the one reported.
  if (colour) (void)out.Write(reset);
  if (streamed) return {};
  // Both kinds of failure arrive as the same error from StreamLogs; the sink's flag tells a
  // refused write from a failed request.
  if (sink.failed()) {
    return WrapFail(streamed.error(), follow ? fmt::format("error followLoging logs for {}", name)
                                             : std::string("error copying logs to stdout"));
  }
  return WrapFail(streamed.error(), fmt::format("unable get deploymentconfigs log {}", name));
}

Result<std::vector<json>> Client::GetEnvVarsFromDC(const std::string& dc_name) const {
  auto dc = GetDeploymentConfigFromName(dc_name);
  if (!dc) return WrapFail(dc.error(), "error occurred while retrieving the dc");
  if (auto one = RequireOneContainer(*dc, dc_name); !one) return std::unexpected(one.error());
  std::vector<json> env;
  // Dereferenced without a null test: this relies on RequireOneContainer having passed first.
  const json* vars = dc->At({"spec", "template", "spec", "containers"});
  const json& container = (*vars)[0];
  // A container without an "env" array gives an empty list, not an error.
  if (auto it = container.find("env"); it != container.end() && it->is_array()) {
    env.assign(it->begin(), it->end());
  }
  return env;
}

}  // namespace zevo::hvclient
