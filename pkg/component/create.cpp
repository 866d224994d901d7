/*
 * Checks a component's settings, proposes default names and turns a local configuration into
 * cluster objects. CreateComponent gathers the configuration into one CreateArgs record, tests
 * what it can without changing the cluster, creates the storage and then hands the record to
 * CreateFromGit or CreateFromPath. Both of these take the object name and labels from MetaFor, so
 * the two kinds of component are named and labelled alike. ValidateComponentCreateRequest is a
 * separate step that CreateComponent does not run itself. Failures travel back as Status or Result
 * values, mostly wrapped with the step that failed.
 */
#include "pkg/component/create.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "lib/base/strings.h"
#include "lib/klog/klog.h"
#include "pkg/catalog/catalog.h"
#include "pkg/component/push.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/labels/component.h"
#include "pkg/log/log.h"
#include "pkg/preference/preference.h"
#include "pkg/testingutil/filesystem/filesystem.h"
#include "pkg/util/filepath.h"
#include "pkg/util/util.h"
#include "pkg/util/validation/validators.h"

namespace zevo::component {
namespace {

namespace fp = util::filepath;

// The length the source's name part is cut to in a default name.
constexpr int kDefaultNamePartLength = 12;
constexpr int kDefaultNameRetries = 3;

// The error_code overload is used so that a failure, such as a deleted working directory, comes
// back as an error instead of an exception.
Result<std::string> WorkingDirectory() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return Fail(Error(ec.message()));
  return cwd.string();
}

// How the creation errors name the arguments: the component, its type and
// source, never the environment (whose values are often secrets), the
// resources, the claims or the writer.
std::string DescribeArgs(const hvclient::CreateArgs& args) {
  // The doubled braces are fmt escapes and print as single ones, so the text starts with {Name:
  // and ends with one closing brace.
  return fmt::format(
      "{{Name:{} SourcePath:{} SourceRef:{} SourceType:{} ImageName:{} "
      "ApplicationName:{}}}",
      args.Name, args.SourcePath, args.SourceRef, args.SourceType, args.ImageName,
      args.ApplicationName);
}

// The labels (with the type labels of the builder image) and the object
// name shared by both ways of creating.
struct CreationMeta {
  std::map<std::string, std::string> Labels;
  // The name of the cluster object, not of the component: web in application shop gives web-shop.
  std::string Name;
};
// Works from the arguments alone and makes no client call, which lets CreateComponent also run it
// early as a mere check. It fails when the image name cannot be parsed or the object name cannot
// be formed.
Result<CreationMeta> MetaFor(const hvclient::CreateArgs& args) {
  CreationMeta meta;
  meta.Labels = labels::GetLabels(args.Name, args.ApplicationName, true);
  auto image = hvclient::ParseImageName(args.ImageName);
  if (!image) return WrapFail(image.error(), "unable to parse image name");
  // Assigning by key means a type label replaces a component label with the same key.
  for (auto& [key, value] : labels::GetTypeLabels(image->Name, image->Tag))
    meta.Labels[key] = value;
  auto name = util::NamespaceHalvoreenObject(args.Name, args.ApplicationName);
  if (!name) return WrapFail(name.error(), "unable to create namespaced name");
  meta.Name = std::move(*name);
  return meta;
}

// A long name is cut to the object-name limit together with the
// application's, so two long names that start alike share an object name;
// the second would then overwrite, or fail against, the first.
Status CheckObjectNameIsFree(const hvclient::Client& client, const std::string& name,
                             const std::string& app) {
  auto object_name = util::NamespaceHalvoreenObject(name, app);
  if (!object_name) return WrapFail(object_name.error(), "unable to create namespaced name");
  // The full object name is both names and a hyphen: web and shop give 3 + 1 + 4 = 8 characters,
  // the length of web-shop. A shorter result means something was cut, and only then is the cluster
  // asked.
  if (object_name->size() == name.size() + 1 + app.size()) return {};  // not cut
  auto dc = client.GetDeploymentConfigFromName(*object_name);
  if (!dc) {
    // Not found means the name is free. Any other error leaves the question open, so it is
    // reported rather than taken for a free name.
    if (dc.error().IsNotFound()) return {};
    return WrapFail(dc.error(), fmt::format("unable to check the object name {} of component {}",
                                            *object_name, name));
  }
  auto dc_labels = dc->Labels();
  auto owner = dc_labels.find(std::string(labels::kComponentLabel));
  const std::string other = owner == dc_labels.end() ? "" : owner->second;
  // The component's own object does not count as a clash, so the check still passes once the
  // component exists. An object without the component label does count as taken, and the message
  // then shows the object name in place of an owner.
  if (other == name) return {};
  return Failf(
      "component name {} is too long: its object name {} is already used by component {}; "
      "choose a shorter name",
      name, *object_name, other.empty() ? *object_name : other);
}

}  // namespace

