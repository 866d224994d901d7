// Exec credential plugins: a program named in the kubeconfig prints an
// ExecCredential with a token or a client certificate.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "lib/base/strings.h"
#include "lib/klog/klog.h"
#include "lib/kube/impl.h"
#include "lib/kube/internal.h"
#include "lib/yamljson/yamljson.h"

// POSIX leaves this declaration to the program. RunExecPlugin copies the inherited variables from
// it.
extern char** environ;

namespace zevo::kube {
namespace {

// 4 MiB, the most plugin output kept in memory.
constexpr size_t kMaxPluginOutput = 4 << 20;

// RFC 3339 ("2006-01-02T15:04:05Z", fractions and offsets allowed).
std::optional<std::chrono::system_clock::time_point> ParseTime(const std::string& text) {
  std::tm tm{};
  int year, mon, day, hour, min, sec;
  int consumed = 0;
  // %n is not counted in the result, so 6 means that all the fields were read. It stores where the
  // zone part begins: 19 for "2006-01-02T15:04:05Z", leaving "Z".
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &mon, &day, &hour, &min, &sec,
                  &consumed) != 6) {
    return std::nullopt;
  }
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  // timegm reads the fields as UTC; mktime would apply the machine's own time zone.
  std::time_t t = timegm(&tm);
  std::string_view rest = std::string_view(text).substr(size_t(consumed));
  // The fraction is dropped, so the result is never later than the time given.
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    while (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front())))
      rest.remove_prefix(1);
  }
  if (rest == "Z" || rest == "z") {
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    int oh = std::atoi(std::string(rest.substr(1, 2)).c_str());
    int om = std::atoi(std::string(rest.substr(4, 2)).c_str());
    int offset = (oh * 60 + om) * 60;
    // A zone ahead of UTC is subtracted: 15:04:05+02:00 has an offset of 7200 seconds and becomes
    // 13:04:05 UTC.
    t += rest[0] == '+' ? -offset : offset;
  } else {
    // A time without a zone is refused, as the instant it means is unknown.
    return std::nullopt;
  }
  return std::chrono::system_clock::from_time_t(t);
}

// Builds the cluster description handed to the plugin. Apart from the server, a key appears only
// when its setting is present. Of several matching extensions the last one wins.
Result<json> ClusterInfo(const RestConfig& config) {
  json cluster = {{"server", config.host}};
  if (!config.tls.server_name.empty()) cluster["tls-server-name"] = config.tls.server_name;
  if (config.tls.insecure) cluster["insecure-skip-tls-verify"] = true;
  if (!config.tls.ca_data.empty())
    cluster["certificate-authority-data"] = Base64Encode(config.tls.ca_data);
  if (!config.proxy_url.empty()) cluster["proxy-url"] = config.proxy_url;
  if (config.cluster_info && config.cluster_info->extensions.is_array()) {
    for (const auto& ext : config.cluster_info->extensions) {
      if (ext.is_object() && ext.value("name", "") == "client.authentication.k8s.io/exec" &&
          ext.contains("extension")) {
        // The extension is turned into text and parsed again to become a plain JSON value; a
        // failed dump fails the whole call.
        auto text = yamljson::Dump(ext["extension"], "the cluster's exec extension");
        if (!text) return std::unexpected(text.error());
        cluster["config"] = json::parse(*text);
      }
    }
  }
  return cluster;
}

}  // namespace

