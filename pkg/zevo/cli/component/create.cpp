/*
 * Turns the arguments, or the answers to prompts, into the local files that describe a new
 * component, and with --now pushes a classic one to the cluster. Complete, Validate and Run work
 * in that order on one CreateOptions, and NewCmdCreate binds the flags to its fields. Complete
 * picks one of two roads: the devfile road fills devfileMetadata, the classic road fills
 * componentSettings with the help of pushOptions->Context. The later steps follow
 * devfileMetadata.devfileSupport, which Complete leaves true only for the devfile road.
 * DevfilePath and EnvFilePath are shared by the whole process, and Complete may repoint them
 * before the others read them.
 */
#include "pkg/zevo/cli/component/create.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "lib/base/strings.h"
#include "lib/fsutil/files.h"
#include "lib/klog/klog.h"
#include "pkg/catalog/catalog.h"
#include "pkg/component/component.h"
#include "pkg/component/create.h"
#include "pkg/devfile/devfile.h"
#include "pkg/envinfo/envinfo.h"
#include "pkg/experimental/experimental.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/kclient/kclient.h"
#include "pkg/log/log.h"
#include "pkg/machineoutput/machineoutput.h"
#include "pkg/pushtarget/pushtarget.h"
#include "pkg/util/download.h"
#include "pkg/util/filepath.h"
#include "pkg/util/util.h"
#include "pkg/util/zip.h"
#include "pkg/zevo/cli/application/flags.h"
#include "pkg/zevo/cli/component/component.h"
#include "pkg/zevo/cli/component/ui/ui.h"
#include "pkg/zevo/cli/project/flags.h"
#include "pkg/zevo/util/cmdutil.h"
#include "pkg/zevo/util/completion/completion.h"

namespace zevo::cli::component {

namespace fs = std::filesystem;
namespace filepath = util::filepath;

// Relative to the working directory until completeDevfile puts the --context directory in front.
// Validate, Run and downloadProject read the two paths afterwards, so a change of either must
// happen in Complete.
std::string DevfilePath = filepath::Join({"./", "devfile.yaml"});
std::string EnvFilePath = filepath::Join({"./", ".zevo/env/env.yaml"});

namespace {

// A resource's three flags: --<resource>, which sets both limits, then
// --min-<resource> and --max-<resource>; `vars` and `examples` go in that order.
void AddResourceFlags(FlagSet& flags, std::string_view resource, std::array<std::string*, 3> vars,
                      std::array<std::string_view, 3> examples) {
  // The empty default stands for "not given" in all three flags: ensureAndLogProperResourceUsage
  // tells which of them were passed by testing for empty strings. For the resource "cpu" the names
  // come out as --cpu, --min-cpu and --max-cpu.
  flags.StringVar(vars[0], std::string(resource), "",
                  fmt::format("Amount of {0} to be allocated to the component. ex. {1} (sets "
                              "min-{0} and max-{0} to this value)",
                              resource, examples[0]));
  flags.StringVar(vars[1], fmt::format("min-{}", resource), "",
                  fmt::format("Limit minimum amount of {} to be allocated to the component. ex. {}",
                              resource, examples[1]));
  flags.StringVar(vars[2], fmt::format("max-{}", resource), "",
                  fmt::format("Limit maximum amount of {} to be allocated to the component. ex. {}",
                              resource, examples[2]));
}

constexpr const char* kCreateLong =
    "Create a configuration describing a component.\n\n"
    "If a component name is not provided, it'll be auto-generated.\n\n"
    "A full list of component types that can be deployed is available using: 'zevo catalog "
    "list'\n\n"
    "By default, builder images (component type) will be used from the current namespace. You "
    "can explicitly supply a namespace by using: zevo create namespace/name:version\n"
    "If version is not specified by default, latest will be chosen as the version.";

// FillName puts the command's full path in place of each %[1]s, so the same text serves the group
// command and its top-level shortcut.
constexpr const char* kCreateExample =
    R"(# Create new Node.js component with the source in current directory.
%[1]s nodejs

# Create new Node.js component named 'frontend' with the source in './frontend' directory
%[1]s nodejs frontend --context ./frontend

# Create new Java component with binary named sample.jar in './target' directory
%[1]s java:8  --binary target/sample.jar

# Create new Node.js component with source from remote git repository
%[1]s nodejs --git https://github.com/halvoreen/nodejs-ex.git

# Create new Node.js component with custom ports, additional environment variables and memory and cpu limits
%[1]s nodejs --port 8080,8100/tcp,9100/udp --env key=value,key1=value1 --memory 4Gi --cpu 2)";

// Shown where Run stops at the local files: at the end of the devfile road, and on the classic
// road without --now.
constexpr const char* kPushHint =
    "\nPlease use `zevo push` command to create the component with source deployed";

Result<std::string> WorkingDir() {
  // The error_code form of current_path does not throw for a failed lookup, such as a directory
  // that was removed, so the failure can go back as an ordinary Error.
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return Fail(ec.message());
  return cwd.string();
}

// The builder images with at least one visible tag.
std::vector<catalog::ComponentType> WithVisibleTags(std::vector<catalog::ComponentType> types) {
  // `types` is the function's own copy, so the catalog's list stays whole. A type without visible
  // tags would leave SelectImageTag with nothing to offer after it was chosen.
  std::erase_if(types,
                [](const catalog::ComponentType& t) { return t.Spec.NonHiddenTags.empty(); });
  return types;
}

// Looks at the first character only: "-1Gi" gives true, "1Gi" and the empty string of an absent
// flag give false. Whether the rest is a quantity is left to FetchResourceQuantity.
bool StartsWithMinus(const std::string& value) { return !value.empty() && value.front() == '-'; }

bool IsHTTPLocation(std::string_view location) {
  std::string lower = AsciiLower(location);
  return lower.starts_with("http://") || lower.starts_with("https://");
}

}  // namespace

