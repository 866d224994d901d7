// Objects of the service catalog (servicecatalog.k8s.io/v1beta1) and the
// core secrets its bindings write, as the client exchanges them: the JSON
// documents the server sent, with accessors for the fields the program reads.
// Accessors never throw; a missing field reads as empty.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pkg/hvclient/objects.h"

namespace zevo::hvclient {

// A core secret. Data values stay base64-encoded as the server sent them.
class Secret : public Object {
 public:
  using Object::Object;
  std::string Type() const;
  std::map<std::string, std::string> Data() const;
};

// One entry of a catalog object's status.conditions.
struct CatalogCondition {
  std::string Type;
  std::string Status;
  std::string Reason;
  std::string Message;
};

// A provisioned service (namespaced). Its spec.parameters may hold the user's
// passwords: no accessor here exposes them, and messages about an instance
// name it by Name() and Namespace() only.
class ServiceInstance : public Object {
 public:
  using Object::Object;
  std::string ClassExternalName() const;  // spec.clusterServiceClassExternalName
  std::string PlanExternalName() const;   // spec.clusterServicePlanExternalName
  std::vector<CatalogCondition> Conditions() const;
};

// The binding of an instance; the catalog writes its credentials into the
// secret SecretName() of the binding's namespace.
class ServiceBinding : public Object {
 public:
  using Object::Object;
  std::string InstanceName() const;  // spec.instanceRef.name
  std::string SecretName() const;    // spec.secretName
};

// A class of services a broker offers (cluster-scoped).
class ClusterServiceClass : public Object {
 public:
  using Object::Object;
  std::string ExternalName() const;
  std::string ExternalID() const;
  std::string Description() const;
  std::vector<std::string> Tags() const;
  bool Bindable() const;
  std::string ClusterServiceBrokerName() const;
  // spec.externalMetadata as sent (any JSON value); nullptr when absent.
  const json* ExternalMetadata() const;
};

// A plan of a class (cluster-scoped).
class ClusterServicePlan : public Object {
 public:
  using Object::Object;
  std::string ExternalName() const;
  std::string ExternalID() const;
  std::string Description() const;
  std::string ClassName() const;  // spec.clusterServiceClassRef.name: the class's object name
  const json* ExternalMetadata() const;
  // spec.instanceCreateParameterSchema: the JSON schema of the provisioning
  // parameters; nullptr when the plan has none.
  const json* InstanceCreateParameterSchema() const;
};

}  // namespace zevo::hvclient