Result<std::string> GetComponentDir(const std::string& path, const config::SrcType& srcType) {
  std::string name;
  if (srcType == config::GIT) {
    // A path without a slash is used whole. For example, org/shop.git becomes shop.git here and
    // shop after the next step.
    const auto slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.ends_with(".git")) name.resize(name.size() - 4);
  } else if (srcType == config::LOCAL) {
    name = fp::Base(path);
  } else if (srcType == config::BINARY) {
    name = fp::Base(path);
    // Only the last extension goes: app.tar.gz becomes app.tar. A name without a dot stays as it
    // is.
    if (auto dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  } else {
    // The path argument is ignored for the remaining source types.
    auto cwd = WorkingDirectory();
    if (!cwd) {
      return WrapFail(cwd.error(),
                      "unable to generate a random name as getting current directory failed");
    }
    name = fp::Base(*cwd);
  }
  return std::string(TrimSpace(util::GetDNS1123Name(AsciiLower(name))));
}

Result<std::string> GetDefaultComponentName(const std::string& componentPath,
                                            const config::SrcType& componentPathType,
                                            const std::string& componentType,
                                            const ComponentList& existingComponents) {
  constexpr std::string_view kContext = "unable to generate random component name";
  std::vector<std::string> existing;
  for (const auto& component : existingComponents.Items)
    existing.push_back(component.ObjectMeta.Name);

  auto preferences = preference::PreferenceInfo::NewPreferenceInfo();
  if (!preferences) return WrapFail(preferences.error(), std::string(kContext));
  std::string prefix = preferences->GetNamePrefix();
  // The length limit applies to the source's name part alone; a prefix set in the preferences is
  // used uncut. A directory my-long-project-name gives my-long-proj, so type nodejs leads to
  // nodejs-my-long-proj before the random part is added.
  if (prefix.empty()) {
    auto dir = GetComponentDir(componentPath, componentPathType);
    if (!dir) return WrapFail(dir.error(), std::string(kContext));
    prefix = util::TruncateString(*dir, kDefaultNamePartLength);
  }
  auto name = util::GetRandomName(fmt::format("{}-{}", componentType, prefix), -1, existing,
                                  kDefaultNameRetries);
  if (!name) return WrapFail(name.error(), std::string(kContext));
  // The component type and a preferred prefix have not been cleaned up to this point, so the whole
  // name is cleaned here.
  return util::GetDNS1123Name(*name);
}

Status CheckComponentMandatoryParams(const config::ComponentSettings& componentSettings) {
  std::string missing;
  // Each missing field is appended with a space in front, which is why the message below ends in a
  // bare colon: name and type missing gives "missing mandatory parameters: name type". All fields
  // are looked at, so the user sees every gap at once.
  const auto note = [&missing](bool set, std::string_view words) {
    if (!set) missing = fmt::format("{} {}", missing, words);
  };
  note(componentSettings.Name.has_value(), "name");
  note(componentSettings.Application.has_value(), "application");
  note(componentSettings.Project.has_value(), "project name");
  note(componentSettings.SourceType.has_value(), "source type");
  note(componentSettings.SourceLocation.has_value(), "source location");
  note(componentSettings.Type.has_value(), "type");
  if (!missing.empty()) return Fail("missing mandatory parameters:" + missing);
  return {};
}

Status ValidateComponentCreateRequest(const hvclient::Client& client,
                                      const config::ComponentSettings& componentSettings,
                                      const std::string& contextDir) {
  // This has to come first: the code below dereferences the optional fields without testing them
  // again.
  if (Status mandatory = CheckComponentMandatoryParams(componentSettings); !mandatory) {
    return mandatory;
  }
  const util::ComponentImage image = util::ParseComponentImageName(*componentSettings.Type);
  auto exists = catalog::ComponentExists(client, image.image_no_tag, image.tag);
  // A failed lookup and an image absent from the catalog are told apart, so that a connection
  // problem is not reported as an unknown type.
  if (!exists) {
    return WrapFail(exists.error(),
                    fmt::format("failed to check component of type {}", image.image_no_tag));
  }
  if (!*exists) {
    return Failf("failed to find component of type {} and version {}", image.image_no_tag,
                 image.tag);
  }
  if (Status valid = util::validation::ValidateName(*componentSettings.Name); !valid) {
    return WrapFail(valid.error(),
                    fmt::format("failed to check component of name {}", *componentSettings.Name));
  }
  // Placed after the name check, so the cluster is not asked about a name that is already refused.
  if (Status unique =
          CheckObjectNameIsFree(client, *componentSettings.Name, *componentSettings.Application);
      !unique) {
    return unique;
  }
  const std::string& location = *componentSettings.SourceLocation;
  if (*componentSettings.SourceType == config::LOCAL) {
    klog::Infof(4, "Checking source location: {}", location);
    // stat follows symbolic links, so a link to a directory is accepted. A relative location is
    // taken from the process's working directory.
    struct stat info {};
    if (::stat(location.c_str(), &info) != 0) {
      return WrapFail(testingutil::filesystem::SystemError("stat", location, errno),
                      "failed to create component. Please view the settings used using the "
                      "command `zevo config view`");
    }
    if (!S_ISDIR(info.st_mode)) {
      return Fail("source path for component created for local source needs to be a directory");
    }
  }
  // The test is on the text of the location: ../app.jar is refused and target/app.jar is accepted.
  if (*componentSettings.SourceType == config::BINARY && location.starts_with("../")) {
    return Failf("{} binary needs to be inside of the context directory ({})", location,
                 contextDir);
  }
  return {};
}

