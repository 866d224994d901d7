#include "pkg/oauth/urls/urls.h"

#include "pkg/util/filepath.h"

namespace zevo::oauth::urls {

std::string HalvoreenOAuthURL(const std::string& server, const std::string& endpoint) {
  std::string base = server;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + util::filepath::Join({"/oauth", endpoint});
}

}  // namespace zevo::oauth::urls
