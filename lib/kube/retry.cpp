/*
 * Runs an operation again after errors that a predicate accepts, with randomly lengthened waits
 * between attempts. RetryOn works out the whole schedule with BackoffWaits before the first
 * attempt, then walks through it. RetryOnConflict is the same loop with a fixed predicate.
 */
#include "lib/kube/retry.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zevo::kube {

std::vector<std::chrono::microseconds> BackoffWaits(const Backoff& backoff,
                                                    const std::function<double()>& unit_random) {
  std::vector<std::chrono::microseconds> waits;
  double base = std::chrono::duration<double, std::micro>(backoff.duration).count();
  for (int step = 1; step < backoff.steps; ++step) {
    double wait = base;
    // Jitter goes on the wait and not on base, so it does not build up: 10 ms with jitter 0.1 and
    // a draw of 0.5 waits 10500 us, and the next base is still 10 ms * factor.
    if (backoff.jitter > 0) wait += base * backoff.jitter * unit_random();
    waits.emplace_back(static_cast<int64_t>(wait));
    base *= backoff.factor;
  }
  return waits;
}

namespace {

void InterruptibleSleep(std::chrono::microseconds wait, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // The predicate is always false, so a spurious wakeup does not end the wait; only the time
  // running out or a stop does.
  cv.wait_for(lock, stop, wait, [] { return false; });
}

}  // namespace

Status RetryOn(const Backoff& backoff, const std::function<bool(const Error&)>& retriable,
               const std::function<Status()>& attempt, std::stop_token stop,
               const std::function<void(std::chrono::microseconds, std::stop_token)>& sleep) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto waits = BackoffWaits(backoff, [&] { return unit(rng); });
  // Runs even with steps of 0 or 1, which give no waits, or with a stop already requested.
  Status last = attempt();
  for (const auto& wait : waits) {
    if (last || !retriable(last.error()) || stop.stop_requested()) return last;
    if (sleep) {
      sleep(wait, stop);
    } else {
      InterruptibleSleep(wait, stop);
    }
    if (stop.stop_requested()) return last;
    last = attempt();
  }
  return last;
}

Status RetryOnConflict(
    const Backoff& backoff, const std::function<Status()>& attempt, std::stop_token stop,
    const std::function<void(std::chrono::microseconds, std::stop_token)>& sleep) {
  return RetryOn(
      backoff, [](const Error& e) { return e.IsConflict(); }, attempt, stop, sleep);
}

}  // namespace zevo::kube