storage::StorageList getStorageFromConfig(const config::LocalConfigInfo& localConfig) {
  storage::StorageList list;
  for (const auto& entry : localConfig.GetStorage()) {
    list.Items.push_back(storage::GetMachineReadableFormat(entry.Name, entry.Size, entry.Path));
  }
  return list;
}

void addDebugPortToEnv(config::EnvVarList& envVarList, const config::LocalConfigInfo& localConfig) {
  // A variable the user configured under this name is theirs to set; a
  // second one would make the container's environment ambiguous.
  for (const auto& var : envVarList) {
    // Only the name is compared, so a configured variable with an empty value is kept as well.
    if (var.Name == kDebugPortEnv) return;
  }
  envVarList.push_back({std::string(kDebugPortEnv), std::to_string(localConfig.GetDebugPort())});
}

Status CreateFromGit(hvclient::Client& client, const hvclient::CreateArgs& args) {
  auto meta = MetaFor(args);
  if (!meta) return Fail(meta.error());
  hvclient::ObjectMeta object{.Name = meta->Name, .Labels = meta->Labels};
  // The source path is recorded exactly as the caller gave it.
  object.Annotations[std::string(labels::kComponentVCSURIAnnotation)] = args.SourcePath;
  object.Annotations[std::string(labels::kComponentSourceTypeAnnotation)] = config::GIT;
  if (Status created = client.NewAppQ7B(args, object); !created) {
    // The message carries the object name, such as web-shop, not the bare component name.
    return WrapFail(created.error(), fmt::format("unable to create git component {}", meta->Name));
  }
  return {};
}

Status CreateFromPath(hvclient::Client& client, const hvclient::CreateArgs& args) {
  auto meta = MetaFor(args);
  if (!meta) return Fail(meta.error());
  hvclient::ObjectMeta object{.Name = meta->Name, .Labels = meta->Labels};
  // Taken from the arguments, not fixed as in the git case, because local and binary components
  // share this function. The caller must therefore have set the type it wants recorded.
  object.Annotations[std::string(labels::kComponentSourceTypeAnnotation)] = args.SourceType;
  if (Status created = client.BootstrapSupervisoredQ7B(args, object); !created) return created;
  if (!args.Wait) return {};
  // The pod is selected by the object name, so a component of the same name in another application
  // does not match. The pod itself is not used; only a failure to get it matters.
  const std::string selector = fmt::format("{}={}", labels::kDeploymentConfigLabel, meta->Name);
  if (auto pod = client.WaitAndGetPod(selector, "Running", "Waiting for component to start");
      !pod) {
    return Fail(pod.error());
  }
  return {};
}

