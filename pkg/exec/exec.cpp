#include "pkg/exec/exec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "lib/klog/klog.h"
#include "lib/stream/stream.h"
#include "pkg/log/log.h"

namespace zevo::exec {
namespace {

// The longest line the reader hands on whole, its line end included; longer
// lines are passed on in pieces of this size, so the command is never held up.
constexpr std::size_t kMaxLine = 65536;

// Ends a status line as failed on every way out that has not ended it.
class StatusGuard {
 public:
  explicit StatusGuard(std::unique_ptr<log::Status> status) : status_(std::move(status)) {}
  ~StatusGuard() {
    if (status_) status_->End(false);
  }
  void Succeed() {
    if (status_) status_->End(true);
  }

 private:
  std::unique_ptr<log::Status> status_;
};

void HandleLine(std::string_view line, bool print, std::string& collected) {
  if (print) {
    std::FILE* out = log::GetStdout();
    std::string text(line);
    text += '\n';
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
      log::Errorf("Unable to print to stdout: {}", std::strerror(errno));
    }
  }
  collected.append(line);
  collected += '\n';
}

// Reads the pipe as lines until it is closed.
void ReadLines(stream::Reader& reader, bool print, std::string& collected) {
  std::string pending;
  char buffer[16384];
  for (;;) {
    auto n = reader.Read(buffer);
    if (!n || *n == 0) break;
    pending.append(buffer, *n);
    std::size_t start = 0;
    for (;;) {
      std::size_t nl = pending.find('\n', start);
      if (nl == std::string::npos) {
        if (pending.size() - start >= kMaxLine) {
          HandleLine(std::string_view(pending).substr(start, kMaxLine), print, collected);
          start += kMaxLine;
          continue;
        }
        break;
      }
      std::string_view line(pending.data() + start, nl - start);
      while (line.size() + 1 > kMaxLine) {
        HandleLine(line.substr(0, kMaxLine), print, collected);
        line.remove_prefix(kMaxLine);
      }
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      HandleLine(line, print, collected);
      start = nl + 1;
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) {
    std::string_view line(pending);
    if (line.back() == '\r') line.remove_suffix(1);
    HandleLine(line, print, collected);
  }
}

}  // namespace

std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

namespace {

bool NameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9'); }

// The length of the variable reference "$NAME" or "${NAME}" at the start of
// `text` (which starts with "$"); 0 when it is not one.
std::size_t VariableReference(std::string_view text) {
  std::size_t i = 1;
  bool braced = i < text.size() && text[i] == '{';
  if (braced) ++i;
  if (i >= text.size() || !NameStart(text[i])) return 0;
  while (i < text.size() && NameChar(text[i])) ++i;
  if (!braced) return i;
  return i < text.size() && text[i] == '}' ? i + 1 : 0;
}

}  // namespace

std::string ShellQuotePath(std::string_view path) {
  std::string quoted = "\"";
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '$') {
      if (std::size_t n = VariableReference(path.substr(i)); n > 0) {
        quoted.append(path.substr(i, n));
        i += n - 1;
        continue;
      }
    }
    if (c == '$' || c == '`' || c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

Status ExecuteCommand(ExecClient& client, const ComponentInfo& info,
                      const std::vector<std::string>& command, bool show) {
  stream::Pipe pipe(1 << 16);
  std::string collected;
  klog::Infof(3, "Executing command {} for pod: {} in container: {}", gofmt::List(command),
              info.PodName, info.ContainerName);
  const bool print = show || log::IsDebug();
  Status result;
  {
    std::jthread reader([&] { ReadLines(pipe.reader(), print, collected); });
    result =
        client.ExecCMDInContainer(info, command, &pipe.writer(), &pipe.writer(), nullptr, false);
    pipe.CloseWrite();
  }
  if (!result) {
    log::Errorf("\nUnable to exec command {}: \n{}", gofmt::List(command), collected);
    return result;
  }
  return {};
}

Status ExecuteDevfileBuildAction(ExecClient& client, const DevfileCommandAction& action,
                                 const std::string& command_name, const ComponentInfo& info,
                                 bool show) {
  const std::string text = action.Command.value_or("");
  // The working directory is a path: quoted so that the shell takes it as one
  // word, with its variable references (${PROJECTS_ROOT}/app) expanded. The
  // command stays shell text, as devfiles write it.
  std::string line =
      action.Workdir ? "cd " + ShellQuotePath(*action.Workdir) + " && " + text : text;
  std::vector<std::string> command = {"/bin/sh", "-c", line};
  StatusGuard status(
      show ? log::SpinnerNoSpin("Executing " + command_name + " command " + gofmt::Quote(text))
           : log::Spinnerf("Executing {} command {}", command_name, gofmt::Quote(text)));
  if (auto s = ExecuteCommand(client, info, command, show); !s) {
    return WrapFail(s.error(), "unable to execute the build command");
  }
  status.Succeed();
  return {};
}

Status ExecuteDevfileRunAction(ExecClient& client, const DevfileCommandAction& action,
                               const std::string& command_name, const ComponentInfo& info,
                               bool show) {
  StatusGuard status(log::Spinnerf("Executing {} command {}", command_name,
                                   gofmt::Quote(action.Command.value_or(""))));
  const std::vector<std::vector<std::string>> steps = {
      {"/opt/zevo/bin/supervisord", "ctl", "stop", "all"},
      {"/opt/zevo/bin/supervisord", "ctl", "start", "devrun"},
  };
  for (const auto& step : steps) {
    if (auto s = ExecuteCommand(client, info, step, show); !s) {
      return WrapFail(s.error(), "unable to execute the run command");
    }
  }
  status.Succeed();
  return {};
}

}  // namespace zevo::exec
