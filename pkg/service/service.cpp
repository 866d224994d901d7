/*
 * Creates, lists and deletes service catalog instances through the cluster client, and turns
 * catalog classes, plans and parameter schemas into plain records. Labels tie the operations
 * together: CreateService stores the class beside the application and service name, List selects
 * by application and reads the other two back, and deletion selects by labels as well. Links are
 * found by comparing a service's name with the secrets that deployment configurations take their
 * environment from. Plan data runs from GetServiceClassAndPlans through NewServicePlan and
 * InstanceCreateParameterSchema::FromJson into UnmarshalJSON, where FormatValue turns defaults
 * into text. No state is kept between calls, and errors are returned to the caller, except that a
 * failed unlink is logged.
 */
#include "pkg/service/service.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "lib/base/strings.h"
#include "lib/klog/klog.h"
#include "pkg/labels/component.h"
#include "pkg/util/util.h"

namespace zevo::service {

using nlohmann::json;

namespace {

constexpr std::string_view kApplicationLabel = application::labels::kApplicationLabel;
constexpr std::string_view kInstanceLabel = component::labels::kComponentLabel;
// The class a service instance was made from.
constexpr std::string_view kServiceClassLabel = "app.kubernetes.io/name";

// How an instance is named in messages: never its spec, whose parameters
// may hold the user's passwords.
std::string InstanceRef(const hvclient::ServiceInstance& instance) {
  return gofmt::Record({{"Name", instance.Name()}, {"Namespace", instance.Namespace()}});
}

// A missing label and an empty one both read as "". For the instance label, List treats that as an
// error, while DeleteServiceAndUnlinkComponents skips the deployment configuration.
std::string Label(const std::map<std::string, std::string>& labels, std::string_view key) {
  auto it = labels.find(std::string(key));
  return it == labels.end() ? "" : it->second;
}

// Makes the service "ProvisionedAndLinked" when one of the deployment
// configurations takes its environment from `secret_name`.
void updateStatusIfMatchingDeploymentExists(const std::vector<hvclient::DeploymentConfig>& dcs,
                                            const std::string& secret_name,
                                            std::vector<Service>& services, std::size_t index) {
  // The first match ends the search, since a further one could not change the result. Without a
  // match the status set by the caller stays.
  for (const auto& dc : dcs) {
    auto secrets = hvclient::EnvFromSecretNames(dc);
    if (std::find(secrets.begin(), secrets.end(), secret_name) != secrets.end()) {
      services[index].Status.Status = kStatusProvisionedAndLinked;
      return;
    }
  }
}

bool isRequired(const std::vector<std::string>& required, const std::string& name) {
  return std::find(required.begin(), required.end(), name) != required.end();
}

// The JSON type of a value as messages name it.
std::string_view TypeName(const json& value) {
  // Signed, unsigned and floating numbers are separate kinds in the library; they share the
  // default branch because messages call them all "number".
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "bool";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    case json::value_t::discarded:
      return "value";
    default:
      return "number";
  }
}

// Names the type and never the value. A "title" of 5 gives: json: cannot unmarshal number into
// field "title" of type string.
Error WrongType(const json& value, std::string_view field, std::string_view want) {
  return Errorf("json: cannot unmarshal {} into field \"{}\" of type {}", TypeName(value), field,
                want);
}

// Sets `out` from a text member; null leaves it as it is.
Status ReadText(const json& value, std::string_view field, std::string& out) {
  if (value.is_null()) return {};
  if (!value.is_string()) return std::unexpected(WrongType(value, field, "string"));
  out = value.get<std::string>();
  return {};
}

// Writes the shortest digits that read back as the same double, first in scientific form to learn
// the exponent. 8080 gives "8.08e+03", exponent 3, so it is written again as "8080"; 1500000 has
// exponent 6 and stays "1.5e+06"; 0.00001 has exponent -5 and stays "1e-05".
std::string FormatNumber(double number) {
  // These values have no exponent, so they must leave before the search for 'e' below.
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  if (ec != std::errc()) return fmt::format("{}", number);
  std::string scientific(buffer, end);
  // The decimal exponent of the shortest digits decides the form.
  auto e = scientific.find('e');
  // stoi takes the sign and the leading zero, so "+06" becomes 6 and "-05" becomes -5.
  int exponent = std::stoi(scientific.substr(e + 1));
  if (number != 0 && (exponent < -4 || exponent >= 6)) return scientific;
  // The buffer can be reused because the scientific text was copied out of it. Here the exponent
  // lies between -4 and 5, so the fixed form is short and fits.
  auto [fixed_end, fixed_ec] =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
  if (fixed_ec != std::errc()) return scientific;
  return std::string(buffer, fixed_end);
}

// Decodes an external-metadata value: a JSON object, or nothing.
Result<json> MetadataMap(const json* metadata) {
  // Absent and null metadata both become an empty object, so callers can look up members without a
  // check of their own.
  if (metadata == nullptr || metadata->is_null()) return json::object();
  if (!metadata->is_object()) {
    return std::unexpected(
        Errorf("json: cannot unmarshal {} into a map of metadata", TypeName(*metadata)));
  }
  return *metadata;
}

// A member of another type counts as absent: a numeric "displayName" gives "" and no error, unlike
// in ReadText.
std::string TextMember(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

// ---- Records ----

Json Service::ToJson() const {
  // The checks for empty text drop single members; the spec and status objects are passed on even
  // when nothing is in them.
  Json spec = Json::object();
  if (!Spec.Type.empty()) spec["type"] = Spec.Type;
  if (!Spec.Plan.empty()) spec["plan"] = Spec.Plan;
  Json status = Json::object();
  if (!Status.Status.empty()) status["status"] = Status.Status;
  return machineoutput::ObjectDocument(TypeMeta, ObjectMeta, std::move(spec), std::move(status));
}

Json ServiceList::ToJson() const {
  return machineoutput::ListDocument(TypeMeta, Items, machineoutput::EmptyItems::kNull,
                                     machineoutput::ObjectMetaJson(ObjectMeta));
}

Json ServicePlanParameter::ToJson() const {
  Json doc = Json::object();
  doc["name"] = Name;
  if (!Title.empty()) doc["title"] = Title;
  if (!Description.empty()) doc["description"] = Description;
  if (!Default.empty()) doc["default"] = Default;
  util::validation::AddValidatableFields(doc, *this);
  return doc;
}

// Members are stored as they are read, so after an error the earlier ones keep their new values.
// FromJson discards the whole parameter in that case.
Status ServicePlanParameter::UnmarshalJSON(const json& property) {
  if (property.is_null()) return {};
  if (!property.is_object()) {
    return Failf("json: cannot unmarshal {} into a plan parameter", TypeName(property));
  }
  for (const auto& [key, value] : property.items()) {
    // Keys match in any ASCII case. nlohmann::json walks them in byte order, upper case first, so
    // if both "Title" and "title" are present, "title" is read last and wins unless it is null.
    const std::string field = AsciiLower(key);
    // Starts as success, so an ignored key passes the check at the end of the loop.
    Status read;
    if (field == "name") {
      read = ReadText(value, "name", Name);
    } else if (field == "title") {
      read = ReadText(value, "title", Title);
    } else if (field == "description") {
      read = ReadText(value, "description", Description);
    } else if (field == "type") {
      read = ReadText(value, "type", Type);
    } else if (field == "required") {
      if (value.is_boolean()) {
        Required = value.get<bool>();
      } else if (!value.is_null()) {
        read = std::unexpected(WrongType(value, "required", "bool"));
      }
    } else if (field == "default") {
      // Null has to be caught here, because FormatValue would turn it into the text "<nil>", which
      // would then pass for a real default.
      if (!value.is_null()) Default = FormatValue(value);
    }
    if (!read) return read;
  }
  return {};
}

void servicePlanParameters::Sort() {
  // The stable sort keeps parameters of equal name in their earlier order.
  std::stable_sort(
      begin(), end(),
      [](const ServicePlanParameter& a, const ServicePlanParameter& b) { return a.Name < b.Name; });
}

// A null schema gives an empty result, the same as an object without either key. The first value
// of a wrong type ends the reading, and nothing read so far is returned.
Result<InstanceCreateParameterSchema> InstanceCreateParameterSchema::FromJson(const json& schema) {
  InstanceCreateParameterSchema out;
  if (schema.is_null()) return out;
  if (!schema.is_object()) {
    return Failf("json: cannot unmarshal {} into a parameter schema", TypeName(schema));
  }
  for (const auto& [key, value] : schema.items()) {
    const std::string field = AsciiLower(key);
    if (field == "required") {
      if (value.is_null()) continue;
      if (!value.is_array()) return std::unexpected(WrongType(value, "required", "[]string"));
      // A second spelling of the key replaces the list and does not add to it: with "Required" and
      // "required" both present, the lower-case one is read last and holds.
      out.Required.clear();
      for (const auto& name : value) {
        if (!name.is_string()) return std::unexpected(WrongType(name, "required", "string"));
        out.Required.push_back(name.get<std::string>());
      }
    } else if (field == "properties") {
      if (value.is_null()) continue;
      if (!value.is_object()) {
        return std::unexpected(WrongType(value, "properties", "map of parameters"));
      }
      for (const auto& [name, property] : value.items()) {
        ServicePlanParameter parameter;
        // A null property is no error: the parameter stays blank but is still stored under its
        // name.
        if (auto read = parameter.UnmarshalJSON(property); !read) {
          return std::unexpected(read.error());
        }
        // Unlike the required list, properties under two spellings of the key are merged, and the
        // later one wins where a name occurs in both.
        out.Properties.insert_or_assign(name, std::move(parameter));
      }
    }
  }
  return out;
}

// Works recursively, so nested values follow the same rules. {"b": [1, true], "a": null} becomes
// "map[a:<nil> b:[1 true]]".
std::string FormatValue(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      return value.get<std::string>();
    case json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
      // Integers go through double like the floating kind, so 1000000 and 1e6 give the same text,
      // "1e+06".
      return FormatNumber(static_cast<double>(value.get<int64_t>()));
    case json::value_t::number_unsigned:
      return FormatNumber(static_cast<double>(value.get<uint64_t>()));
    case json::value_t::number_float:
      return FormatNumber(value.get<double>());
    case json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ' ';
        out += FormatValue(value[i]);
      }
      return out + "]";
    }
    case json::value_t::object: {
      // nlohmann::json keeps its members in key order.
      std::string out = "map[";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ' ';
        first = false;
        out += key + ":" + FormatValue(item);
      }
      return out + "]";
    }
    default:
      return "<nil>";
  }
}

