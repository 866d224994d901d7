/*
 * Brings a devfile component onto a Kubernetes cluster: it writes the Deployment, Service and
 * volume claims, waits for the pod, syncs the sources into it and runs the devfile's commands
 * there. Push drives this on a copy of the adapter, and its order matters: the old pod's name is
 * taken before the Deployment is written, and the file index is committed only after the commands
 * have succeeded. The component name ties the steps together, as the name of the Deployment and
 * Service and as the label value that finds the pod.
 */
#include "pkg/devfile/adapters/kubernetes/component/adapter.h"

#include <utility>

#include "lib/klog/klog.h"
#include "pkg/devfile/adapters/kubernetes/storage/storage.h"
#include "pkg/devfile/adapters/kubernetes/utils/utils.h"
#include "pkg/exec/exec.h"
#include "pkg/hvclient/images.h"
#include "pkg/log/log.h"
#include "pkg/sync/sync.h"

namespace zevo::devfile::adapters::kubernetes::component {

using nlohmann::json;

namespace {

// Key of the label written on the objects and used again in the pod selector. If the two differed,
// the wait for the pod would find nothing.
constexpr std::string_view kComponentLabel = "component";

// Gives an empty string when there is no usable metadata. The is_object check is needed because
// value() throws on anything but an object.
std::string NameOf(const json& object) {
  auto meta = object.find("metadata");
  if (meta == object.end() || !meta->is_object()) return "";
  return meta->value("name", "");
}

// Returns a copy, so the list does not depend on the pod's lifetime. A pod without a spec gives an
// empty array, over which the loops simply do nothing.
json ContainersOf(const json& pod) {
  auto spec = pod.find("spec");
  if (spec == pod.end() || !spec->is_object()) return json::array();
  return spec->value("containers", json::array());
}

// The pod's UID: a pod made anew under the same name is another pod.
std::string UIDOf(const json& object) {
  // A missing or non-string uid gives an empty string, which Push takes as the sign to use the
  // pod's name instead.
  auto meta = object.find("metadata");
  if (meta == object.end() || !meta->is_object()) return "";
  auto uid = meta->find("uid");
  return uid != meta->end() && uid->is_string() ? uid->get<std::string>() : "";
}

// For the component "web" this is "component=web". The name goes in as it is, so it has to be a
// valid label value; Push checks that before its first lookup.
std::string PodSelector(const std::string& component_name) {
  return std::string(kComponentLabel) + "=" + component_name;
}

}  // namespace

// The context becomes a base of the adapter, which is why ComponentName and Devfile are used below
// like its own members.
Adapter::Adapter(kclient::Client client, common::AdapterContext context)
    : common::AdapterContext(std::move(context)), Client(std::move(client)) {}

std::unique_ptr<common::ComponentAdapter> New(kclient::Client client,
                                              common::AdapterContext context) {
  return std::make_unique<Adapter>(std::move(client), std::move(context));
}

// Stops at the first step that fails. What has been written to the cluster by then stays, and the
// next push finds it and updates it.
Status Adapter::Push(const common::PushParameters& parameters) {
  // Each push works on its own copy, so nothing of it outlives the push.
  Adapter a = *this;
  // The later steps read the command names from the copy: createOrUpdateComponent needs the run
  // command, execDevfile both.
  a.devfileBuildCmd = parameters.DevfileBuildCmd;
  a.devfileRunCmd = parameters.DevfileRunCmd;
  // The name selects the component's pods and claims by label: anything else
  // could make those selectors match the objects of other components.
  if (!kclient::IsLabelName(a.ComponentName, false)) {
    return Failf("{} cannot be used as the name of a component on the cluster",
                 gofmt::Quote(a.ComponentName));
  }
  // Has to precede the validation, which dereferences the data, and any write to the cluster.
  if (!a.Devfile.Data) return Fail("the devfile has no content");

  // Has to be asked before the Deployment is written, since afterwards the answer would no longer
  // tell a first push from a later one. The configuration step, the sync and the choice of newPod
  // all depend on it.
  const bool componentExists = utils::ComponentExists(a.Client, a.ComponentName);
  std::string oldPodName;
  if (componentExists) {
    Result<json> pod = a.waitAndGetComponentPod(true);
    if (!pod) {
      return WrapFail(pod.error(),
                      fmt::format("unable to get pod for component {}", a.ComponentName));
    }
    // Kept for the comparison further down, because the coming update may replace this pod.
    oldPodName = NameOf(*pod);
  }

  log::Info("\nValidation");
  std::unique_ptr<log::Status> validating = log::Spinner("Validating the devfile");
  // Validated before anything is written, so a devfile whose commands are unusable leaves the
  // cluster as it was.
  Result<std::vector<common::DevfileCommand>> pushDevfileCommands =
      common::ValidateAndGetPushDevfileCommands(*a.Devfile.Data, a.devfileBuildCmd,
                                                a.devfileRunCmd);
  if (!pushDevfileCommands) {
    validating->End(false);
    return WrapFail(pushDevfileCommands.error(),
                    "failed to validate devfile build and run commands");
  }
  validating->End(true);

  log::Infof("\nCreating Kubernetes resources for component {}", a.ComponentName);
  if (Status s = a.createOrUpdateComponent(componentExists); !s) {
    return WrapFail(s.error(), "unable to create or update component");
  }
  // Until the rollout is over, the selector can still match a pod of the previous revision, and
  // the sources would go to a pod about to disappear.
  if (auto rolled = a.Client.WaitForDeploymentRollout(a.ComponentName); !rolled) {
    return WrapFail(rolled.error(), "error while waiting for deployment rollout");
  }
  Result<json> pod = a.waitAndGetComponentPod(true);
  if (!pod) {
    return WrapFail(pod.error(),
                    fmt::format("unable to get pod for component {}", a.ComponentName));
  }
  const std::string podName = NameOf(*pod);

  // A failed configuration step fails the push like any other step; the
  // command (or the watch loop) decides what to do with the error.
  if (Status s = a.applyConfig(a.Client, parameters.EnvSpecificInfo.get(), componentExists); !s) {
    return WrapFail(s.error(), "Failed to update config to component deployed.");
  }

  // On a first push this is false, as there is no earlier pod. On a later one, "web-1" before and
  // after gives false, while "web-1" followed by "web-2" gives true.
  const bool podChanged = componentExists && podName != oldPodName;
  const json containers = ContainersOf(*pod);
  Result<std::string> containerName = getFirstContainerWithSourceVolume(containers);
  if (!containerName) {
    return WrapFail(containerName.error(),
                    fmt::format("error while retrieving container from pod {} with a mounted "
                                "project volume",
                                podName));
  }

  log::Infof("\nSyncing to component {}", a.ComponentName);
  // Holds a pointer to the client inside the local copy, so it must not be used after this call
  // returns.
  sync::Adapter syncAdapter{a.ComponentName, {}, &a.Client};
  if (a.Devfile.Data) syncAdapter.Projects = a.Devfile.Data->GetProjects();
  common::SyncParameters syncParams;
  syncParams.PushParams = parameters;
  syncParams.CompInfo = common::ComponentInfo{podName, *containerName};
  syncParams.PodChanged = podChanged;
  syncParams.ComponentExists = componentExists;
  // The pod (and container) the source goes to: a pod replaced since the
  // last push (evicted, deleted, its Deployment made anew) holds none of it.
  const std::string podUID = UIDOf(*pod);
  // With uid "u1" and container "runtime" this is "pod/u1/runtime"; without a uid the pod's name
  // takes the middle place.
  syncParams.TargetID = "pod/" + (podUID.empty() ? podName : podUID) + "/" + *containerName;
  Result<sync::SyncResult> synced = syncAdapter.SyncFiles(syncParams);
  if (!synced) {
    return WrapFail(synced.error(),
                    fmt::format("Failed to sync to component with name {}", a.ComponentName));
  }

  // When the sync sent nothing, the devfile commands are not run again, yet the index is still
  // committed below.
  if (synced->Pushed) {
    log::Infof("\nExecuting devfile commands for component {}", a.ComponentName);
    // A pod this push did not find running has no supervisor yet where the
    // container keeps its own entrypoint.
    const bool newPod = !componentExists || podChanged;
    // What is passed as "exists" concerns the pod, not the Deployment: a component that was there
    // but got a new pod counts as new.
    if (Status s =
            a.execDevfile(*pushDevfileCommands, !newPod, parameters.Show, podName, containers);
        !s) {
      // The files have arrived but the commands failed, so the sync's record must not make the
      // next push skip them. Failing to drop it is only a warning, which keeps the command's own
      // error as the result.
      if (auto forgot = synced->ForgetRecord(); !forgot) log::Warning(forgot.error().What());
      return s;
    }
  }
  // Only now is what was sent and run recorded: a failed push is sent again.
  if (Status s = synced->CommitIndex(); !s) {
    return WrapFail(s.error(), "unable to record the pushed files in the file index");
  }
  return {};
}

// Builds the desired objects in memory first, reading the cluster only to look for existing
// claims, and then writes Deployment, Service and claims in that order. A bad devfile or a failed
// claim lookup thus returns before the first write.
Status Adapter::createOrUpdateComponent(bool componentExists) {
  (void)componentExists;  // decided again below, from the cluster
  const std::string& name = ComponentName;
  Result<std::vector<json>> containers = utils::GetContainers(Devfile);
  if (!containers) return Fail(containers.error());
  if (containers->empty()) return Fail("No valid components found in the devfile");
  // Has to come before the pod template is generated, because the template takes the containers as
  // they are at that point.
  containers =
      utils::UpdateContainersWithSupervisord(Devfile, std::move(*containers), devfileRunCmd);
  if (!containers) return Fail(containers.error());

  const kclient::Labels labels = {{std::string(kComponentLabel), name}};
  const json objectMeta = kclient::CreateObjectMeta(name, Client.Namespace, labels);
  json podTemplateSpec = kclient::GeneratePodTemplateSpec(objectMeta, json(*containers));
  // A reference into the template, so the push_back calls below change the template itself;
  // operator[] adds the key if it is absent.
  json& podVolumes = podTemplateSpec["spec"]["volumes"];
  podVolumes = json::array();
  // No source given: the cluster makes it an empty directory.
  podVolumes.push_back({{"name", utils::ProjectsVolumeName}});
  podVolumes.push_back({{"name", kclient::SupervisordVolumeName}, {"emptyDir", json::object()}});
  // An emptyDir lives only as long as its pod, so the supervisor has to be put there by an init
  // container each time a pod is made.
  kclient::AddBootstrapSupervisordInitContainer(podTemplateSpec);

  // One claim per volume name: an existing claim of the component and volume
  // keeps its name, otherwise a new one is named.
  const auto componentAliasToVolumes = common::GetVolumes(Devfile);
  std::vector<common::Storage> uniqueStorages;
  std::map<std::string, std::string> volumeNameToPVCName;
  for (const auto& [alias, volumes] : componentAliasToVolumes) {
    for (const auto& volume : volumes) {
      const std::string volumeName = volume.Name.value_or("");
      // Several containers may share a volume, and the first mention decides. With "cache" listed
      // under both "build" and "runtime" there is one storage entry and one claim, mounted in both
      // containers.
      if (volumeNameToPVCName.contains(volumeName)) continue;
      klog::Infof(3, "Generating PVC name for {}", volumeName);
      Result<std::string> pvcName = storage::GeneratePVCNameFromDevfileVol(volumeName, name);
      if (!pvcName) return Fail(pvcName.error());
      Result<std::string> existing = storage::GetExistingPVC(Client, volumeName, name);
      if (!existing) return Fail(existing.error());
      if (!existing->empty()) {
        klog::Infof(3, "Found an existing PVC for {}, PVC {} will be re-used", volumeName,
                    *existing);
        // Overrides the generated name, so that the pod mounts the claim that already holds the
        // data and not a new, empty one.
        pvcName = *existing;
      }
      uniqueStorages.push_back(common::Storage{*pvcName, volume});
      volumeNameToPVCName[volumeName] = *pvcName;
    }
  }
  if (Status s = kclient::AddPVCAndVolumeMount(podTemplateSpec, volumeNameToPVCName,
                                               componentAliasToVolumes);
      !s) {
    return s;
  }

  // Changes to the pod template have to be made above this point, since the Deployment's spec is
  // generated from it here.
  const json deploymentSpec = kclient::GenerateDeploymentSpec(podTemplateSpec);
  json containerPorts = json::array();
  for (const json& container : *containers) {
    for (const json& port : container.value("ports", json::array())) containerPorts.push_back(port);
  }
  const json serviceSpec = kclient::GenerateServiceSpec(name, containerPorts);
  // A Service needs at least one port, so a component without ports gets none, and one left from
  // an earlier push is deleted.
  const bool hasPorts = !containerPorts.empty();
  klog::Infof(3, "Creating deployment {}", name);
  klog::Infof(3, "The component name is {}", name);

  // The owner reference needs the UID the cluster assigned, so this takes the Deployment returned
  // by the create or update call, not the spec sent. With it, the cluster's garbage collection
  // removes the Service once the Deployment is deleted.
  auto serviceMetaFor = [&](const json& deployment) {
    json meta = objectMeta;
    meta["ownerReferences"] = json::array({kclient::GenerateOwnerReference(deployment)});
    return meta;
  };

  if (!utils::ComponentExists(Client, name)) {
    Result<json> deployment = Client.CreateDeployment(deploymentSpec);
    if (!deployment) return Fail(deployment.error());
    klog::Infof(3, "Successfully created component {}", name);
    if (hasPorts) {
      if (auto created = Client.CreateService(serviceMetaFor(*deployment), serviceSpec); !created) {
        return Fail(created.error());
      }
      klog::Infof(3, "Successfully created Service for component {}", name);
    }
  } else {
    klog::Infof(3, "The component already exists, attempting to update it");
    Result<json> deployment = Client.UpdateDeployment(deploymentSpec);
    if (!deployment) return Fail(deployment.error());
    klog::Infof(3, "Successfully updated component {}", name);

    const kube::ResourcePath servicePath = kube::kServices.Named(Client.Namespace, name);
    Result<json> oldService = Client.KubeClient.Get(servicePath);
    json serviceMeta = serviceMetaFor(*deployment);
    // Service found but no ports left: delete it. Found, with ports: update it. Not found, with
    // ports: create it. With neither, there is nothing to do.
    if (oldService && !hasPorts) {
      if (auto deleted = Client.KubeClient.Delete(servicePath); !deleted) {
        return Fail(deleted.error());
      }
    } else if (oldService) {
      json spec = serviceSpec;
      const json oldSpec = oldService->value("spec", json::object());
      // An update cannot change the address the cluster has assigned, so it is carried over into
      // the new spec.
      if (oldSpec.contains("clusterIP")) spec["clusterIP"] = oldSpec["clusterIP"];
      const json oldMeta = oldService->value("metadata", json::object());
      if (oldMeta.contains("resourceVersion")) {
        // Ties the update to the state just read: if the Service was changed in between, the API
        // server reports a conflict and does not overwrite that change.
        serviceMeta["resourceVersion"] = oldMeta["resourceVersion"];
      }
      if (auto updated = Client.UpdateService(serviceMeta, spec); !updated) {
        return Fail(updated.error());
      }
      klog::Infof(3, "Successfully update Service for component {}", name);
    } else if (hasPorts) {
      if (auto created = Client.CreateService(serviceMeta, serviceSpec); !created) {
        return Fail(created.error());
      }
      klog::Infof(3, "Successfully created Service for component {}", name);
    }
  }

  // Claims come last: they are owned by the Deployment written above.
  storage::Adapter storageAdapter(Client, *this);
  // A pod cannot start before its claims exist, which is why Push waits for the rollout only after
  // this method has returned.
  return storageAdapter.Create(uniqueStorages);
}

// Looks the pod up by label because the Deployment generates its pods' names, so they are not
// known in advance.
Result<json> Adapter::waitAndGetComponentPod(bool hideSpinner) {
  const std::string selector = PodSelector(ComponentName);
  Result<json> pod = Client.WaitAndGetPod(kclient::SelectLabels(selector), "Running",
                                          "Waiting for component to start", hideSpinner);
  if (!pod) return WrapFail(pod.error(), fmt::format("error while waiting for pod {}", selector));
  return pod;
}

Status Adapter::execDevfile(const std::vector<common::DevfileCommand>& pushDevfileCommands,
                            bool componentExists, bool show, const std::string& podName,
                            const json& containers) {
  // The callback captures by reference, including the parameters, so it is valid only during this
  // call. The first action that fails ends its command with that error.
  return common::RunPushDevfileCommands(
      pushDevfileCommands, devfileBuildCmd, devfileRunCmd,
      [&](const common::DevfileCommand& command, bool isBuild) -> Status {
        for (const auto& action : command.Actions) {
          // All containers share the one pod, so an action's component serves as the name of the
          // container to run in.
          const std::string component = action.Component.value_or("");
          const common::ComponentInfo info{podName, component};
          if (isBuild) {
            if (Status s =
                    exec::ExecuteDevfileBuildAction(Client, action, command.Name, info, show);
                !s) {
              return s;
            }
            // Build actions run directly in the container; only run actions need the supervisor
            // started first.
            continue;
          }
          // Also in a pod that ran before: an earlier push may have ended
          // (failed, or been killed) before it started the supervisor.
          // Starting one that runs already does nothing (and is shown only
          // for a new pod).
          if (Status s =
                  InitRunContainerSupervisord(component, podName, containers, !componentExists);
              !s) {
            return s;
          }
          if (Status s = exec::ExecuteDevfileRunAction(Client, action, command.Name, info, show);
              !s) {
            return s;
          }
        }
        return {};
      });
}

Status Adapter::InitRunContainerSupervisord(const std::string& containerName,
                                            const std::string& podName, const json& containers,
                                            bool show) {
  // Starts out as success and stays so when no container has the given name or the one that does
  // needs no start.
  Status result;
  const json supervisorEntrypoint = json::array({hvclient::SupervisordPath});
  for (const json& container : containers) {
    if (container.value("name", "") != containerName) continue;
    // With the supervisor as its entrypoint, the container has started it already. Only a
    // container that kept its own command needs it launched through an exec.
    if (container.value("command", json::array()) == supervisorEntrypoint) continue;
    const std::vector<std::string> command = {std::string(hvclient::SupervisordPath), "-c",
                                              std::string(hvclient::DevfileSupervisorConfPath),
                                              "-d"};
    result =
        exec::ExecuteCommand(Client, common::ComponentInfo{podName, containerName}, command, show);
  }
  return result;
}

// The pod's container order decides. With "tools" lacking the mount and "runtime" having it, the
// answer is "runtime". The match is on the volume's name, so the mount path does not matter.
Result<std::string> getFirstContainerWithSourceVolume(const json& containers) {
  for (const json& container : containers) {
    for (const json& mount : container.value("volumeMounts", json::array())) {
      if (mount.value("name", "") == utils::ProjectsVolumeName) return container.value("name", "");
    }
  }
  return Fail(
      "In order to sync files, zevo requires at least one component in a devfile to set "
      "'mountSources: true'");
}

bool Adapter::DoesComponentExist(const std::string& component_name) {
  return utils::ComponentExists(Client, component_name);
}

Status Adapter::Delete(const std::map<std::string, std::string>& labels) {
  // A component that is not there is told apart (kNotFound) from a lookup
  // that failed, so that a caller can take the first as done.
  if (auto deployment = Client.GetDeploymentByName(ComponentName); !deployment) {
    if (!deployment.error().IsNotFound()) {
      return WrapFail(deployment.error(),
                      fmt::format("unable to look up the component {}", ComponentName));
    }
    return std::unexpected(
        Error(ErrorKind::kNotFound,
              fmt::format("the component {} doesn't exist on the cluster", ComponentName)));
  }
  // The caller's labels, not ComponentName, choose what is deleted, so they have to select this
  // component. The Service goes with its Deployment through the owner reference.
  return Client.DeleteDeployment(labels);
}

}  // namespace zevo::devfile::adapters::kubernetes::component