// The push options exist from the start, so both roads of Complete can write to them without a
// null check. Their Context is made only on the classic road, and EnvSpecificInfo is loaded only
// on the devfile road.
CreateOptions::CreateOptions() : pushOptions(std::make_shared<CommonPushOptions>()) {}

// Complete looks for devfile support only in experimental mode, so the flag
// alone tells the road; the preferences are not read again.
bool CreateOptions::onDevfileRoad() const { return devfileMetadata.devfileSupport; }

// ---- helpers ----

Result<std::string> getSourceLocation(const std::string& componentPath,
                                      const std::string& currentDir) {
  // Callers pass two absolute paths, so the result does not depend on the working directory. With
  // /work/app/target/a.jar and /work/app the result is target/a.jar; a file beside the directory
  // gives a path that starts with "../".
  auto rel = filepath::Rel(currentDir, componentPath);
  if (!rel) return WrapFail(rel.error(), "unable to get a path relative to the current directory");
  // Equal paths come back from Rel as "."; they are stored as "./", the same spelling the local
  // source type uses.
  if (*rel == ".") return std::string("./");
  return *rel;
}

// Only a local source has its path made absolute, because "./" or an empty path holds no directory
// name to build on: in /work/my_app both become /work/my_app. Paths of git and binary sources go
// to GetDefaultComponentName as they are.
Result<std::string> createDefaultComponentName(const std::string& componentType,
                                               const config::SrcType& sourceType,
                                               const std::string& sourcePath) {
  std::string path = sourcePath;
  if (sourceType == config::LOCAL) {
    if (path.empty()) {
      auto cwd = WorkingDir();
      if (!cwd) return std::unexpected(cwd.error());
      path = *cwd;
    }
    auto abs = filepath::Abs(path);
    if (!abs) return std::unexpected(abs.error());
    path = *abs;
  }
  auto name = zevo::component::GetDefaultComponentName(path, sourceType, componentType, {});
  if (!name) return name;
  // The name check of this command wants a DNS-1123 label, which has no
  // underscores: a directory named my_app must not give a name it refuses.
  std::replace(name->begin(), name->end(), '_', '-');
  return util::GetDNS1123Name(*name);
}

// Checks the three flags of one resource and logs which of them count; it changes no value. With
// --min-memory 100Mi alone it fails, with --min-memory 100Mi --memory 1Gi it reports that 1Gi is
// used for both limits, and with all three it reports that --memory is ignored. Passing none, or
// just --memory, succeeds silently.
Status ensureAndLogProperResourceUsage(const std::string& resource, const std::string& resourceMin,
                                       const std::string& resourceMax,
                                       const std::string& resourceName) {
  if (StartsWithMinus(resourceMin))
    return Fail(fmt::format("min-{} cannot be negative", resourceName));
  if (StartsWithMinus(resourceMax))
    return Fail(fmt::format("max-{} cannot be negative", resourceName));
  if (StartsWithMinus(resource)) return Fail(fmt::format("{} cannot be negative", resource));
  // True when exactly one of the two limits was given. Both given or both absent make the
  // comparison equal, so neither of the oneBound cases below applies.
  bool oneBound = resourceMin.empty() != resourceMax.empty();
  if (!resourceMin.empty() && !resourceMax.empty() && !resource.empty()) {
    log::Infof("`--{0}` will be ignored as `--min-{0}` and `--max-{0}` has been passed\n",
               resourceName);
  }
  if (oneBound && !resource.empty()) {
    log::Infof("Using `--{}` {} for min and max limits.\n", resourceName, resource);
  }
  if (oneBound && resource.empty()) {
    return Fail(fmt::format(
        "`--min-{0}` should accompany `--max-{0}` or pass `--{0}` to use same value for both min "
        "and max or try not passing any of them\n",
        resourceName));
  }
  return {};
}

