// Small services of neighbouring packages that this client uses: the label
// selector text, volume naming, the bootstrap image, console error lines and
// the progress line of a wait.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace zevo::kclient::support {

// "key=value" (or the key alone when the value is empty) joined by ",".
std::string ConvertLabelsToSelector(const std::map<std::string, std::string>& labels);

// component + "-" + application, cut to 54 bytes; blank names are errors.
Result<std::string> NamespaceHalvoreenObject(std::string_view component,
                                             std::string_view application);

// ZEVO_BOOTSTRAPPER_IMAGE when set (even empty), else the built-in image.
std::string GetBootstrapperImage();

// One red error line on standard error (silent in machine-readable mode).
void ConsoleError(std::string_view text);

// A progress line shown while a wait runs; End(true) marks it done, End(false)
// failed; a second End does nothing.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void End(bool success) = 0;
};
std::unique_ptr<Progress> StartProgress(std::string_view text);

}  // namespace zevo::kclient::support
