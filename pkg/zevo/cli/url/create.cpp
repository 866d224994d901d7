/*
 * Builds the `url create` command, which records a new URL in the component's local files: the
 * environment file when experimental mode is on and the devfile exists, the local configuration
 * otherwise. Complete chooses that road once, in devfileRoad, and settles the port and name;
 * Validate and Run depend on both, so they must follow it in that order. Validate compares the new
 * URL with the entries already recorded. Run writes the entry and, only with --now, pushes it with
 * the push options filled in by the earlier steps.
 */
#include <fmt/format.h>

#include "pkg/devfile/adapters/kubernetes/utils/utils.h"
#include "pkg/devfile/parser/parser.h"
#include "pkg/experimental/experimental.h"
#include "pkg/kclient/kclient.h"
#include "pkg/log/log.h"
#include "pkg/pushtarget/pushtarget.h"
#include "pkg/url/url.h"
#include "pkg/util/util.h"
#include "pkg/zevo/cli/url/url.h"
#include "pkg/zevo/util/completion/completion.h"

namespace zevo::cli::url {
namespace {

namespace domain = ::zevo::url;
namespace kutils = ::zevo::devfile::adapters::kubernetes::utils;
using genericclioptions::OrExit;

constexpr std::string_view kApplyHint =
    "\nTo apply the URL configuration changes, please use `zevo push`";
// 63 characters is the longest a single DNS label may be, and on the cluster road the name becomes
// the front part of the host.
constexpr size_t kMaxURLNameLength = 63;

// The name of the URL as the cluster will know it on the Kubernetes target.
std::string FullHost(const std::string& name, const std::string& host) {
  // Name "example" and host "apps.mycluster.example.com" give
  // "example.apps.mycluster.example.com".
  return fmt::format("{}.{}", name, host);
}

}  // namespace

// The three sets of examples follow the same conditions under which NewCmdURLCreate registers its
// flags. A flag moved from one mode to another there has to be moved here too, or the help would
// show a flag the command refuses.
std::string CreateExample(const std::string& full_name) {
  // Read while the command tree is built: an unreadable preference file is
  // reported by the command that runs, not once per command made.
  const bool experimental = experimental::IsExperimentalModeEnabledForCommandTree();
  // The push target is looked up only in experimental mode; otherwise the && skips the call.
  if (experimental && pushtarget::IsPushTargetDocker()) {
    return fmt::format(
        "# Create a URL with a specific name by automatically detecting the port used by the "
        "component\n{0} example\n\n"
        "# Create a URL for the current component with a specific port\n{0} --port 8080\n\n"
        "# Create a URL with a specific port and exposed port\n"
        "{0} --port 8080 --exposed-port 55555",
        full_name);
  }
  if (experimental) {
    return fmt::format(
        "# Create a URL with a specific host by automatically detecting the port used by the "
        "component\n{0} example  --host apps.mycluster.example.com\n\n"
        "# Create a URL with a specific name and host\n"
        "{0} example --host apps.mycluster.example.com\n\n"
        "# Create a URL for the current component with a specific port and host\n"
        "{0} --port 8080 --host apps.mycluster.example.com\n\n"
        "# Create a secure URL for the current component with a specific host\n"
        "{0} --host apps.mycluster.example.com --secure",
        full_name);
  }
  return fmt::format(
      "# Create a URL with a specific name by automatically detecting the port used by the "
      "component\n{0} example\n\n"
      "# Create a URL for the current component with a specific port\n{0} --port 8080\n\n"
      "# Create a URL with a specific name and port\n{0} example --port 8080",
      full_name);
}

Status URLCreateOptions::Complete(const std::string&, Command& cmd, const Args& args) {
  // Both conditions count: experimental mode without a file at DevfilePath still takes the classic
  // road and writes to the local configuration.
  devfileRoad =
      experimental::IsExperimentalModeEnabled() && util::CheckPathExists(PushOptions->DevfilePath);
  if (devfileRoad) {
    // completeDevfile reads the cluster client from this context, so the context has to be in
    // place before the call.
    PushOptions->Context = OrExit(genericclioptions::TryNewDevfileContext(cmd));
    return completeDevfile(args);
  }
  return completeClassic(cmd, args);
}

// Finds the port among those the devfile's containers declare, then the name. The environment file
// is loaded first because the component's name, needed for both, comes from it.
Status URLCreateOptions::completeDevfile(const Args& args) {
  auto env = envinfo::EnvSpecificInfo::NewEnvSpecificInfo(PushOptions->componentContext);
  if (!env) return std::unexpected(env.error());
  // Kept in the push options, so that Validate, Run and a later push work on the same object
  // rather than on separate readings of the file.
  PushOptions->EnvSpecificInfo = std::make_shared<envinfo::EnvSpecificInfo>(std::move(*env));

  auto devfile = devfile::parser::Parse(PushOptions->DevfilePath);
  if (!devfile) {
    return Fail(fmt::format("fail to parse the devfile {}, with error: {}",
                            PushOptions->DevfilePath, devfile.error().What()));
  }
  auto containers = kutils::GetContainers(*devfile);
  if (!containers) return std::unexpected(containers.error());
  if (containers->empty()) return Fail("No valid components found in the devfile");

  std::vector<std::string> ports;
  int with_endpoints = 0;
  for (const auto& container : *containers) {
    auto it = container.find("ports");
    // A container without a non-empty "ports" list is passed over and not counted, so one
    // container with ports beside several without is accepted.
    if (it == container.end() || !it->is_array() || it->empty()) continue;
    for (const auto& port : *it) {
      // The key is tested before it is read, because operator[] on a const JSON object must not be
      // given a missing key. An entry without a whole number here adds no port, yet its container
      // still counts as one with endpoints.
      if (port.contains("containerPort") && port["containerPort"].is_number_integer()) {
        ports.push_back(std::to_string(port["containerPort"].get<long long>()));
      }
    }
    // The second container with ports raises the count to 2 and ends the command before a port is
    // chosen.
    if (++with_endpoints > 1) {
      return Fail("Devfile should only have one component containing endpoint");
    }
  }
  if (with_endpoints == 0) return Fail("No valid component with an endpoint found in the devfile");

  const std::string component = PushOptions->EnvSpecificInfo->GetName();
  auto port = domain::GetValidPortNumber(component, urlPort, ports);
  if (!port) return std::unexpected(port.error());
  // This is the port that goes into the entry and into a generated name. urlPort keeps the value
  // of the flag, which is -1 when --port was not given.
  componentPort = *port;

  docker = pushtarget::IsPushTargetDocker();
  // --now pushes into the namespace this command resolved (--project, the
  // environment file, the kubeconfig), where `url list` looks.
  if (!docker && PushOptions->Context->KClient) {
    PushOptions->namespace_ = PushOptions->Context->KClient->Namespace;
  }
  if (docker) {
    // The flag's value, -1 when not given, is replaced by the checked one, so that Run records and
    // prints the final port.
    auto exposed = domain::GetValidExposedPortNumber(exposedPort);
    if (!exposed) return std::unexpected(exposed.error());
    exposedPort = *exposed;
  }
  if (!args.empty()) {
    urlName = args[0];
  } else {
    urlName = domain::GetURLName(component, componentPort);
    // Only a generated name gets the prefix: if GetURLName gives "app-8080", the URL is called
    // "local-app-8080". A name typed by the user is taken as it is.
    if (docker) urlName = "local-" + urlName;
  }
  return {};
}

Status URLCreateOptions::completeClassic(Command& cmd, const Args& args) {
  // InitConfigFromContext and the component lookup both work from this context, so it is made
  // first. An application may be created for it only with --now.
  PushOptions->Context =
      OrExit(genericclioptions::TryNewContext(cmd, {.create_app_if_needed = now}));
  if (auto st = PushOptions->InitConfigFromContext(); !st) return st;

  std::string component = OrExit(PushOptions->Context->TryComponent());
  auto port = domain::GetValidPortNumber(component, urlPort,
                                         PushOptions->Context->LocalConfigInfo->GetPorts());
  if (!port) return std::unexpected(port.error());
  componentPort = *port;
  urlName = args.empty() ? domain::GetURLName(component, componentPort) : args[0];
  // Only a push needs the source directory and the project; without --now the command is complete
  // at this point.
  if (now) return preparePush();
  return {};
}

Status URLCreateOptions::preparePush() {
  // As `push` does: the source directory and its ignore rules first, so that
  // the upload leaves ignored files out and deleted paths are made relative
  // to the source directory.
  if (auto st = PushOptions->SetSourceInfo(); !st) {
    return WrapFail(st.error(), "unable to set source information");
  }
  genericclioptions::ApplyIgnore(PushOptions->ignores, PushOptions->sourcePath);
  PushOptions->ResolveSrcAndConfigFlags();
  return PushOptions->ResolveProject(PushOptions->Context->LocalConfigInfo->GetProject());
}

// Clashes are looked for among the locally recorded entries, by name and, for a cluster URL, also
// by full host. The length check shared by both roads comes last.
Status URLCreateOptions::Validate() {
  if (devfileRoad) {
    if (!docker && host.empty()) return Fail("host must be provided in order to create ingress");
    for (const auto& u : PushOptions->EnvSpecificInfo->GetURL()) {
      // A recorded host marks a cluster entry, an exposed port above 0 a Docker one. On the Docker
      // target, an entry "example" with a host therefore blocks a new URL "example".
      const bool other_target = docker ? !u.Host.empty() : u.ExposedPort > 0;
      if (u.Name == urlName && other_target) {
        return Fail(fmt::format(
            "the url {} already exists for a different push target, please rerun the command "
            "using a different url name",
            urlName));
      }
      // Comparing the joined text also catches clashes between different names: name "a" with host
      // "b.c" and name "a.b" with host "c" both become "a.b.c".
      if (!docker && FullHost(urlName, host) == FullHost(u.Name, u.Host)) {
        return Fail(fmt::format("the url {} already exists", FullHost(urlName, host)));
      }
      // The ingress is named by the URL alone: a second host under the
      // same name could never be pushed beside the first.
      if (!docker && u.Name == urlName) {
        return Fail(
            fmt::format("the url {} already exists with host {}, please rerun the "
                        "command using a different url name",
                        urlName, FullHost(u.Name, u.Host)));
      }
    }
    return validateCommon();
  }
  for (const auto& u : PushOptions->Context->LocalConfigInfo->GetURL()) {
    // The entries Run writes on this road have a name, a port and a secure flag but no host, so
    // the name alone decides.
    if (u.Name == urlName) {
      return Fail(fmt::format("the url {} already exists in the application: {}", urlName,
                              PushOptions->Context->Application));
    }
  }
  return validateCommon();
}

Status URLCreateOptions::validateCommon() {
  if (urlName.size() > kMaxURLNameLength) {
    return Fail("url name must be shorter than 63 characters");
  }
  // The classic push relies on knowing whether the component exists; that
  // holds in experimental mode without a devfile as well.
  if (now && !devfileRoad) return PushOptions->ValidateComponentCreate();
  return {};
}

Status URLCreateOptions::Run() {
  if (devfileRoad) {
    if (docker) {
      for (const auto& u : PushOptions->EnvSpecificInfo->GetURL()) {
        if (u.Port != urlPort || u.ExposedPort <= 0) continue;
        if (!forceFlag &&
            !log::Proceed(fmt::format("Port {} already has an exposed port {} set for it. Do you "
                                      "want to override the exposed port",
                                      u.Port, u.ExposedPort))) {
          // Refusing is not an error: the command ends with success, before anything is written or
          // pushed.
          log::Info("Aborted by the user");
          return {};
        }
        // The loop stops right after this, so one run replaces at most one old entry and never
        // walks on over a list that the deletion may have changed.
        if (auto st = PushOptions->EnvSpecificInfo->DeleteURL(u.Name); !st) return st;
        break;
      }
    }
    // ExposedPort is set to 0 for a cluster URL, because Validate takes a value above 0 as the
    // sign of a Docker entry.
    envinfo::EnvInfoURL entry{.Name = urlName,
                              .Port = componentPort,
                              .Secure = secureURL,
                              .Host = host,
                              .TLSSecret = tlsSecret,
                              .ExposedPort = docker ? exposedPort : 0};
    if (auto st = PushOptions->EnvSpecificInfo->SetConfiguration("url", entry); !st) {
      return WrapFail(st.error(), "failed to persist the component settings to config file");
    }
    if (docker) {
      log::Successf("URL {} created for component: {} with exposed port: {}", urlName,
                    PushOptions->EnvSpecificInfo->GetName(), exposedPort);
    } else {
      log::Successf("URL {} created for component: {}", FullHost(urlName, host),
                    PushOptions->EnvSpecificInfo->GetName());
    }
  } else {
    ::zevo::config::ConfigURL entry{.Name = urlName, .Port = componentPort, .Secure = secureURL};
    if (auto st = PushOptions->Context->LocalConfigInfo->SetConfiguration("url", entry); !st) {
      return WrapFail(st.error(), "failed to persist the component settings to config file");
    }
    log::Successf("URL {} created for component: {}", urlName,
                  OrExit(PushOptions->Context->TryComponent()));
  }
  // The entry is already saved here. Without --now the cluster or the local container stays as it
  // was until the next push.
  if (!now) {
    log::Italic(kApplyHint);
    return {};
  }
  Status pushed;
  if (devfileRoad) {
    // The devfile as this command read it: relative to the working directory.
    auto abs = util::GetAbsPath(PushOptions->DevfilePath);
    if (!abs) return std::unexpected(abs.error());
    PushOptions->DevfilePath = *abs;
    pushed = PushOptions->DevfilePush();
  } else {
    pushed = PushOptions->Push();
  }
  // A failed push does not undo the entry written above: it stays in the local file, and running
  // the same command again would meet it in Validate.
  if (!pushed) return WrapFail(pushed.error(), "failed to push changes");
  return {};
}

// The flags write straight into the fields of `o` through pointers, so the options object must
// live as long as the command that parses them.
std::unique_ptr<Command> NewCmdURLCreate(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<URLCreateOptions>(name);
  cmd->use = name + " [url name]";
  cmd->short_help = "Create a URL for a component";
  cmd->long_help =
      "Create a URL for a component. The created URL can be used to access the specified "
      "component from outside the cluster.";
  cmd->example = Examples(CreateExample(full_name));
  // The name is optional; Complete makes one from the component and port when it is left out.
  cmd->args = MaximumNArgs(1);

  const bool experimental = experimental::IsExperimentalModeEnabledForCommandTree();
  const bool docker = experimental && pushtarget::IsPushTargetDocker();
  auto& flags = cmd->Flags();
  // -1 means that no port was given; it is no possible port number, so GetValidPortNumber can tell
  // the two cases apart.
  flags.IntVar(&o->urlPort, "port", -1,
               "port number for the url of the component, required in case of components which "
               "expose more than one service port");
  if (experimental && docker) {
    flags.IntVar(&o->exposedPort, "exposed-port", -1,
                 "an external port to the application container");
    flags.BoolVarP(&o->forceFlag, "force", "f", false,
                   "Don't ask for confirmation, assign an exposed port directly");
  }
  if (experimental && !docker) {
    flags.StringVar(&o->tlsSecret, "tls-secret", "",
                    "tls secret name for the url of the component if the user bring his own tls "
                    "secret");
    flags.StringVar(&o->host, "host", "", "Cluster ip for this URL");
  }
  // `docker` can be true only in experimental mode, so --secure is left out for the experimental
  // Docker target and present everywhere else.
  if (!experimental || !docker) {
    flags.BoolVar(&o->secureURL, "secure", false, "creates a secure https url");
  }
  // The default is relative to the working directory. Complete tests this path to choose the road,
  // and Run makes it absolute before a push.
  if (experimental)
    flags.StringVar(&o->PushOptions->DevfilePath, "devfile", "./devfile.yaml",
                    "Path to a devfile.yaml");
  genericclioptions::AddNowFlag(*cmd, &o->now);
  genericclioptions::AddContextFlag(*cmd, &o->PushOptions->componentContext);
  completion::RegisterCommandFlagHandler(*cmd, "context", completion::FileCompletionHandler);
  return cmd;
}

}  // namespace zevo::cli::url