// Maps a devfile's clonePath to a directory at or below workingDir and refuses anything else. For
// /work, "src/app" gives /work/src/app, an empty path gives /work itself, and "/etc" or "../x" is
// an error. Nothing is created here; downloadProject makes the directory from the result.
Result<std::string> projectDestination(const std::string& workingDir,
                                       const std::string& clonePath) {
  if (clonePath.empty()) return workingDir;
  const Error outside(fmt::format("clonePath {} must name a directory inside {}",
                                  gofmt::Quote(clonePath), workingDir));
  if (filepath::IsAbs(clonePath)) return std::unexpected(outside);
  // Cleaning comes before the test, so that a climb hidden in the middle shows up at the front:
  // "a/../../b" becomes "../b" and is refused. Testing for "../" with its slash keeps a directory
  // named "..data" usable.
  std::string cleaned = filepath::Clean(clonePath);
  if (cleaned == ".." || cleaned.starts_with("../")) return std::unexpected(outside);
  std::error_code ec;
  // The base must be resolved as well: if workingDir is itself reached through a symbolic link,
  // its unresolved form would not match the resolved destination. canonical also requires the
  // directory to exist, whereas weakly_canonical below accepts a destination that has not been
  // made yet.
  fs::path base = fs::canonical(workingDir, ec);
  if (ec) return Fail(fmt::format("{}: {}", workingDir, ec.message()));
  // Symbolic links already on the way are resolved: the place they lead to
  // must still be below the working directory.
  fs::path resolved = fs::weakly_canonical(base / cleaned, ec);
  if (ec) return Fail(fmt::format("{}: {}", clonePath, ec.message()));
  // Compares whole path elements, not characters: /work/app2 begins with the text /work/app but
  // differs from it in its second element. Reaching base.end() means that every element of the
  // base was matched.
  auto [end, _] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
  if (end != base.end()) return std::unexpected(outside);
  return filepath::Join({workingDir, cleaned});
}

// ---- Complete ----

Status CreateOptions::Complete(const std::string&, Command& cmd, const Args& args) {
  // completeDevfile has three outcomes: an error ends the command, success with devfileSupport set
  // finishes Complete, and success without it means that no supported devfile type matched, so the
  // classic road gets its turn with the same arguments.
  if (experimental::IsExperimentalModeEnabled()) {
    if (auto st = completeDevfile(cmd, args); !st) return st;
    if (devfileMetadata.devfileSupport) return {};
  }
  return completeClassic(cmd, args);
}

// Settles type, name and namespace first, then decides whether a devfile can be had for them.
// Nothing is downloaded or written to the devfile here; for a catalog match only the link and
// registry are recorded, and Run fetches the file.
Status CreateOptions::completeDevfile(Command& cmd, const Args& args) {
  log::Experimental("Experimental mode is enabled, use at your own risk");
  if (util::CheckPathExists(filepath::Join({"./", ".zevo/config.yaml"}))) {
    return Fail("This directory already contains a component");
  }
  if (args.empty()) interactive = true;

  std::string defaultNamespace;
  // A Docker push target needs no cluster client, so the default namespace stays empty there;
  // Validate skips its namespace check for the same target.
  if (!pushtarget::IsPushTargetDocker()) {
    auto client = kclient::Client::New();
    if (!client) return std::unexpected(client.error());
    defaultNamespace = client->Namespace;
  }
  // Must come before the first test of DevfilePath and before InitEnvInfoFromContext, which reads
  // pushOptions->componentContext. Set later, the checks would look in the working directory
  // instead of the one the user named.
  if (!componentContext.empty()) {
    DevfilePath = filepath::Join({componentContext, "devfile.yaml"});
    EnvFilePath = filepath::Join({componentContext, ".zevo/env/env.yaml"});
    pushOptions->componentContext = componentContext;
  }

  auto catalogList = catalog::ListDevfileComponents();
  if (!catalogList) return std::unexpected(catalogList.error());

  std::string componentType, componentName, componentNamespace;
  // Asks whether the flag was passed at all, which decides between its value on one side and the
  // prompt or default namespace on the other.
  const bool projectGiven = cmd.Flags().Changed("project");
  if (interactive) {
    if (auto st = ui::RequireTerminal(); !st) return st;
    // In interactive mode an existing devfile is accepted, so no type is asked for and
    // componentType stays empty. With arguments the same file is an error, because the type in the
    // argument could contradict it.
    if (!util::CheckPathExists(DevfilePath)) {
      std::vector<catalog::DevfileComponentType> supported;
      for (const auto& item : catalogList->Items) {
        if (item.Support) supported.push_back(item);
      }
      componentType = ui::SelectDevfileComponentType(supported);
    }
    componentName = ui::EnterDevfileComponentName(componentType);
    if (projectGiven) {
      componentNamespace = cmdutil::FlagValueIfSet(cmd, "project");
    } else {
      componentNamespace = ui::EnterDevfileComponentNamespace(defaultNamespace);
    }
  } else {
    if (util::CheckPathExists(DevfilePath)) {
      return Fail(
          "This directory already contains a devfile.yaml, please delete it and run the "
          "component creation command again");
    }
    componentType = args.at(0);
    // The type doubles as the name when there is no second argument: `create nodejs` gives a
    // component named nodejs, `create nodejs frontend` one named frontend.
    componentName = args.size() > 1 ? args.at(1) : args.at(0);
    componentNamespace = projectGiven ? cmdutil::FlagValueIfSet(cmd, "project") : defaultNamespace;
  }

  devfileMetadata.componentType = componentType;
  // Name and namespace are lowered before Validate checks them as Kubernetes resource names, so
  // "MyApp" is stored and checked as "myapp". The type keeps its case, since it is compared
  // exactly with the catalog's names below.
  devfileMetadata.componentName = AsciiLower(componentName);
  devfileMetadata.componentNamespace = AsciiLower(componentNamespace);

  // Only the interactive mode gets here with a devfile in place. The catalog is not consulted for
  // it, and link and registry are left unset; Run does not need them, as it downloads only when
  // the file is missing.
  if (util::CheckPathExists(DevfilePath)) {
    devfileMetadata.devfileSupport = true;
    return pushOptions->InitEnvInfoFromContext();
  }

  log::Info("Validation");
  log::StatusGuard spinner(log::Spinner("Checking devfile compatibility"));
  // Link and registry are taken from the same entry, because Run joins them into one address. The
  // loop does not stop at a match, so if two registries offer the type, the later entry stands.
  for (const auto& item : catalogList->Items) {
    if (item.Name == componentType && item.Support) {
      devfileMetadata.devfileSupport = true;
      devfileMetadata.devfileLink = item.Link;
      devfileMetadata.devfileRegistry = item.Registry;
    }
  }
  if (devfileMetadata.devfileSupport) {
    if (auto st = pushOptions->InitEnvInfoFromContext(); !st) return st;
    spinner.End(true);
    return {};
  }
  spinner.End(false);
  log::Italic(
      "\nPlease run 'zevo catalog list components' for a list of supported devfile component "
      "types");
  // No error on purpose: with devfileSupport still false, Complete goes on to completeClassic.
  return {};
}

