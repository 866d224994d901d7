#include "pkg/auth/auth.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "lib/base/terminal_text.h"
#include "lib/kube/kubeconfig.h"
#include "pkg/hv/cli/login/login.h"
#include "pkg/log/log.h"
#include "pkg/preference/preference.h"

namespace zevo::auth {
namespace {

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// The library's output stream: each write goes through the pipe to the
// filter task and returns once the filter has written it out, so that the
// library's text and the lines written straight to standard output keep
// their order.
class FilteredOutput {
 public:
  FilteredOutput() {
    task_ = std::thread([this] {
      CountingReader in(pipe_.reader(), *this);
      log::StdoutWriter out;
      copyAndFilter(in, out);
      in.Report();
      std::lock_guard lock(mutex_);
      finished_ = true;
      cv_.notify_all();
    });
  }
  ~FilteredOutput() { Close(); }
  FilteredOutput(const FilteredOutput&) = delete;
  FilteredOutput& operator=(const FilteredOutput&) = delete;

  stream::Writer& writer() { return writer_; }

  // Ends the stream and waits until the filter has written everything.
  void Close() {
    if (closed_) return;
    closed_ = true;
    pipe_.CloseWrite();
    if (task_.joinable()) task_.join();
  }

 private:
  class HandingWriter : public stream::Writer {
   public:
    explicit HandingWriter(FilteredOutput& owner) : owner_(owner) {}
    Status Write(std::string_view data) override { return owner_.Hand(data); }

   private:
    FilteredOutput& owner_;
  };

  // The filter's side of the pipe: a read is counted as written out when
  // the filter comes back for the next one (or ends).
  class CountingReader : public stream::Reader {
   public:
    CountingReader(stream::Reader& in, FilteredOutput& owner) : in_(in), owner_(owner) {}
    Result<std::size_t> Read(std::span<char> buffer) override {
      Report();
      auto n = in_.Read(buffer);
      if (n) pending_ = *n;
      return n;
    }
    void Report() {
      if (pending_ == 0) return;
      std::lock_guard lock(owner_.mutex_);
      owner_.consumed_ += std::exchange(pending_, 0);
      owner_.cv_.notify_all();
    }

   private:
    stream::Reader& in_;
    FilteredOutput& owner_;
    std::size_t pending_ = 0;
  };

  Status Hand(std::string_view data) {
    if (auto written = pipe_.writer().Write(data); !written) return written;
    std::unique_lock lock(mutex_);
    handed_ += data.size();
    cv_.wait(lock, [&] { return finished_ || consumed_ >= handed_; });
    return {};
  }

  stream::Pipe pipe_{1 << 16};
  HandingWriter writer_{*this};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t handed_ = 0;
  std::size_t consumed_ = 0;
  bool finished_ = false;
  bool closed_ = false;
  std::thread task_;  // last: started after every member above exists
};

std::string HomeKubeconfig() {
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.kube/config";
}

}  // namespace

std::chrono::milliseconds LoginRequestTimeout() {
  auto preferences = preference::PreferenceInfo::NewPreferenceInfo();
  if (preferences && preferences->zevoSettings.Timeout) {
    return std::max<std::chrono::milliseconds>(
        kLoginRequestTimeout, std::chrono::seconds(*preferences->zevoSettings.Timeout));
  }
  return kLoginRequestTimeout;
}

std::string filteredInformation(std::string_view data) {
  std::string text(data);
  ReplaceAll(text, "new-project", "project create");
  ReplaceAll(text, "<projectname>", "<project-name>");
  ReplaceAll(text, "project <project-name>", "project set <project-name>");
  return text;
}

void copyAndFilter(stream::Reader& in, stream::Writer& out) {
  char buffer[1024];
  while (true) {
    auto n = in.Read(std::span<char>(buffer, sizeof buffer));
    if (!n || *n == 0) return;
    if (!out.Write(filteredInformation(std::string_view(buffer, *n)))) return;
  }
}

Status Login(const std::string& server, const std::string& username, const std::string& password,
             const std::string& token, const std::string& ca_file, bool skip_tls) {
  FilteredOutput output;

  hv::cli::login::LoginOptions options;
  options.Server = server;
  options.CAFile = ca_file;
  options.InsecureTLS = skip_tls;
  options.Username = username;
  options.Password = password;
  options.Token = token;
  options.CommandName = "zevo";
  options.RequestTimeout = LoginRequestTimeout();
  options.PathOptions = kube::LoadingRules::Default();
  options.PathOptions.home_file = HomeKubeconfig();
  options.PathOptions.in_cluster_fallback = false;
  options.In = stdin;
  options.Out = &output.writer();

  auto loaded = kube::LoadRules(options.PathOptions);
  if (!loaded) {
    output.Close();
    return std::unexpected(loaded.error());
  }
  options.StartingKubeConfig = *loaded;
  if (options.Server.empty()) {
    if (const kube::Context* context = options.StartingKubeConfig.CurrentContext()) {
      auto cluster = options.StartingKubeConfig.clusters.find(context->cluster);
      if (cluster != options.StartingKubeConfig.clusters.end()) {
        options.Server = cluster->second.server;
      }
    }
  }
  log::Info("Connecting to the Halvoreen cluster\n");

  if (auto gathered = options.GatherInfo(); !gathered) {
    output.Close();
    const Error& error = gathered.error();
    if (error.Reason() == "Unauthorized") {
      std::string lines =
          "Login failed (401 Unauthorized)\nVerify you have provided correct "
          "credentials.\n";
      // The body of a 401 is the server's text: shown escaped and cut.
      if (const std::string* cause = error.TextDetail("cause")) {
        lines += EscapeTerminalText(*cause) + "\n";
      }
      log::StdoutWriter out;
      (void)out.Write(lines);
    }
    return gathered;
  }
  auto created = options.SaveConfig();
  output.Close();
  if (!created) return std::unexpected(created.error());
  if (*created) log::Italicf("\nWelcome! See '{} help' to get started.", "zevo");
  return {};
}

}  // namespace zevo::auth
