// The simulated controllers. One thread takes the store's events in order and
// lets each controller react by writing through the store, as the real
// controllers do through the API; their writes come back as new events.
#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "pkg/testingutil/fakecluster/server.h"

namespace zevo::testingutil::fakecluster {
namespace {

// Store keys have the form group/resource without a version; the core group has an empty name,
// hence the leading slash. Handle compares an event's gr with these same strings.
const char* kPods = "/pods";
const char* kNamespaces = "/namespaces";
const char* kServiceAccounts = "/serviceaccounts";
const char* kClaims = "/persistentvolumeclaims";
const char* kReplicationControllers = "/replicationcontrollers";
const char* kDeployments = "apps/deployments";
const char* kReplicaSets = "apps/replicasets";
const char* kDeploymentConfigs = "apps.halvoreen.io/deploymentconfigs";
const char* kBuildConfigs = "build.halvoreen.io/buildconfigs";
const char* kBuilds = "build.halvoreen.io/builds";
const char* kImageStreams = "image.halvoreen.io/imagestreams";
const char* kImages = "image.halvoreen.io/images";
const char* kInstances = "servicecatalog.k8s.io/serviceinstances";
const char* kBindings = "servicecatalog.k8s.io/servicebindings";
const char* kSecrets = "/secrets";

// These three read through a const object, where operator[] cannot insert a missing key, so the
// object must have a metadata member.
std::string NameOf(const json& o) { return Val(o["metadata"], "name", ""); }
std::string NsOf(const json& o) { return Val(o["metadata"], "namespace", ""); }
std::string UidOf(const json& o) { return Val(o["metadata"], "uid", ""); }

// Matches by UID and not by name, so an object that was deleted and made again under the same name
// does not inherit the old one's dependents.
bool OwnedBy(const json& o, const std::string& uid) {
  for (const auto& r : Val(o["metadata"], "ownerReferences", json::array())) {
    if (r.value("uid", "") == uid) return true;
  }
  return false;
}

// The mere presence of the timestamp counts; its value is not read.
bool Terminating(const json& o) { return o["metadata"].contains("deletionTimestamp"); }

// Keeps a condition's timestamps when nothing else about it changed, so that
// recomputing a status does not make a new version each time.
void SetCondition(json& conditions, json condition) {
  // A status written for the first time has no list yet, and a null value becomes an empty array
  // here.
  if (!conditions.is_array()) conditions = json::array();
  const std::string now = NowTimestamp();
  for (auto& c : conditions) {
    // Entries are matched by type, which keeps one entry per type as long as the list is filled
    // through this function.
    if (c.value("type", "") != condition.value("type", "")) continue;
    if (c.value("status", "") == condition.value("status", "") &&
        c.value("reason", "") == condition.value("reason", "") &&
        c.value("message", "") == condition.value("message", "")) {
      return;
    }
    // The transition time moves only when the status flips. Going from True to True with a new
    // reason keeps the old time, while False to True takes the current one.
    condition["lastTransitionTime"] = c.value("status", "") == condition.value("status", "")
                                          ? c.value("lastTransitionTime", now)
                                          : now;
    condition["lastUpdateTime"] = now;
    c = condition;
    return;
  }
  condition["lastTransitionTime"] = now;
  condition["lastUpdateTime"] = now;
  conditions.push_back(condition);
}

// A missing, null or non-integer count means 1, the default of the Kubernetes API; an explicit 0
// stays 0 and so scales to nothing.
int Replicas(const json& spec) {
  if (spec.contains("replicas") && spec["replicas"].is_number_integer()) {
    return spec["replicas"].get<int>();
  }
  return 1;
}

// The phase alone decides, so the ready counts built on this do not look at the pod's Ready
// condition.
bool Running(const json& pod) { return Val(pod["status"], "phase", "") == "Running"; }

// What a rollout controller counts of its pods: all it owns, those of the
// current revision, those of them running, and how many the spec wants.
struct ReplicaCounts {
  int total = 0;
  int updated = 0;
  int ready = 0;
  int wanted = 0;
};

// The replica fields a deployment and a deployment configuration report alike;
// `object` is the owner whose status `st` is.
void SetReplicaCounts(json& st, json& object, const ReplicaCounts& n) {
  st["observedGeneration"] = Val(object["metadata"], "generation", 1);
  st["replicas"] = n.total;
  st["updatedReplicas"] = n.updated;
  st["readyReplicas"] = n.ready;
  st["availableReplicas"] = n.ready;
  // Wanting 3 with 1 ready gives 2. While scaling down, wanting 0 with 2 still ready would give
  // -2, so the result is held at 0.
  st["unavailableReplicas"] = std::max(0, n.wanted - n.ready);
}

}  // namespace

// Events that arrive after the stop are dropped. The wake-up goes to all waiters because the
// controller loop and WaitForControllers share the condition variable, and waking just one could
// pick the wrong one.
void Server::EnqueueEvent(const Event& event) {
  std::lock_guard lock(queue_mu_);
  if (controllers_stop_) return;
  queue_.push_back(event);
  queue_cv_.notify_all();
}

// Must not be called again while the thread is still joinable, since assigning over a joinable
// std::thread ends the process. The stop flag is not cleared here, so a loop started after a stop
// returns at once.
void Server::StartControllers() {
  controller_thread_ = std::thread([this] { ControllerLoop(); });
}

// Queued events are thrown away, but one already being handled is finished before the join
// returns. This must not be called from the controller thread, which cannot join itself. A second
// call finds nothing to join.
void Server::StopControllers() {
  {
    // The lock ends with this inner block, before the join: the loop needs the same mutex to see
    // the flag, and holding it while joining would deadlock.
    std::lock_guard lock(queue_mu_);
    controllers_stop_ = true;
    queue_.clear();
    queue_cv_.notify_all();
  }
  if (controller_thread_.joinable()) controller_thread_.join();
}

// Returns true once the controllers are idle or stopped, and false when the limit passes first. An
// empty queue is not enough, because the last event may have been taken off and still be in
// progress; controller_busy_ covers that gap.
bool Server::WaitForControllers(std::chrono::milliseconds limit) {
  std::unique_lock lock(queue_mu_);
  return queue_cv_.wait_for(
      lock, limit, [&] { return controllers_stop_ || (queue_.empty() && !controller_busy_); });
}

void Server::ControllerLoop() {
  while (true) {
    Event event;
    {
      std::unique_lock lock(queue_mu_);
      // The flag is cleared and the queue examined under one lock. A waiter therefore wakes to a
      // true idle state, or sees the next event still queued and goes on waiting.
      controller_busy_ = false;
      queue_cv_.notify_all();
      queue_cv_.wait(lock, [&] { return controllers_stop_ || !queue_.empty(); });
      // The stop is tested before the queue, so it wins even if events are left.
      if (controllers_stop_) return;
      event = std::move(queue_.front());
      queue_.pop_front();
      controller_busy_ = true;
    }
    // Runs with the mutex released, because the writes a controller makes come back through
    // EnqueueEvent, which locks queue_mu_ itself.
    HandleEvent(event);
  }
}

// ---------------------------------------------------------------- pods and workloads

namespace {

// The template's own metadata is the starting point, so its annotations carry over, while the
// name, namespace and owner are overwritten.
json PodFromTemplate(json owner, json tmpl, const std::string& name, json extra_labels) {
  json pod = {{"apiVersion", "v1"}, {"kind", "Pod"}};
  pod["metadata"] = tmpl.value("metadata", json::object());
  pod["metadata"]["name"] = name;
  pod["metadata"]["namespace"] = NsOf(owner);
  // Templates written out by Go clients often carry a null creationTimestamp, which must not end
  // up in the new pod.
  pod["metadata"].erase("creationTimestamp");
  json labels = Val(pod["metadata"], "labels", json::object());
  // Extra labels are laid over the template's and win when a key is in both; a value that is not
  // an object adds none.
  if (extra_labels.is_object()) {
    for (auto it = extra_labels.begin(); it != extra_labels.end(); ++it)
      labels[it.key()] = it.value();
  }
  pod["metadata"]["labels"] = labels;
  pod["metadata"]["ownerReferences"] = {OwnerRef(owner, true)};
  pod["spec"] = tmpl.value("spec", json::object());
  return pod;
}

}  // namespace

// Holds no state besides the server it works on. HandleEvent makes a new one for each event, so
// whatever has to outlast an event must be in the store or in the server.
class ControllerSet {
 public:
  explicit ControllerSet(Server& s) : s_(s) {}

