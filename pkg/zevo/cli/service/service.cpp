#include "pkg/zevo/cli/service/service.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lib/base/strings.h"
#include "lib/fsutil/files.h"
#include "lib/klog/klog.h"
#include "lib/term/tabwriter.h"
#include "lib/yamljson/yamljson.h"
#include "pkg/exec/exec.h"
#include "pkg/experimental/experimental.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/kclient/kclient.h"
#include "pkg/log/log.h"
#include "pkg/machineoutput/machineoutput.h"
#include "pkg/service/service.h"
#include "pkg/util/validation/validators.h"
#include "pkg/zevo/cli/application/flags.h"
#include "pkg/zevo/cli/project/flags.h"
#include "pkg/zevo/cli/service/ui/ui.h"
#include "pkg/zevo/util/cmdutil.h"
#include "pkg/zevo/util/completion/completion.h"

namespace zevo::cli::service {
namespace {

namespace domain = ::zevo::service;
using experimental::IsExperimentalModeEnabled;
using genericclioptions::OrExit;
using genericclioptions::TryNewContext;
using nlohmann::json;

constexpr std::string_view kCatalogExample =
    "# Create new postgresql service from service catalog using dev plan and name "
    "my-postgresql-db.\n"
    "%[1]s dh-postgresql-apb my-postgresql-db --plan dev -p postgresql_user=luke -p "
    "postgresql_password=lumvex";
constexpr std::string_view kOperatorExample =
    "# Create new EtcdCluster service from etcdoperator.v0.9.4 operator.\n"
    "%[1]s etcdoperator.v0.9.4 --crd EtcdCluster";

std::string DeleteExample(const std::string& full_name) {
  return "# Delete the service named 'mysql-persistent'\n" + full_name + " mysql-persistent";
}
std::string ListExample(const std::string& full_name) {
  return "# List all services in the application\n" + full_name;
}
std::string CreateExample(const std::string& full_name, bool experimental) {
  std::string text = FillName(Examples(kCatalogExample), full_name);
  if (experimental) text += "\n\n" + FillName(Examples(kOperatorExample), full_name);
  return text;
}

std::vector<std::string> PlanNames(const ui::PlansByName& plans) {
  return ui::GetServicePlanNames(plans);
}

// The parameters whose schema entry says that the value is a credential.
std::vector<std::string> SecretParametersOf(const hvclient::ClusterServicePlan& plan) {
  std::vector<std::string> out;
  const json* schema = plan.InstanceCreateParameterSchema();
  if (schema == nullptr || !schema->is_object()) return out;
  auto props = schema->find("properties");
  if (props == schema->end() || !props->is_object()) return out;
  for (const auto& [name, prop] : props->items()) {
    if (!prop.is_object()) continue;
    bool secret = prop.value("format", json("")) == json("password") ||
                  prop.value("secret", json(false)) == json(true) ||
                  prop.value("writeOnly", json(false)) == json(true);
    if (secret) out.push_back(name);
  }
  return out;
}

std::string TextField(const json& document, const std::string& key) {
  if (!document.is_object()) return "";
  auto it = document.find(key);
  return it != document.end() && it->is_string() ? it->get<std::string>() : "";
}

// Checks what the operator road reads of a custom resource document.
Status CheckDocument(const json& document) {
  if (!document.is_object()) return Fail("the custom resource must be a YAML or JSON mapping");
  auto kind = document.find("kind");
  if (kind == document.end() || !kind->is_string() || kind->get<std::string>().empty()) {
    return Fail("the custom resource has no \"kind\"");
  }
  auto api = document.find("apiVersion");
  if (api == document.end() || !api->is_string() ||
      api->get<std::string>().find('/') == std::string::npos) {
    return Fail("the custom resource needs an \"apiVersion\" of the form <group>/<version>");
  }
  return {};
}

}  // namespace

// ---- operator-road helpers ----

Result<json> doesCRExist(const std::string& kind, const std::vector<json>& csvs) {
  for (const auto& csv : csvs) {
    const json owned =
        csv.value("/spec/customresourcedefinitions/owned"_json_pointer, json::array());
    if (!owned.is_array()) continue;
    for (const auto& crd : owned) {
      if (TextField(crd, "kind") == kind) return csv;
    }
  }
  return Failf("Could not find specified service/custom resource: {}", kind);
}

Result<json> getAlmExample(const json& examples, const std::string& kind,
                           const std::string& operator_name) {
  if (examples.is_array()) {
    for (const auto& example : examples) {
      if (!example.is_object()) continue;
      auto k = example.find("kind");
      if (k == example.end() || !k->is_string()) {
        return Failf("an example of the {} operator has no textual \"kind\"", operator_name);
      }
      if (k->get<std::string>() == kind) return example;
    }
  }
  return Failf(
      "Could not find example yaml definition for {} service in {} operator's definition.\nPlease "
      "provide a file containing yaml specification to start the service from operator\n",
      gofmt::Quote(kind), gofmt::Quote(operator_name));
}

Result<std::pair<std::string, std::string>> groupVersionALMExample(const json& document) {
  std::string api = TextField(document, "apiVersion");
  auto slash = api.find('/');
  if (slash == std::string::npos) {
    return Fail("the custom resource needs an \"apiVersion\" of the form <group>/<version>");
  }
  return std::pair{api.substr(0, slash), api.substr(slash + 1)};
}

std::string resourceFromCSV(const json& csv, const std::string& kind) {
  const json owned = csv.value("/spec/customresourcedefinitions/owned"_json_pointer, json::array());
  if (!owned.is_array()) return "";
  for (const auto& crd : owned) {
    if (TextField(crd, "kind") != kind) continue;
    std::string name = TextField(crd, "name");
    return name.substr(0, name.find('.'));
  }
  return "";
}

Result<std::string> serviceNameFromCRD(const json& document, const std::string&) {
  auto meta = document.find("metadata");
  if (meta == document.end() || !meta->is_object()) {
    return Fail("Couldn't find \"metadata\" in the yaml. Need metadata.name to start the service");
  }
  auto name = meta->find("name");
  if (name == meta->end() || !name->is_string()) {
    return Fail("Couldn't find metadata.name in the yaml. Provide a name for the service");
  }
  return name->get<std::string>();
}

bool LooksSecret(const std::string& parameter_name) {
  const std::string lower = AsciiLower(parameter_name);
  for (std::string_view word : {"password", "passwd", "secret", "token", "key"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string ShellWord(const std::string& word) {
  if (!word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
        return std::isalnum(c) ||
               std::string_view("@%+=:,./_-").find(static_cast<char>(c)) != std::string_view::npos;
      })) {
    return word;
  }
  return exec::ShellQuote(word);
}

// ---- create ----

Status ServiceCreateOptions::Complete(const std::string&, Command& cmd, const Args& args) {
  interactive = args.empty();
  experimentalMode = IsExperimentalModeEnabled();
  // An operator's resource needs the operator's name: without it there is
  // nothing to look the example up in, so nothing is asked or sent.
  if (experimentalMode && fromFile.empty() && !CustomResource.empty() && args.empty()) {
    return Failf(
        "the operator's name is missing: use `{} <operator_type> --crd {} [service_name]`, or "
        "--from-file with the resource's yaml",
        CmdFullName, CustomResource);
  }
  if (!componentContext.empty()) {
    Context = OrExit(TryNewContext(cmd, {}));
  } else {
    Context = OrExit(TryNewContext(cmd, {.create_app_if_needed = true}));
  }
  // A service of the catalog belongs to an application; a --context that
  // holds no component names none, and a service made in "" would be an
  // application without a name.
  if (!experimentalMode && Context->Application.empty()) {
    return Failf(
        "the directory {} holds no component, so the service has no application: give "
        "--context a component's directory, or name the application with --app instead",
        componentContext);
  }
  if (experimentalMode && !fromFile.empty()) {
    interactive = false;
    return {};
  }
  if (interactive) {
    auto classes = Context->Client->GetServiceClassesByCategory();
    if (!classes) return Failf("unable to retrieve service classes: {}", classes.error().What());
    if (classes->empty()) return Fail("no available service classes");
    auto [chosen, name] = ui::SelectClassInteractively(*classes);
    ServiceType = name;
    auto plans = Context->Client->GetMatchingPlans(chosen);
    if (!plans) {
      return Failf("couldn't retrieve plans for class {}: {}", chosen.ExternalName(),
                   plans.error().What());
    }
    if (plans->empty()) {
      return Failf("the service class {} offers no plan, so no service can be created from it",
                   ServiceType);
    }
    hvclient::ClusterServicePlan plan;
    if (plans->size() == 1) {
      plan = plans->begin()->second;
      Plan = plans->begin()->first;
      klog::Infof(4,
                  "Plan {} was automatically selected since it's the only one available for "
                  "service {}",
                  Plan, ServiceType);
    } else {
      Plan = ui::SelectPlanNameInteractively(*plans, "Which service plan should we use ");
      auto it = plans->find(Plan);
      if (it == plans->end()) return Fail("no service plan was chosen");
      plan = it->second;
    }
    secretParameters = SecretParametersOf(plan);
    ParametersMap = ui::EnterServicePropertiesInteractively(plan);
    ServiceName = ui::EnterServiceNameInteractively(
        ServiceType, "How should we name your service ",
        [this](const std::string& answer) { return validateServiceName(answer); });
    outputCLI = log::Proceed("Output the non-interactive version of the selected options");
    wait = log::Proceed("Wait for the service to be ready");
    return {};
  }
  ServiceType = args.at(0);
  ServiceName = args.size() == 2 ? args.at(1) : args.at(0);
  ParametersMap.clear();
  for (const auto& p : parameters) {
    auto parts = SplitString(p, '=');
    if (parts.size() != 2) return Fail("parameters not provided in key=value format");
    ParametersMap[parts[0]] = parts[1];
  }
  return {};
}

Status ServiceCreateOptions::validateServiceName(const std::string& answer) const {
  if (auto st = util::validation::ValidateName(answer); !st) return st;
  auto exists = domain::SvcExists(*Context->Client, answer, Context->Application);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return Failf("{} service already exists in the current application", answer);
  return {};
}

Status ServiceCreateOptions::useOperatorDefinition(const json& csv) {
  auto gv = groupVersionALMExample(CustomResourceDefinition);
  if (!gv) return std::unexpected(gv.error());
  std::tie(group, version) = *gv;
  resource = resourceFromCSV(csv, CustomResource);
  auto name = serviceNameFromCRD(CustomResourceDefinition, ServiceName);
  if (!name) return std::unexpected(name.error());
  ServiceName = *name;
  return {};
}

Status ServiceCreateOptions::Validate() {
  if (interactive) return {};
  if (experimentalMode && !fromFile.empty()) {
    struct stat st {};
    if (::stat(fromFile.c_str(), &st) != 0) {
      return WrapFail(Fail(fmt::format("stat {}: {}", fromFile, fsutil::ErrnoText(errno))).error(),
                      "unable to find specified file");
    }
    auto text = fsutil::ReadFile(fromFile);
    if (!text) return std::unexpected(text.error());
    auto doc = yamljson::ToJSON(*text);
    if (!doc) return std::unexpected(doc.error());
    CustomResourceDefinition = json::parse(doc->dump());
    if (auto st = CheckDocument(CustomResourceDefinition); !st) return st;
    CustomResource = TextField(CustomResourceDefinition, "kind");
    auto csvs = Context->KClient->GetClusterServiceVersionList();
    if (!csvs) return std::unexpected(csvs.error());
    auto csv = doesCRExist(CustomResource, *csvs);
    if (!csv) {
      return Failf(
          "Could not find specified service/custom resource: {}\nPlease check the \"kind\" field "
          "in the yaml (it's case-sensitive)",
          CustomResource);
    }
    return useOperatorDefinition(*csv);
  }
  if (experimentalMode && !CustomResource.empty()) {
    auto csv = Context->KClient->GetClusterServiceVersion(ServiceType);
    if (!csv) return std::unexpected(csv.error());
    const json* annotations = nullptr;
    if (auto meta = csv->find("metadata"); meta != csv->end() && meta->is_object()) {
      if (auto a = meta->find("annotations"); a != meta->end() && a->is_object()) {
        annotations = &*a;
      }
    }
    if (annotations == nullptr || !annotations->contains("alm-examples")) {
      return Failf(
          "Could not find alm-examples in operator's definition.\nPlease provide a file "
          "containing yaml specification to start the {} service from {} operator",
          CustomResource, ServiceType);
    }
    json examples = json::parse(TextField(*annotations, "alm-examples"), nullptr, false);
    if (examples.is_discarded() || !examples.is_array()) {
      return WrapFail(Fail("the annotation is not a JSON list of documents").error(),
                      "unable to unmarshal alm-examples");
    }
    auto example = getAlmExample(examples, CustomResource, ServiceType);
    if (!example) return std::unexpected(example.error());
    CustomResourceDefinition = *example;
    if (auto st = CheckDocument(CustomResourceDefinition); !st) return st;
    return useOperatorDefinition(*csv);
  }
  if (experimentalMode) {
    auto csvs = Context->KClient->GetClusterServiceVersionList();
    if (!csvs) return std::unexpected(csvs.error());
    for (const auto& csv : *csvs) {
      if (csv.value("/metadata/name"_json_pointer, json("")) == json(ServiceType)) {
        return Fail("Please specify service name along with the operator name");
      }
    }
  }
  auto service_class = Context->Client->GetClusterServiceClass(ServiceType);
  if (!service_class) {
    return WrapFail(service_class.error(),
                    "unable to create service because Service Catalog is not enabled in your "
                    "cluster");
  }
  auto plans = Context->Client->GetMatchingPlans(*service_class);
  if (!plans) return std::unexpected(plans.error());
  const std::string names = fmt::to_string(fmt::join(PlanNames(*plans), ","));
  if (!Plan.empty()) {
    auto it = plans->find(Plan);
    if (it == plans->end()) {
      return Failf("plan {} is invalid for service {}.\nPlease select one of: {}\n", Plan,
                   ServiceType, names);
    }
    secretParameters = SecretParametersOf(it->second);
  } else if (plans->size() == 1) {
    Plan = plans->begin()->first;
    secretParameters = SecretParametersOf(plans->begin()->second);
    klog::Infof(
        4, "Plan {} was automatically selected since it's the only one available for service {}",
        Plan, ServiceType);
  } else {
    return Failf("no plan was supplied for service {}.\nPlease select one of: {}\n", ServiceType,
                 names);
  }
  return validateServiceName(ServiceName);
}

Status ServiceCreateOptions::Run() {
  std::unique_ptr<log::Status> deploying;
  if (!experimentalMode) {
    log::Infof("Deploying service {} of type: {}", ServiceName, ServiceType);
  } else if (!DryRun) {
    log::Infof("Deploying service of type: {}", CustomResource);
    deploying = log::Spinner("Deploying service");
  }
  log::StatusGuard spinner(std::move(deploying));
  if (experimentalMode && !CustomResource.empty()) {
    if (DryRun) {
      // Text that is no UTF-8 cannot go into YAML: refused before conversion.
      if (auto checked = yamljson::Dump(CustomResourceDefinition, "the custom resource");
          !checked) {
        return std::unexpected(checked.error());
      }
      log::Info(yamljson::FromJSON(nlohmann::ordered_json::parse(CustomResourceDefinition.dump())));
      return {};
    }
    if (auto st = domain::CreateOperatorService(*Context->KClient, group, version, resource,
                                                CustomResourceDefinition);
        !st) {
      return st;
    }
  } else if (DryRun) {
    // Nothing is sent: the user sees what would be created.
    log::Infof("Service {} of type {} with plan {} would be created in application {}", ServiceName,
               ServiceType, Plan, Context->Application);
    return {};
  } else if (auto st = domain::CreateService(*Context->Client, ServiceName, ServiceType, Plan,
                                             ParametersMap, Context->Application);
             !st) {
    return st;
  }
  spinner.End(true);
  Status waited;
  if (wait) {
    log::StatusGuard waiting(log::Spinner("Waiting for service to come up"));
    auto secret = Context->Client->WaitAndGetSecret(ServiceName, Context->Project);
    if (secret) {
      waiting.End(true);
      log::Successf("Service '{}' is ready for use", ServiceName);
    } else {
      waiting.End(false);
      waited = std::unexpected(secret.error());
    }
  } else {
    log::Successf("Service '{}' was created", ServiceName);
    log::Italic(
        "\nProgress of the provisioning will not be reported and might take a long time\nYou can "
        "see the current status by executing 'zevo service list'");
  }
  log::Infof("Optionally, link {} to your component by running: 'zevo link <component-name>'",
             ServiceType);
  if (std::string equivalent = outputNonInteractiveEquivalent(); !equivalent.empty()) {
    log::Info("Equivalent command:\n" + ui::StyledOutput(equivalent, "cyan"));
  }
  return waited;
}

std::string ServiceCreateOptions::outputNonInteractiveEquivalent() const {
  if (!outputCLI) return "";
  std::vector<std::string> words = {CmdFullName};
  words.push_back(ShellWord(ServiceType));
  if (!ServiceName.empty()) words.push_back(ShellWord(ServiceName));
  words.push_back("--app");
  words.push_back(ShellWord(Context->Application));
  words.push_back("--project");
  words.push_back(ShellWord(Context->Project));
  if (!Plan.empty()) {
    words.push_back("--plan");
    words.push_back(ShellWord(Plan));
  }
  for (const auto& [key, value] : ParametersMap) {
    bool secret = LooksSecret(key) || std::find(secretParameters.begin(), secretParameters.end(),
                                                key) != secretParameters.end();
    words.push_back("-p");
    words.push_back(ShellWord(key + "=" + (secret ? "***" : value)));
  }
  return std::string(TrimSpace(fmt::to_string(fmt::join(words, " "))));
}

std::unique_ptr<Command> NewCmdServiceCreate(const std::string& name,
                                             const std::string& full_name) {
  auto o = std::make_shared<ServiceCreateOptions>();
  o->CmdFullName = full_name;
  const bool experimental = experimental::IsExperimentalModeEnabledForCommandTree();
  std::string use = name + " <service_type> --plan <plan_name> [service_name]";
  if (experimental) {
    use += fmt::format(" [flags]\n  {} <operator_type> --crd <crd_name> [service_name] [flags]",
                       full_name);
  }
  auto cmd = genericclioptions::NewLeafCommand(use, o);
  cmd->short_help =
      "Create a new service from service catalog using the plan defined and deploy it on "
      "Halvoreen.";
  cmd->long_help =
      "Create a new service from service catalog using the plan defined and deploy it on "
      "Halvoreen.\n\nA --plan must be passed along with the service type. Parameters to configure "
      "the service are passed as key=value pairs.\n\nFor a full list of service types, use: 'zevo "
      "catalog list services'";
  cmd->example = CreateExample(full_name, experimental);
  cmd->args = RangeArgs(0, 2);
  cmd->Flags().StringVar(&o->Plan, "plan", "", "The name of the plan of the service to be created");
  cmd->Flags().StringArrayVarP(&o->parameters, "parameters", "p", {},
                               "Parameters of the plan where a parameter is expressed as "
                               "<key>=<value");
  cmd->Flags().BoolVarP(&o->wait, "wait", "w", false, "Wait until the service is ready");
  genericclioptions::AddContextFlag(*cmd, &o->componentContext);
  if (experimental) {
    cmd->Flags().StringVar(&o->CustomResource, "crd", "",
                           "The name of the CRD of the operator to be used to create the service");
    cmd->Flags().BoolVar(&o->DryRun, "dry-run", false,
                         "Print the yaml specificiation that will be used to create the service");
    cmd->Flags().StringVar(&o->fromFile, "from-file", "",
                           "Path to the file containing yaml specification to use to start "
                           "operator backed service");
  }
  completion::RegisterCommandHandler(*cmd, completion::ServiceClassCompletionHandler);
  completion::RegisterCommandFlagHandler(*cmd, "plan", completion::ServicePlanCompletionHandler);
  completion::RegisterCommandFlagHandler(*cmd, "parameters",
                                         completion::ServiceParameterCompletionHandler);
  return cmd;
}

// ---- delete ----

Status ServiceDeleteOptions::Complete(const std::string&, Command& cmd, const Args& args) {
  Context = OrExit(TryNewContext(cmd, {}));
  serviceName = args.at(0);
  return {};
}

Status ServiceDeleteOptions::Validate() {
  auto exists = domain::SvcExists(*Context->Client, serviceName, Context->Application);
  if (!exists) {
    return Failf(
        "unable to delete service because Service Catalog is not enabled in your cluster:\n{}",
        exists.error().What());
  }
  if (!*exists) {
    return Failf("Service with the name {} does not exist in the current application\n",
                 serviceName);
  }
  return {};
}

Status ServiceDeleteOptions::Run() {
  if (!serviceForceDeleteFlag &&
      !log::Proceed(fmt::format("Are you sure you want to delete {} from {}", serviceName,
                                Context->Application))) {
    log::Errorf("Aborting deletion of service: {}", serviceName);
    return {};
  }
  if (auto st = domain::DeleteServiceAndUnlinkComponents(*Context->Client, serviceName,
                                                         Context->Application);
      !st) {
    return Failf("unable to delete service {}:\n{}", serviceName, st.error().What());
  }
  log::Infof("Service {} from application {} has been deleted", serviceName, Context->Application);
  return {};
}

std::unique_ptr<Command> NewCmdServiceDelete(const std::string& name,
                                             const std::string& full_name) {
  auto o = std::make_shared<ServiceDeleteOptions>();
  auto cmd = std::make_unique<Command>(name + " <service_name>");
  cmd->short_help = "Delete an existing service";
  cmd->example = Examples(DeleteExample(full_name));
  cmd->args = ExactArgs(1);
  cmd->run = [o](Command& c, const Args& args) {
    klog::Infof(4, "service delete called\n args: {}",
                gofmt::Quote(fmt::to_string(fmt::join(args, " "))));
    genericclioptions::GenericRun(*o, c, args);
    return Status{};
  };
  cmd->Flags().BoolVarP(&o->serviceForceDeleteFlag, "force", "f", false,
                        "Delete service without prompting");
  genericclioptions::AddContextFlag(*cmd, &o->componentContext);
  completion::RegisterCommandHandler(*cmd, completion::ServiceCompletionHandler);
  return cmd;
}

// ---- list ----

Status ServiceListOptions::Complete(const std::string&, Command& cmd, const Args&) {
  Context = OrExit(TryNewContext(cmd, {}));
  return {};
}

Status ServiceListOptions::Validate() {
  if (Context->Project.empty() || Context->Application.empty()) {
    return std::unexpected(cmdutil::ThrowContextError());
  }
  return {};
}

Status ServiceListOptions::Run() {
  auto services = domain::ListWithDetailedStatus(*Context->Client, Context->Application);
  if (!services) {
    return Failf("Service catalog is not enabled within your cluster: {}", services.error().What());
  }
  if (services->Items.empty()) return Fail("There are no services deployed for this application");
  if (log::IsJSON()) {
    machineoutput::OutputSuccess(services->ToJson());
    return {};
  }
  auto w = cmdutil::StdoutTable();
  w.Write("NAME \t TYPE \t PLAN \t STATUS\n");
  for (const auto& s : services->Items) {
    w.Write(s.ObjectMeta.Name + " \t " + s.Spec.Type + " \t " + s.Spec.Plan + " \t " +
            s.Status.Status + "\n");
  }
  w.Flush();
  return {};
}

std::unique_ptr<Command> NewCmdServiceList(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<ServiceListOptions>(name);
  cmd->short_help = "List all services in the current application";
  cmd->example = Examples(ListExample(full_name));
  cmd->args = NoArgs();
  cmd->annotations["machineoutput"] = "json";
  genericclioptions::AddContextFlag(*cmd, &o->componentContext);
  return cmd;
}

// ---- group ----

std::unique_ptr<Command> NewCmdService(const std::string& name, const std::string& full_name) {
  const std::string create_name = cmdutil::GetFullName(full_name, "create");
  const std::string delete_name = cmdutil::GetFullName(full_name, "delete");
  const std::string list_name = cmdutil::GetFullName(full_name, "list");
  auto create = NewCmdServiceCreate("create", create_name);
  auto del = NewCmdServiceDelete("delete", delete_name);
  auto list = NewCmdServiceList("list", list_name);
  auto cmd = std::make_unique<Command>(name);
  cmd->short_help = "Perform service catalog operations";
  cmd->long_help = "Perform service catalog operations";
  cmd->example = fmt::format("{}\n\n{}\n\n{}", create->example, del->example, list->example);
  cmd->args = RangeArgs(1, 3);
  cmd->annotations["command"] = "main";
  cmd->SetUsageTemplate(cmdutil::CmdUsageTemplate);
  Command* created = &cmd->AddCommand(std::move(create));
  Command* deleted = &cmd->AddCommand(std::move(del));
  Command* listed = &cmd->AddCommand(std::move(list));
  for (Command* c : {created, deleted, listed}) project::AddProjectFlag(*c);
  for (Command* c : {created, deleted, listed}) application::AddApplicationFlag(*c);
  return cmd;
}

}  // namespace zevo::cli::service
