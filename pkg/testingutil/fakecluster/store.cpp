/*
 * Keeps JSON objects in memory, in buckets by `gr` and then by namespace and name, and numbers
 * changes with one counter, rv_, shared by all buckets. A write takes mu_, raises rv_, stores the
 * object and calls Record, which tells the observer, adds to a bounded history and wakes waiters.
 * A watcher takes a Snapshot, then alternates WaitForChange and EventsAfter from the version it
 * last saw. When the history no longer reaches back that far it gets kGone and has to start from a
 * new Snapshot.
 */
#include "pkg/testingutil/fakecluster/store.h"

#include <algorithm>
#include <ctime>
#include <random>

#include <fmt/format.h>

namespace zevo::testingutil::fakecluster {

using json = nlohmann::json;

// Builds a random version 4 UUID. The generator is shared between threads, hence its own lock.
std::string NewUid() {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lock(mu);
  std::uint64_t a = rng(), b = rng();
  // The masks set the version and variant bits: the third group starts with 4 and the fourth with
  // 8, 9, a or b. A fourth group of ffff, for example, becomes bfff.
  a = (a & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;
  b = (b & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", a >> 32, (a >> 16) & 0xffff, a & 0xffff,
                     b >> 48, b & 0xffffffffffffULL);
}

// UTC in whole seconds, so objects created within the same second get equal timestamps.
std::string NowTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

namespace {

// What is left decides whether `generation` goes up: changes to labels or status alone don't
// count.
json WithoutMetaAndStatus(const json& object) {
  json copy = object;
  if (copy.is_object()) {
    copy.erase("metadata");
    copy.erase("status");
  }
  return copy;
}

}  // namespace

// An object without metadata gets the key of two empty strings, and one without a namespace has an
// empty first part.
Store::Key Store::KeyOf(const json& object) {
  auto it = object.find("metadata");
  if (it == object.end() || !it->is_object()) return {};
  return {it->value("namespace", ""), it->value("name", "")};
}

// The caller must hold mu_ and have raised rv_ already, because the event takes its version from
// there.
void Store::Record(std::string type, const std::string& gr, const json& object,
                   const json& previous) {
  Event event;
  event.rv = rv_;
  event.type = std::move(type);
  event.gr = gr;
  auto key = KeyOf(object);
  event.ns = key.first;
  event.name = key.second;
  event.object = object;
  event.previous = previous;
  // The observer runs with mu_ held and before the event enters the history, so a slow one holds
  // up other users of the store.
  if (observer_) observer_(event);
  history_.push_back(std::move(event));
  while (history_.size() > history_limit_) {
    // Remembers the newest version dropped. With a limit of 2 and events 5, 6, 7, event 5 goes and
    // this becomes 5: EventsAfter(5) still works, EventsAfter(4) gives kGone.
    compacted_rv_ = history_.front().rv;
    history_.pop_front();
  }
  cv_.notify_all();
}

std::optional<json> Store::Get(const std::string& gr, const std::string& ns,
                               const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = objects_.find(gr);
  if (it == objects_.end()) return std::nullopt;
  auto found = it->second.find({ns, name});
  if (found == it->second.end()) return std::nullopt;
  return found->second;
}

std::vector<json> Store::List(const std::string& gr, const std::string& ns) const {
  std::lock_guard lock(mu_);
  std::vector<json> out;
  auto it = objects_.find(gr);
  if (it == objects_.end()) return out;
  for (const auto& [key, object] : it->second) {
    // An empty namespace selects objects from all namespaces.
    if (ns.empty() || key.first == ns) out.push_back(object);
  }
  return out;
}

std::expected<json, StoreError> Store::Create(const std::string& gr, json object) {
  std::lock_guard lock(mu_);
  auto key = KeyOf(object);
  auto& bucket = objects_[gr];
  if (bucket.contains(key)) return std::unexpected(StoreError::kAlreadyExists);
  // Server-owned fields are overwritten whatever the caller sent, and the returned copy carries
  // the assigned values.
  json& meta = object["metadata"];
  meta["uid"] = NewUid();
  meta["creationTimestamp"] = NowTimestamp();
  meta["generation"] = 1;
  meta.erase("deletionTimestamp");
  meta["resourceVersion"] = std::to_string(++rv_);
  bucket[key] = object;
  Record("ADDED", gr, object);
  return object;
}

std::expected<json, StoreError> Store::Update(const std::string& gr, json object,
                                              const std::string& expected_rv) {
  std::lock_guard lock(mu_);
  auto key = KeyOf(object);
  auto& bucket = objects_[gr];
  auto it = bucket.find(key);
  if (it == bucket.end()) return std::unexpected(StoreError::kNotFound);
  const json& old = it->second;
  const json& old_meta = old["metadata"];
  // An empty expected_rv skips the check and lets the last writer win; otherwise a version other
  // than the stored one is a conflict.
  if (!expected_rv.empty() && expected_rv != old_meta.value("resourceVersion", "")) {
    return std::unexpected(StoreError::kConflict);
  }
  json& meta = object["metadata"];
  meta["uid"] = old_meta.value("uid", "");
  meta["creationTimestamp"] = old_meta.value("creationTimestamp", "");
  std::int64_t generation = old_meta.value("generation", 1);
  if (WithoutMetaAndStatus(old) != WithoutMetaAndStatus(object)) ++generation;
  meta["generation"] = generation;
  // The old version is put back first so that the comparison below ignores whatever version the
  // caller sent. If only the status differs at version 7 and generation 3, the result is the next
  // version and still generation 3.
  meta["resourceVersion"] = old_meta.value("resourceVersion", "");
  if (object == old) return object;  // no change: no new version, no event
  meta["resourceVersion"] = std::to_string(++rv_);
  // `old` and `old_meta` refer to the object moved from here, so they must not be read after this.
  json previous = std::move(it->second);
  it->second = object;
  Record("MODIFIED", gr, object, previous);
  return object;
}

// Stores the object whether or not it exists, without a conflict check. Unlike Update it keeps a
// uid, creation time and generation the caller supplies, and takes a new version even when nothing
// changed.
json Store::Put(const std::string& gr, json object) {
  std::lock_guard lock(mu_);
  auto key = KeyOf(object);
  auto& bucket = objects_[gr];
  auto it = bucket.find(key);
  json& meta = object["metadata"];
  if (!meta.contains("uid"))
    meta["uid"] = it != bucket.end() ? it->second["metadata"].value("uid", NewUid()) : NewUid();
  if (!meta.contains("creationTimestamp")) meta["creationTimestamp"] = NowTimestamp();
  if (!meta.contains("generation")) meta["generation"] = 1;
  meta["resourceVersion"] = std::to_string(++rv_);
  const bool existed = it != bucket.end();
  // Copied before the bucket is overwritten, since the event needs the earlier state; a new object
  // has null here.
  json previous = existed ? it->second : json(nullptr);
  bucket[key] = object;
  Record(existed ? "MODIFIED" : "ADDED", gr, object, previous);
  return object;
}

// Read, change and write happen under one lock, so no other write can come between. `change`
// therefore runs with mu_ held.
std::optional<json> Store::Mutate(const std::string& gr, const std::string& ns,
                                  const std::string& name,
                                  const std::function<bool(json&)>& change) {
  std::lock_guard lock(mu_);
  auto& bucket = objects_[gr];
  auto it = bucket.find({ns, name});
  if (it == bucket.end()) return std::nullopt;
  // `change` works on a copy, so the stored object stays as it was if it returns false or throws.
  json object = it->second;
  if (!change(object)) return it->second;
  json& meta = object["metadata"];
  // Identity is restored after the change, so the object still matches the key it is stored under.
  meta["uid"] = it->second["metadata"].value("uid", "");
  meta["name"] = name;
  if (!ns.empty()) meta["namespace"] = ns;
  std::int64_t generation = it->second["metadata"].value("generation", 1);
  if (WithoutMetaAndStatus(it->second) != WithoutMetaAndStatus(object)) ++generation;
  meta["generation"] = generation;
  meta["resourceVersion"] = it->second["metadata"].value("resourceVersion", "");
  if (object == it->second) return object;
  meta["resourceVersion"] = std::to_string(++rv_);
  json previous = std::move(it->second);
  it->second = object;
  Record("MODIFIED", gr, object, previous);
  return object;
}

std::expected<json, StoreError> Store::Delete(const std::string& gr, const std::string& ns,
                                              const std::string& name) {
  std::lock_guard lock(mu_);
  auto& bucket = objects_[gr];
  auto it = bucket.find({ns, name});
  if (it == bucket.end()) return std::unexpected(StoreError::kNotFound);
  json object = std::move(it->second);
  bucket.erase(it);
  // A deletion takes a version of its own, so watchers see it in order after the object's last
  // change.
  object["metadata"]["resourceVersion"] = std::to_string(++rv_);
  Record("DELETED", gr, object);
  return object;
}

std::pair<std::vector<json>, std::int64_t> Store::Snapshot(const std::string& gr,
                                                           const std::string& ns) const {
  std::lock_guard lock(mu_);
  std::vector<json> out;
  auto it = objects_.find(gr);
  if (it != objects_.end()) {
    for (const auto& [key, object] : it->second) {
      if (ns.empty() || key.first == ns) out.push_back(object);
    }
  }
  // The list and the version are read under the same lock, so EventsAfter with this version
  // continues without a gap or a repeat.
  return {out, rv_};
}

std::int64_t Store::ResourceVersion() const {
  std::lock_guard lock(mu_);
  return rv_;
}

std::expected<std::vector<Event>, StoreError> Store::EventsAfter(std::int64_t rv,
                                                                 std::size_t max) const {
  std::lock_guard lock(mu_);
  if (rv < compacted_rv_) return std::unexpected(StoreError::kGone);
  std::vector<Event> out;
  // The history is in rising version order, which allows a binary search for the first event after
  // `rv`: with 5, 6, 7 and rv 6 it finds 7. Events of all buckets are returned, so the caller has
  // to filter.
  auto it = std::upper_bound(history_.begin(), history_.end(), rv,
                             [](std::int64_t v, const Event& e) { return v < e.rv; });
  for (; it != history_.end() && out.size() < max; ++it) out.push_back(*it);
  return out;
}

bool Store::WaitForChange(std::int64_t rv, std::chrono::steady_clock::time_point deadline,
                          const std::function<bool()>& wake) const {
  std::unique_lock lock(mu_);
  // The condition is tested before sleeping, so a change made just before the call isn't missed.
  // `wake` may be empty and is called with mu_ held.
  cv_.wait_until(lock, deadline, [&] { return rv_ > rv || (wake && wake()); });
  // False means the deadline passed or `wake` ended the wait without a new version.
  return rv_ > rv;
}

// Makes waiters test their `wake` again after outside state has changed. Taking mu_ keeps the
// signal from falling between a waiter's test and its sleep.
void Store::Notify() const {
  std::lock_guard lock(mu_);
  cv_.notify_all();
}

void Store::CompactHistory() {
  std::lock_guard lock(mu_);
  history_.clear();
  // Any version before the current one now gives kGone, while the current one gives an empty list.
  compacted_rv_ = rv_;
}

// An empty function turns observing off.
void Store::SetObserver(std::function<void(const Event&)> observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

}  // namespace zevo::testingutil::fakecluster