  // Moves a pending pod straight to its final phase in a single write. The modified pod comes back
  // as an event, but it normally is no longer Pending and is then left alone.
  void Kubelet(Event& e) {
    if (e.type == "DELETED") return;
    json pod = e.object;
    if (Val(pod["status"], "phase", "") != "Pending" || Terminating(pod)) return;
    std::string phase = "Running";
    {
      // mu_ guards the configured outcomes and is released before the store is touched.
      std::lock_guard lock(s_.mu_);
      for (const auto& [selector, outcome] : s_.pod_outcomes_) {
        // A selector that does not parse is skipped. The loop does not stop at a match, so when
        // several selectors fit, the last one visited decides.
        auto parsed = LabelSelector::Parse(selector);
        if (parsed && parsed->Matches(Val(pod["metadata"], "labels", json(nullptr)))) {
          phase = outcome;
        }
      }
    }
    const std::string now = NowTimestamp();
    s_.store_.Mutate(kPods, e.ns, e.name, [&](json& o) {
      // The event holds a copy from some time ago, so the phase is tested again on the stored
      // object; a pod that has moved on meanwhile is not overwritten.
      if (Val(o["status"], "phase", "") != "Pending") return false;
      // Running and Succeeded set all four conditions to True. Another outcome, such as Failed,
      // leaves Initialized and PodScheduled True and turns Ready and ContainersReady False.
      const bool ok = phase == "Running" || phase == "Succeeded";
      std::uint64_t h = std::hash<std::string>{}(UidOf(o));
      o["spec"]["nodeName"] = "fake-node";
      json& st = o["status"];
      st["phase"] = phase;
      st["hostIP"] = "127.0.0.1";
      // The address comes from the pod's UID, so it can be worked out again from the same pod. A
      // hash of 4660 gives 4660 >> 8 = 18 and 4660 % 254 + 1 = 89, thus 10.128.18.89. The last
      // part stays within 1 to 254, which avoids 0 and 255. Two pods may still get the same
      // address.
      st["podIP"] = fmt::format("10.128.{}.{}", (h >> 8) % 254, h % 254 + 1);
      st["startTime"] = now;
      json conditions = json::array();
      for (const char* type : {"Initialized", "Ready", "ContainersReady", "PodScheduled"}) {
        bool value =
            ok || std::string(type) == "PodScheduled" || std::string(type) == "Initialized";
        conditions.push_back(
            {{"type", type}, {"status", value ? "True" : "False"}, {"lastTransitionTime", now}});
      }
      st["conditions"] = conditions;
      json statuses = json::array();
      for (const auto& c : Val(o["spec"], "containers", json::array())) {
        json state;
        // Containers follow the pod's phase: running for Running, exit code 0 for Succeeded, and
        // exit code 1 with reason Error for other outcomes.
        if (phase == "Running") {
          state = {{"running", {{"startedAt", now}}}};
        } else {
          state = {{"terminated",
                    {{"exitCode", phase == "Succeeded" ? 0 : 1},
                     {"reason", phase == "Succeeded" ? "Completed" : "Error"},
                     {"startedAt", now},
                     {"finishedAt", now}}}};
        }
        statuses.push_back(
            {{"name", c.value("name", "")},
             {"image", c.value("image", "")},
             {"imageID", "fake://" + c.value("image", "")},
             {"containerID", fmt::format("fake://{}-{}", UidOf(o), c.value("name", ""))},
             {"ready", phase == "Running"},
             {"started", phase == "Running"},
             {"restartCount", 0},
             {"state", state}});
      }
      st["containerStatuses"] = statuses;
      // Init containers are reported as completed with exit code 0 whatever the pod's outcome, so
      // a configured failure shows up in the main containers.
      json init = json::array();
      for (const auto& c : Val(o["spec"], "initContainers", json::array())) {
        init.push_back({{"name", c.value("name", "")},
                        {"image", c.value("image", "")},
                        {"ready", true},
                        {"restartCount", 0},
                        {"state",
                         {{"terminated",
                           {{"exitCode", 0},
                            {"reason", "Completed"},
                            {"startedAt", now},
                            {"finishedAt", now}}}}}});
      }
      if (!init.empty()) st["initContainerStatuses"] = init;
      return true;
    });
  }

  // Makes the pods of a workload (ReplicaSet or ReplicationController) match
  // its replica count, and writes its status.
  void ScalePods(const std::string& gr, json owner, json tmpl, const std::string& name_prefix,
                 json extra_labels, int replicas) {
    const std::string ns = NsOf(owner);
    const std::string uid = UidOf(owner);
    std::vector<json> pods;
    // Pods are picked by owner UID and not by selector, so a pod with matching labels but another
    // owner is neither counted nor deleted.
    for (auto& pod : s_.store_.List(kPods, ns)) {
      if (OwnedBy(pod, uid)) pods.push_back(std::move(pod));
    }
    while (static_cast<int>(pods.size()) < replicas) {
      json pod = PodFromTemplate(owner, tmpl, name_prefix + RandomSuffix(5), extra_labels);
      auto info = s_.registry_.Find("", "v1", "pods");
      s_.Default(*info, pod);
      auto created = s_.store_.Create(kPods, pod);
      if (created) pods.push_back(*created);
    }
    // Surplus pods go from the back of the list: with 5 pods and 3 replicas, two are deleted, and
    // with 0 replicas all of them are.
    while (static_cast<int>(pods.size()) > replicas) {
      (void)s_.store_.Delete(kPods, ns, NameOf(pods.back()));
      pods.pop_back();
    }
    int ready = 0;
    for (auto& pod : pods) {
      // Pods are read again by name, since the copies in the list may be old. Pods created just
      // above have not been through Kubelet yet, as that waits for their own events; PodChanged
      // corrects the count later.
      if (auto now = s_.store_.Get(kPods, ns, NameOf(pod)); now && Running(*now)) ++ready;
    }
    // Status goes to the object named by gr, which is how replica sets and replication controllers
    // share this method. The counts are computed before the update and copied in.
    s_.store_.Mutate(gr, ns, NameOf(owner), [&](json& o) {
      json& st = o["status"];
      st["replicas"] = static_cast<int>(pods.size());
      st["readyReplicas"] = ready;
      st["availableReplicas"] = ready;
      st["fullyLabeledReplicas"] = static_cast<int>(pods.size());
      st["observedGeneration"] = Val(o["metadata"], "generation", 1);
      return true;
    });
  }