// Builds the Context, refuses a directory that already has a configuration, then fills
// componentSettings from prompts or from flags. The settings stay in memory until Run saves them.
Status CreateOptions::completeClassic(Command& cmd, const Args& args) {
  if (args.empty()) interactive = true;
  if (interactive) {
    // Checked before the context is made, so that nothing is asked of the
    // cluster for a command that cannot run.
    if (auto st = ui::RequireTerminal(); !st) return st;
  }
  pushOptions->Context = genericclioptions::OrExit(
      genericclioptions::TryNewContext(cmd, {.create_app_if_needed = true}));
  auto& context = *pushOptions->Context;
  // The Context can exist without a local configuration when reading it failed, so the pointer is
  // tested before its first use.
  if (!context.LocalConfigInfo) return Fail("unable to read the local component configuration");
  if (context.LocalConfigInfo->ConfigFileExists()) {
    return Fail("this directory already contains a component");
  }
  componentSettings = context.LocalConfigInfo->GetComponentSettings();

  if (interactive) {
    if (auto st = completeInteractive(); !st) return st;
  } else {
    // The order matters: setComponentName reads the source type set by the first call, and
    // setPorts needs the Type that setComponentName stores to ask for the image's ports.
    if (auto st = setComponentSourceAttributes(); !st) return st;
    if (auto st = setComponentName(args); !st) return st;
    if (auto st = setResourceLimits(); !st) return st;
    if (auto st = setPorts(componentPorts); !st) return st;
    componentSettings.Project = context.Project;
  }

  // Runs after both branches, because completeInteractive may have replaced componentEnvVars with
  // the answers from the prompt.
  auto envs = config::NewEnvVarListFromSlice(componentEnvVars);
  if (!envs) return std::unexpected(envs.error());
  componentSettings.Envs = *envs;
  pushOptions->ignores.clear();

  // The project is made sure of here, before Validate and Run, because --now goes on to the
  // cluster. Without --now this command does not call ResolveProject.
  if (now) {
    pushOptions->ResolveSrcAndConfigFlags();
    if (auto st = pushOptions->ResolveProject(componentSettings.Project.value_or("")); !st) {
      return st;
    }
  }
  return {};
}

