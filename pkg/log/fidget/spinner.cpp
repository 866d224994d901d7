/*
 * Redraws one terminal line from a background thread while the caller changes its text. Caller and
 * thread share a State block whose mutex guards prefix, suffix and the stop flag; the thread holds
 * it while drawing and gives it up while waiting for the next tick. Start launches the thread,
 * Stop posts a signal without waiting, and the thread is joined by the next Start or by the
 * destructor.
 */
#include "pkg/log/fidget/spinner.h"

#include <atomic>
#include <cstdio>

namespace zevo::log::fidget {
namespace {

constexpr auto kInterval = std::chrono::milliseconds(200);
std::atomic<std::FILE*> g_stdout{nullptr};

std::FILE* Stdout() {
  std::FILE* out = g_stdout.load();
  return out != nullptr ? out : stdout;
}

void Put(std::FILE* writer, const std::string& text) {
  if (writer == nullptr) return;
  // A frame ends without a newline, so without the flush it could stay in the stream's buffer.
  std::fwrite(text.data(), 1, text.size(), writer);
  std::fflush(writer);
}

}  // namespace

const std::vector<std::string>& Frames() {
  static const std::vector<std::string> frames = {"◐", "◓", "◑", "◒"};
  return frames;
}

void SetStdoutForTesting(std::FILE* out) { g_stdout = out; }

Spinner::Spinner(std::FILE* writer) : state_(std::make_shared<State>()) {
  state_->writer = writer;
  state_->start = std::chrono::steady_clock::now();
}

Spinner::~Spinner() {
  if (task_.joinable()) {
    task_.request_stop();
    task_.join();
  }
}

void Spinner::SetPrefix(std::string prefix) {
  std::lock_guard lock(state_->mu);
  state_->prefix = std::move(prefix);
}

void Spinner::SetSuffix(std::string suffix) {
  {
    std::lock_guard lock(state_->mu);
    if (suffix.size() < state_->suffix.size()) {
      Put(state_->writer, "\r" + std::string(state_->prefix.size() + state_->suffix.size(), ' '));
    }
    state_->suffix = std::move(suffix);
  }
  Put(Stdout(), "\r");
}

void Spinner::Start() {
  // The old thread is joined before the flag is reset, so it can neither miss its stop nor draw
  // beside the new one.
  if (task_.joinable()) {
    task_.request_stop();
    task_.join();
  }
  {
    std::lock_guard lock(state_->mu);
    state_->stop_pending = false;
  }
  task_ = std::jthread([state = state_](std::stop_token stop) {
    const auto& frames = Frames();
    size_t frame = 0;
    // With creation at 0 and now at 450 ms, 450 / 200 gives 2 whole intervals, so the next tick is
    // (2 + 1) * 200 = 600 ms.
    auto now = std::chrono::steady_clock::now();
    // Ticks fall on the creation time plus whole intervals; missed ones are skipped.
    auto next = state->start + ((now - state->start) / kInterval + 1) * kInterval;
    std::unique_lock lock(state->mu);
    while (true) {
      state->cv.wait_until(lock, stop, next, [&] { return state->stop_pending; });
      // A stop request comes from the destructor or a restart, the flag from Stop; either ends the
      // thread before another frame is drawn.
      if (stop.stop_requested()) return;
      if (state->stop_pending) {
        state->stop_pending = false;
        return;
      }
      if (std::chrono::steady_clock::now() < next) continue;
      Put(state->writer, "\r" + state->prefix + frames[frame] + state->suffix);
      frame = (frame + 1) % frames.size();
      now = std::chrono::steady_clock::now();
      next = state->start + ((now - state->start) / kInterval + 1) * kInterval;
    }
  });
}

void Spinner::Stop() {
  {
    std::lock_guard lock(state_->mu);
    state_->stop_pending = true;
  }
  state_->cv.notify_all();
}

std::string Spinner::TimeSpent() const {
  return FormatElapsed(std::chrono::steady_clock::now() - state_->start);
}

std::string FormatElapsed(std::chrono::nanoseconds elapsed) {
  using namespace std::chrono;
  char buf[64];
  // The comparisons are strict, so exactly 60 s is printed as "60s", while 90 s is 1.5 minutes and
  // rounds to "2m".
  if (elapsed > minutes(1)) {
    std::snprintf(buf, sizeof buf, "%.0fm", duration<double, std::ratio<60>>(elapsed).count());
  } else if (elapsed > seconds(1)) {
    std::snprintf(buf, sizeof buf, "%.0fs", duration<double>(elapsed).count());
  } else if (elapsed > milliseconds(1)) {
    std::snprintf(buf, sizeof buf, "%lldms",
                  static_cast<long long>(duration_cast<milliseconds>(elapsed).count()));
  } else {
    std::snprintf(buf, sizeof buf, "%lldns", static_cast<long long>(elapsed.count()));
  }
  return buf;
}

}  // namespace zevo::log::fidget