  // Finds or makes the replica set for the current template, empties the others and refreshes the
  // status. It creates no pods itself: writing a replica set raises an event, and ReplicaSet
  // scales the pods from there.
  void Deployment(json d) {
    if (!s_.options_.controllers.deployments) return;
    const std::string ns = NsOf(d);
    // The event may be older than a delete. Without this test a deployment that is already gone
    // would get new replica sets.
    if (!s_.store_.Get(kDeployments, ns, NameOf(d))) return;
    const json tmpl = Val(d["spec"], "template", json::object());
    // The name depends on the template's content, so a change of the replica count alone keeps the
    // same replica set. Going back to an earlier template yields the earlier name, and the old
    // replica set is scaled up again instead of a new one being made.
    const std::string hash = ShortHash(tmpl.dump()).substr(0, 10);
    const std::string rs_name = NameOf(d) + "-" + hash;
    const int replicas = Replicas(d["spec"]);
    // Old replica sets go to zero; the current one gets the replicas.
    for (const auto& rs : s_.store_.List(kReplicaSets, ns)) {
      // The UID test leaves replica sets of other deployments alone, even if their names look
      // alike.
      if (!OwnedBy(rs, UidOf(d)) || NameOf(rs) == rs_name) continue;
      s_.store_.Mutate(kReplicaSets, ns, NameOf(rs), [](json& o) {
        o["spec"]["replicas"] = 0;
        return true;
      });
    }
    auto rs = s_.store_.Get(kReplicaSets, ns, rs_name);
    if (!rs) {
      json obj = {{"apiVersion", "apps/v1"}, {"kind", "ReplicaSet"}};
      json labels = Val(tmpl["metadata"], "labels", json::object());
      // The hash goes into the labels, the selector and the pod template alike. The selector must
      // match the template's labels, and the hash keeps the pods of two revisions apart.
      labels["pod-template-hash"] = hash;
      obj["metadata"] = {{"name", rs_name},
                         {"namespace", ns},
                         {"labels", labels},
                         {"annotations", {{"deployment.kubernetes.io/revision", "1"}}},
                         {"ownerReferences", {OwnerRef(d, true)}}};
      json selector = Val(d["spec"], "selector", json::object());
      // The selector may be missing or hold only matchExpressions, so matchLabels is made before
      // the hash is added.
      if (!selector.contains("matchLabels")) selector["matchLabels"] = json::object();
      selector["matchLabels"]["pod-template-hash"] = hash;
      json rs_tmpl = tmpl;
      rs_tmpl["metadata"]["labels"] = labels;
      obj["spec"] = {{"replicas", replicas}, {"selector", selector}, {"template", rs_tmpl}};
      auto created = s_.store_.Create(kReplicaSets, obj);
      // Without a replica set there is nothing to report, so the status is left for a later event.
      if (!created) return;
      rs = *created;
    } else if (Replicas((*rs)["spec"]) != replicas) {
      // Written only when the count differs, so an event for a settled deployment does not touch
      // the replica set.
      rs = s_.store_.Mutate(kReplicaSets, ns, rs_name, [&](json& o) {
        o["spec"]["replicas"] = replicas;
        return true;
      });
    }
    DeploymentStatus(d);
  }

  // The template already carries the hash label that Deployment put there, so no extra labels are
  // needed.
  void ReplicaSet(json rs) {
    const json tmpl = Val(rs["spec"], "template", json::object());
    ScalePods(kReplicaSets, rs, tmpl, NameOf(rs) + "-", json::object(), Replicas(rs["spec"]));
  }

  // Recounts from the store, so it can be called after any change to the deployment or its pods.
  // Only status is written.
  void DeploymentStatus(json d_in) {
    const std::string ns = NsOf(d_in);
    auto d = s_.store_.Get(kDeployments, ns, NameOf(d_in));
    if (!d) return;
    // Must be computed exactly as in Deployment, because the current replica set is recognised by
    // its name alone.
    const std::string hash =
        ShortHash(Val((*d)["spec"], "template", json::object()).dump()).substr(0, 10);
    int total = 0, updated = 0, ready = 0;
    for (const auto& pod : s_.store_.List(kPods, ns)) {
      for (const auto& rs : s_.store_.List(kReplicaSets, ns)) {
        // Ownership is followed in two steps, from pod to replica set and from replica set to
        // deployment, since a pod does not name its deployment.
        if (!OwnedBy(rs, UidOf(*d)) || !OwnedBy(pod, UidOf(rs))) continue;
        ++total;
        bool current = NameOf(rs) == NameOf(*d) + "-" + hash;
        if (current) ++updated;
        // Running pods of old revisions do not count as ready. In a rollout with 2 old pods and 2
        // new ones of which 1 runs, total is 4, updated 2 and ready 1.
        if (current && Running(pod)) ++ready;
      }
    }
    const int wanted = Replicas((*d)["spec"]);
    s_.store_.Mutate(kDeployments, ns, NameOf(*d), [&](json& o) {
      json& st = o["status"];
      SetReplicaCounts(st, o, {total, updated, ready, wanted});
      json conditions = st.value("conditions", json::array());
      // With 0 replicas wanted, 0 ready is enough and the deployment counts as available.
      SetCondition(
          conditions,
          {{"type", "Available"},
           {"status", ready >= wanted ? "True" : "False"},
           {"reason", ready >= wanted ? "MinimumReplicasAvailable" : "MinimumReplicasUnavailable"},
           {"message", ready >= wanted ? "Deployment has minimum availability."
                                       : "Deployment does not have minimum availability."}});
      // Comparing the total as well keeps the rollout open until the old pods are gone: 2 wanted,
      // 2 new ones running and 1 old one left gives a total of 3, which is still progressing.
      const bool complete = updated == wanted && ready == wanted && total == wanted;
      SetCondition(conditions,
                   {{"type", "Progressing"},
                    {"status", "True"},
                    {"reason", complete ? "NewReplicaSetAvailable" : "ReplicaSetUpdated"},
                    {"message",
                     fmt::format("ReplicaSet {} {}", gofmt::Quote(NameOf(o) + "-" + hash),
                                 complete ? "has successfully progressed." : "is progressing.")}});
      st["conditions"] = conditions;
      return true;
    });
  }

  // ---------------------------------------------------------------- deployment configurations