// ---- Creation and deletion ----

Status CreateService(const hvclient::Client& client, const std::string& service_name,
                     const std::string& service_type, const std::string& plan,
                     const std::optional<std::map<std::string, std::string>>& parameters,
                     const std::string& application_name) {
  auto labels = component::labels::GetLabels(service_name, application_name, true);
  // List reads this label back as the service's type.
  labels[std::string(kServiceClassLabel)] = service_type;
  // `parameters` is handed on as the optional it is, so the client can tell no map from an empty
  // one.
  auto created = client.CreateServiceInstance(service_name, service_type, plan, parameters, labels);
  if (!created) return WrapFail(created.error(), "unable to create service instance");
  return {};
}

// Adds no labels of its own, unlike CreateService.
Status CreateOperatorService(const kclient::Client& client, const std::string& group,
                             const std::string& version, const std::string& resource,
                             const json& custom_resource) {
  auto created = client.CreateDynamicResource(custom_resource, group, version, resource);
  if (!created) return WrapFail(created.error(), "Unable to create operator backed service");
  return {};
}

Status DeleteServiceAndUnlinkComponents(const hvclient::Client& client,
                                        const std::string& service_name,
                                        const std::string& application_name) {
  // Deletion comes first, and its failure returns before a link is touched, so the components of a
  // service that could not be deleted stay linked.
  auto deleted = client.DeleteServiceInstance(
      component::labels::GetLabels(service_name, application_name, false));
  if (!deleted) return deleted;

  auto dcs = client.GetDeploymentConfigsFromSelector(
      fmt::format("{}={}", kApplicationLabel, application_name));
  // The deletion has already succeeded at this point, so this error concerns the links alone.
  if (!dcs) {
    return WrapFail(dcs.error(),
                    "unable to list the components in order to check if they need to be unlinked");
  }
  for (const auto& dc : *dcs) {
    const std::string component = Label(dc.Labels(), kInstanceLabel);
    // Unlinking needs the component's name, so a configuration without that label is passed over.
    if (component.empty()) continue;
    for (const auto& secret : hvclient::EnvFromSecretNames(dc)) {
      // For the service "db", a configuration that uses the secrets "db" and "one-shop-8080" is
      // unlinked from "db" only.
      if (secret != service_name) continue;
      // A failure does not end the loop, so the remaining components still get their turn.
      if (auto unlinked = client.UnlinkSecret(service_name, component, application_name);
          !unlinked) {
        klog::Warningf("Unable to unlink component {} from service", component);
      } else {
        klog::Infof(2, "Component {} was successfully unlinked from service", component);
      }
    }
  }
  return {};
}

