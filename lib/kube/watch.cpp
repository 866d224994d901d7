// Streams (logs and other long answers) and watches: answers read as they
// arrive, a watch's events decoded on a thread of its own.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/http/http.h"
#include "lib/klog/klog.h"
#include "lib/kube/client.h"
#include "lib/kube/exchange.h"
#include "lib/kube/impl.h"

namespace zevo::kube {

using detail::Exchange;
using detail::Is2xx;

Status Client::Stream(const Request& request, stream::Writer& sink, std::stop_token stop) const {
  Exchange ex;
  ex.request = &request;
  ex.stop = stop;
  ex.streaming = true;
  std::optional<Error> sink_error;
  ex.on_body = [&](std::string_view data) {
    auto s = sink.Write(data);
    if (!s) {
      sink_error = s.error();
      return false;
    }
    return true;
  };
  auto response = detail::Perform(*impl_, ex);
  // Checked first: on_body returns false to end the read, and the sink's own error is the cause to
  // report, whatever Perform returns.
  if (sink_error) return std::unexpected(*sink_error);
  if (!response) {
    // A stop asked for by the caller counts as success; what was written before it stays in the
    // sink.
    if (response.error().Is(ErrorKind::kCancelled)) return {};
    return std::unexpected(response.error());
  }
  return {};
}

Status Client::StreamLogs(const ResourcePath& path, const Query& query, stream::Writer& sink,
                          std::stop_token stop) const {
  ResourcePath log_path = path;
  if (log_path.subresource.empty()) log_path.subresource = "log";
  Request req;
  req.path = log_path.Path();
  req.query = query;
  req.accept = "*/*";
  return Stream(req, sink, stop);
}

// ---- watches --------------------------------------------------------------------

struct Watcher::State {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<WatchEvent> events;
  bool opened = false;  // the server accepted the watch
  bool done = false;    // the reading thread has finished
  std::optional<Error> error;
  std::stop_source stop_source;
  std::string partial;  // bytes of an incomplete line
  std::jthread thread;
};

Watcher::Watcher(std::shared_ptr<State> state) : state_(std::move(state)) {}
Watcher::Watcher(Watcher&&) noexcept = default;
Watcher& Watcher::operator=(Watcher&& other) noexcept {
  if (this != &other) {
    // The old watch must be stopped and joined before its state is let go: otherwise its thread
    // could drop the last reference, and the State would then try to join the thread it is running
    // on.
    Stop();
    if (state_ && state_->thread.joinable()) state_->thread.join();
    state_ = std::move(other.state_);
  }
  return *this;
}

Watcher::~Watcher() {
  if (!state_) return;
  Stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::optional<WatchEvent> Watcher::Next(std::chrono::steady_clock::time_point deadline) {
  // A moved-from Watcher has no state and behaves as one that has ended.
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  auto ready = [&] { return !state_->events.empty() || state_->done; };
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    state_->cv.wait(lock, ready);
  } else if (!state_->cv.wait_until(lock, deadline, ready)) {
    return std::nullopt;
  }
  // Queued events are handed out even after the thread is done. An empty result means the deadline
  // passed or the watch is over; Ended tells which.
  if (state_->events.empty()) return std::nullopt;
  WatchEvent event = std::move(state_->events.front());
  state_->events.pop_front();
  return event;
}

bool Watcher::Ended() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->done && state_->events.empty();
}

std::optional<Error> Watcher::EndError() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  return state_->error;
}

void Watcher::Stop() {
  if (state_) state_->stop_source.request_stop();
}

Result<Watcher> Client::Watch(const ResourcePath& path, const ListOptions& options,
                              std::stop_token stop) const {
  auto state = std::make_shared<Watcher::State>();
  ResourcePath collection = path;
  Query query = ListQuery(options);
  if (!collection.name.empty()) {
    // A watch of one object is a watch of the collection with a name selector.
    bool has_field = false;
    for (auto& [k, v] : query) {
      if (k == "fieldSelector") {
        // The comma means "and": status.phase=Running with the name p becomes
        // status.phase=Running,metadata.name=p.
        v += ",metadata.name=" + collection.name;
        has_field = true;
      }
    }
    if (!has_field) query.emplace_back("fieldSelector", "metadata.name=" + collection.name);
    collection.name.clear();
  }
  query.emplace_back("watch", "true");
  auto request = std::make_shared<Request>();
  request->path = collection.Path();
  request->query = std::move(query);
  auto impl = impl_;

  // The jthread's own token is ignored; stopping goes through state->stop_source, which both
  // Watcher::Stop and the caller's token trigger. Joining without Stop first would therefore wait
  // for the stream to end by itself.
  state->thread = std::jthread([state, request, impl, stop](std::stop_token) {
    std::stop_callback outer(stop, [state] { state->stop_source.request_stop(); });
    Exchange ex;
    ex.request = request.get();
    ex.stop = state->stop_source.get_token();
    ex.streaming = true;
    ex.on_headers = [&](int status) {
      if (Is2xx(status)) {
        std::lock_guard lock(state->mutex);
        state->opened = true;
        state->cv.notify_all();
      }
    };
    std::optional<Error> decode_error;
    const std::size_t max_event =
        impl->config.max_body > 0 ? impl->config.max_body : kMaxObjectBody;
    ex.on_body = [&](std::string_view data) {
      std::lock_guard lock(state->mutex);
      // A chunk can end inside an event, so bytes collect in `partial` and only whole lines are
      // decoded. After {a}\n{b the first line is taken, start is 4 and {b stays for the next
      // chunk.
      state->partial.append(data);
      size_t start = 0;
      size_t nl;
      while ((nl = state->partial.find('\n', start)) != std::string::npos) {
        std::string_view line(state->partial.data() + start, nl - start);
        start = nl + 1;
        if (line.find_first_not_of(" \r\t") == std::string_view::npos) continue;
        json parsed = json::parse(line, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("type")) {
          decode_error = Error("unable to decode an event from the watch stream");
          return false;
        }
        WatchEvent event;
        event.type = parsed["type"].is_string() ? parsed["type"].get<std::string>() : "";
        event.object = parsed.contains("object") ? std::move(parsed["object"]) : json(nullptr);
        state->events.push_back(std::move(event));
      }
      state->partial.erase(0, start);
      state->cv.notify_all();
      // Measured after the whole lines are removed, so it bounds one unfinished event and not a
      // chunk holding many.
      if (state->partial.size() > max_event) {
        decode_error = Error(fmt::format("an event of the watch of {} is larger than the cap of {}",
                                         request->path, http::SizeText(max_event)));
        return false;
      }
      return true;
    };
    auto response = detail::Perform(*impl, ex);
    std::lock_guard lock(state->mutex);
    // Error and done are set under one lock, so whoever sees done sees the reason too. A
    // cancellation leaves error empty.
    if (decode_error) {
      state->error = decode_error;
    } else if (!response && !response.error().Is(ErrorKind::kCancelled)) {
      state->error = response.error();
    }
    if (state->opened) klog::Infof(6, "Watch of {} ended", request->path);
    state->done = true;
    state->cv.notify_all();
  });

  std::unique_lock lock(state->mutex);
  // Waits until the server accepts the watch or the thread gives up, so a failure to open is
  // returned from here and not found later through EndError. If a stop came before the answer,
  // there is no error and the caller gets a Watcher that has already ended.
  state->cv.wait(lock, [&] { return state->opened || state->done; });
  if (!state->opened && state->error) {
    Error error = *state->error;
    lock.unlock();
    state->thread.join();
    return std::unexpected(error);
  }
  lock.unlock();
  return Watcher(state);
}

}  // namespace zevo::kube
