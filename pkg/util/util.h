// Small rules shared by many layers: how the cluster objects of a classic
// component are named, random and DNS-1123 names, image texts, ports typed by
// a user, resource limits as quantities, and path, list and map helpers.
// Ignore rules live in ignore.h, downloads in http.h, archives in zip.h and
// path arithmetic in filepath.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/quantity/quantity.h"

namespace zevo::util {

// ---- Names and texts ----

// The name of every cluster object of a classic component: the component name
// with "/" turned into "-", "-", the application name, cut to 54 bytes.
Result<std::string> NamespaceHalvoreenObject(std::string_view component_name,
                                             std::string_view application_name);

// n letters drawn from a-z; reseeds the process-wide generator from the clock.
std::string GenerateRandomString(int n);

// prefix (lower-cased, DNS-1123 cleaned, cut to prefix_max_length unless -1),
// "-" and 4 random letters, avoiding existing_names; up to max_retries further
// candidates with another "-" and 4 letters.
Result<std::string> GetRandomName(std::string_view prefix, int prefix_max_length,
                                  const std::vector<std::string>& existing_names, int max_retries);

// Runs of characters other than [A-Za-z0-9_-] become "-", "--" becomes "-" (one
// pass), non-alphanumerics are trimmed from both ends. Case and "_" are kept.
std::string GetDNS1123Name(std::string_view text);

// The first max_length bytes of text, or text itself when not longer.
std::string TruncateString(std::string_view text, int max_length);

// The Kubernetes DNS-1123 label check: the problems found, none when valid.
std::vector<std::string> IsDNS1123Label(std::string_view value);

// A DNS-1123 label that does not read as a number; the error names `key`.
Status ValidateK8sResourceName(std::string_view key, std::string_view value);

// The component-type part of an image text: "python" for python and myns/python:3.6.
std::string ExtractComponentType(std::string_view image);

// The four parts of an image text.
struct ComponentImage {
  std::string image;           // the whole text
  std::string image_no_tag;    // the image without its tag
  std::string component_type;  // ExtractComponentType of it
  std::string tag;             // "latest" when none
};
ComponentImage ParseComponentImageName(std::string_view image);

// "key=value" (or the key alone for an empty value) joined by ","; "" for no labels.
std::string ConvertLabelsToSelector(const std::map<std::string, std::string>& labels);

// The keys in ascending byte order.
std::vector<std::string> GetSortedKeys(const std::map<std::string, std::string>& items);

// Splits at "," and trims each value; "" gives no values, empty values stay.
std::vector<std::string> GetSplitValuesFromStr(std::string_view text);

// Whether the list holds exactly `item`.
bool In(const std::vector<std::string>& items, std::string_view item);

// The distinct texts, in no particular order.
std::vector<std::string> RemoveDuplicates(const std::vector<std::string>& items);

// True for "json" and "".
bool CheckOutputFlag(std::string_view output);

// ---- Ports and quantities ----

// A container port as the Kubernetes API defines it.
struct ContainerPort {
  std::string name;
  int32_t host_port = 0;
  int32_t container_port = 0;
  std::string protocol;  // "TCP" or "UDP"
  std::string host_ip;

  friend bool operator==(const ContainerPort&, const ContainerPort&) = default;
};

// "8080" -> 8080-tcp, "53/udp" -> 53-udp; the first bad text fails the call.
Result<std::vector<ContainerPort>> GetContainerPortsFromStrings(
    const std::vector<std::string>& ports);

// A free local TCP port (listen on localhost:0, read the port, close).
Result<int> HttpGetFreePort();

// "host:port" of a URL, the port from the scheme when the URL has none.
Result<std::string> GetHostWithPort(std::string_view url);

struct ResourceRequirementInfo {
  std::string ResourceType;
  quantity::Quantity MinQty;
  quantity::Quantity MaxQty;
};

// Bounds from texts: none when all three are empty; a request fills both bounds
// unless minimum and maximum are both given.
Result<std::optional<ResourceRequirementInfo>> FetchResourceQuantity(std::string_view resource_type,
                                                                     std::string_view min,
                                                                     std::string_view max,
                                                                     std::string_view request);

// ---- Paths ----

// "~" expanded (CUSTOM_HOMEDIR, else the user's home), then absolute and cleaned.
Result<std::string> GetAbsPath(std::string_view path);

// "file://" followed by the path, unchanged.
std::string GenFileURL(std::string_view path);

// False only when the path does not exist; a permission failure gives true.
bool CheckPathExists(const std::string& path);

// Whether $KUBECONFIG (one path) or ~/.kube/config exists.
bool CheckKubeConfigExist();

// Removes a file or empty directory; a missing path is no error, an empty
// path is refused.
Status DeletePath(const std::string& path);

// Whether the directory has no entry.
Result<bool> IsEmpty(const std::string& dir);

// Whether a devfile project may be downloaded into dir: it is empty or holds
// only the devfile.
Status IsValidProjectDir(const std::string& dir, std::string_view devfile_path);

// Each path made relative to base; the first failure gives the error.
Result<std::vector<std::string>> RemoveRelativePathFromFiles(const std::vector<std::string>& paths,
                                                             const std::string& base);

// Each relative path joined below the remote folder with "/" and cleaned.
std::vector<std::string> GetRemoteFilesMarkedForDeletion(const std::vector<std::string>& files,
                                                         std::string_view remote_folder);

// The home-directory override from CUSTOM_HOMEDIR, read once at start-up.
const std::string& CustomHomeDir();
// Replaces the override (tests).
void SetCustomHomeDirForTesting(std::string dir);

// The current user's home directory from the user database.
Result<std::string> UserHomeDir();

}  // namespace zevo::util
