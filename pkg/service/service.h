// Services of an application: backing services (databases, brokers) that
// components use by taking their environment from the service's secret.
// A service is either an instance of the cluster's service catalog, bound at
// once so that a secret of the service's name holds its connection data, or
// a custom resource of an installed operator. Nothing is kept locally: every
// call asks the cluster.
//
//   service::CreateService(client, "db", "mysql", "small", {{"user", "u"}}, "shop");
//   auto list = service::ListWithDetailedStatus(client, "shop");   // "ProvisionedAndLinked"
//   service::DeleteServiceAndUnlinkComponents(client, "db", "shop");
//
// The program's catalog services carry the labels "app.kubernetes.io/part-of"
// (the application), "app.kubernetes.io/instance" (the service's name) and
// "app.kubernetes.io/name" (the class).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/kclient/kclient.h"
#include "pkg/machineoutput/machineoutput.h"
#include "pkg/util/validation/validators.h"

namespace zevo::service {

using Json = machineoutput::Json;

inline constexpr std::string_view kServiceKind = "Service";
inline constexpr std::string_view kServiceListKind = "ServiceList";

// Status texts beyond the catalog's own condition reasons.
inline constexpr std::string_view kStatusUnknown = "Unknown";
inline constexpr std::string_view kStatusProvisionedAndBound = "ProvisionedAndBound";
inline constexpr std::string_view kStatusProvisionedAndLinked = "ProvisionedAndLinked";

// The service's class (external name) and plan.
struct ServiceSpec {
  std::string Type{};  // "type", left out when empty
  std::string Plan{};  // "plan", left out when empty
  bool operator==(const ServiceSpec&) const = default;
};

struct ServiceStatus {
  std::string Status{};  // "status", left out when empty
  bool operator==(const ServiceStatus&) const = default;
};

// One catalog service of an application; metadata holds only its name.
struct Service {
  machineoutput::TypeMeta TypeMeta{};
  machineoutput::ObjectMeta ObjectMeta{};
  ServiceSpec Spec{};
  ServiceStatus Status{};

  Json ToJson() const;
  bool operator==(const Service&) const = default;
};

// "items" is null when there is none.
struct ServiceList {
  machineoutput::TypeMeta TypeMeta{};
  machineoutput::ObjectMeta ObjectMeta{};
  std::vector<Service> Items{};

  Json ToJson() const;
};

// A class of the catalog as the prompts and the catalog description show it.
struct ServiceClass {
  std::string Name{};  // the external name
  bool Bindable = false;
  std::string ShortDescription{};
  std::string LongDescription{};
  std::vector<std::string> Tags{};
  std::vector<std::string> VersionsAvailable{};
  std::string ServiceBrokerName{};
};

// One parameter of a plan's provisioning schema. Encoded with the keys
// "name", "title", "description", "default" (the three left out when empty),
// "required" (left out when false) and "type".
struct ServicePlanParameter : util::validation::Validatable {
  std::string Name{};
  std::string Title{};
  std::string Description{};
  // The schema's default in its text form (see UnmarshalJSON).
  std::string Default{};

  // Fills the parameter from one schema property: "name", "title",
  // "description", "type" (texts), "required" (a boolean) and "default" (any
  // JSON value, kept as text: "8080", "1e+06", "true", "[a b]", "map[k:v]");
  // other keys are ignored, a missing or null value changes nothing, a value
  // of the wrong type is an error.
  Status UnmarshalJSON(const nlohmann::json& property);
  Json ToJson() const;
};

// A plan's parameters, sortable by name in byte order; NewServicePlan gives
// them in no particular order.
struct servicePlanParameters : std::vector<ServicePlanParameter> {
  using std::vector<ServicePlanParameter>::vector;
  std::size_t Len() const { return size(); }
  bool Less(std::size_t i, std::size_t j) const { return (*this)[i].Name < (*this)[j].Name; }
  void Swap(std::size_t i, std::size_t j) { std::swap((*this)[i], (*this)[j]); }
  // Sorts by Less.
  void Sort();
};

struct ServicePlan {
  std::string Name{};  // the external name
  std::string DisplayName{};
  std::string Description{};
  servicePlanParameters Parameters{};
};

// The provisioning schema of a plan, as far as it is read here.
struct InstanceCreateParameterSchema {
  std::vector<std::string> Required{};
  std::map<std::string, ServicePlanParameter> Properties{};

  // From a JSON object; "required" and "properties" match in any case.
  static Result<InstanceCreateParameterSchema> FromJson(const nlohmann::json& schema);
};

// ---- Creation and deletion ----

// Provisions `service_name` of class `service_type` and `plan` with
// `parameters` for the application, labelled as the program's service, and
// binds it. Does not wait for the provisioning.
Status CreateService(const hvclient::Client& client, const std::string& service_name,
                     const std::string& service_type, const std::string& plan,
                     const std::optional<std::map<std::string, std::string>>& parameters,
                     const std::string& application_name);

// Creates an operator's custom resource `custom_resource` as it is.
Status CreateOperatorService(const kclient::Client& client, const std::string& group,
                             const std::string& version, const std::string& resource,
                             const nlohmann::json& custom_resource);

// Deletes the service's instances with their bindings, then removes the links
// to its secret from the application's components. A failed unlink is a
// warning only.
Status DeleteServiceAndUnlinkComponents(const hvclient::Client& client,
                                        const std::string& service_name,
                                        const std::string& application_name);

// ---- Listing ----

// The application's services ("" selects every instance of any
// application), with the reason of each instance's first condition as its
// status ("Unknown" without conditions), in the cluster's order. Fails when
// an instance lacks the service-name label.
Result<ServiceList> List(const hvclient::Client& client, const std::string& application_name);
// Whether a failed List means only that the cluster serves no service
// catalog (the API group is not there: the listing is answered 404); any
// other failure (a time-out, a refusal, an instance without its label) is not.
bool IsServiceCatalogMissing(const Error& list_error);
// List, with "ProvisionedAndBound" for a service whose secret exists and
// "ProvisionedAndLinked" once a component of the application uses it.
Result<ServiceList> ListWithDetailedStatus(const hvclient::Client& client,
                                           const std::string& application_name);
// Whether List holds a service named exactly `service_name`.
Result<bool> SvcExists(const hvclient::Client& client, const std::string& service_name,
                       const std::string& application_name);

// ---- Classes and plans ----

// The class of external name `service_name` and its plans, in the cluster's order.
Result<std::pair<ServiceClass, std::vector<ServicePlan>>> GetServiceClassAndPlans(
    const hvclient::Client& client, const std::string& service_name);
// The plan with its parameters. A plan without a parameter schema has none.
Result<ServicePlan> NewServicePlan(const hvclient::ClusterServicePlan& plan);

// The default text form of a JSON value: text as it is, true/false, numbers
// in the shortest form (with an exponent below 1e-4 and from 1e6 on), lists
// as "[a b]", objects as "map[k:v]" in key order, null as "<nil>".
std::string FormatValue(const nlohmann::json& value);

}  // namespace zevo::service