// Fills the same settings as the flag setters, question by question. Later questions build on
// earlier answers: the type narrows the tags, the source type decides which paths are asked for,
// and type, source and path together give the suggested name.
Status CreateOptions::completeInteractive() {
  auto& context = *pushOptions->Context;
  auto catalogList = catalog::ListComponents(*context.Client);
  if (!catalogList) return std::unexpected(catalogList.error());
  std::vector<catalog::ComponentType> types = WithVisibleTags(catalogList->Items);

  std::string componentType = ui::SelectComponentType(types);
  std::string componentTypeVersion = ui::SelectImageTag(types, componentType);
  // Joined the way it would be typed as an argument: "java" and "8" become "java:8".
  componentSettings.Type = componentType + ":" + componentTypeVersion;

  config::SrcType sourceType = ui::SelectSourceType(
      {std::string(config::LOCAL), std::string(config::GIT), std::string(config::BINARY)});
  componentSettings.SourceType = sourceType;

  auto cwd = WorkingDir();
  if (!cwd) return std::unexpected(cwd.error());

  // Feeds only the suggested component name; where the source lies is kept in SourceLocation.
  std::string componentPath;
  if (sourceType == config::BINARY) {
    // The answer takes the place of any --context value, and Validate later passes this same field
    // to ValidateComponentCreateRequest.
    componentContext = ui::EnterInputTypePath("context", *cwd, {"."});
    klog::Infof(4, "Context: {}", componentContext);
    std::string binary = ui::EnterInputTypePath("binary", ".");
    auto absBinary = filepath::Abs(binary);
    auto absContext = filepath::Abs(componentContext);
    // Both conversions have run by now; if both failed, the error of the binary path is the one
    // reported.
    if (!absBinary || !absContext) {
      const Error& e = !absBinary ? absBinary.error() : absContext.error();
      return WrapFail(e.Wrap("unable to get a path relative to the current directory"),
                      "unable to get source location");
    }
    auto location = getSourceLocation(*absBinary, *absContext);
    if (!location) return WrapFail(location.error(), "unable to get source location");
    // Stored relative to the context directory: with the context /work/app and the binary
    // /work/app/target/a.jar it is target/a.jar.
    componentSettings.SourceLocation = *location;
    componentPath = binary;
    // The location is relative to the context directory, so the
    // configuration goes there too: that is where `push` reads it from.
    if (auto st = moveConfigurationTo(componentContext); !st) return st;
  } else if (sourceType == config::GIT) {
    auto [url, ref] = ui::EnterGitInfo();
    componentSettings.SourceLocation = url;
    componentSettings.Ref = ref;
    componentPath = "./";
  } else if (sourceType == config::LOCAL) {
    std::string dir = ui::EnterInputTypePath("path", *cwd, {"."});
    if (dir.empty()) dir = "./";
    componentContext = dir;
    componentSettings.SourceLocation = dir;
    componentPath = "./";
  }

  auto defaultName = createDefaultComponentName(componentType, sourceType, componentPath);
  if (!defaultName) return std::unexpected(defaultName.error());
  componentSettings.Name = ui::EnterComponentName(*defaultName, context);

  componentSettings.Application = ui::EnterHalvoreenName(
      context.Application, "Which application do you want the commponent to be associated with",
      context);
  componentSettings.Project = ui::EnterHalvoreenName(
      context.Project, "Which project go you want the component to be created in", context);

  // Stays empty unless the advanced options are chosen and ports entered; setPorts then falls back
  // to the ports of the builder image.
  std::vector<std::string> ports;
  if (ui::Proceed("Do you wish to set advanced options")) {
    ports = ui::EnterPorts();
    componentEnvVars = ui::EnterEnvVars();
    if (ui::Proceed("Do you wish to set resource limits")) {
      // The maximum is asked first because its answer becomes the default offered for the minimum.
      // Accepting both defaults gives 512Mi for each limit.
      std::string maxMemory = ui::EnterMemory("maximum", "512Mi");
      std::string minMemory = ui::EnterMemory("minimum", maxMemory);
      std::string maxCPU = ui::EnterCPU("maximum", "1");
      std::string minCPU = ui::EnterCPU("minimum", maxCPU);
      // Parses the answers before they are stored. The last argument is empty because the prompts
      // have no counterpart of the single --memory flag. The settings keep the text as typed,
      // whereas setResourceLimits stores the parsed quantities.
      auto memoryLimits = util::FetchResourceQuantity("memory", minMemory, maxMemory, "");
      if (!memoryLimits) return std::unexpected(memoryLimits.error());
      if (*memoryLimits) {
        componentSettings.MinMemory = minMemory;
        componentSettings.MaxMemory = maxMemory;
      }
      auto cpuLimits = util::FetchResourceQuantity("cpu", minCPU, maxCPU, "");
      if (!cpuLimits) return std::unexpected(cpuLimits.error());
      if (*cpuLimits) {
        componentSettings.MinCPU = minCPU;
        componentSettings.MaxCPU = maxCPU;
      }
    }
  }
  return setPorts(std::move(ports));
}

// Swaps the Context's local configuration for the one of `dir`, so that Run saves the settings
// there. The Context must already exist. An error returns before anything is replaced, except for
// a failure to set the flag at the end.
Status CreateOptions::moveConfigurationTo(const std::string& dir) {
  auto& context = *pushOptions->Context;
  auto lci = config::LocalConfigInfo::NewLocalConfigInfo(dir);
  if (!lci) return std::unexpected(lci.error());
  if (context.LocalConfigInfo) {
    // Compared as absolute paths, since "." and the full path name the same file. If they are
    // equal, the loaded configuration is kept.
    auto now = filepath::Abs(context.LocalConfigInfo->Filename());
    auto there = filepath::Abs(lci->Filename());
    if (now && there && *now == *there) return {};
  }
  // completeClassic checked only the directory the Context started with, so the new one needs its
  // own check, or Run would save over an existing component's settings.
  if (lci->ConfigFileExists()) return Fail("this directory already contains a component");
  context.LocalConfigInfo = std::move(*lci);
  // What reads the configuration again (--now) reads it from there, as if
  // --context had named the directory.
  if (context.command != nullptr) {
    if (auto st = context.command->Flags().Set("context", dir); !st) return st;
  }
  return {};
}

// Given ports are stored as they are; with an empty list the ports exposed by the builder image
// are fetched through the client. componentSettings.Type must be set before the call, because it
// names that image.
Status CreateOptions::setPorts(std::vector<std::string> ports) {
  if (ports.empty()) {
    auto exposed =
        pushOptions->Context->Client->GetPortsFromBuilderImage(componentSettings.Type.value_or(""));
    if (!exposed) return std::unexpected(exposed.error());
    ports = std::move(*exposed);
  }
  componentSettings.Ports = std::move(ports);
  return {};
}