// ---- Listing ----

Result<ServiceList> List(const hvclient::Client& client, const std::string& application_name) {
  const std::string selector =
      util::ConvertLabelsToSelector({{std::string(kApplicationLabel), application_name}});
  auto instances = client.GetServiceInstanceList(selector);
  if (!instances) return WrapFail(instances.error(), "unable to list services");

  ServiceList list{.TypeMeta = {.Kind = std::string(kServiceListKind),
                                .APIVersion = machineoutput::kAPIVersion}};
  for (const auto& instance : *instances) {
    std::string status;
    auto conditions = instance.Conditions();
    if (conditions.empty()) {
      klog::Warningf("no condition in status for {}, marking it as Unknown", InstanceRef(instance));
      status = kStatusUnknown;
    } else {
      // Later conditions are not looked at, so the order in which the cluster reports them decides
      // the status.
      status = conditions.front().Reason;
    }
    const auto labels = instance.Labels();
    const std::string name = Label(labels, kInstanceLabel);
    // One unnamed instance fails the whole listing. The name is what ListWithDetailedStatus and
    // SvcExists compare, so an entry without it would be of no use to them.
    if (name.empty()) return Failf("element {} returned blank name", InstanceRef(instance));
    list.Items.push_back(Service{
        .TypeMeta = {.Kind = std::string(kServiceKind), .APIVersion = machineoutput::kAPIVersion},
        .ObjectMeta = {.Name = name},
        .Spec = {.Type = Label(labels, kServiceClassLabel), .Plan = instance.PlanExternalName()},
        .Status = {.Status = status}});
  }
  return list;
}

