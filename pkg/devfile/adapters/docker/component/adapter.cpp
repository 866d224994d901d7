/*
 * Pushes a devfile component to Docker and deletes it again. A push first fills the adapter's
 * fields (volume maps, URLs, command names), which the later steps read, then creates or updates
 * the containers; both ways end in startComponent. It then syncs the sources into the first
 * container that mounts the project volume and, if anything was sent, runs the build and run
 * commands. The file index is committed last, so that it never records a push whose commands
 * failed. Delete uses none of the push state and finds containers and volumes by their labels.
 */
#include "pkg/devfile/adapters/docker/component/adapter.h"

#include <algorithm>
#include <set>

#include "lib/klog/klog.h"
#include "pkg/devfile/adapters/docker/storage/storage.h"
#include "pkg/devfile/adapters/docker/utils/utils.h"
#include "pkg/exec/exec.h"
#include "pkg/log/log.h"
#include "pkg/sync/sync.h"

namespace zevo::devfile::adapters::docker::component {
namespace {

// Returns a reference, so a component without an alias needs a string that outlives the call; the
// static one serves for that. Otherwise the reference points into `comp` and is valid only as long
// as `comp` is.
const std::string& AliasOf(const DevfileComponent& comp) {
  static const std::string none;
  return comp.Alias ? *comp.Alias : none;
}

}  // namespace

// The adapter is itself an AdapterContext, which is why the methods below use ComponentName and
// Devfile as members of their own.
Adapter::Adapter(lclient::Client client, common::AdapterContext context)
    : common::AdapterContext(std::move(context)), Client(std::move(client)) {}

std::unique_ptr<common::ComponentAdapter> New(lclient::Client client,
                                              common::AdapterContext context) {
  return std::make_unique<Adapter>(std::move(client), std::move(context));
}

// Runs the push on a new adapter that gets only the client and the context part of this one. This
// matters most for supervisordVolumeName: findOrCreateSupervisordVolume keeps a name that is
// already set, so a reused adapter would skip the check that the volume is complete.
Status Adapter::Push(const common::PushParameters& parameters) {
  // Nothing is carried over from an earlier push.
  Adapter fresh(Client, static_cast<const common::AdapterContext&>(*this));
  return fresh.push(parameters);
}

// The order of steps is fixed: volumes, command names and URLs are stored first because starting a
// container reads them, and containers must run before files can be synced and commands executed.
Status Adapter::push(const common::PushParameters& parameters) {
  // The helpers called from here on dereference Devfile.Data without asking again, so this check
  // covers them too.
  if (!Devfile.Data) return Fail("the devfile has not been read");
  auto exists = utils::ComponentExists(Client, ComponentName);
  if (!exists) {
    return WrapFail(exists.error(),
                    fmt::format("unable to determine whether component {} exists", ComponentName));
  }
  // Starts as "the component has containers" and becomes false when the update creates or replaces
  // at least one of them. Sync and command execution then treat the component as new.
  bool componentExists = *exists;

  // Both maps are needed by devfileMounts: this one leads from an alias to its devfile volumes,
  // the one stored below from a volume's devfile name to its Docker name.
  componentAliasToVolumes = common::GetVolumes(Devfile);
  auto processed = storage::ProcessVolumes(Client, ComponentName, componentAliasToVolumes);
  if (!processed) {
    return WrapFail(processed.error(),
                    fmt::format("Unable to process volumes for component {}", ComponentName));
  }
  uniqueStorage = std::move(processed->uniqueStorage);
  volumeNameToDockerVolName = std::move(processed->volumeNameToDockerVolName);
  devfileBuildCmd = parameters.DevfileBuildCmd;
  devfileRunCmd = parameters.DevfileRunCmd;

  // The URLs come from the pushed component's environment file: the one the
  // push carries, else the one in its directory.
  if (parameters.EnvSpecificInfo) {
    urls = parameters.EnvSpecificInfo->GetURL();
  } else {
    auto envInfo = envinfo::EnvSpecificInfo::NewEnvSpecificInfo(parameters.Path);
    if (!envInfo) {
      return WrapFail(envInfo.error(), fmt::format("unable to read the environment file of "
                                                   "component {}",
                                                   ComponentName));
    }
    urls = envInfo->GetURL();
  }

  log::Info("\nValidation");
  // Validation comes before containers are created or removed, so a devfile without a usable run
  // command leaves the running ones alone. End(true) is reached only on success; an early return
  // leaves the guard to its destructor.
  log::StatusGuard validating(log::Spinner("Validating the devfile"));
  auto pushDevfileCommands =
      common::ValidateAndGetPushDevfileCommands(*Devfile.Data, devfileBuildCmd, devfileRunCmd);
  if (!pushDevfileCommands) {
    return WrapFail(pushDevfileCommands.error(),
                    "failed to validate devfile build and run commands");
  }
  validating.End(true);

  if (componentExists) {
    auto updated = updateComponent();
    if (!updated) return WrapFail(updated.error(), "unable to create or update component");
    componentExists = *updated;
  } else if (auto created = createComponent(); !created) {
    return WrapFail(created.error(), "unable to create or update component");
  }

  utils::KillPointForTesting("component-containers-started");

  // Listed after the create or update step, because replaced containers have new IDs. The same
  // list later serves to find the container of each action's alias.
  auto containers = utils::GetComponentContainers(Client, ComponentName);
  if (!containers) {
    return WrapFail(containers.error(), fmt::format("error while retrieving container for zevo "
                                                    "component {}",
                                                    ComponentName));
  }
  // One target is enough: the components that mount the sources all get the same project volume,
  // so files copied into the first container are visible in the others.
  auto containerID = getFirstContainerWithSourceVolume(*containers);
  if (!containerID) {
    return WrapFail(containerID.error(),
                    fmt::format("error while retrieving container for zevo component {} with a "
                                "mounted project volume",
                                ComponentName));
  }

  log::Infof("\nSyncing to component {}", ComponentName);
  sync::Adapter syncAdapter{ComponentName, {}, &Client};
  if (Devfile.Data) syncAdapter.Projects = Devfile.Data->GetProjects();
  common::SyncParameters syncParams;
  syncParams.PushParams = parameters;
  syncParams.CompInfo = {"", *containerID};
  syncParams.PodChanged = false;
  syncParams.ComponentExists = componentExists;
  // A container made anew (a devfile change, a URL, a stopped one replaced)
  // may hold anything in its source volume: the whole source is sent then.
  syncParams.TargetID = "docker/" + *containerID;
  auto synced = syncAdapter.SyncFiles(syncParams);
  if (!synced) {
    return WrapFail(synced.error(),
                    fmt::format("failed to sync to component with name {}", ComponentName));
  }
  // When the sync sent nothing, the push ends here: the commands are not run again and the index
  // is not written.
  if (!synced->Pushed) return {};

  log::Infof("\nExecuting devfile commands for component {}", ComponentName);
  if (auto ran = execDevfile(*pushDevfileCommands, componentExists, parameters.Show, *containers);
      !ran) {
    // Dropping the record is a best effort. Its own failure is only a warning, so that the caller
    // still gets the error of the command that failed.
    if (auto forgot = synced->ForgetRecord(); !forgot) log::Warning(forgot.error().What());
    return WrapFail(ran.error(), fmt::format("failed to execute devfile commands for component {}",
                                             ComponentName));
  }
  // Only now does the index record what the container holds: a push that
  // failed on the way is sent and run again.
  if (auto committed = synced->CommitIndex(); !committed) {
    return WrapFail(committed.error(),
                    fmt::format("unable to write the file index of component {}", ComponentName));
  }
  return {};
}

// Sets supervisordVolumeName, which startComponent needs, so it is called before a container is
// started. The name is kept for the rest of the push: with three containers to create, only the
// first call searches or fills a volume and the other two return at once.
Status Adapter::findOrCreateSupervisordVolume() {
  if (!supervisordVolumeName.empty()) return {};
  // Only a volume whose bootstrap copy ended is used; an interrupted copy
  // is made again in a new volume. Looking into a volume takes a container
  // of its own, so it is done only for a container about to be created: one
  // that runs already keeps the volume it was created with, found complete
  // then.
  auto supervisorVolume = utils::FindSupervisordVolume(Client);
  if (!supervisorVolume) {
    return WrapFail(
        supervisorVolume.error(),
        fmt::format("unable to retrieve supervisord volume for component {}", ComponentName));
  }
  // A result that holds an optional: no error but an empty optional means that no usable volume
  // was found. The second dereference reads the name.
  if (*supervisorVolume) {
    supervisordVolumeName = **supervisorVolume;
    return {};
  }
  auto created = utils::CreateAndInitSupervisordVolume(Client);
  if (!created) {
    return WrapFail(
        created.error(),
        fmt::format("unable to create supervisord volume for component {}", ComponentName));
  }
  supervisordVolumeName = *created;
  return {};
}

// The interface has room only for yes or no, so a failed query is logged and answered with false.
// Callers cannot tell it from a component that is absent.
bool Adapter::DoesComponentExist(const std::string& componentName) {
  auto exists = utils::ComponentExists(Client, componentName);
  if (!exists) {
    log::Error(exists.error().What());
    return false;
  }
  return *exists;
}

// Turns the devfile volumes of one component into Docker mounts. For alias "a" with volume "cache"
// at "/cache", and "cache" mapped to a Docker volume "v1", the result is one mount of type
// "volume" from "v1" to "/cache". A component without volumes gets an empty list.
std::vector<engine::Mount> Adapter::devfileMounts(const DevfileComponent& comp) const {
  std::vector<engine::Mount> mounts;
  auto volumes = componentAliasToVolumes.find(AliasOf(comp));
  if (volumes == componentAliasToVolumes.end()) return mounts;
  for (const auto& volume : volumes->second) {
    auto dockerName = volumeNameToDockerVolName.find(volume.Name.value_or(""));
    // A volume without a Docker name is left out and is not an error.
    if (dockerName == volumeNameToDockerVolName.end()) continue;
    mounts.push_back({"volume", dockerName->second, volume.ContainerPath.value_or(""), false});
  }
  return mounts;
}

// Prepares the supervisor volume, the source volume and the devfile's storage before the first
// container starts, because the containers mount them by name.
Status Adapter::createComponent() {
  log::Infof("\nCreating Docker resources for component {}", ComponentName);
  if (auto found = findOrCreateSupervisordVolume(); !found) return found;

  // The source volume is found by its labels and not by its name, which is generated. One that
  // already exists is reused, none means that one is made, and several are an error because
  // nothing tells which holds the sources.
  auto sourceVolumes = Client.GetVolumesByLabel(utils::GetProjectVolumeLabels(ComponentName));
  if (!sourceVolumes) {
    return WrapFail(sourceVolumes.error(),
                    "Unable to retrieve source volume for component " + ComponentName);
  }
  std::string projectVolumeName;
  if (sourceVolumes->size() == 1) {
    projectVolumeName = sourceVolumes->front().Name;
  } else if (sourceVolumes->size() > 1) {
    return Failf("Error, multiple source volumes found for component {}", ComponentName);
  } else {
    auto generated =
        storage::GenerateVolNameFromDevfileVol(std::string(projectSourceVolumeName), ComponentName);
    if (!generated) {
      return WrapFail(generated.error(),
                      fmt::format("Unable to generate project source volume name for component {}",
                                  ComponentName));
    }
    projectVolumeName = *generated;
    // The labels must be the same as in the lookup above: updateComponent and Delete find the
    // volume only through them.
    if (auto created =
            Client.CreateVolume(projectVolumeName, utils::GetProjectVolumeLabels(ComponentName));
        !created) {
      return WrapFail(
          created.error(),
          fmt::format("Unable to create project source volume for component {}", ComponentName));
    }
  }

  const auto supportedComponents = common::GetSupportedComponents(*Devfile.Data);
  if (supportedComponents.empty()) return Fail("No valid components found in the devfile");

  auto storageAdapter = storage::New(*this, Client);
  if (auto created = storageAdapter.Create(uniqueStorage); !created) {
    return WrapFail(created.error(), fmt::format("Unable to create Docker storage adapter for "
                                                 "component {}",
                                                 ComponentName));
  }

  // The first failure ends the loop and leaves the containers already started in place. An update
  // that runs later creates those still missing, since it looks for a container per alias.
  for (const auto& comp : supportedComponents) {
    if (auto started = pullAndStartContainer(devfileMounts(comp), projectVolumeName, comp);
        !started) {
      return WrapFail(started.error(),
                      fmt::format("unable to pull and start container {} for component {}",
                                  AliasOf(comp), ComponentName));
    }
  }
  klog::Infof(3, "Successfully created all containers for component {}", ComponentName);
  return {};
}

// Brings each supported component's container in line with the devfile and leaves those that
// already match running. Returns false when at least one container was created or replaced, even
// if others were kept, and true when nothing changed.
Result<bool> Adapter::updateComponent() {
  bool componentExists = true;
  klog::Infof(3, "The component already exists, attempting to update it");

  auto sourceVolumes = Client.GetVolumesByLabel(utils::GetProjectVolumeLabels(ComponentName));
  if (!sourceVolumes) {
    return WrapFail(sourceVolumes.error(),
                    "Unable to retrieve source volume for component " + ComponentName);
  }
  // Unlike on creation, a missing source volume is an error here and is not made anew.
  if (sourceVolumes->empty()) {
    return Failf("Unable to find source volume for component {}", ComponentName);
  }
  if (sourceVolumes->size() > 1) {
    return Failf("Error, multiple source volumes found for component {}", ComponentName);
  }
  const std::string projectVolumeName = sourceVolumes->front().Name;

  auto storageAdapter = storage::New(*this, Client);
  if (auto created = storageAdapter.Create(uniqueStorage); !created) {
    return WrapFail(created.error(), fmt::format("Unable to create Docker storage adapter for "
                                                 "component {}",
                                                 ComponentName));
  }

  const auto supportedComponents = common::GetSupportedComponents(*Devfile.Data);
  if (supportedComponents.empty()) return Fail("No valid components found in the devfile");

  for (const auto& comp : supportedComponents) {
    const std::string& alias = AliasOf(comp);
    // Each alias is handled on its own: no container means the component is created, one is
    // compared with the devfile and replaced if needed, and more than one is refused because it is
    // unclear which to update.
    auto containers = Client.GetContainersByComponentAndAlias(ComponentName, alias);
    if (!containers) {
      return WrapFail(containers.error(),
                      fmt::format("unable to list containers for component {}", ComponentName));
    }
    const auto mounts = devfileMounts(comp);

    if (containers->empty()) {
      log::Infof("\nCreating Docker resources for component {}", ComponentName);
      if (auto found = findOrCreateSupervisordVolume(); !found)
        return std::unexpected(found.error());
      if (auto started = pullAndStartContainer(mounts, projectVolumeName, comp); !started) {
        return WrapFail(started.error(),
                        fmt::format("unable to pull and start container {} for component {}", alias,
                                    ComponentName));
      }
      componentExists = false;
      continue;
    }
    if (containers->size() > 1) {
      return Failf(
          "Found multiple running containers for devfile component {} and cannot push changes",
          alias);
    }

    const std::string containerID = containers->front().ID;
    auto settings = Client.GetContainerConfigHostConfigAndMounts(containerID);
    if (!settings) {
      return WrapFail(
          settings.error(),
          fmt::format("unable to get the container config for component {}", ComponentName));
    }
    // Built only for the comparison, so `show` is false and no URL is announced. startComponent
    // builds the map again with `show` true when a container is really made.
    auto portMap = getPortMap(urls, comp.Dockerimage.Endpoints, false);
    if (!portMap) {
      return WrapFail(portMap.error(),
                      fmt::format("unable to get the port map from env.yaml file for component {}",
                                  ComponentName));
    }
    // Compares the devfile's wishes (component, mounts, ports) with the settings read from the
    // container. If they agree, the container keeps running and componentExists stays as it is.
    if (!utils::DoesContainerNeedUpdating(comp, settings->Config, settings->HostConfig, mounts,
                                          settings->Mounts, *portMap)) {
      continue;
    }

    log::Infof("\nCreating Docker resources for component {}", ComponentName);
    // Before the old container goes: a failure leaves the component as it was.
    if (auto found = findOrCreateSupervisordVolume(); !found) return std::unexpected(found.error());
    log::StatusGuard updating(log::SpinnerNoSpin("Updating the component " + alias));
    // The old container goes first, because two containers cannot bind the same host port at the
    // same time. The sources are kept in the project volume, which outlives the container.
    if (auto removed = Client.RemoveContainer(containerID); !removed) {
      return WrapFail(removed.error(), fmt::format("Unable to remove container {} for component {}",
                                                   containerID, alias));
    }
    if (auto started = startComponent(mounts, projectVolumeName, comp); !started) {
      return WrapFail(started.error(),
                      fmt::format("Unable to start container for devfile component {}", alias));
    }
    klog::Infof(3, "Successfully created container {} for component {}",
                comp.Dockerimage.Image.value_or(""), ComponentName);
    updating.End(true);
    componentExists = false;
  }
  return componentExists;
}

// Used where no container exists for the component yet. The pull status is ended before
// startComponent opens a status of its own.
Status Adapter::pullAndStartContainer(const std::vector<engine::Mount>& mounts,
                                      const std::string& projectVolumeName,
                                      const DevfileComponent& comp) {
  const std::string image = comp.Dockerimage.Image.value_or("");
  log::StatusGuard pulling(log::Spinnerf("Pulling image {}", image));
  if (auto pulled = Client.PullImage(image); !pulled) {
    return WrapFail(pulled.error(), fmt::format("Unable to pull {} image", image));
  }
  pulling.End(true);

  if (auto started = startComponent(mounts, projectVolumeName, comp); !started) {
    return WrapFail(
        started.error(),
        fmt::format("Unable to start container for devfile component {}", AliasOf(comp)));
  }
  klog::Infof(3, "Successfully created container {} for component {}", image, ComponentName);
  return {};
}

// Takes the component by value because the supervisor and environment changes below are meant for
// this container only and must not reach the caller's copy. Needs urls, devfileRunCmd and
// supervisordVolumeName to be set.
Status Adapter::startComponent(const std::vector<engine::Mount>& mounts,
                               const std::string& projectVolumeName, DevfileComponent comp) {
  auto hostConfig = generateAndGetHostConfig(comp.Dockerimage.Endpoints);
  if (!hostConfig) return std::unexpected(hostConfig.error());
  // This replaces the whole list, so it stands before the helpers that receive hostConfig below;
  // mounts they add would be lost if it came after them.
  hostConfig->Mounts = mounts;

  auto runCommand = common::GetRunCommand(*Devfile.Data, devfileRunCmd);
  if (!runCommand) return std::unexpected(runCommand.error());
  utils::UpdateComponentWithSupervisord(comp, *runCommand, supervisordVolumeName, *hostConfig);

  // Only components that ask for the sources get the project volume. Its path, projectsRoot, is
  // also what getFirstContainerWithSourceVolume looks for when the sync target is chosen.
  if (comp.MountSources) {
    utils::AddVolumeToContainer(projectVolumeName, std::string(projectsRoot), *hostConfig);
    // A value that the devfile sets for this variable wins over the default.
    if (!common::IsEnvPresent(comp.Dockerimage.Env, envProjectsRoot)) {
      comp.Dockerimage.Env.push_back({std::string(envProjectsRoot), std::string(projectsRoot)});
    }
  }

  // Built last, from the changed component: made any earlier, it would lack the environment entry
  // added above.
  const auto config = generateAndGetContainerConfig(ComponentName, comp);
  const std::string image = comp.Dockerimage.Image.value_or("");
  log::StatusGuard starting(log::Spinner("Starting container for " + image));
  if (auto started = Client.StartContainer(&config, &*hostConfig, nullptr); !started) {
    return started;
  }
  starting.End(true);
  return {};
}

// Besides image, command, environment and ports, the configuration carries the component name and
// alias as labels, by which later pushes and Delete find the container.
engine::ContainerConfig Adapter::generateAndGetContainerConfig(const std::string& componentName,
                                                               const DevfileComponent& comp) const {
  const auto& image = comp.Dockerimage;
  return Client.GenerateContainerConfig(image.Image.value_or(""), image.Command, image.Args,
                                        utils::ConvertEnvs(image.Env),
                                        utils::GetContainerLabels(componentName, AliasOf(comp)),
                                        utils::ConvertPorts(image.Endpoints));
}

// Announces the URLs through `show`, as this is called only when a container is about to start.
// Without any binding, PortBindings keeps its default value.
Result<engine::HostConfig> Adapter::generateAndGetHostConfig(
    const std::vector<DockerimageEndpoint>& endpoints) const {
  auto portMap = getPortMap(urls, endpoints, true);
  if (!portMap) return std::unexpected(portMap.error());
  engine::HostConfig hostConfig;
  if (!portMap->empty()) hostConfig.PortBindings = std::move(*portMap);
  return hostConfig;
}

// Maps container ports to host ports for one component. A URL with port 8080 and exposed port
// 40001, on a component with an endpoint 8080, gives the key "8080/tcp" bound to LocalhostIP and
// "40001". A URL without a positive exposed port is skipped, and of two URLs for the same
// container port the later one replaces the earlier.
Result<engine::PortMap> getPortMap(const std::vector<envinfo::EnvInfoURL>& urls,
                                   const std::vector<DockerimageEndpoint>& endpoints, bool show) {
  engine::PortMap portMap;
  for (const auto& url : urls) {
    if (url.ExposedPort <= 0) continue;
    // The range is checked before the cast to int, so a number outside 1 to 65535 never reaches
    // the comparison with the endpoints.
    const bool endpointPort = url.Port > 0 && url.Port <= 65535 &&
                              common::IsPortPresent(endpoints, static_cast<int>(url.Port));
    if (endpointPort) {
      portMap[fmt::format("{}/tcp", url.Port)] = {
          engine::PortBinding{LocalhostIP, std::to_string(url.ExposedPort)}};
      if (show) log::Successf("URL {}:{} created", LocalhostIP, url.ExposedPort);
    } else if (!endpoints.empty()) {
      return Fail(
          "Error creating url: zevo url config's port is not present in the devfile. Please "
          "re-create zevo url with the new devfile port");
    }
  }
  return portMap;
}

// RunPushDevfileCommands decides which commands run and in what order; the callback runs the
// actions of one command in sequence. The first failing action ends the command and, through the
// returned status, the whole walk.
Status Adapter::execDevfile(const std::vector<DevfileCommand>& pushDevfileCommands,
                            bool componentExists, bool show,
                            const std::vector<engine::Container>& containers) {
  return common::RunPushDevfileCommands(
      pushDevfileCommands, devfileBuildCmd, devfileRunCmd,
      [&](const DevfileCommand& command, bool isBuild) -> Status {
        for (const auto& action : command.Actions) {
          const std::string alias = action.Component.value_or("");
          // The pod name stays empty for Docker; the container ID is looked up through the alias
          // that the action names.
          const common::ComponentInfo info{"", utils::GetContainerIDForAlias(containers, alias)};
          // Build actions run directly in the container and do not wait for the supervisor. Only
          // run actions go on to the step below that starts it.
          if (isBuild) {
            if (auto ran =
                    exec::ExecuteDevfileBuildAction(Client, action, command.Name, info, show);
                !ran) {
              return ran;
            }
            continue;
          }
          // Also in a container that ran before: an earlier push may have
          // ended (failed, or been killed) before it started the supervisor.
          // Starting one that runs already does nothing (and is shown only
          // for new containers).
          if (auto started = InitRunContainerSupervisord(alias, containers, !componentExists);
              !started) {
            return started;
          }
          if (auto ran = exec::ExecuteDevfileRunAction(Client, action, command.Name, info, show);
              !ran) {
            return ran;
          }
        }
        return {};
      });
}

// Starts the supervisor in the containers that carry this alias and do not start it themselves.
// Without a matching container it does nothing and succeeds.
Status Adapter::InitRunContainerSupervisord(const std::string& alias,
                                            const std::vector<engine::Container>& containers,
                                            bool show) {
  const std::string supervisord(utils::supervisordBinaryPath);
  for (const auto& container : containers) {
    if (container.Label("alias") != alias) continue;
    // A container whose own command names the supervisor binary already starts it as its main
    // process, so it needs no second start. One that keeps the devfile's own command gets it
    // through an exec.
    if (container.Command.find(supervisord) != std::string::npos) continue;
    const std::vector<std::string> command = {supervisord, "-c",
                                              std::string(utils::supervisordConfPath), "-d"};
    if (auto started = exec::ExecuteCommand(Client, {"", container.ID}, command, show); !started) {
      return started;
    }
  }
  return {};
}

// Recognises the project volume by where it is mounted, not by its name, and takes the first match
// in list order. The error names the devfile setting, because startComponent adds this mount only
// for components that have it.
Result<std::string> getFirstContainerWithSourceVolume(
    const std::vector<engine::Container>& containers) {
  for (const auto& container : containers) {
    for (const auto& mount : container.Mounts) {
      if (mount.Destination == projectsRoot) return container.ID;
    }
  }
  return Fail(
      "in order to sync files, zevo requires at least one component in a devfile to set "
      "'mountSources: true'");
}

// Only the "component" label is read; other labels have no effect. Containers are removed first,
// then the source volumes they had mounted.
Status Adapter::Delete(const std::map<std::string, std::string>& labels) {
  auto label = labels.find("component");
  if (label == labels.end()) return Fail("unable to delete component without a component label");
  const std::string& componentName = label->second;

  // Stopped and crashed containers too: they still hold the source volume.
  auto listed = Client.GetAllContainers({{"label", {"component=" + componentName}}});
  if (!listed) {
    return WrapFail(listed.error(), "unable to retrieve container list for delete operation");
  }
  const auto containers = Client.GetContainersByComponent(componentName, *listed);
  // A component without containers gets the kNotFound kind, so that callers can tell "nothing to
  // delete" from a failed query.
  if (containers.empty()) {
    return std::unexpected(
        Error(ErrorKind::kNotFound, fmt::format("the component {} doesn't exist", ComponentName)));
  }

  // Looked up before the first container is removed, so a failure here leaves the component whole.
  auto sourceVolumes = Client.GetVolumesByLabel(utils::GetProjectVolumeLabels(componentName));
  if (!sourceVolumes) {
    return WrapFail(sourceVolumes.error(),
                    "unable to retrieve source volume for component " + componentName);
  }
  if (sourceVolumes->empty()) {
    return Failf("unable to find source volume for component {}", ComponentName);
  }

  // A set, because several containers of the component may mount the same source volume, and it
  // must be removed only once.
  std::set<std::string> mountedVolumes;
  for (const auto& container : containers) {
    klog::Infof(4, "Deleting container {} for component {}", container.ID, componentName);
    if (auto removed = Client.RemoveContainer(container.ID); !removed) {
      return WrapFail(removed.error(),
                      fmt::format("unable to remove container ID {} of component {}", container.ID,
                                  componentName));
    }
    // Uses the mounts from the earlier listing, which stay readable after the container is gone. A
    // volume is marked only if it has the project labels and was mounted by one of these
    // containers, which keeps the devfile's other volumes out.
    for (const auto& volume : *sourceVolumes) {
      for (const auto& mount : container.Mounts) {
        if (mount.Type == "volume" && mount.Name == volume.Name) mountedVolumes.insert(volume.Name);
      }
    }
  }
  // Runs after all containers are gone, because Docker refuses to remove a volume that a container
  // still uses.
  for (const auto& volume : mountedVolumes) {
    klog::Infof(4, "Deleting the volume {} for component {}", volume, componentName);
    if (auto removed = Client.RemoveVolume(volume); !removed) {
      return WrapFail(removed.error(), fmt::format("Unable to remove volume {} of component {}",
                                                   volume, componentName));
    }
  }
  // Bootstrap containers that an interrupted fill of the supervisor volume
  // left behind; the volume itself is shared by every Docker component and
  // stays, as do the devfile's volumes with the user's data.
  utils::RemoveEndedBootstrapContainers(Client);
  return {};
}

}  // namespace zevo::devfile::adapters::docker::component
