#include "pkg/component/create.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "lib/base/strings.h"
#include "lib/klog/klog.h"
#include "pkg/catalog/catalog.h"
#include "pkg/preference/preference.h"
#include "pkg/testingutil/filesystem/filesystem.h"
#include "pkg/util/filepath.h"
#include "pkg/util/util.h"
#include "pkg/zevo/util/validation/validators.h"

namespace zevo::component {
namespace {

namespace fp = util::filepath;

// The length the source's name part is cut to in a default name.
constexpr int kDefaultNamePartLength = 12;
constexpr int kDefaultNameRetries = 3;

Result<std::string> WorkingDirectory() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return Fail(Error(ec.message()));
  return cwd.string();
}

}  // namespace

Result<std::string> GetComponentDir(const std::string& path, const config::SrcType& srcType) {
  std::string name;
  if (srcType == config::GIT) {
    const auto slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.ends_with(".git")) name.resize(name.size() - 4);
  } else if (srcType == config::LOCAL) {
    name = fp::Base(path);
  } else if (srcType == config::BINARY) {
    name = fp::Base(path);
    if (auto dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  } else {
    auto cwd = WorkingDirectory();
    if (!cwd) {
      return WrapFail(cwd.error(),
                      "unable to generate a random name as getting current directory failed");
    }
    name = fp::Base(*cwd);
  }
  return std::string(TrimSpace(util::GetDNS1123Name(AsciiLower(name))));
}

Result<std::string> GetDefaultComponentName(const std::string& componentPath,
                                            const config::SrcType& componentPathType,
                                            const std::string& componentType,
                                            const ComponentList& existingComponents) {
  constexpr std::string_view kContext = "unable to generate random component name";
  std::vector<std::string> existing;
  for (const auto& component : existingComponents.Items)
    existing.push_back(component.ObjectMeta.Name);

  auto preferences = preference::PreferenceInfo::NewPreferenceInfo();
  if (!preferences) return WrapFail(preferences.error(), std::string(kContext));
  std::string prefix = preferences->GetNamePrefix();
  if (prefix.empty()) {
    auto dir = GetComponentDir(componentPath, componentPathType);
    if (!dir) return WrapFail(dir.error(), std::string(kContext));
    prefix = util::TruncateString(*dir, kDefaultNamePartLength);
  }
  auto name = util::GetRandomName(fmt::format("{}-{}", componentType, prefix), -1, existing,
                                  kDefaultNameRetries);
  if (!name) return WrapFail(name.error(), std::string(kContext));
  return util::GetDNS1123Name(*name);
}

Status CheckComponentMandatoryParams(const config::ComponentSettings& componentSettings) {
  std::string missing;
  const auto note = [&missing](bool set, std::string_view words) {
    if (!set) missing = fmt::format("{} {}", missing, words);
  };
  note(componentSettings.Name.has_value(), "name");
  note(componentSettings.Application.has_value(), "application");
  note(componentSettings.Project.has_value(), "project name");
  note(componentSettings.SourceType.has_value(), "source type");
  note(componentSettings.SourceLocation.has_value(), "source location");
  note(componentSettings.Type.has_value(), "type");
  if (!missing.empty()) return Fail("missing mandatory parameters:" + missing);
  return {};
}

Status ValidateComponentCreateRequest(const hvclient::Client& client,
                                      const config::ComponentSettings& componentSettings,
                                      const std::string& contextDir) {
  if (Status mandatory = CheckComponentMandatoryParams(componentSettings); !mandatory) {
    return mandatory;
  }
  const util::ComponentImage image = util::ParseComponentImageName(*componentSettings.Type);
  auto exists = catalog::ComponentExists(client, image.image_no_tag, image.tag);
  if (!exists) {
    return WrapFail(exists.error(),
                    fmt::format("failed to check component of type {}", image.image_no_tag));
  }
  if (!*exists) {
    return Failf("failed to find component of type {} and version {}", image.image_no_tag,
                 image.tag);
  }
  if (Status valid = util::validation::ValidateName(*componentSettings.Name); !valid) {
    return WrapFail(valid.error(),
                    fmt::format("failed to check component of name {}", *componentSettings.Name));
  }
  const std::string& location = *componentSettings.SourceLocation;
  if (*componentSettings.SourceType == config::LOCAL) {
    klog::Infof(4, "Checking source location: {}", location);
    struct stat info {};
    if (::stat(location.c_str(), &info) != 0) {
      return WrapFail(testingutil::filesystem::SystemError("stat", location, errno),
                      "failed to create component. Please view the settings used using the "
                      "command `zevo config view`");
    }
    if (!S_ISDIR(info.st_mode)) {
      return Fail("source path for component created for local source needs to be a directory");
    }
  }
  if (*componentSettings.SourceType == config::BINARY && location.starts_with("../")) {
    return Failf("{} binary needs to be inside of the context directory ({})", location,
                 contextDir);
  }
  return {};
}

storage::StorageList getStorageFromConfig(const config::LocalConfigInfo& localConfig) {
  storage::StorageList list;
  for (const auto& entry : localConfig.GetStorage()) {
    list.Items.push_back(storage::GetMachineReadableFormat(entry.Name, entry.Size, entry.Path));
  }
  return list;
}

void addDebugPortToEnv(config::EnvVarList& envVarList, const config::LocalConfigInfo& localConfig) {
  envVarList.push_back({std::string(kDebugPortEnv), std::to_string(localConfig.GetDebugPort())});
}

}  // namespace zevo::component
