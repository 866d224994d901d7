// The object store behind the fake API server: objects by group/resource,
// namespace and name, one resourceVersion counter for all of them, and the
// event history that watches read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zevo::testingutil::fakecluster {

struct Event {
  std::int64_t rv = 0;
  std::string type;  // ADDED, MODIFIED, DELETED
  std::string gr;    // "group/resource"
  std::string ns;
  std::string name;
  nlohmann::json object;
  nlohmann::json previous;  // the object before a MODIFIED event
};

enum class StoreError { kNotFound, kAlreadyExists, kConflict, kGone };

// "group/resource" key of a resource ("/pods" for core). Ingresses served in
// two groups share one storage, as on a real server (objects keep the shape
// they were written in; the fake does not convert between the two).
inline std::string GroupResource(const std::string& group, const std::string& resource) {
  if (group == "extensions" && resource == "ingresses") return "networking.k8s.io/ingresses";
  return group + "/" + resource;
}

std::string NewUid();
std::string NowTimestamp();

class Store {
 public:
  explicit Store(std::size_t history_limit) : history_limit_(history_limit) {}

  std::optional<nlohmann::json> Get(const std::string& gr, const std::string& ns,
                                    const std::string& name) const;
  // Sorted by namespace, then name. ns "" lists every namespace.
  std::vector<nlohmann::json> List(const std::string& gr, const std::string& ns) const;
  // Fills uid, creationTimestamp, generation and resourceVersion.
  std::expected<nlohmann::json, StoreError> Create(const std::string& gr, nlohmann::json object);
  // Replaces an object. When `expected_rv` is not empty it must equal the
  // stored resourceVersion. Keeps uid and creationTimestamp; bumps generation
  // when anything outside metadata and status changed.
  std::expected<nlohmann::json, StoreError> Update(const std::string& gr, nlohmann::json object,
                                                   const std::string& expected_rv);
  // Creates or replaces without checks (the fixture's Put).
  nlohmann::json Put(const std::string& gr, nlohmann::json object);
  // Reads, changes and writes an object atomically; `change` returns false to
  // leave it as it is. Nothing when the object is missing.
  std::optional<nlohmann::json> Mutate(const std::string& gr, const std::string& ns,
                                       const std::string& name,
                                       const std::function<bool(nlohmann::json&)>& change);
  std::expected<nlohmann::json, StoreError> Delete(const std::string& gr, const std::string& ns,
                                                   const std::string& name);

  // The objects of a resource and the resourceVersion they were read at.
  std::pair<std::vector<nlohmann::json>, std::int64_t> Snapshot(const std::string& gr,
                                                                const std::string& ns) const;
  std::int64_t ResourceVersion() const;
  // Events after `rv`, at most `max`; kGone when the history no longer
  // reaches back that far.
  std::expected<std::vector<Event>, StoreError> EventsAfter(std::int64_t rv,
                                                            std::size_t max = 1000) const;
  // Waits until the resourceVersion passes `rv`, `wake` returns true, or the
  // deadline passes. Returns whether there is something new.
  bool WaitForChange(std::int64_t rv, std::chrono::steady_clock::time_point deadline,
                     const std::function<bool()>& wake) const;
  // Wakes every waiter (used when watches are closed or the server stops).
  void Notify() const;
  void CompactHistory();
  // Called under the store lock for every event; must not call back in.
  void SetObserver(std::function<void(const Event&)> observer);

 private:
  using Key = std::pair<std::string, std::string>;  // namespace, name
  void Record(std::string type, const std::string& gr, const nlohmann::json& object,
              const nlohmann::json& previous = nullptr);
  static Key KeyOf(const nlohmann::json& object);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::int64_t rv_ = 0;
  std::int64_t compacted_rv_ = 0;
  std::size_t history_limit_;
  std::map<std::string, std::map<Key, nlohmann::json>> objects_;
  std::deque<Event> history_;
  std::function<void(const Event&)> observer_;
};

}  // namespace zevo::testingutil::fakecluster