// Derives the source type from the flags: --binary comes first, then --git, and with neither the
// source is local. SourceLocation then holds a path relative to the context, the repository, or
// "./" in that order.
Status CreateOptions::setComponentSourceAttributes() {
  componentSettings.Application = pushOptions->Context->Application;
  config::SrcType sourceType = std::string(config::LOCAL);
  if (!componentBinary.empty()) {
    sourceType = std::string(config::BINARY);
  } else if (!componentGit.empty()) {
    sourceType = std::string(config::GIT);
  }
  componentSettings.SourceType = sourceType;
  if (sourceType == config::GIT) {
    componentSettings.SourceLocation = componentGit;
  } else if (sourceType == config::LOCAL) {
    componentSettings.SourceLocation = "./";
  } else {
    // Both paths are made absolute before they are compared, so a relative --binary is taken from
    // the working directory and then rewritten relative to the context.
    auto binary = filepath::Abs(componentBinary);
    if (!binary) return std::unexpected(binary.error());
    auto context = filepath::Abs(componentContext);
    if (!context) return std::unexpected(context.error());
    auto location = getSourceLocation(*binary, *context);
    if (!location) return std::unexpected(location.error());
    componentSettings.SourceLocation = *location;
  }
  if (!componentGitRef.empty()) {
    // A ref has a meaning only inside a repository, so --ref without --git is refused instead of
    // being dropped silently.
    if (componentGit.empty()) return Fail("The --ref flag is only valid for --git flag");
    componentSettings.Ref = componentGitRef;
  }
  return {};
}

// Needs at least one argument, which completeClassic ensures by sending an empty list to the
// prompts; RangeArgs allows no more than two. The source type must already be set, as it steers
// the default name.
Status CreateOptions::setComponentName(const Args& args) {
  componentSettings.Type = args.at(0);
  if (args.size() == 2) {
    componentSettings.Name = args.at(1);
    return {};
  }
  // The whole argument, tag included, stays in Type; only the component_type part of the parsed
  // image name goes into the default name.
  auto image = util::ParseComponentImageName(args.at(0));
  auto name = createDefaultComponentName(
      image.component_type, componentSettings.SourceType.value_or(""), componentContext);
  if (!name) return std::unexpected(name.error());
  componentSettings.Name = *name;
  return {};
}

// The flag combinations of both resources are checked before any quantity is parsed, so a lone
// --max-cpu fails before the memory settings are touched. With --memory 1Gi alone, both memory
// limits become 1Gi.
Status CreateOptions::setResourceLimits() {
  if (auto st = ensureAndLogProperResourceUsage(memory, memoryMin, memoryMax, "memory"); !st) {
    return st;
  }
  if (auto st = ensureAndLogProperResourceUsage(cpu, cpuMin, cpuMax, "cpu"); !st) return st;
  auto memoryLimits = util::FetchResourceQuantity("memory", memoryMin, memoryMax, memory);
  if (!memoryLimits) return std::unexpected(memoryLimits.error());
  // An empty result is not an error: it means there are no limits to set, and the settings are
  // left as they were.
  if (*memoryLimits) {
    componentSettings.MinMemory = (*memoryLimits)->MinQty.String();
    componentSettings.MaxMemory = (*memoryLimits)->MaxQty.String();
  }
  auto cpuLimits = util::FetchResourceQuantity("cpu", cpuMin, cpuMax, cpu);
  if (!cpuLimits) return std::unexpected(cpuLimits.error());
  if (*cpuLimits) {
    componentSettings.MinCPU = (*cpuLimits)->MinQty.String();
    componentSettings.MaxCPU = (*cpuLimits)->MaxQty.String();
  }
  return {};
}

// ---- Validate ----

Status CreateOptions::Validate() {
  // The devfile road checks names and local files only. The classic road also asks the cluster,
  // through the Context that completeClassic made.
  if (onDevfileRoad()) {
    log::StatusGuard spinner(log::Spinner("Validating devfile component"));
    // Run writes this file as its last step on the devfile road, so finding it means the directory
    // already holds a devfile component. Complete only reads it.
    if (util::CheckPathExists(EnvFilePath)) {
      return Fail("This workspace directory already contains a devfile component");
    }
    if (auto st = util::ValidateK8sResourceName("component name", devfileMetadata.componentName);
        !st) {
      return st;
    }
    if (!pushtarget::IsPushTargetDocker()) {
      if (auto st = util::ValidateK8sResourceName("component namespace",
                                                  devfileMetadata.componentNamespace);
          !st) {
        return st;
      }
    }
    spinner.End(true);
    return {};
  }

  log::Info("Validation");
  auto& client = *pushOptions->Context->Client;
  const std::string type = componentSettings.Type.value_or("");
  auto supported = catalog::IsComponentTypeSupported(client, type);
  if (!supported) return std::unexpected(supported.error());
  // An unsupported type is only a warning; whether the component can be created is decided by
  // ValidateComponentCreateRequest.
  if (!*supported) {
    log::Infof("Warning: {} is not fully supported by zevo, and it is not guaranteed to work",
               type);
  }
  log::StatusGuard spinner(log::Spinner("Validating component"));
  if (auto st = zevo::component::ValidateComponentCreateRequest(client, componentSettings,
                                                                componentContext);
      !st) {
    return st;
  }
  spinner.End(true);
  return {};
}

