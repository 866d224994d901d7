#include "pkg/kclient/support.h"

#include <unistd.h>

#include <cstdlib>

#include "lib/klog/klog.h"

namespace zevo::kclient::support {

namespace {

constexpr std::string_view kDefaultBootstrapperImage = "registry.halvoreen.io/zevo/zevo-init:1.1.2";

void WriteFd(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

class LineProgress : public Progress {
 public:
  explicit LineProgress(std::string_view text) : text_(text) {
    WriteFd(1, fmt::format(" \u2022  {}  ...\n", text_));
  }
  void End(bool success) override {
    if (ended_) return;
    ended_ = true;
    WriteFd(1, fmt::format(" {}  {}\n", success ? "\u2713" : "\u2717", text_));
  }

 private:
  std::string text_;
  bool ended_ = false;
};

}  // namespace

std::string ConvertLabelsToSelector(const std::map<std::string, std::string>& labels) {
  std::string selector;
  for (const auto& [key, value] : labels) {
    if (!selector.empty()) selector += ",";
    selector += value.empty() ? key : key + "=" + value;
  }
  return selector;
}

Result<std::string> NamespaceHalvoreenObject(std::string_view component,
                                             std::string_view application) {
  if (component.empty()) return Fail("namespacing: component name cannot be blank");
  if (application.empty()) return Fail("namespacing: application name cannot be blank");
  std::string name(component);
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  name += "-";
  name += application;
  if (name.size() > 54) name.resize(54);
  return name;
}

std::string GetBootstrapperImage() {
  if (const char* image = std::getenv("ZEVO_BOOTSTRAPPER_IMAGE")) return image;
  return std::string(kDefaultBootstrapperImage);
}

void ConsoleError(std::string_view text) { WriteFd(2, fmt::format(" \u2717  {}\n", text)); }

std::unique_ptr<Progress> StartProgress(std::string_view text) {
  return std::make_unique<LineProgress>(text);
}

}  // namespace zevo::kclient::support
