// The misbehaviour switches of the fake API server: which requests misbehave
// (the rules, set through the facade or the standalone program's flags). How
// a connection misbehaves is in misbehaviour.h.
#include <mutex>

#include "pkg/testingutil/fakecluster/fake_cluster.h"
#include "pkg/testingutil/fakecluster/server.h"

namespace zevo::testingutil::fakecluster {

std::optional<Misbehaviour> ParseMisbehaviour(std::string_view name) {
  if (name == "never-answer") return Misbehaviour::kNeverAnswer;
  if (name == "stall-after-headers") return Misbehaviour::kStallAfterHeaders;
  if (name == "trickle") return Misbehaviour::kTrickle;
  if (name == "endless-body") return Misbehaviour::kEndlessBody;
  return std::nullopt;
}

std::optional<MisbehaviourRule> Server::MisbehaviourFor(const Request& request) {
  std::lock_guard lock(mu_);
  for (const auto& rule : misbehaviour_) {
    if (!rule.method.empty() && rule.method != request.method) continue;
    if (request.path.find(rule.path_contains) == std::string::npos) continue;
    // Seen, though never answered.
    requests_.push_back({request.method, request.path, request.query, "",
                         request.Header("content-type"), 0, "", request.tls});
    return rule;
  }
  return std::nullopt;
}

void FakeCluster::Misbehave(MisbehaviourRule rule) {
  std::lock_guard lock(server_->mu_);
  server_->misbehaviour_.push_back(std::move(rule));
}

void FakeCluster::ClearMisbehaviour() {
  std::lock_guard lock(server_->mu_);
  server_->misbehaviour_.clear();
}

}  // namespace zevo::testingutil::fakecluster