// ---- Run ----

Status CreateOptions::downloadProject() {
  auto devObj = devfile::Parse(DevfilePath);
  if (!devObj) return std::unexpected(devObj.error());
  auto projects = devObj->Data->GetProjects();
  if (projects.empty()) return Fail("No project found in devfile component.");
  if (projects.size() > 1) log::Warning("Only downloading first project from list.");
  const auto& project = projects.front();

  auto cwd = WorkingDir();
  if (!cwd) return WrapFail(cwd.error(), "Could not get the current working directory.");
  // The project goes where its devfile is: the --context directory, else
  // the working directory; that directory's own content is checked.
  std::string base = *cwd;
  if (!componentContext.empty()) {
    auto abs = filepath::Abs(componentContext);
    if (!abs) return WrapFail(abs.error(), "Could not get the component directory.");
    base = *abs;
  }
  std::string path = base;
  // Without a clonePath the project is unpacked beside its devfile, in a directory that needs no
  // creating.
  if (project.ClonePath && !project.ClonePath->empty()) {
    auto destination = projectDestination(base, *project.ClonePath);
    if (!destination) return std::unexpected(destination.error());
    path = *destination;
    if (!util::CheckPathExists(path)) {
      if (auto st = fsutil::MakeDirs(path, 0755); !st) {
        return WrapFail(st.error(), "Failed creating folder with path: " + path);
      }
    }
  }

  // The devfile, if it is in the destination, by its name there.
  std::string devfileName = filepath::Base(DevfilePath);
  // The name is passed along because without a clonePath the destination is the directory that
  // holds the devfile itself, which must not count as foreign content.
  if (auto st = util::IsValidProjectDir(path, devfileName); !st) return st;

  const std::string& type = project.Source.Type;
  const std::string& location = project.Source.Location;
  std::string url;
  // Both types end in a zip address built by GetGitHubZipURL, which is why a "git" project must be
  // hosted on GitHub. A "zip" project's location is used unchanged.
  if (type == "git" || type == "github") {
    if (type == "git" && location.find(util::DefaultGitHubSettings().host) == std::string::npos) {
      return Fail("Project type git with non github url not supported");
    }
    auto zipURL = util::GetGitHubZipURL(location);
    if (!zipURL) return std::unexpected(zipURL.error());
    url = *zipURL;
  } else if (type == "zip") {
    url = location;
  } else {
    return Fail("Project type not supported");
  }
  // The location comes from a downloaded devfile: fetch it over the network
  // only, never from a file of this machine.
  if (!IsHTTPLocation(url)) {
    return Fail(
        fmt::format("project location {} is not an http or https address", gofmt::Quote(url)));
  }
  return util::GetAndExtractZip(url, path);
}

// Acts on what Complete gathered and Validate accepted. The devfile road returns from its own
// block, so --now and the JSON output below belong to the classic road.
Status CreateOptions::Run() {
  if (onDevfileRoad()) {
    if (!util::CheckPathExists(DevfilePath)) {
      // Joined without adding a slash, so the separator has to be part of the registry or the
      // link.
      std::string url = devfileMetadata.devfileRegistry + devfileMetadata.devfileLink;
      // The devfile comes from its registry: redirects stay on its origin.
      util::FetchLimits limits;
      limits.max_bytes = catalog::kMaxRegistryDocument;
      limits.same_origin_redirects = true;
      if (auto st = util::DownloadFile(url, DevfilePath, limits); !st) {
        return WrapFail(st.error(), "Faile to download devfile.yaml for devfile component");
      }
    }
    // Comes after the download of the devfile, because downloadProject reads the project list from
    // it.
    if (util::CheckPathExists(DevfilePath) && devfileMetadata.downloadSource) {
      if (auto st = downloadProject(); !st) {
        return WrapFail(st.error(), "Failed to download project for devfile component");
      }
    }
    // The environment file is written last: if the devfile or the project cannot be fetched, Run
    // returns first and this step leaves no env.yaml behind for Validate to refuse next time.
    envinfo::ComponentSettings settings;
    settings.Name = devfileMetadata.componentName;
    settings.Namespace = devfileMetadata.componentNamespace;
    if (!pushOptions->EnvSpecificInfo) {
      return Fail("Failed to create env.yaml for devfile component: no environment file loaded");
    }
    if (auto st = pushOptions->EnvSpecificInfo->SetConfiguration("create", settings); !st) {
      return WrapFail(st.error(), "Failed to create env.yaml for devfile component");
    }
    log::Italic(kPushHint);
    return {};
  }

  auto& context = *pushOptions->Context;
  // Saved before anything else, because the rebuilt Context, the push and the JSON output below
  // all work from the stored configuration, not from componentSettings.
  if (auto st = context.LocalConfigInfo->SetComponentSettings(componentSettings); !st) {
    return WrapFail(st.error(), "failed to persist the component settings to config file");
  }
  if (now) {
    auto updated = genericclioptions::UpdatedContext(*pushOptions->Context);
    if (updated.error) return WrapFail(*updated.error, "unable to retrieve updated local config");
    // The assignment destroys the old Context, and with it the object that the local `context`
    // refers to. Code from here on must go through pushOptions->Context.
    pushOptions->Context = std::move(updated.context);
    // Must follow the new Context, whose configuration it reads, and precede ApplyIgnore, which
    // needs the sourcePath it sets.
    if (auto st = pushOptions->SetSourceInfo(); !st) {
      return WrapFail(st.error(), "unable to set source information");
    }
    // The first upload leaves out what a plain push would.
    genericclioptions::ApplyIgnore(pushOptions->ignores, pushOptions->sourcePath);
    if (auto st = pushOptions->Push(); !st)
      return WrapFail(st.error(), "failed to push the changes");
  } else {
    log::Italic(kPushHint);
  }

  if (log::IsJSON()) {
    // Rebuilt here as well, since without --now the Context still dates from before the settings
    // were saved. ShownComponent then reports the pushed component, or the configured one with its
    // state when the cluster does not have it.
    auto updated = genericclioptions::UpdatedContext(*pushOptions->Context);
    if (updated.error) return std::unexpected(*updated.error);
    pushOptions->Context = std::move(updated.context);
    auto& ctx = *pushOptions->Context;
    auto shown = ShownComponent(ctx, componentSettings.Name.value_or(""));
    if (!shown) return std::unexpected(shown.error());
    zevo::component::Component& doc = *shown;
    // Set on either kind of record: the ports come from the local configuration even when the
    // component was read from the cluster.
    doc.Spec.Ports = ctx.LocalConfigInfo->GetPorts();
    doc.TypeMeta = {"Component", "zevo.halvoreen.io/v1alpha1"};
    machineoutput::OutputSuccess(doc.ToJson());
  }
  return {};
}

