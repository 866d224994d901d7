/*
 * Gives each devfile volume a persistent volume claim and recognises claims by their labels, not
 * by their names. CreateComponentStorage asks GetExistingPVC for a claim labelled with the
 * component and the volume, and calls Create only when the answer is an empty string. Create
 * writes those same two labels, which is how a later run finds the claim. The component's
 * Deployment has to be on the cluster first, because Create reads it for the owner reference.
 */
#include "pkg/devfile/adapters/kubernetes/storage/storage.h"

#include <utility>

#include "lib/klog/klog.h"
#include "lib/quantity/quantity.h"
#include "pkg/util/util.h"

namespace zevo::devfile::adapters::kubernetes::storage {

using nlohmann::json;

namespace {

// Limits the joined volume and component text, before the dash and the random letters are added.
constexpr int kPVCBaseMaxLength = 45;
constexpr int kPVCRandomLetters = 4;

}  // namespace

Adapter::Adapter(kclient::Client client, common::AdapterContext context)
    : common::AdapterContext(std::move(context)), Client(std::move(client)) {}

Status Adapter::Create(const std::vector<common::Storage>& storages) {
  return CreateComponentStorage(Client, storages, ComponentName);
}

Status CreateComponentStorage(const kclient::Client& client,
                              const std::vector<common::Storage>& storages,
                              const std::string& component_name) {
  // The first failure ends the loop and claims made before it stay, so a rerun finds those by
  // label and goes on with the rest.
  for (const auto& storage : storages) {
    const std::string volume_name = storage.Volume.Name.value_or("");
    Result<std::string> existing = GetExistingPVC(client, volume_name, component_name);
    if (!existing) return Fail(existing.error());
    // Only the labels decide here. Neither size nor claim name is compared, so a 5Gi claim stays
    // 5Gi when the storage now asks for 9Gi.
    if (!existing->empty()) continue;
    klog::Infof(3, "Creating a PVC for {}", volume_name);
    Result<json> created =
        Create(client, volume_name, storage.Volume.Size.value_or(""), component_name, storage.Name);
    if (!created) return WrapFail(created.error(), "Error creating PVC for " + volume_name);
  }
  return {};
}

Result<json> Create(const kclient::Client& client, const std::string& name, const std::string& size,
                    const std::string& component_name, const std::string& pvc_name) {
  const kclient::Labels labels = {{std::string(ComponentLabel), component_name},
                                  {std::string(StorageLabel), name}};
  // Parsing comes before the first request, so a size such as "lots" fails without contacting the
  // cluster.
  Result<quantity::Quantity> quantity = quantity::Quantity::Parse(size);
  if (!quantity) return WrapFail(quantity.error(), fmt::format("unable to parse size: {}", size));

  Result<json> deployment = client.GetDeploymentByName(component_name);
  if (!deployment) return WrapFail(deployment.error(), "unable to get deployment");

  json meta = kclient::CreateObjectMeta(pvc_name, client.Namespace, labels);
  // With the Deployment as owner, Kubernetes garbage collection removes the claim once the
  // Deployment is deleted.
  meta["ownerReferences"] = json::array({kclient::GenerateOwnerReference(*deployment)});
  klog::Infof(3, "Creating a PVC with name {} and labels {}", pvc_name, gofmt::Map(labels));
  Result<json> claim = client.CreatePVC(meta, kclient::GeneratePVCSpec(*quantity));
  if (!claim) return WrapFail(claim.error(), "unable to create PVC");
  return claim;
}

Result<std::string> GeneratePVCNameFromDevfileVol(const std::string& volume_name,
                                                  const std::string& component_name) {
  // Cutting before the suffix is added keeps the random part whole. The longest result has 45 + 1
  // + 4 = 50 characters.
  const std::string base =
      util::TruncateString(volume_name + "-" + component_name, kPVCBaseMaxLength);
  Result<std::string> name =
      util::NamespaceHalvoreenObject(base, util::GenerateRandomString(kPVCRandomLetters));
  if (!name) return WrapFail(name.error(), "unable to create namespaced name");
  return name;
}

Result<std::string> GetExistingPVC(const kclient::Client& client, const std::string& volume_name,
                                   const std::string& component_name) {
  // Both names go into a label selector: anything but a label value could
  // make it select the claims of other volumes or components.
  for (const std::string* value : {&component_name, &volume_name}) {
    if (!kclient::IsLabelName(*value, false)) {
      return Failf("{} cannot be used as a label value of a volume claim", gofmt::Quote(*value));
    }
  }
  const std::string selector =
      fmt::format("{}={},{}={}", ComponentLabel, component_name, StorageLabel, volume_name);
  klog::Infof(3, "Checking PVC for volume {} and label {}\n", volume_name, selector);
  Result<std::vector<json>> claims = client.GetPVCsFromSelector(selector);
  if (!claims) return WrapFail(claims.error(), "Unable to get PVC with selectors " + selector);
  // Two matches are an error because nothing here tells which of the claims holds the volume's
  // data.
  if (claims->size() > 1) return Fail("More than 1 PVC found with the label " + selector);
  if (claims->empty()) return std::string();
  klog::Infof(3, "Found an existing PVC for volume {} and label {}\n", volume_name, selector);
  return (*claims)[0]["metadata"].value("name", "");
}

}  // namespace zevo::devfile::adapters::kubernetes::storage