// List wraps the client's error before returning it, so this relies on IsNotFound still
// recognising the cause through the wrapping.
bool IsServiceCatalogMissing(const Error& list_error) { return list_error.IsNotFound(); }

// Refines the statuses from List in steps: a secret named like the service raises it to bound, and
// a deployment configuration using that secret raises it to linked. A service without such a
// secret keeps its condition reason.
Result<ServiceList> ListWithDetailedStatus(const hvclient::Client& client,
                                           const std::string& application_name) {
  auto list = List(client, application_name);
  if (!list) return list;

  // Secrets and deployment configurations are fetched once, ahead of the loop, so the number of
  // requests does not grow with the number of services.
  auto secrets = client.ListSecrets("");
  if (!secrets) {
    return WrapFail(secrets.error(), "unable to list secrets as part of the bindings check");
  }
  auto dcs = client.GetDeploymentConfigsFromSelector(
      util::ConvertLabelsToSelector({{std::string(kApplicationLabel), application_name}}));
  if (!dcs) return std::unexpected(dcs.error());

  for (std::size_t i = 0; i < list->Items.size(); ++i) {
    const std::string& name = list->Items[i].ObjectMeta.Name;
    bool bound = std::any_of(secrets->begin(), secrets->end(),
                             [&](const hvclient::Secret& secret) { return secret.Name() == name; });
    if (!bound) continue;
    // This has to be set before the call below, which overwrites it on a match and otherwise
    // leaves it alone.
    list->Items[i].Status.Status = kStatusProvisionedAndBound;
    updateStatusIfMatchingDeploymentExists(*dcs, name, list->Items, i);
  }
  return list;
}

