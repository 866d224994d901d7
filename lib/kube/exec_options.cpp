// What exec and port forwarding are given: terminal sizes as they change,
// and port pairs.
#include <charconv>
#include <optional>
#include <string_view>

#include "lib/kube/client.h"

namespace zevo::kube {

void TerminalSizeQueue::Push(TerminalSize size) {
  std::lock_guard lock(mutex_);
  sizes_.push_back(size);
  cv_.notify_all();
}

void TerminalSizeQueue::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  cv_.notify_all();
}

std::optional<TerminalSize> TerminalSizeQueue::Next(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, stop, [&] { return !sizes_.empty() || closed_; });
  if (sizes_.empty()) return std::nullopt;
  TerminalSize size = sizes_.front();
  sizes_.erase(sizes_.begin());
  return size;
}

Result<PortPair> ParsePortPair(std::string_view text) {
  auto parse = [](std::string_view part, bool allow_zero) -> std::optional<uint16_t> {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || p != part.data() + part.size() || value > 65535) return std::nullopt;
    if (value == 0 && !allow_zero) return std::nullopt;
    return uint16_t(value);
  };
  auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    auto port = parse(text, false);
    if (!port) return Failf("invalid port {}", gofmt::Quote(text));
    return PortPair{*port, *port};
  }
  std::string_view local = text.substr(0, colon);
  std::string_view remote = text.substr(colon + 1);
  auto remote_port = parse(remote, false);
  if (!remote_port) return Failf("invalid remote port in {}", gofmt::Quote(text));
  if (local.empty()) return PortPair{0, *remote_port};
  auto local_port = parse(local, true);
  if (!local_port) return Failf("invalid local port in {}", gofmt::Quote(text));
  return PortPair{*local_port, *remote_port};
}

}  // namespace zevo::kube