  // The image a DeploymentConfig's image-change trigger points at, or "".
  std::string TriggerImage(json trigger, const std::string& dc_ns) {
    const json params = trigger.value("imageChangeParams", json::object());
    const json from = params.value("from", json::object());
    if (from.value("kind", "") != "ImageStreamTag") return "";
    std::string ref = from.value("name", "");
    std::string ns = from.value("namespace", dc_ns);
    // A namespace that is present but empty is treated like a missing one and means the
    // configuration's own.
    if (ns.empty()) ns = dc_ns;
    // "app:v2" gives stream app and tag v2. For "app" find returns npos, so substr takes the whole
    // text and the tag is latest.
    auto colon = ref.find(':');
    std::string stream = ref.substr(0, colon);
    std::string tag = colon == std::string::npos ? "latest" : ref.substr(colon + 1);
    auto is = s_.store_.Get(kImageStreams, ns, stream);
    if (!is) return "";
    for (const auto& t : Val((*is)["status"], "tags", json::array())) {
      if (t.value("tag", "") == tag && !t.value("items", json::array()).empty()) {
        // The first item is the newest, as PushOutput inserts new images at the front.
        return t["items"][0].value("dockerImageReference", "");
      }
    }
    return "";
  }

  // The images that the image-change triggers of a configuration point at,
  // by trigger index; with `manual_too` false only those of automatic
  // triggers (a manual trigger is resolved only when a rollout is asked for).
  // Sets `waiting` when a trigger that counts has no image yet.
  std::map<std::size_t, std::string> TriggerImages(const json& dc, bool manual_too, bool& waiting) {
    std::map<std::size_t, std::string> resolved;
    const json triggers = Val(dc["spec"], "triggers", json::array());
    for (std::size_t i = 0; i < triggers.size(); ++i) {
      if (Val(triggers[i], "type", "") != "ImageChange") continue;
      // A trigger without an automatic field counts as manual.
      if (!manual_too && !Val(triggers[i]["imageChangeParams"], "automatic", false)) continue;
      std::string image = TriggerImage(triggers[i], NsOf(dc));
      if (image.empty()) {
        // The flag is raised here but never cleared, so the caller has to start with false.
        waiting = true;
      } else {
        // Keyed by position, because SetTriggerImages uses the index to find the trigger again.
        // The trigger list must therefore be in the same order when the images are written.
        resolved[i] = image;
      }
    }
    return resolved;
  }

  // Writes resolved trigger images into the containers and init containers
  // each trigger names; whether anything changed.
  static bool SetTriggerImages(json& o, const std::map<std::size_t, std::string>& resolved) {
    // A second call with the same images finds nothing to change and returns false. As the result
    // is what DeploymentConfig gives back to Mutate, this keeps the controller from answering its
    // own update without end.
    bool any = false;
    for (const auto& [index, image] : resolved) {
      json& params = o["spec"]["triggers"][index]["imageChangeParams"];
      // Recorded on the trigger even if none of its named containers exists in the template.
      if (params.value("lastTriggeredImage", "") != image) {
        params["lastTriggeredImage"] = image;
        any = true;
      }
      for (const auto& cname : params.value("containerNames", json::array())) {
        json& pod = o["spec"]["template"]["spec"];
        for (const char* list : {"containers", "initContainers"}) {
          // The list is tested before it is indexed, because operator[] on a non-const object
          // would add an empty initContainers entry and so change the template and its hash.
          if (!pod.is_object() || !pod.contains(list) || !pod[list].is_array()) continue;
          for (auto& c : pod[list]) {
            if (c.value("name", "") == cname && c.value("image", "") != image) {
              c["image"] = image;
              any = true;
            }
          }
        }
      }
    }
    return any;
  }

  // Decides whether a new version is due, raises latestVersion if so, and leaves the replication
  // controllers to Rollout. The steps depend on their order: images are written into the template
  // first, so that the hash compared below already includes them.
  void DeploymentConfig(json dc_in, bool image_changed) {
    if (!s_.options_.controllers.deployment_configs) return;
    const std::string ns = NsOf(dc_in);
    const std::string name = NameOf(dc_in);
    // Works on the stored object, since the event may be older than this controller's own last
    // write.
    auto dc = s_.store_.Get(kDeploymentConfigs, ns, name);
    if (!dc) return;
    const json triggers = Val((*dc)["spec"], "triggers", json::array());
    bool config_change = false;
    for (const auto& t : triggers) {
      if (Val(t, "type", "") == "ConfigChange") config_change = true;
    }
    // Only automatic image triggers act by themselves.
    bool waiting_on_image = false;
    const auto resolved = TriggerImages(*dc, false, waiting_on_image);
    std::int64_t latest = Val((*dc)["status"], "latestVersion", 0);
    bool rollout = false;
    // Image-change triggers first bring their images into the template.
    bool new_image = false;
    if (!resolved.empty()) {
      auto changed = s_.store_.Mutate(kDeploymentConfigs, ns, name,
                                      [&](json& o) { return SetTriggerImages(o, resolved); });
      // The update can succeed without altering anything, so the two objects are compared; only a
      // real difference counts as a new image.
      if (changed && *changed != *dc) {
        new_image = true;
        dc = changed;
      }
    }
    (void)image_changed;
    // Version 0 means nothing has been rolled out. The first rollout waits until all automatic
    // image triggers have an image: with a ConfigChange trigger and an empty image stream tag the
    // version stays 0, and the event of the filled stream leads back here and starts version 1.
    if (latest == 0) {
      if ((config_change && !waiting_on_image) || (new_image && !waiting_on_image)) rollout = true;
    } else {
      // Later rollouts compare the template with the hash that Rollout stored on the current
      // replication controller, so editing fields outside the template does not start one.
      const std::string hash = ShortHash(Val((*dc)["spec"], "template", json::object()).dump());
      auto rc = s_.store_.Get(kReplicationControllers, ns, fmt::format("{}-{}", name, latest));
      const std::string rolled =
          rc ? Val((*rc)["metadata"]["annotations"], "halvoreen.io/template-hash", "") : "";
      // A missing replication controller does not call for a new version.
      // InstantiateDeploymentConfig raises the version before the controller exists, and bumping
      // it again here would skip that version; Rollout creates the one that is lacking.
      if ((config_change || new_image) && rc && rolled != hash) rollout = true;
    }
    if (rollout) {
      dc = s_.store_.Mutate(kDeploymentConfigs, ns, name, [&](json& o) {
        // Counts up from the stored value inside the update and not from the copy read earlier.
        o["status"]["latestVersion"] = Val(o["status"], "latestVersion", 0) + 1;
        o["status"]["details"] = {
            {"causes", {{{"type", new_image ? "ImageChange" : "ConfigChange"}}}},
            {"message", new_image ? "image change" : "config change"}};
        return true;
      });
      if (!dc) return;
    }
    // Runs without a new version as well: a version raised by hand still needs its replication
    // controller, and the status has to be refreshed.
    Rollout(*dc);
  }