// ---- the command ----

std::unique_ptr<Command> NewCmdCreate(const std::string& name, const std::string& full_name) {
  // The flags below are bound to the fields of `o`, so parsing the command line fills the options
  // before Complete reads them.
  auto [o, cmd] = genericclioptions::NewLeafCommand<CreateOptions>(name);
  cmd->use = name + " <component_type> [component_name] [flags]";
  cmd->short_help = "Create a new component";
  cmd->long_help = kCreateLong;
  cmd->example = Examples(FillName(kCreateExample, full_name));
  // Zero arguments are allowed because they start the prompts; the upper bound is what lets
  // setComponentName treat "not two" as "just the type".
  cmd->args = RangeArgs(0, 2);
  cmd->annotations["machineoutput"] = "json";
  cmd->annotations["command"] = "component";
  cmd->SetUsageTemplate(cmdutil::CmdUsageTemplate);

  auto& flags = cmd->Flags();
  flags.StringVarP(&o->componentBinary, "binary", "b", "",
                   "Create a binary file component component using given artifact. Works only "
                   "with Java components. File needs to be in the context directory.");
  flags.StringVarP(&o->componentGit, "git", "g", "",
                   "Create a git component using this repository.");
  flags.StringVarP(&o->componentGitRef, "ref", "r", "",
                   "Use a specific ref e.g. commit, branch or tag of the git repository");
  genericclioptions::AddContextFlag(*cmd, &o->componentContext);
  AddResourceFlags(flags, "memory", {&o->memory, &o->memoryMin, &o->memoryMax},
                   {"100Mi", "100Mi", "100Mi"});
  AddResourceFlags(flags, "cpu", {&o->cpu, &o->cpuMin, &o->cpuMax}, {"100m or 0.1", "100m", "1"});
  // A comma separates the values: --port 8080,8100/tcp gives the two entries "8080" and
  // "8100/tcp". An empty list makes setPorts ask the builder image.
  flags.StringSliceVarP(&o->componentPorts, "port", "p", {},
                        "Ports to be used when the component is created (ex. "
                        "8080,8100/tcp,9100/udp)");
  flags.StringSliceVar(&o->componentEnvVars, "env", {},
                       "Environmental variables for the component. For example --env "
                       "VariableName=Value");
  // The flag is registered only in experimental mode, since Run looks at downloadSource on the
  // devfile road alone. Otherwise --downloadSource is an unknown flag.
  if (experimental::IsExperimentalModeEnabledForCommandTree()) {
    flags.BoolVar(&o->devfileMetadata.downloadSource, "downloadSource", false,
                  "Download sample project from devfile. (ex. zevo component create "
                  "<component_type> [component_name] --downloadSource");
  }
  // Read twice: Complete resolves the project for it, and Run pushes after saving the settings.
  genericclioptions::AddNowFlag(*cmd, &o->now);
  project::AddProjectFlag(*cmd);
  application::AddApplicationFlag(*cmd);

  // The arguments complete through the create handler, while --context and --binary take paths and
  // so complete file names.
  completion::RegisterCommandHandler(*cmd, completion::CreateCompletionHandler);
  completion::RegisterCommandFlagHandler(*cmd, "context", completion::FileCompletionHandler);
  completion::RegisterCommandFlagHandler(*cmd, "binary", completion::FileCompletionHandler);
  return cmd;
}

}  // namespace zevo::cli::component