Status CreateComponent(hvclient::Client& client, const config::LocalConfigInfo& componentConfig,
                       const std::string& /*contextDir*/, stream::Writer& stdout) {
  const std::string name = componentConfig.GetName();
  const config::SrcType source_type = componentConfig.GetSourceType();
  const std::vector<std::string> ports = componentConfig.GetPorts();
  const std::string ref = componentConfig.GetRef();
  config::EnvVarList env = componentConfig.GetEnvVars();
  // Must run before the variables are turned into strings below, or the debug port would be
  // missing from the arguments.
  addDebugPortToEnv(env, componentConfig);

  log::Successf("Initializing component");
  hvclient::CreateArgs args;
  args.Name = name;
  args.SourcePath = componentConfig.GetSourceLocation();
  args.SourceType = source_type;
  args.ImageName = componentConfig.GetType();
  args.EnvVars = env.ToStringSlice();
  if (!ports.empty()) args.Ports = ports;
  auto resources = hvclient::GetResourceRequirementsFromCmpSettings(componentConfig);
  if (!resources) return WrapFail(resources.error(), "failed to create component");
  args.Resources = *resources;
  args.ApplicationName = componentConfig.GetApplication();
  // The parsed variables are dropped; the call is made for its error, so that a malformed entry
  // stops the creation before any claim is made.
  if (auto valid_env = hvclient::GetInputEnvVarsFromStrings(args.EnvVars); !valid_env) {
    return Fail(valid_env.error());
  }
  // The ports are parsed for the same reason. An empty list skips this and leaves args.Ports as
  // the record initialises it.
  if (!ports.empty()) {
    if (auto valid_ports = util::GetContainerPortsFromStrings(ports); !valid_ports) {
      return WrapFail(valid_ports.error(),
                      fmt::format("failed to create component with args {}", DescribeArgs(args)));
    }
  }
  if (source_type == config::LOCAL) {
    // The recorded location is relative to the component directory, which
    // is not the shell's directory under --context.
    std::string where = args.SourcePath;
    // An absolute path is used as it stands. If a relative one cannot be resolved, the recorded
    // text is tried as it is and stat decides.
    if (!where.starts_with('/')) {
      if (auto resolved = componentConfig.GetOSSourcePath(); resolved) where = *resolved;
    }
    struct stat info {};
    if (::stat(where.c_str(), &info) != 0) {
      // The error shows the location as recorded in the configuration, which the user can
      // recognise, not the resolved path.
      return WrapFail(
          testingutil::filesystem::SystemError("stat", args.SourcePath, errno),
          fmt::format("failed to get info of path {} of component {}", args.SourcePath, args.Name));
    }
    if (!S_ISDIR(info.st_mode)) {
      return Failf("component creation with args {} as path needs to be a directory",
                   DescribeArgs(args));
    }
  }
  // The result is dropped and computed again when the objects are created. Running it here catches
  // a bad image or object name while the cluster is still untouched.
  if (auto meta = MetaFor(args); !meta) return Fail(meta.error());

  // Claims are made only once everything above is known to be good; a
  // claim left by a creation that fails later is mounted by the next one.
  auto storage_plan = storage::PlanPush(client, getStorageFromConfig(componentConfig), name,
                                        componentConfig.GetApplication(), false);
  if (!storage_plan) return Fail(storage_plan.error());
  auto storage_result = storage::CreatePlanned(client, *storage_plan);
  if (!storage_result) return Fail(storage_result.error());
  // The mounts must be in the arguments before the objects are created from them. They are moved
  // out, so storage_result is not to be read for them afterwards.
  args.StorageToBeMounted = std::move(storage_result->StorageToBeMounted);

  log::StatusGuard creating(log::Spinner("Creating component"));
  if (source_type == config::GIT) {
    if (!ref.empty()) args.SourceRef = ref;
    args.Wait = true;
    // A plain pointer to the caller's writer; the record is local to this call and so does not
    // outlive it.
    args.StdOut = &stdout;
    if (Status created = CreateFromGit(client, args); !created) {
      return WrapFail(created.error(),
                      fmt::format("failed to create component with args {}", DescribeArgs(args)));
    }
    // The spinner is ended before the build starts, since the build writes its own log to stdout.
    creating.End(true);
    if (Status built = Build(client, args.Name, args.ApplicationName, true, stdout, false);
        !built) {
      return WrapFail(built.error(),
                      fmt::format("failed to build component with args {}", DescribeArgs(args)));
    }
    // Deployment comes after the build has succeeded; a failed build returns above and leaves the
    // objects and storage already created in place.
    if (Status deployed = Deploy(client, args, 1); !deployed) {
      return WrapFail(deployed.error(),
                      fmt::format("failed to deploy component with args {}", DescribeArgs(args)));
    }
  } else if (source_type == config::LOCAL || source_type == config::BINARY) {
    if (Status created = CreateFromPath(client, args); !created) {
      return WrapFail(created.error(),
                      fmt::format("failed to create component with args {}", DescribeArgs(args)));
    }
  } else {
    // Any other type is treated as a local component in the working directory. Type and path are
    // overwritten before CreateFromPath, so the annotation and the error texts show the values
    // really used. The directory check above looked at the configured type and was skipped.
    args.SourceType = config::LOCAL;
    auto cwd = WorkingDirectory();
    if (!cwd) {
      return WrapFail(cwd.error(),
                      "failed to create component with current directory as source for the "
                      "component");
    }
    args.SourcePath = *cwd;
    if (Status created = CreateFromPath(client, args); !created) {
      return WrapFail(created.error(),
                      fmt::format("failed to create component with args {}", DescribeArgs(args)));
    }
  }
  creating.End(true);
  return {};
}

}  // namespace zevo::component