  // Brings the ReplicationControllers of a DeploymentConfig in line with its
  // latest version and writes the configuration's status.
  void Rollout(json dc) {
    const std::string ns = NsOf(dc);
    const std::string name = NameOf(dc);
    const std::int64_t latest = Val(dc["status"], "latestVersion", 0);
    const int replicas = Replicas(dc["spec"]);
    // At version 0 there is no replication controller to make, and only the status is written.
    if (latest > 0) {
      // The name joins configuration and version, so version 3 of web is web-3.
      const std::string rc_name = fmt::format("{}-{}", name, latest);
      for (const auto& rc : s_.store_.List(kReplicationControllers, ns)) {
        if (!OwnedBy(rc, UidOf(dc)) || NameOf(rc) == rc_name) continue;
        // Those already at zero are not written again, which avoids needless updates as old
        // versions pile up.
        if (Replicas(rc["spec"]) != 0) {
          s_.store_.Mutate(kReplicationControllers, ns, NameOf(rc), [](json& o) {
            o["spec"]["replicas"] = 0;
            return true;
          });
        }
      }
      // Finding the controller by name makes this step repeatable: running it again for the same
      // version neither creates a second one nor replaces the log.
      if (!s_.store_.Get(kReplicationControllers, ns, rc_name)) {
        json tmpl = Val(dc["spec"], "template", json::object());
        json labels = Val(tmpl["metadata"], "labels", json::object());
        labels["deployment"] = rc_name;
        labels["deploymentconfig"] = name;
        // The additions go into a copy of the template. The configuration's own template stays as
        // it was, so its hash does not change through a rollout.
        tmpl["metadata"]["labels"] = labels;
        if (!tmpl["metadata"].contains("annotations"))
          tmpl["metadata"]["annotations"] = json::object();
        tmpl["metadata"]["annotations"]["halvoreen.io/deployment-config.name"] = name;
        tmpl["metadata"]["annotations"]["halvoreen.io/deployment.name"] = rc_name;
        json selector = Val(dc["spec"], "selector", json::object());
        // The selector gets the same two labels as the pod template; the deployment label differs
        // by version and keeps the pods of two versions apart.
        selector["deployment"] = rc_name;
        selector["deploymentconfig"] = name;
        // The template hash is taken from the configuration's template and not from the extended
        // copy, because DeploymentConfig later compares it with the configuration's template.
        // Hashing the copy would make the two differ at once and start rollouts endlessly.
        json rc = {{"apiVersion", "v1"},
                   {"kind", "ReplicationController"},
                   {"metadata",
                    {{"name", rc_name},
                     {"namespace", ns},
                     {"labels", {{"halvoreen.io/deployment-config.name", name}}},
                     {"annotations",
                      {{"halvoreen.io/deployment-config.latest-version", std::to_string(latest)},
                       {"halvoreen.io/deployment-config.name", name},
                       {"halvoreen.io/deployment.phase", "Complete"},
                       {"halvoreen.io/template-hash",
                        ShortHash(Val(dc["spec"], "template", json::object()).dump())}}},
                     {"ownerReferences", {OwnerRef(dc, true)}}}},
                   {"spec", {{"replicas", replicas}, {"selector", selector}, {"template", tmpl}}}};
        (void)s_.store_.Create(kReplicationControllers, rc);
        s_.SetLog(Server::LogKey("deploymentconfigs", ns, name, ""),
                  fmt::format("--> Scaling {} to {}\n--> Success\n", rc_name, replicas), true);
      }
    }
    DeploymentConfigStatus(dc);
  }

  // The labels that tell versions apart are already in the template from Rollout, so none are
  // passed on.
  void ReplicationController(json rc) {
    json tmpl = Val(rc["spec"], "template", json::object());
    ScalePods(kReplicationControllers, rc, tmpl, NameOf(rc) + "-", json::object(),
              Replicas(rc["spec"]));
  }

  void DeploymentConfigStatus(json dc_in) {
    const std::string ns = NsOf(dc_in);
    auto dc = s_.store_.Get(kDeploymentConfigs, ns, NameOf(dc_in));
    if (!dc) return;
    const std::int64_t latest = Val((*dc)["status"], "latestVersion", 0);
    // With version 0 this ends in -0, a name Rollout does not create, so no pods count as updated
    // before the first rollout.
    const std::string current = fmt::format("{}-{}", NameOf(*dc), latest);
    int total = 0, updated = 0, ready = 0;
    for (const auto& rc : s_.store_.List(kReplicationControllers, ns)) {
      if (!OwnedBy(rc, UidOf(*dc))) continue;
      for (const auto& pod : s_.store_.List(kPods, ns)) {
        // As with deployments, a pod is reached through its owner, here the replication
        // controller, and matched by UID in both steps.
        if (!OwnedBy(pod, UidOf(rc))) continue;
        ++total;
        if (NameOf(rc) == current) {
          ++updated;
          if (Running(pod)) ++ready;
        }
      }
    }
    const int wanted = Replicas((*dc)["spec"]);
    s_.store_.Mutate(kDeploymentConfigs, ns, NameOf(*dc), [&](json& o) {
      json& st = o["status"];
      SetReplicaCounts(st, o, {total, updated, ready, wanted});
      // Before the first rollout only the counts are reported, without conditions.
      if (latest == 0) return true;
      json conditions = st.value("conditions", json::array());
      SetCondition(conditions, {{"type", "Available"},
                                {"status", ready >= wanted ? "True" : "False"},
                                {"reason", "MinimumReplicasAvailable"},
                                {"message", "Deployment config has minimum availability."}});
      // Pods of older versions are part of the total, so they have to be gone before the rollout
      // is called complete.
      const bool complete = updated == wanted && ready == wanted && total == wanted;
      SetCondition(conditions,
                   {{"type", "Progressing"},
                    {"status", "True"},
                    {"reason", complete ? "NewReplicationControllerAvailable"
                                        : "ReplicationControllerUpdated"},
                    {"message", complete ? fmt::format("replication controller {} successfully "
                                                       "rolled out",
                                                       gofmt::Quote(current))
                                         : fmt::format("replication controller {} is progressing",
                                                       gofmt::Quote(current))}});
      st["conditions"] = conditions;
      return true;
    });
  }

  // ---------------------------------------------------------------- builds

  void BuildConfigAdded(json bc) {
    if (!s_.options_.controllers.builds) return;
    for (const auto& t : Val(bc["spec"], "triggers", json::array())) {
      if (t.value("type", "") == "ConfigChange") {
        (void)s_.InstantiateBuildConfig(NsOf(bc), NameOf(bc),
                                        {{"metadata", {{"name", NameOf(bc)}}}});
        // Returning after the first match starts one build even if several ConfigChange triggers
        // are listed.
        return;
      }
    }
  }

