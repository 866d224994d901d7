// Helpers shared by the client's sources; not for other packages.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/kube/client.h"
#include "lib/stream/stream.h"

namespace zevo::hvclient::internal {

using kube::EscapeFieldSelectorValue;
using kube::SelectLabels;
using kube::SelectName;
// Waits `pause` (no longer than until `deadline`, ended early by `stop`)
// before a watch that ended is opened again, and doubles it up to a second,
// so that a server that ends watches at once is not asked in a tight loop.
void PauseBeforeReopen(std::chrono::milliseconds& pause,
                       std::chrono::steady_clock::time_point deadline, std::stop_token stop = {});
// A watch that is opened again, after a PauseBeforeReopen, whenever the
// server ends it, so that a wait outlives the server's own bound on watches;
// a new watch reports the objects as they are now, so nothing done meanwhile
// is missed.
class ReopeningWatch {
 public:
  ReopeningWatch(kube::Client client, kube::ResourcePath path, kube::ListOptions options,
                 std::stop_token stop = {});
  // Opens the watch; the API's error otherwise.
  Status Open();
  // The next event; std::nullopt once `deadline` has passed or the stop has
  // been requested; the API's error when the watch cannot be opened again.
  Result<std::optional<kube::WatchEvent>> Next(std::chrono::steady_clock::time_point deadline);

 private:
  kube::Client client_;
  kube::ResourcePath path_;
  kube::ListOptions options_;
  std::stop_token stop_;
  std::optional<kube::Watcher> watcher_;
  std::chrono::milliseconds pause_{50};
};
// Whether a watch event carries an object of the watched kind (an "ERROR"
// event carries a Status instead); an object without a kind counts.
bool CarriesObject(const kube::WatchEvent& event, std::string_view kind);
// Fails with "resource name may not be empty" for an empty name: a path
// with an empty name would address the whole collection.
Status RequireName(std::string_view name);
// The numeric addresses of a host name. isServerUp asks the system's resolver;
// tests put a lookup of their own in its place (an empty one restores it).
using HostLookup = std::function<Result<std::vector<std::string>>(const std::string& host)>;
void SetHostLookupForTesting(HostLookup lookup);

// The text member `key` of a JSON object; empty when it is missing or no text.
std::string StringMember(const nlohmann::json& object, std::string_view key);

// Passes the bytes on to `out` and remembers whether writing to it failed,
// so that a failed copy of a streamed log is told from a failed request.
class RecordingWriter : public stream::Writer {
 public:
  explicit RecordingWriter(stream::Writer& out) : out_(out) {}
  Status Write(std::string_view data) override {
    auto written = out_.Write(data);
    if (!written) failed_ = true;
    return written;
  }
  bool failed() const { return failed_; }

 private:
  stream::Writer& out_;
  bool failed_ = false;
};

// `text` with every occurrence of each non-empty secret replaced by "[redacted]".
std::string Redact(std::string text, const std::vector<std::string>& secrets);

}  // namespace zevo::hvclient::internal