// Checks the configuration, prepares environment and arguments, starts the plugin, reads its
// output to the end, collects its exit status and only then decodes the credential. Standard error
// is not redirected, so the plugin's own messages appear where this process's do.
Result<PluginCredential> RunExecPlugin(const ExecConfig& exec, const RestConfig& config) {
  const std::string& version = exec.api_version;
  if (version != "client.authentication.k8s.io/v1" &&
      version != "client.authentication.k8s.io/v1beta1") {
    return Failf("exec plugin: invalid apiVersion {}", gofmt::Quote(version));
  }
  if (exec.command.empty()) return Fail("exec plugin: no command given");
  // "interactive" is false to match the /dev/null given as standard input below.
  json input = {
      {"kind", "ExecCredential"}, {"apiVersion", version}, {"spec", {{"interactive", false}}}};
  if (exec.provide_cluster_info) {
    auto cluster = ClusterInfo(config);
    if (!cluster) return WrapFail(cluster.error(), "exec plugin");
    input["spec"]["cluster"] = std::move(*cluster);
  }

  // The plugin's environment: ours, the configured variables, and its input.
  std::vector<std::string> env_items;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view item = *e;
    // Inherited entries that are set again below are left out, so the plugin doesn't see two
    // values for one name.
    bool overridden = item.starts_with("KUBERNETES_EXEC_INFO=");
    for (const auto& var : exec.env) {
      // The "=" belongs to the comparison: a configured FOO replaces "FOO=1" but not "FOOBAR=1".
      if (item.starts_with(var.name + "=")) overridden = true;
    }
    if (!overridden) env_items.emplace_back(item);
  }
  for (const auto& var : exec.env) env_items.push_back(var.name + "=" + var.value);
  auto input_text = yamljson::Dump(input, "the exec plugin's input");
  if (!input_text) return WrapFail(input_text.error(), "exec plugin");
  env_items.push_back("KUBERNETES_EXEC_INFO=" + *input_text);
  // These pointers lead into the strings of env_items, which must not grow or change from here
  // until the spawn. The list has to end in a null pointer.
  std::vector<char*> envp;
  for (auto& item : env_items) envp.push_back(item.data());
  envp.push_back(nullptr);

  // By convention the first argument is the command itself.
  std::vector<std::string> args_storage{exec.command};
  args_storage.insert(args_storage.end(), exec.args.begin(), exec.args.end());
  std::vector<char*> argv;
  for (auto& a : args_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  // O_CLOEXEC keeps both pipe ends from leaking into the plugin. The copy that dup2 makes as
  // descriptor 1 does not carry the flag and stays open there.
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0)
    return Failf("getting credentials: pipe: {}", std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A plugin that reads its input gets end of file at once instead of waiting on the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  pid_t pid = 0;
  klog::Infof(6, "Running exec credential plugin {}", exec.command);
  // posix_spawnp returns the error number rather than setting errno, so the messages below use rc.
  int rc = ::posix_spawnp(&pid, exec.command.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  // No child exists here, so there is nothing to wait for and only the read end is left to close.
  if (rc != 0) {
    ::close(out_pipe[0]);
    std::string message =
        rc == ENOENT
            ? fmt::format("getting credentials: exec: executable {} not found", exec.command)
            : fmt::format("getting credentials: exec: {}: {}", exec.command, std::strerror(rc));
    if (!exec.install_hint.empty()) message += "\n\n" + exec.install_hint;
    return Fail(message);
  }
  std::string output;
  char buffer[8192];
  bool too_long = false;
  // End of file comes only when no write end is open, which is why the parent has closed its own
  // before this loop.
  while (true) {
    ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (output.size() + size_t(n) > kMaxPluginOutput) {
      too_long = true;
      // Reading goes on without storing, because a plugin blocked on a full pipe would never exit
      // and the wait below would hang.
      continue;
    }
    output.append(buffer, size_t(n));
  }
  ::close(out_pipe[0]);
  int status = 0;
  // Collects the child so that it doesn't remain a zombie; a signal arriving meanwhile only
  // restarts the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The exit status comes before the output, so a failed plugin is reported as such and not as bad
  // JSON.
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return Failf("getting credentials: exec: executable {} failed with exit code {}", exec.command,
                 WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    return Failf("getting credentials: exec: executable {} was killed by signal {}", exec.command,
                 WTERMSIG(status));
  }
  if (too_long) return Fail("getting credentials: exec: the plugin's output is too long");
  // With exceptions off, malformed text gives a discarded value, which the object check below
  // refuses along with arrays and plain values.
  json credential = json::parse(output, nullptr, false);
  if (!credential.is_object())
    return Fail("getting credentials: decoding stdout: not a JSON object");
  if (credential.value("apiVersion", "") != version) {
    return Failf(
        "getting credentials: exec plugin is configured to use API version {}, plugin returned "
        "version {}",
        version, gofmt::Quote(credential.value("apiVersion", "")));
  }
  if (credential.value("kind", "") != "ExecCredential") {
    return Fail("getting credentials: decoding stdout: not an ExecCredential");
  }
  if (!credential.contains("status") || !credential["status"].is_object()) {
    return Fail("getting credentials: exec plugin didn't return a status field");
  }
  const json& st = credential["status"];
  PluginCredential result;
  result.token = st.value("token", "");
  result.cert_pem = st.value("clientCertificateData", "");
  result.key_pem = st.value("clientKeyData", "");
  // Either a token or a complete pair is enough.
  if (result.token.empty() && (result.cert_pem.empty() || result.key_pem.empty())) {
    return Fail("getting credentials: exec plugin didn't return a token or cert/key pair");
  }
  // Catches a token that comes with half a pair, which the check above lets through because the
  // token is there.
  if (result.cert_pem.empty() != result.key_pem.empty()) {
    return Fail(
        "getting credentials: exec plugin returned only one of clientCertificateData and "
        "clientKeyData");
  }
  std::string expiry = st.value("expirationTimestamp", "");
  // A missing expiry is allowed and leaves the field unset, but one that can't be read fails the
  // call.
  if (!expiry.empty()) {
    auto when = ParseTime(expiry);
    if (!when)
      return Fail("getting credentials: exec plugin returned an unreadable expirationTimestamp");
    result.expiry = when;
  }
  return result;
}

}  // namespace zevo::kube