  // Plays a whole build from New to its end within one event. The writes below come back as events
  // with later phases, which the phase test turns away, so a build runs once.
  void Build(json build) {
    if (!s_.options_.controllers.builds) return;
    if (Val(build["status"], "phase", "") != "New") return;
    const std::string ns = NsOf(build);
    const std::string name = NameOf(build);
    const std::string bc = Val(build["metadata"]["labels"], "buildconfig", "");
    std::string phase = "Complete";
    std::string log;
    bool scripted = false;
    {
      std::lock_guard lock(s_.mu_);
      // An outcome set for this build's own configuration comes first, then the general fallback
      // entry. With neither, the build completes with the default log.
      auto it = s_.build_outcomes_.find(bc);
      if (it == s_.build_outcomes_.end()) it = s_.build_outcomes_.find("");
      if (it != s_.build_outcomes_.end()) {
        phase = it->second.first;
        log = it->second.second;
        scripted = true;
      }
    }
    // Tested by flag and not by an empty log, so that a configured outcome with no log text is
    // kept as it is.
    if (!scripted) {
      std::string uri = Val(build["spec"]["source"]["git"], "uri", "");
      log = fmt::format(
          "Cloning {} ...\nCommit: 0000000 (fake)\nSTEP 1: FROM builder\n"
          "STEP 2: COPY source\nPush successful\n",
          gofmt::Quote(uri));
    }
    const std::string key = Server::LogKey("builds", ns, name, "");
    const std::string start = NowTimestamp();
    // Pending and Running are written separately so that a client watching the build sees the
    // phases in order.
    s_.store_.Mutate(kBuilds, ns, name, [&](json& o) {
      o["status"]["phase"] = "Pending";
      return true;
    });
    s_.SetLog(key, "", false);
    s_.store_.Mutate(kBuilds, ns, name, [&](json& o) {
      o["status"]["phase"] = "Running";
      o["status"]["startTimestamp"] = start;
      return true;
    });
    s_.SetLog(key, log, false);
    std::string digest;
    // The image is pushed before Complete is written, so a client that waits for that phase can
    // already find the image in the stream. A build with another outcome pushes nothing.
    if (phase == "Complete") digest = PushOutput(build);
    s_.store_.Mutate(kBuilds, ns, name, [&](json& o) {
      o["status"]["phase"] = phase;
      o["status"]["completionTimestamp"] = NowTimestamp();
      o["status"]["duration"] = 1000000000;
      if (phase != "Complete") {
        o["status"]["reason"] = "GenericBuildFailed";
        o["status"]["message"] = "Generic Build failure - check logs for details.";
      } else if (!digest.empty()) {
        o["status"]["output"] = {{"to", {{"imageDigest", digest}}}};
      }
      return true;
    });
    // The log is finished after the final status has been written.
    s_.FinishLog(key);
  }

  // Writes a completed build's image into its output image stream tag.
  std::string PushOutput(json build) {
    const json to = Val(build["spec"]["output"], "to", json::object());
    // Another kind of output, or none at all, leaves the streams alone and gives an empty digest.
    if (to.value("kind", "") != "ImageStreamTag") return "";
    const std::string ns = to.value("namespace", NsOf(build));
    std::string ref = to.value("name", "");
    auto colon = ref.find(':');
    const std::string stream = ref.substr(0, colon);
    const std::string tag = colon == std::string::npos ? "latest" : ref.substr(colon + 1);
    // Made from the build's name and UID and not from image content, so two builds of the same
    // source still count as different images and set off image triggers. With hashes of ten
    // digits, 10 + 10 + 44 makes the 64 hex digits of a SHA-256 digest.
    const std::string digest = "sha256:" + ShortHash(NameOf(build) + UidOf(build)) +
                               ShortHash(UidOf(build)) + std::string(44, '0');
    const std::string reference =
        fmt::format("image-registry.halvoreen.svc:5000/{}/{}@{}", ns, stream, digest);
    // The built image keeps the builder image's metadata.
    json metadata = {{"ContainerConfig", json::object()}, {"Config", json::object()}};
    const json from = Val(build["spec"]["strategy"]["sourceStrategy"], "from", json::object());
    if (from.value("kind", "") == "ImageStreamTag") {
      std::string fref = from.value("name", "");
      auto fc = fref.find(':');
      // A builder reference without a namespace is looked up in the output's namespace.
      auto fis = s_.store_.Get(kImageStreams, from.value("namespace", ns), fref.substr(0, fc));
      std::string ftag = fc == std::string::npos ? "latest" : fref.substr(fc + 1);
      if (fis) {
        for (const auto& t : Val((*fis)["status"], "tags", json::array())) {
          if (t.value("tag", "") == ftag && !t.value("items", json::array()).empty()) {
            // Images are not namespaced, so the namespace is empty. If the stream, tag or image is
            // not found, the empty metadata set above stays.
            if (auto image = s_.store_.Get(kImages, "", t["items"][0].value("image", ""))) {
              metadata = (*image).value("dockerImageMetadata", metadata);
            }
          }
        }
      }
    }
    // The image is stored before the stream points to it, so a reader that follows the tag finds
    // it.
    s_.store_.Put(kImages, {{"apiVersion", "image.halvoreen.io/v1"},
                            {"kind", "Image"},
                            {"metadata", {{"name", digest}}},
                            {"dockerImageReference", reference},
                            {"dockerImageMetadata", metadata},
                            {"dockerImageMetadataVersion", "1.0"}});
    // Changing the stream raises an event, through which Handle rolls out the deployment
    // configurations that follow this stream.
    s_.store_.Mutate(kImageStreams, ns, stream, [&](json& o) {
      json tags = Val(o["status"], "tags", json::array());
      json item = {{"created", NowTimestamp()},
                   {"dockerImageReference", reference},
                   {"image", digest},
                   {"generation", Val(o["metadata"], "generation", 1)}};
      bool found = false;
      for (auto& t : tags) {
        if (t.value("tag", "") == tag) {
          json items = t.value("items", json::array());
          // The newest image goes first because TriggerImage reads item 0: pushing B onto a tag
          // that holds A gives B, A.
          items.insert(items.begin(), item);
          t["items"] = items;
          found = true;
        }
      }
      // A tag that is pushed for the first time is added with this image as its single history
      // entry.
      if (!found) tags.push_back({{"tag", tag}, {"items", {item}}});
      o["status"]["tags"] = tags;
      return true;
    });
    return digest;
  }

  // ---------------------------------------------------------------- the rest

  void Claim(json pvc) {
    if (!s_.options_.controllers.claims) return;
    if (Val(pvc["status"], "phase", "") != "Pending") return;
    s_.store_.Mutate(kClaims, NsOf(pvc), NameOf(pvc), [&](json& o) {
      // Tested again on the stored claim, which may have been bound since the event was made.
      if (Val(o["status"], "phase", "") != "Pending") return false;
      // The name is derived from the claim's UID and is therefore unique to it; no volume object
      // is created here.
      o["spec"]["volumeName"] = "pvc-" + UidOf(o);
      o["status"]["phase"] = "Bound";
      o["status"]["accessModes"] = Val(o["spec"], "accessModes", json::array());
      // The claim is granted exactly what it asked for.
      o["status"]["capacity"] = Val(o["spec"]["resources"], "requests", json::object());
      return true;
    });
  }

  void NamespaceChanged(Event& e) {
    if (!s_.options_.controllers.namespaces) return;
    if (e.type == "ADDED" && Val(e.object["status"], "phase", "") == "Active") {
      // A default service account that is already there is kept.
      if (!s_.store_.Get(kServiceAccounts, e.name, "default")) {
        (void)s_.store_.Create(kServiceAccounts,
                               {{"apiVersion", "v1"},
                                {"kind", "ServiceAccount"},
                                {"metadata", {{"name", "default"}, {"namespace", e.name}}}});
      }
    }
    // Reacts to the change to Terminating: first the contents are deleted, then the namespace
    // itself.
    if (e.type == "MODIFIED" && Val(e.object["status"], "phase", "") == "Terminating") {
      std::set<std::string> done;
      for (const auto& info : s_.registry_.All()) {
        // The registry may list one resource under several versions while the store key has none,
        // so the set makes sure that each key is emptied once.
        if (!info.namespaced || !done.insert(Server::GrOf(info)).second) continue;
        for (const auto& o : s_.store_.List(Server::GrOf(info), e.name)) {
          (void)s_.store_.Delete(Server::GrOf(info), e.name, NameOf(o));
        }
      }
      // Once finalised, a project is announced gone as the platform does:
      // its phase cleared, then a DELETED event of the project without phase.
      (void)s_.store_.Mutate(kNamespaces, "", e.name, [](json& o) {
        // With the phase gone, the event of this write matches neither branch above, so the
        // clean-up does not start a second time.
        if (!o["status"].is_object()) return false;
        o["status"].erase("phase");
        return true;
      });
      (void)s_.store_.Delete(kNamespaces, "", e.name);
    }
  }