// A failed listing is returned as an error and never as false, so callers must not read it as
// "does not exist". An instance without its name label causes such a failure too.
Result<bool> SvcExists(const hvclient::Client& client, const std::string& service_name,
                       const std::string& application_name) {
  auto list = List(client, application_name);
  if (!list) return WrapFail(list.error(), "unable to get the service list");
  return std::any_of(list->Items.begin(), list->Items.end(),
                     [&](const Service& s) { return s.ObjectMeta.Name == service_name; });
}

// ---- Classes and plans ----

Result<std::pair<ServiceClass, std::vector<ServicePlan>>> GetServiceClassAndPlans(
    const hvclient::Client& client, const std::string& service_name) {
  auto found = client.GetClusterServiceClass(service_name);
  if (!found) return WrapFail(found.error(), "unable to get the given service");

  auto metadata = MetadataMap(found->ExternalMetadata());
  if (!metadata) return WrapFail(metadata.error(), "unable to unmarshal data the given service");

  ServiceClass service_class{.Name = found->ExternalName(),
                             .Bindable = found->Bindable(),
                             .ShortDescription = found->Description(),
                             .LongDescription = TextMember(*metadata, "longDescription"),
                             .Tags = found->Tags(),
                             .ServiceBrokerName = found->ClusterServiceBrokerName()};
  if (auto dependencies = metadata->find("dependencies"); dependencies != metadata->end()) {
    // The list goes through its text form: ["5.7", "8.0"] becomes "[5.7 8.0]", loses its brackets
    // and is split at the space into two versions. An entry that itself contains a space would
    // come out as two.
    std::string text = FormatValue(*dependencies);
    std::erase_if(text, [](char c) { return c == '[' || c == ']'; });
    service_class.VersionsAvailable = SplitString(text, ' ');
  }

  // The plans are looked up by the class's Name(), not by the external name stored in the record
  // above.
  auto plans = client.GetClusterPlansFromServiceName(found->Name());
  if (!plans) return WrapFail(plans.error(), "unable to get plans for the given service");
  std::vector<ServicePlan> service_plans;
  service_plans.reserve(plans->size());
  for (const auto& plan : *plans) {
    auto service_plan = NewServicePlan(plan);
    // One unreadable plan fails the whole call; no partial list is returned.
    if (!service_plan) return std::unexpected(service_plan.error());
    service_plans.push_back(std::move(*service_plan));
  }
  return std::pair{std::move(service_class), std::move(service_plans)};
}

Result<ServicePlan> NewServicePlan(const hvclient::ClusterServicePlan& plan) {
  ServicePlan out{.Name = plan.ExternalName(), .Description = plan.Description()};

  auto metadata = MetadataMap(plan.ExternalMetadata());
  if (!metadata) return WrapFail(metadata.error(), "unable to unmarshal data the given service");
  out.DisplayName = TextMember(*metadata, "displayName");

  const json* raw_schema = plan.InstanceCreateParameterSchema();
  // A missing schema ends here with no parameters; a schema that is JSON null reaches the same
  // result through FromJson.
  if (raw_schema == nullptr) return out;
  auto schema = InstanceCreateParameterSchema::FromJson(*raw_schema);
  if (!schema) {
    return WrapFail(schema.error(), fmt::format("unable to unmarshal data the given service: {}",
                                                raw_schema->dump()));
  }
  for (auto& [name, parameter] : schema->Properties) {
    // The property's key and the schema's required list overrule what the property says of itself.
    // With "required": ["user"] and the properties "user" and "port", "user" becomes required and
    // "port" does not, even if "port" holds "required": true.
    parameter.Name = name;
    parameter.Required = isRequired(schema->Required, name);
    out.Parameters.push_back(std::move(parameter));
  }
  return out;
}

}  // namespace zevo::service
