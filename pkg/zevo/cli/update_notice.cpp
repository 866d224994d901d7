#include "pkg/zevo/cli/update_notice.h"

#include <system_error>
#include <thread>

#include "lib/klog/klog.h"
#include "pkg/log/log.h"

namespace zevo::cli {
namespace {

UpdateCheck& Installed() {
  static UpdateCheck check;
  return check;
}

}  // namespace

void NoticeQueue::Send(std::string notice) {
  std::unique_lock lock(mu_);
  if (closed_) return;
  offered_ = std::move(notice);
  taken_ = false;
  cv_.wait(lock, [&] { return taken_ || closed_; });
  offered_.reset();
}

std::optional<std::string> NoticeQueue::TryTake() {
  std::lock_guard lock(mu_);
  if (!offered_ || taken_) return std::nullopt;
  taken_ = true;
  std::string notice = *offered_;
  cv_.notify_all();
  return notice;
}

void NoticeQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

void SetUpdateCheck(UpdateCheck check) { Installed() = std::move(check); }

std::shared_ptr<NoticeQueue> StartUpdateCheck() {
  auto queue = std::make_shared<NoticeQueue>();
  if (UpdateCheck check = Installed()) {
    // Detached on purpose: the check may still be fetching when the command
    // ends, and nobody waits for it. It holds the queue itself, so nothing it
    // touches is freed under it before the process ends.
    try {
      std::thread([check = std::move(check), queue] { check(queue); }).detach();
    } catch (const std::system_error& e) {
      // No thread to be had (the process or its container is at its limit
      // of threads or memory): the command runs without the check rather
      // than not at all.
      klog::Infof(4, "Not checking for a newer release: {}", e.what());
    }
  }
  return queue;
}

void ShowUpdateNotice(NoticeQueue& queue) {
  if (auto notice = queue.TryTake()) {
    log::Italic(*notice);
  } else {
    klog::Infof(
        4,
        "Could not get the latest release information in time. Never mind, exiting gracefully :)");
  }
}

}  // namespace zevo::cli