  void GarbageCollect(Event& e) {
    if (!s_.options_.controllers.garbage_collector) return;
    const std::string uid = UidOf(e.object);
    // Dependents are found by the owner's UID, so an object without one has none to look for.
    if (!uid.empty()) s_.DeleteDependents(uid, false);
  }

  void Instance(json si) {
    if (!s_.options_.controllers.service_catalog) return;
    // The write below raises another event for the same instance, and this test ends the cycle.
    if (Val(si["status"], "provisionStatus", "") == "Provisioned") return;
    s_.store_.Mutate(kInstances, NsOf(si), NameOf(si), [&](json& o) {
      o["status"]["provisionStatus"] = "Provisioned";
      o["status"]["asyncOpInProgress"] = false;
      json conditions = Val(o["status"], "conditions", json::array());
      SetCondition(conditions, {{"type", "Ready"},
                                {"status", "True"},
                                {"reason", "ProvisionedSuccessfully"},
                                {"message", "The instance was provisioned successfully"}});
      o["status"]["conditions"] = conditions;
      // Records the plan and parameters that were provisioned, as they stood in the spec at that
      // moment.
      o["status"]["externalProperties"] = {
          {"clusterServicePlanExternalName", Val(o["spec"], "clusterServicePlanExternalName", "")},
          {"parameters", Val(o["spec"], "parameters", json::object())}};
      return true;
    });
  }

