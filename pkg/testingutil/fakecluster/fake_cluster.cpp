/*
 * Gives a test control of a single Server: calls either pass straight through to it or read and
 * change its members directly. Scripts, faults, tokens, outcomes and the recorded execs and
 * requests are touched here under the server's mu_, because the test thread shares them with the
 * server. The object store and the resource registry are called without taking mu_ here. Objects
 * put or seeded go in through the server, while reads come from its store. The Wait methods block
 * the calling thread until a condition holds or a time limit passes.
 */
#include "pkg/testingutil/fakecluster/fake_cluster.h"

#include <fstream>
#include <sstream>

#include "lib/fsutil/files.h"
#include "pkg/testingutil/fakecluster/server.h"

namespace zevo::testingutil::fakecluster {

FakeCluster::FakeCluster(Options options) : server_(std::make_unique<Server>(std::move(options))) {}

// The body runs before server_ is destroyed, so the Server is still whole while it stops. A test
// that has already called Stop() reaches it a second time here, so stopping has to stay
// repeatable.
FakeCluster::~FakeCluster() { Stop(); }

Status FakeCluster::Start() { return server_->Start(); }
void FakeCluster::Stop() { server_->Stop(); }

std::string FakeCluster::BaseUrl() const { return server_->BaseUrl(); }
std::string FakeCluster::PlainUrl() const { return server_->PlainUrl(); }
int FakeCluster::Port() const { return server_->port_; }
std::filesystem::path FakeCluster::KubeconfigPath() const { return server_->kubeconfig_path_; }
std::filesystem::path FakeCluster::CaPath() const { return server_->ca_path_; }
std::filesystem::path FakeCluster::WorkDir() const { return server_->work_dir_; }
// Returns a copy made under the lock. The value comes from first_token_, not from the token map,
// so AddToken and RevokeToken do not alter it here.
std::string FakeCluster::Token() const {
  std::lock_guard lock(server_->mu_);
  return server_->first_token_;
}
const Options& FakeCluster::options() const { return server_->options_; }

// Adding a token that is already present replaces its user.
void FakeCluster::AddToken(const std::string& token, const std::string& user) {
  std::lock_guard lock(server_->mu_);
  server_->tokens_[token] = user;
}

void FakeCluster::RevokeToken(const std::string& token) {
  std::lock_guard lock(server_->mu_);
  server_->tokens_.erase(token);
}

Result<json> FakeCluster::Put(json object) { return server_->PutObject(std::move(object)); }

std::optional<json> FakeCluster::Get(const std::string& group, const std::string& resource,
                                     const std::string& ns, const std::string& name) const {
  // The key is built from group and resource without an API version, so callers cannot ask for one
  // version of an object.
  return server_->store_.Get(GroupResource(group, resource), ns, name);
}

// Filters the store's result in place order, so the kept items stay in the order the store gave
// them.
std::vector<json> FakeCluster::List(const std::string& group, const std::string& resource,
                                    const std::string& ns,
                                    const std::string& label_selector) const {
  auto items = server_->store_.List(GroupResource(group, resource), ns);
  if (label_selector.empty()) return items;
  auto selector = LabelSelector::Parse(label_selector);
  // A selector that does not parse gives an empty list, which a caller cannot tell from a selector
  // that matched nothing.
  if (!selector) return {};
  std::vector<json> kept;
  for (auto& item : items) {
    // An object without labels is still tested, with null standing for its labels, so the selector
    // decides whether it matches.
    if (selector->Matches(item["metadata"].value("labels", json(nullptr)))) {
      kept.push_back(std::move(item));
    }
  }
  return kept;
}

// Returns true when something was deleted. A registered resource goes through the server's own
// delete with "Background" propagation; one the registry does not know is removed straight from
// the store.
bool FakeCluster::Delete(const std::string& group, const std::string& resource,
                         const std::string& ns, const std::string& name) {
  auto info = server_->registry_.FindAnyVersion(group, resource);
  if (!info) return server_->store_.Delete(GroupResource(group, resource), ns, name).has_value();
  return server_->DeleteObject(*info, ns, name, "Background").has_value();
}

Status FakeCluster::Seed(const std::string& yaml_or_json) { return server_->Seed(yaml_or_json); }

Status FakeCluster::SeedFile(const std::filesystem::path& path) {
  auto text = fsutil::ReadFile(path.string());
  // Returns before seeding, so an unreadable file leaves the store as it was.
  if (!text) return Failf("unable to read {}", path.string());
  return server_->Seed(*text);
}

Status FakeCluster::AddBuilderImage(const std::string& ns, const std::string& name,
                                    const std::vector<std::string>& tags,
                                    const std::map<std::string, std::string>& labels,
                                    const std::vector<std::string>& exposed_ports,
                                    const std::string& working_dir) {
  return server_->AddBuilderImage(ns, name, tags, labels, exposed_ports, working_dir);
}

void FakeCluster::RegisterResource(ResourceInfo info) { server_->registry_.Add(std::move(info)); }

void FakeCluster::AddExecScript(ExecScript script) {
  std::lock_guard lock(server_->mu_);
  // Appending matters: the first matching script answers, so a broad script added early hides a
  // narrower one added later.
  server_->exec_scripts_.push_back(std::move(script));
}

std::vector<ExecRecord> FakeCluster::Execs() const {
  std::lock_guard lock(server_->mu_);
  // The copy is made under the lock, so the caller can walk it while further execs are recorded.
  return server_->execs_;
}

void FakeCluster::ClearExecs() {
  std::lock_guard lock(server_->mu_);
  server_->execs_.clear();
}

std::filesystem::path FakeCluster::SandboxRoot(const std::string& ns, const std::string& pod,
                                               const std::string& container) const {
  return server_->SandboxRoot(ns, pod, container);
}

std::filesystem::path FakeCluster::SandboxPath(const std::string& ns, const std::string& pod,
                                               const std::string& container,
                                               const std::string& container_path) const {
  return server_->SandboxPath(ns, pod, container, container_path);
}

void FakeCluster::SetLog(const std::string& resource, const std::string& ns,
                         const std::string& name, const std::string& container,
                         const std::string& text, bool finished) {
  // The log is found by a key made from these four values, so AppendLog and FinishLog must be
  // given the same ones to reach it.
  server_->SetLog(Server::LogKey(resource, ns, name, container), text, finished);
}

void FakeCluster::AppendLog(const std::string& resource, const std::string& ns,
                            const std::string& name, const std::string& container,
                            const std::string& text) {
  server_->AppendLog(Server::LogKey(resource, ns, name, container), text);
}

void FakeCluster::FinishLog(const std::string& resource, const std::string& ns,
                            const std::string& name, const std::string& container) {
  server_->FinishLog(Server::LogKey(resource, ns, name, container));
}

void FakeCluster::SetBuildOutcome(const std::string& build_config, const std::string& phase,
                                  const std::string& log) {
  std::lock_guard lock(server_->mu_);
  // One outcome is held per build configuration name; a second call for the same name replaces the
  // phase and log.
  server_->build_outcomes_[build_config] = {phase, log};
}

void FakeCluster::ForwardPodPort(const std::string& ns, const std::string& pod, int port,
                                 int local_port) {
  std::lock_guard lock(server_->mu_);
  // The namespace, pod and port form the key, so forwarding the same port again replaces its local
  // target.
  server_->port_targets_[Server::PortTargetKey(ns, pod, port)] = local_port;
}

void FakeCluster::SetPodOutcome(const std::string& label_selector, const std::string& phase) {
  std::lock_guard lock(server_->mu_);
  // Outcomes pile up in call order: a repeated selector adds a second entry and leaves the first
  // in place.
  server_->pod_outcomes_.emplace_back(label_selector, phase);
}

void FakeCluster::InjectFault(Fault fault) {
  std::lock_guard lock(server_->mu_);
  server_->faults_.push_back(std::move(fault));
}

void FakeCluster::ClearFaults() {
  std::lock_guard lock(server_->mu_);
  server_->faults_.clear();
}

void FakeCluster::CloseWatches(const std::string& path_contains) {
  server_->CloseWatches(path_contains);
}
void FakeCluster::FailWatches(const std::string& path_contains, int code,
                              const std::string& message) {
  server_->FailWatches(path_contains, code, message);
}

void FakeCluster::CompactHistory() { server_->store_.CompactHistory(); }

std::vector<RequestRecord> FakeCluster::Requests() const {
  std::lock_guard lock(server_->mu_);
  return server_->requests_;
}

void FakeCluster::ClearRequests() {
  std::lock_guard lock(server_->mu_);
  server_->requests_.clear();
}

int FakeCluster::OpenWatches() const { return server_->OpenWatches(); }

bool FakeCluster::WaitForWatches(int count, std::chrono::milliseconds limit) {
  std::unique_lock lock(server_->mu_);
  // The condition is checked before any waiting, so a count of 0 returns true at once. Waiting
  // releases mu_, which lets other threads change the set of watches. On time-out the result is
  // the condition's last value.
  return server_->watches_cv_.wait_for(
      lock, limit, [&] { return static_cast<int>(server_->watches_.size()) >= count; });
}

std::int64_t FakeCluster::ResourceVersion() const { return server_->store_.ResourceVersion(); }

bool FakeCluster::WaitForControllers(std::chrono::milliseconds limit) {
  return server_->WaitForControllers(limit);
}

bool FakeCluster::WaitFor(const std::string& group, const std::string& resource,
                          const std::string& ns, const std::string& name,
                          const std::function<bool(const std::optional<json>&)>& predicate,
                          std::chrono::milliseconds limit) {
  // Fixed once, so a busy store that keeps waking the loop cannot stretch the limit.
  auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string gr = GroupResource(group, resource);
  while (true) {
    // Read before the object, and the order matters. If the version is 41 and a write makes it 42
    // just after Get, the wait below still starts from 41, so that write counts as a change. Read
    // afterwards, 42 would hide it.
    std::int64_t rv = server_->store_.ResourceVersion();
    if (predicate(server_->store_.Get(gr, ns, name))) return true;
    // Tested after the predicate, so a limit of zero still gets one check, and a wait that runs
    // out is followed by a last look at the object.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    server_->store_.WaitForChange(rv, deadline, nullptr);
  }
}

}  // namespace zevo::testingutil::fakecluster
