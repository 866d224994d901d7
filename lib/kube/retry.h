// Retrying an update that lost a race with another writer.
//
//   auto status = kube::RetryOnConflict(kube::kDefaultBackoff, [&]() -> Status {
//     auto dc = client.Get(path);                // read afresh on every attempt
//     if (!dc) return std::unexpected(dc.error());
//     ...change *dc...
//     auto updated = client.Update(path, *dc);
//     if (!updated) return std::unexpected(updated.error());
//     return {};
//   });
#pragma once

#include <chrono>
#include <functional>
#include <random>
#include <stop_token>
#include <vector>

#include "lib/base/error.h"

namespace zevo::kube {

// Attempts and waits: `steps` attempts at most; before attempt n+1 the wait is
// duration * factor^(n-1), lengthened at random by up to `jitter` of itself.
struct Backoff {
  int steps = 1;
  std::chrono::milliseconds duration{0};
  double factor = 1.0;
  double jitter = 0.0;
};

// Four attempts, waiting 10 ms, 50 ms and 250 ms (plus up to a tenth) between them.
inline constexpr Backoff kDefaultBackoff{4, std::chrono::milliseconds(10), 5.0, 0.1};
// Five attempts, 10 ms (plus up to a tenth) between them.
inline constexpr Backoff kDefaultRetry{5, std::chrono::milliseconds(10), 1.0, 0.1};

// The waits before the second and later attempts; `unit_random` gives values
// in [0, 1) for the jitter.
std::vector<std::chrono::microseconds> BackoffWaits(const Backoff& backoff,
                                                    const std::function<double()>& unit_random);

// Runs `attempt` until it succeeds, fails with something other than a
// conflict, or the attempts are used up; returns its last result (a conflict
// after the last attempt included). `stop` cuts a wait short and ends the
// retrying with the last error. `sleep` is replaceable for tests.
Status RetryOnConflict(
    const Backoff& backoff, const std::function<Status()>& attempt, std::stop_token stop = {},
    const std::function<void(std::chrono::microseconds, std::stop_token)>& sleep = nullptr);

// The same with any predicate deciding which errors are retried.
Status RetryOn(
    const Backoff& backoff, const std::function<bool(const Error&)>& retriable,
    const std::function<Status()>& attempt, std::stop_token stop = {},
    const std::function<void(std::chrono::microseconds, std::stop_token)>& sleep = nullptr);

}  // namespace zevo::kube
