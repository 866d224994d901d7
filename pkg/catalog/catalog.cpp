#include "pkg/catalog/catalog.h"

#include "pkg/hvclient/hvclient.h"

namespace zevo::catalog {

Result<bool> ComponentExists(const hvclient::Client& client, const std::string& componentType,
                             const std::string& componentVersion) {
  auto stream = client.GetImageStream("", componentType, componentVersion);
  if (!stream) return WrapFail(stream.error(), "unable to get from catalog");
  return true;
}

}  // namespace zevo::catalog
