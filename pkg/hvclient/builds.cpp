// Starting builds and rollouts and waiting for them, waiting for a
// component's pod (collecting repeated warning events meanwhile) and for a
// secret, and a component's deployment log.
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "lib/klog/klog.h"
#include "lib/term/boxtable.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/hvclient/internal.h"
#include "pkg/log/log.h"
#include "pkg/preference/preference.h"

namespace zevo::hvclient {

using Clock = std::chrono::steady_clock;

namespace {

// Guards the failed-events map of a pod wait and the warning its collector
// shows beside the spinner.
std::mutex mu;

// Warning events repeated at least this often are collected.
constexpr int64_t kFailedEventCount = 5;

// POSTs `body` to a subresource and returns the object the server answered.
Result<json> PostSubresource(const kube::Client& client, const kube::ResourcePath& path,
                             const json& body) {
  kube::Request request;
  request.method = "POST";
  request.path = path.Path();
  request.body = body.dump();
  auto response = client.Do(request);
  if (!response) return std::unexpected(response.error());
  // With no callback and exceptions switched off, a malformed body gives a discarded value instead
  // of a throw, so the check below can turn it into an ordinary error.
  json doc = json::parse(response->body, nullptr, false);
  if (doc.is_discarded()) return Fail("the server's answer is not JSON");
  return doc;
}

// Plain text on the console's standard output, as it stands; nothing in
// machine-readable mode.
void PrintPlain(const std::string& text) {
  if (log::IsJSON()) return;
  std::fputs(text.c_str(), log::GetStdout());
  // Flushed at once because the text may lack a newline, as one form of the manual-update hint
  // does, and could otherwise sit in the buffer while the wait goes on.
  std::fflush(log::GetStdout());
}

}  // namespace

// ---- Builds ----

Result<std::string> Client::StartBuild(const std::string& name) const {
  klog::Infof(4, "Build {} started.", name);
  // Built up front because the name check and the request wrap their errors in the same words.
  const std::string failure = fmt::format("unable to instantiate BuildConfig for {}", name);
  if (auto named = internal::RequireName(name); !named) return WrapFail(named.error(), failure);
  json request = {
      {"kind", "BuildRequest"}, {"apiVersion", kBuildAPIVersion}, {"metadata", {{"name", name}}}};
  // The answer to instantiate is the new Build rather than the configuration, so its name can go
  // straight to WaitForBuildToFinish. For the first build of "app" that name is "app-1".
  auto build =
      PostSubresource(KubeClient, kBuildConfigs.Named(Namespace, name, "instantiate"), request);
  if (!build) return WrapFail(build.error(), failure);
  Build started(std::move(*build));
  klog::Infof(4, "Build {} for BuildConfig {} triggered.", started.Name(), name);
  return started.Name();
}

// Works the name out from the configuration's last version and looks up no build. A configuration
// "app" at version 3 gives "app-3".
Result<std::string> Client::GetLatestBuildName(const std::string& build_config) const {
  auto bc = GetBuildConfigFromName(build_config);
  if (!bc) return WrapFail(bc.error(), "unable to get the latest build name");
  return fmt::format("{}-{}", bc->Name(), bc->LastVersion());
}

// Blocks until the log ends, the writer or the request fails, the build_log limit runs out or a
// stop is requested. WaitForBuildToFinish calls it on its own thread, so no watch event is handled
// in the meantime.
Status Client::FollowBuildLog(const std::string& build_name, stream::Writer& out,
                              std::stop_token stop) const {
  if (auto named = internal::RequireName(build_name); !named) {
    return WrapFail(named.error(), fmt::format("unable get build log {}", build_name));
  }
  kube::Request request;
  request.path = kBuilds.Named(Namespace, build_name, "log").Path();
  // Asks the server to keep the log open while the build still writes to it, so a normal return
  // from Stream means the log has ended.
  request.query = {{"follow", "true"}};
  request.accept = "*/*";
  // Limits the whole stream, including one that stays open and silent. With 1500 ms, a log that
  // never finishes ends in a time-out error after about 1.5 s, and what came before has already
  // been written.
  request.timeout = waits_.build_log;
  // Sits between the stream and the caller's writer so that, after an error, a failure it recorded
  // can be told from one of the request. A time-out counts as the latter even if part of the log
  // was shown.
  internal::RecordingWriter sink(out);
  auto streamed = KubeClient.Stream(request, sink, stop);
  if (!streamed) {
    if (sink.failed()) {
      return WrapFail(streamed.error(), fmt::format("error streaming logs for {}", build_name));
    }
    return WrapFail(streamed.error(), fmt::format("unable get build log {}", build_name));
  }
  return {};
}

// Handles build events one at a time until a phase decides the outcome. Success is returned for
// Complete alone; Failed, Cancelled and Error become an error that names the phase.
Status Client::WaitForBuildToFinish(const std::string& build_name, stream::Writer& out,
                                    std::stop_token stop) const {
  klog::Infof(4, "Waiting for {} build to finish", build_name);
  internal::ReopeningWatch watch(KubeClient, kBuilds.In(Namespace),
                                 internal::SelectName(build_name), stop);
  if (auto opened = watch.Open(); !opened) return WrapFail(opened.error(), "unable to watch build");
  // This first limit covers the time until the build is seen running or ended. It is set anew
  // after the log has been followed, so a long build does not use it up.
  auto deadline = Clock::now() + waits_.build;
  bool followed = false;
  while (true) {
    auto next = watch.Next(deadline);
    if (!next) return WrapFail(next.error(), "unable to watch build");
    // Tested before the empty answer below, so that a wait which was stopped is reported as
    // cancelled and not as timed out.
    if (stop.stop_requested()) {
      return std::unexpected(
          Error(ErrorKind::kCancelled,
                fmt::format("cancelled waiting for build {} to finish", build_name)));
    }
    // A successful but empty answer means that the deadline passed. Whether the log was followed
    // tells a build that never started from one whose end was not seen.
    if (!*next) {
      return std::unexpected(
          Error(ErrorKind::kTimedOut,
                followed ? fmt::format("timeout waiting for build {} to finish", build_name)
                         : fmt::format("timeout waiting for build {} to start", build_name)));
    }
    auto& event = *next;
    if (!internal::CarriesObject(*event, "Build")) continue;
    Build build(std::move(event->object));
    // A phase that no branch below names, such as New, leaves the loop waiting for the next event.
    const std::string phase = build.Phase();
    klog::Infof(4, "Status of {} build is {}", build.Name(), phase);
    // The flag lets the log be streamed once only; further events that still say Running would
    // otherwise print it again from the start.
    if (phase == "Running" && !followed) {
      followed = true;
      // A log that cannot be followed ends the whole wait with that error, whatever the build goes
      // on to do.
      if (auto logged = FollowBuildLog(build_name, out, stop); !logged) return logged;
      // Goes back to the top of the loop, where the stop is turned into the cancelled error.
      if (stop.stop_requested()) continue;
      // The log ends with the build; its outcome follows on the watch.
      deadline = Clock::now() + waits_.build;
    } else if (phase == "Complete") {
      klog::Infof(4, "Build {} completed.", build_name);
      return {};
    } else if (phase == "Failed" || phase == "Cancelled" || phase == "Error") {
      // A build that ended before it was seen running still shows its log,
      // so that the user learns why it failed.
      if (!followed) {
        // No follow parameter is set, as a build that has ended adds nothing to its log. A failure
        // here is only logged, so that the caller still gets the build's phase as the error.
        kube::Request request;
        request.path = kBuilds.Named(Namespace, build_name, "log").Path();
        request.accept = "*/*";
        request.timeout = waits_.build_log;
        if (auto logged = KubeClient.Stream(request, out, stop); !logged) {
          klog::Infof(4, "{}", logged.error().Wrap("unable get build log " + build_name).What());
        }
      }
      return Failf("build {} status {}", build_name, phase);
    }
  }
}

// ---- Rollouts ----

Result<std::string> Client::StartDeployment(const std::string& name) const {
  // Refused before anything is sent, since the name becomes part of the request path.
  if (name.empty()) return Fail("deployment name is empty");
  klog::Infof(4, "Deployment {} started.", name);
  // The name stands at the top level here, whereas the build request carries it under metadata.
  json request = {{"kind", "DeploymentRequest"},
                  {"apiVersion", kAppsAPIVersion},
                  {"name", name},
                  {"latest", true},
                  {"force", true}};
  auto dc = PostSubresource(KubeClient, kDeploymentConfigs.Named(Namespace, name, "instantiate"),
                            request);
  if (!dc)
    return WrapFail(dc.error(), fmt::format("unable to instantiate Deployment for {}", name));
  DeploymentConfig started(std::move(*dc));
  klog::Infof(4, "Deployment {} for DeploymentConfig {} triggered.", name, started.Name());
  return started.Name();
}

// Passes each configuration seen on the watch to wait_cond and returns the first one it accepts.
// An answer of false keeps waiting, and an error from it ends the wait at once and is returned
// unwrapped. IsDCRolledOut has the signature expected here.
Result<DeploymentConfig> Client::WaitAndGetDC(const std::string& name, int64_t desired_revision,
                                              std::chrono::milliseconds timeout,
                                              const dcRollOutWait& wait_cond,
                                              std::stop_token stop) const {
  internal::ReopeningWatch watch(KubeClient, kDeploymentConfigs.In(Namespace),
                                 internal::SelectName(name), stop);
  if (auto opened = watch.Open(); !opened) return WrapFail(opened.error(), "unable to watch dc");
  // Fixed once for the whole call: events that do not satisfy the condition do not extend it.
  const auto deadline = Clock::now() + timeout;
  while (true) {
    auto next = watch.Next(deadline);
    if (!next) return WrapFail(next.error(), "unable to watch dc");
    if (stop.stop_requested()) {
      return std::unexpected(
          Error(ErrorKind::kCancelled,
                fmt::format("cancelled waiting for DeploymentConfig {} to roll out", name)));
    }
    if (!*next) {
      return std::unexpected(
          Error(ErrorKind::kTimedOut, "Timed out waiting for annotation to update"));
    }
    auto& event = *next;
    if (!internal::CarriesObject(*event, "DeploymentConfig")) continue;
    DeploymentConfig dc(std::move(event->object));
    auto done = wait_cond(dc, desired_revision);
    if (!done) return std::unexpected(done.error());
    if (*done) return dc;
  }
}

// Returns a copy of the first condition of that type, so the result does not depend on the
// lifetime of dc. A missing or non-array list gives nullopt, the same as no match.
std::optional<json> getDeploymentCondition(const DeploymentConfig& dc, std::string_view type) {
  const json* conditions = dc.At({"status", "conditions"});
  if (conditions == nullptr || !conditions->is_array()) return std::nullopt;
  for (const auto& condition : *conditions) {
    if (condition.is_object() && condition.value("type", "") == type) return condition;
  }
  return std::nullopt;
}

// Answers true when the rollout is done, false to keep waiting, and an error when it ended without
// success. The order matters: version and generation are checked first, because the conditions may
// still describe an earlier rollout.
Result<bool> IsDCRolledOut(const DeploymentConfig& dc, int64_t desired_revision) {
  const std::string name = dc.Name();
  const std::string quoted = gofmt::Quote(name);
  const int64_t latest = dc.LatestVersion();
  const json* triggers = dc.Triggers();
  // Missing, malformed and empty trigger lists all count as having none.
  const bool no_triggers = triggers == nullptr || !triggers->is_array() || triggers->empty();
  const std::string manual_hint = fmt::format(
      "Deployment config {} waiting on manual update (use 'hv rollout latest {}')", quoted, name);
  // Version 0 means that nothing has been rolled out yet. A configuration with other triggers,
  // such as a configuration change alone, falls through to the checks below.
  if (latest == 0) {
    if (HasImageChangeTrigger(dc)) {
      klog::Infof(4, "Deployment config {} waiting on image update", quoted);
      return false;
    }
    if (no_triggers) {
      PrintPlain(manual_hint);
      return false;
    }
  }
  // A desired revision of 0 or less switches this check off. With 3 desired and 2 latest, the
  // answer is false even if revision 2 has finished.
  if (desired_revision > 0 && latest < desired_revision) {
    klog::Infof(4, "Desired revision ({}) is different from the running revision ({})",
                desired_revision, latest);
    return false;
  }
  auto condition = getDeploymentCondition(dc, "Progressing");
  // The status was written for an older specification. With generation 2 and observed generation
  // 1, a finished Progressing condition must not be taken for the new rollout.
  if (dc.Generation() > dc.ObservedGeneration()) return false;
  if (condition) {
    const std::string reason = condition->value("reason", "");
    // This reason is the only way to a true answer.
    if (reason == "NewReplicationControllerAvailable") return true;
    // A rollout that timed out, was cancelled or is paused is over, but it
    // did not succeed: the caller must not go on as if it had.
    if (reason == "ProgressDeadlineExceeded" || reason == "RolloutCancelled" ||
        reason == "DeploymentConfigPaused") {
      if (reason == "DeploymentConfigPaused") PrintPlain(manual_hint + "\n");
      std::string message =
          fmt::format("deployment config {} did not roll out: {}", quoted, reason);
      // The condition's own message is added in brackets if there is one, as in: did not roll out:
      // RolloutCancelled (rc web-2: RolloutCancelled).
      if (auto detail = condition->value("message", ""); !detail.empty()) {
        message += " (" + detail + ")";
      }
      return Fail(message);
    }
  }
  // The counts choose a log line and never the answer. With 3 replicas wanted and 1 updated, "1
  // out of 3" is logged; once all are updated, leftover old replicas are logged, and then those
  // not yet available.
  const int64_t updated = dc.UpdatedReplicas();
  const int64_t replicas = dc.Replicas();
  if (updated < replicas) {
    klog::Infof(4, "Waiting for rollout to finish: {} out of {} new replicas have been updated...",
                updated, replicas);
  } else if (dc.StatusReplicas() > updated) {
    klog::Infof(4, "Waiting for rollout to finish: {} old replicas are pending termination...",
                dc.StatusReplicas() - updated);
  } else if (dc.AvailableReplicas() < updated) {
    klog::Infof(4, "Waiting for rollout to finish: {} of {} updated replicas are available...",
                dc.AvailableReplicas(), updated);
  }
  // Full replica counts alone do not end the wait; the Progressing condition has to say so.
  return false;
}

// ---- Pods ----

void Client::CollectEvents(std::map<std::string, Event>& failed_events, log::Status& spinner,
                           std::stop_token quit) const {
  // Runs on the collector thread of WaitAndGetPod. No selector is given, so warnings about other
  // objects in the namespace are collected too. If the watch cannot be opened, the pod wait simply
  // goes on without warnings.
  auto watcher = KubeClient.Watch(kube::kEvents.In(Namespace), {}, quit);
  if (!watcher) {
    log::Warningf("Unable to watch for events: {}", watcher.error().What());
    return;
  }
  while (true) {
    // Has no deadline, so a quiet namespace keeps the thread here until the quit token given to
    // Watch is triggered.
    auto event = watcher->Next();
    // Comes before the test for an empty event, so that the normal end of a pod wait does not
    // print a warning about a closed channel.
    if (quit.stop_requested()) {
      klog::Infof(4, "Quitting collect events");
      return;
    }
    // Taken only after Next has returned; holding it across that blocking call would shut out the
    // waiting thread.
    std::lock_guard lock(mu);
    if (!event) {
      log::Warning("Watch channel was closed");
      return;
    }
    if (!internal::CarriesObject(*event, "Event")) {
      log::Warning("Unable to convert object to event");
      return;
    }
    Event warning(std::move(event->object));
    if (warning.Type() != "Warning" || warning.Count() < kFailedEventCount) continue;
    // Keyed by event name, so a repeat replaces the earlier entry: counts of 5 and then 6 leave
    // one row showing 6.
    failed_events.insert_or_assign(warning.Name(), warning);
    klog::Infof(4, "Warning Event: Count: {}, Reason: {}, Message: {}", warning.Count(),
                warning.Reason(), warning.Message());
    spinner.WarningStatus(fmt::format("WARNING x{}: {}", warning.Count(), warning.Reason()));
  }
}

Result<Pod> Client::WaitAndGetPod(const std::string& selector, const std::string& desired_phase,
                                  const std::string& wait_message, std::stop_token stop) const {
  // Used when no pod limit is set on the client and the preferences cannot be read. A limit set on
  // the client takes precedence, and the preferences are then not read at all.
  std::chrono::milliseconds timeout = std::chrono::seconds(preference::DefaultPushTimeout);
  if (waits_.pod) {
    timeout = *waits_.pod;
  } else if (auto prefs = preference::PreferenceInfo::NewPreferenceInfo(); !prefs) {
    klog::Infof(4, "{}", prefs.error().Wrap("unable to read config file").What());
  } else {
    timeout = std::chrono::seconds(prefs->GetPushTimeout());
  }
  klog::Infof(4, "Waiting for {} pod", selector);
  auto spinner = log::Spinner(wait_message);
  bool found = false;
  // Ends the spinner on every return path. It refers to found rather than copying it, so it sees
  // the value at the time of return. Being declared before the collector, it is destroyed after
  // it, when no thread can still write to the spinner.
  struct EndSpinner {
    log::Status& spinner;
    bool& found;
    ~EndSpinner() { spinner.End(found); }
  } end_spinner{*spinner, found};

  // Opened before the collector is started, so a failure here returns without a thread to stop.
  auto watcher =
      KubeClient.Watch(kube::kPods.In(Namespace), internal::SelectLabels(selector), stop);
  if (!watcher) return WrapFail(watcher.error(), "unable to watch pod");

  // The collector runs until this call returns, and never longer.
  std::map<std::string, Event> failed_events;
  // The thread holds references to the map and the spinner. Both are declared earlier and the
  // thread is joined before they go.
  std::jthread collector(
      [&](std::stop_token quit) { CollectEvents(failed_events, *spinner, quit); });
  struct StopCollector {
    std::jthread& collector;
    ~StopCollector() {
      collector.request_stop();
      // The time-out path below has already joined the thread, and joining a second time would
      // throw.
      if (collector.joinable()) collector.join();
    }
  } stop_collector{collector};

  const auto deadline = Clock::now() + timeout;
  while (true) {
    auto event = watcher->Next(deadline);
    if (stop.stop_requested()) {
      return std::unexpected(
          Error(ErrorKind::kCancelled,
                fmt::format("cancelled waiting for a pod matching selector: '{}'", selector)));
    }
    // An empty event has two meanings: the server ended the watch, which is an error here because
    // this watch is not reopened, or the deadline passed.
    if (!event) {
      if (watcher->Ended()) return Fail("watch channel was closed");
      break;  // the time-out
    }
    if (!internal::CarriesObject(*event, "Pod"))
      return Fail("unable to convert event object to Pod");
    Pod pod(std::move(event->object));
    const std::string phase = pod.Phase();
    klog::Infof(4, "Status of {} pod is {}", pod.Name(), phase);
    if (phase == desired_phase) {
      klog::Infof(4, "Pod {} is {}", pod.Name(), phase);
      // Must be set before the return, since the spinner's guard reads it while the function
      // unwinds.
      found = true;
      return pod;
    }
    // Checked after the desired phase, so a caller that waits for "Failed" gets the pod and no
    // error. Phases such as Pending keep the loop going.
    if (phase == "Failed" || phase == "Unknown") {
      return Failf("pod {} status {}", pod.Name(), phase);
    }
  }

  // The collector is joined before mu is taken, because it needs the same mutex to finish an
  // event; joining with the lock held could block for ever. After the join the map no longer
  // changes.
  collector.request_stop();
  collector.join();
  const std::string waited = gofmt::Duration(timeout);
  std::lock_guard lock(mu);
  if (failed_events.empty()) {
    return std::unexpected(
        Error(ErrorKind::kTimedOut,
              fmt::format("waited {} but couldn't find running pod matching selector: '{}'", waited,
                          selector)));
  }
  term::BoxTable table;
  table.SetHeader({"Name", "Count", "Reason", "Message"});
  table.SetAlignment(term::BoxTable::Align::kLeft);
  table.SetHeaderAlignment(term::BoxTable::Align::kLeft);
  table.SetBorder(false);
  table.SetCenterSeparator("");
  table.SetColumnSeparator("");
  table.SetRowSeparator("");
  // The map is ordered by key, so the rows come out sorted by event name.
  for (const auto& [name, event] : failed_events) {
    table.Append({name, std::to_string(event.Count()), event.Reason(), event.Message()});
  }
  return std::unexpected(
      Error(ErrorKind::kTimedOut,
            fmt::format(
                "waited {} but was unable to find a running pod matching selector: '{}'\nFor more "
                "information to help determine the cause of the error, re-run with '-v'.\nSee "
                "below for a "
                "list of failed events that occured more than {} times during deployment:\n{}",
                waited, selector, kFailedEventCount, table.Render())));
}

// ---- Secrets ----

Result<Secret> Client::WaitAndGetSecret(const std::string& name, const std::string& ns,
                                        std::stop_token stop) const {
  klog::Infof(4, "Waiting for secret {} to become available", name);
  // Looks in the namespace passed in, not the client's own. A secret that already exists is
  // reported by the watch as well, so the wait then ends at once.
  auto watcher = KubeClient.Watch(kube::kSecrets.In(ns), internal::SelectName(name), stop);
  if (!watcher) return WrapFail(watcher.error(), "unable to watch secret");
  const auto deadline = Clock::now() + waits_.secret;
  while (true) {
    auto event = watcher->Next(deadline);
    if (stop.stop_requested()) {
      return std::unexpected(
          Error(ErrorKind::kCancelled, fmt::format("cancelled waiting for secret '{}'", name)));
    }
    if (!event) {
      // This watch is not reopened either, so its end is reported apart from a time-out.
      if (watcher->Ended()) return Failf("unknown error while waiting for secret '{}'", name);
      return std::unexpected(
          Error(ErrorKind::kTimedOut,
                fmt::format("timed out after {} waiting for secret '{}' to become available",
                            gofmt::Duration(waits_.secret), name)));
    }
    if (!internal::CarriesObject(*event, "Secret")) continue;
    klog::Infof(4, "Secret {} now exists", name);
    // The first event that carries a Secret ends the wait; its data is not looked at.
    return Secret(std::move(event->object));
  }
}

}  // namespace zevo::hvclient