  void Binding(json b) {
    if (!s_.options_.controllers.service_catalog) return;
    const std::string ns = NsOf(b);
    // Without a secretName the secret takes the binding's own name.
    const std::string secret = Val(b["spec"], "secretName", NameOf(b));
    // A secret that already exists under this name is left as it is.
    if (!s_.store_.Get(kSecrets, ns, secret)) {
      // The binding's secret holds the instance's parameters and a URI.
      json data = json::object();
      std::string instance = Val(b["spec"]["instanceRef"], "name", "");
      auto si = s_.store_.Get(kInstances, ns, instance);
      // Base64, which the data field of a Secret requires. Three bytes form 24 bits and are cut
      // into four groups of 6: "Man" becomes TWFu. A rest of one byte gives two characters and two
      // pads, "M" to TQ==, and a rest of two gives three and one pad, "Ma" to TWE=. Empty input
      // gives empty output.
      auto b64 = [](const std::string& in) {
        static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        std::size_t i = 0;
        // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
        // bytes.
        for (; i + 2 < in.size(); i += 3) {
          // The casts to unsigned char keep bytes above 127 from turning negative and spilling
          // into the higher bits.
          unsigned v =
              (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
          out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
        }
        if (i + 1 == in.size()) {
          unsigned v = (unsigned char)in[i] << 16;
          out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
        } else if (i + 2 == in.size()) {
          unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
          out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
        }
        return out;
      };
      data["uri"] = b64(fmt::format("fake://{}.{}.svc", instance, ns));
      // If the instance does not exist, the secret holds just the URI.
      if (si) {
        const json params = Val((*si)["spec"], "parameters", json::object());
        for (auto it = params.begin(); it != params.end(); ++it) {
          // Strings are encoded as they are, since dump would add quotes. Other values use their
          // JSON text, so the number 8080 becomes "8080". A parameter named uri replaces the URI
          // set above.
          data[it.key()] =
              b64(it.value().is_string() ? it.value().get<std::string>() : it.value().dump());
        }
      }
      (void)s_.store_.Create(
          kSecrets,
          {{"apiVersion", "v1"},
           {"kind", "Secret"},
           {"type", "Opaque"},
           {"metadata",
            {{"name", secret}, {"namespace", ns}, {"ownerReferences", {OwnerRef(b, true)}}}},
           {"data", data}});
    }
    // Ready is reported after the secret step, so a client that waits for the condition can go on
    // to read the secret.
    s_.store_.Mutate(kBindings, ns, NameOf(b), [&](json& o) {
      json conditions = Val(o["status"], "conditions", json::array());
      SetCondition(conditions, {{"type", "Ready"},
                                {"status", "True"},
                                {"reason", "InjectedBindResult"},
                                {"message", "Injected bind result"}});
      o["status"]["conditions"] = conditions;
      return true;
    });
  }

  // The workload that owns a pod, for status updates.
  void PodChanged(Event& e) {
    for (const auto& ref : Val(e.object["metadata"], "ownerReferences", json::array())) {
      const std::string kind = ref.value("kind", "");
      const std::string owner = ref.value("name", "");
      if (kind == "ReplicaSet") {
        if (auto rs = s_.store_.Get(kReplicaSets, e.ns, owner)) {
          // A deleted pod may have to be replaced, so the full scaling runs. If the owner was
          // scaled down on purpose, its count is already lower and nothing is added; if the owner
          // itself is gone, the lookup fails and the pod stays deleted. Other pod events only
          // change counts.
          if (e.type == "DELETED") {
            ReplicaSet(*rs);
          } else {
            WorkloadStatus(kReplicaSets, *rs);
          }
          // The deployment comes after its replica set, so that its recount includes any pod just
          // created as a replacement.
          for (const auto& dref : Val((*rs)["metadata"], "ownerReferences", json::array())) {
            if (dref.value("kind", "") != "Deployment") continue;
            if (auto d = s_.store_.Get(kDeployments, e.ns, dref.value("name", "")))
              DeploymentStatus(*d);
          }
        }
      } else if (kind == "ReplicationController") {
        // Same steps as for replica sets, with the deployment configuration as the owner one level
        // up.
        if (auto rc = s_.store_.Get(kReplicationControllers, e.ns, owner)) {
          if (e.type == "DELETED") {
            ReplicationController(*rc);
          } else {
            WorkloadStatus(kReplicationControllers, *rc);
          }
          for (const auto& dref : Val((*rc)["metadata"], "ownerReferences", json::array())) {
            if (dref.value("kind", "") != "DeploymentConfig") continue;
            if (auto dc = s_.store_.Get(kDeploymentConfigs, e.ns, dref.value("name", ""))) {
              DeploymentConfigStatus(*dc);
            }
          }
        }
      }
    }
  }

  // Recounts without creating or deleting pods, unlike ScalePods, and leaves the other status
  // fields as they were.
  void WorkloadStatus(const std::string& gr, json owner) {
    int total = 0, ready = 0;
    for (const auto& pod : s_.store_.List(kPods, NsOf(owner))) {
      if (!OwnedBy(pod, UidOf(owner))) continue;
      ++total;
      if (Running(pod)) ++ready;
    }
    s_.store_.Mutate(gr, NsOf(owner), NameOf(owner), [&](json& o) {
      o["status"]["replicas"] = total;
      o["status"]["readyReplicas"] = ready;
      o["status"]["availableReplicas"] = ready;
      return true;
    });
  }

  // Picks the controller by resource and event type. Those that react to more than ADDED must cope
  // with the events of their own writes, by testing the phase or by writing the same result again.
  void Handle(const Event& event) {
    // The controllers index the object with operator[], which may insert missing keys, so they get
    // a copy they can alter.
    Event e = event;
    const std::string& gr = e.gr;
    // Applies to all resources, since an object of any kind can be named as an owner.
    if (e.type == "DELETED") GarbageCollect(e);
    if (gr == kPods) {
      if (e.type == "DELETED") s_.RemoveSandboxes(e.ns, e.name, UidOf(e.object));
      // Kubelet goes before PodChanged, whose recount reads the store and so already sees the
      // phase just written.
      if (s_.options_.controllers.kubelet) Kubelet(e);
      PodChanged(e);
    } else if (gr == kNamespaces) {
      NamespaceChanged(e);
    } else if (gr == kDeployments && e.type != "DELETED") {
      Deployment(e.object);
    } else if (gr == kReplicaSets && e.type != "DELETED") {
      if (s_.options_.controllers.deployments) ReplicaSet(e.object);
    } else if (gr == kDeploymentConfigs && e.type != "DELETED") {
      DeploymentConfig(e.object, false);
    } else if (gr == kReplicationControllers && e.type != "DELETED") {
      if (s_.options_.controllers.deployment_configs) ReplicationController(e.object);
    } else if (gr == kBuildConfigs && e.type == "ADDED") {
      // Limited to ADDED because starting a build raises lastVersion on the configuration;
      // reacting to that change would start another build, and so on.
      BuildConfigAdded(e.object);
    } else if (gr == kBuilds && e.type != "DELETED") {
      Build(e.object);
    } else if (gr == kImageStreams && e.type != "DELETED") {
      // The trigger refers to the stream and not the other way round, so the stored configurations
      // are searched for those that follow it.
      for (const auto& dc : s_.store_.List(kDeploymentConfigs, "")) {
        for (const auto& t : Val(dc["spec"], "triggers", json::array())) {
          if (t.value("type", "") != "ImageChange") continue;
          const json from = Val(t["imageChangeParams"], "from", json::object());
          std::string ns = from.value("namespace", NsOf(dc));
          if (ns.empty()) ns = NsOf(dc);
          std::string name = from.value("name", "");
          // The tag is cut off before comparing, so a change to another tag of the stream also
          // leads to a check. DeploymentConfig then finds the same image and starts nothing.
          if (ns == e.ns && name.substr(0, name.find(':')) == e.name) {
            DeploymentConfig(dc, true);
            // One matching trigger is enough, as DeploymentConfig looks at all triggers of the
            // configuration itself.
            break;
          }
        }
      }
    } else if (gr == kClaims && e.type != "DELETED") {
      Claim(e.object);
    } else if (gr == kInstances && e.type != "DELETED") {
      Instance(e.object);
    } else if (gr == kBindings && e.type == "ADDED") {
      // Limited to ADDED, so the update of the binding's own status does not bring it back here.
      Binding(e.object);
    }
  }

 private:
  Server& s_;
};

void Server::HandleEvent(const Event& event) {
  // A malformed object (a client may store anything) must not end the
  // controllers; the event is dropped.
  try {
    ControllerSet controllers(*this);
    controllers.Handle(event);
  } catch (const std::exception& e) {
    // Writes made before the exception stay in the store; only the rest of this event's work is
    // lost.
    std::fprintf(stderr, "fakecluster: a controller dropped an event of %s %s/%s: %s\n",
                 event.gr.c_str(), event.ns.c_str(), event.name.c_str(), e.what());
  }
}

Result<json> Server::InstantiateBuildConfig(const std::string& ns, const std::string& name,
                                            const json& request) {
  (void)request;
  // The number is raised inside the update and then taken from its result, with no separate read
  // in which another call could get the same one. A configuration without lastVersion starts at 1,
  // so app gets build app-1.
  auto bc = store_.Mutate(kBuildConfigs, ns, name, [](json& o) {
    o["status"]["lastVersion"] = Val(o["status"], "lastVersion", 0) + 1;
    return true;
  });
  if (!bc) return std::unexpected(Error::Api(404, "NotFound", "not found"));
  const std::int64_t number = Val((*bc)["status"], "lastVersion", 1);
  const std::string build_name = fmt::format("{}-{}", name, number);
  json labels = Val((*bc)["metadata"], "labels", json::object());
  labels["buildconfig"] = name;
  labels["halvoreen.io/build-config.name"] = name;
  labels["halvoreen.io/build.start-policy"] = "Serial";
  // The build takes over the configuration's spec without the fields that steer when builds start
  // and how many are kept.
  json spec = (*bc)["spec"];
  spec.erase("triggers");
  spec.erase("runPolicy");
  spec.erase("successfulBuildsHistoryLimit");
  spec.erase("failedBuildsHistoryLimit");
  spec["triggeredBy"] = {{{"message", "Manually triggered"}}};
  // The phase New is what makes Build pick the object up from its ADDED event. The buildconfig
  // label set above is what Build uses to find a configured outcome.
  json build = {{"apiVersion", "build.halvoreen.io/v1"},
                {"kind", "Build"},
                {"metadata",
                 {{"name", build_name},
                  {"namespace", ns},
                  {"labels", labels},
                  {"annotations",
                   {{"halvoreen.io/build-config.name", name},
                    {"halvoreen.io/build.number", std::to_string(number)}}},
                  {"ownerReferences", {OwnerRef(*bc, true)}}}},
                {"spec", spec},
                {"status",
                 {{"phase", "New"},
                  {"config", {{"kind", "BuildConfig"}, {"namespace", ns}, {"name", name}}}}}};
  auto created = store_.Create(kBuilds, build);
  // The number stays used up after a name clash, so the next request tries the following one.
  if (!created) return std::unexpected(Error::Api(409, "AlreadyExists", "build already exists"));
  return *created;
}

Result<json> Server::InstantiateDeploymentConfig(const std::string& ns, const std::string& name,
                                                 const json& request) {
  const bool latest = request.value("latest", false);
  const bool force = request.value("force", false);
  // "latest" brings in the current images of every image trigger, manual
  // ones too (looked up before the object is taken for the change).
  std::map<std::size_t, std::string> images;
  if (auto current = store_.Get(kDeploymentConfigs, ns, name); current && latest) {
    bool waiting = false;
    // Triggers that have no image yet are simply left out; unlike the first automatic rollout, a
    // manual one does not wait for them.
    images = ControllerSet(*this).TriggerImages(*current, true, waiting);
  }
  auto dc = store_.Mutate(kDeploymentConfigs, ns, name, [&](json& o) {
    // With neither flag set, no version is added.
    if (!latest && !force) return false;
    // The map is empty unless latest was asked for, so force alone rolls out the template as it
    // stands.
    ControllerSet::SetTriggerImages(o, images);
    // Raising the version is all that happens here. The resulting event brings DeploymentConfig to
    // Rollout, which finds no replication controller for the new version and creates it.
    o["status"]["latestVersion"] = Val(o["status"], "latestVersion", 0) + 1;
    o["status"]["details"] = {{"causes", {{{"type", "Manual"}}}}, {"message", "manual change"}};
    return true;
  });
  if (!dc) return std::unexpected(Error::Api(404, "NotFound", "not found"));
  return *dc;
}

}  // namespace zevo::testingutil::fakecluster
