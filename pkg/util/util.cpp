/*
 * Turns texts from users, images, URLs and the environment into cluster names, ports, quantities
 * and paths, and answers small questions about the file system. Failures come back as Result or
 * Status values, usually with the offending text in the message. Random names pass through a
 * chain: lower-casing, DNS-1123 cleaning, cutting, then a random suffix checked against the names
 * already taken. The process-wide state is a random generator with its mutex, and the
 * home-directory override, which path expansion consults before the user database.
 */
#include "pkg/util/util.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>

#include "lib/base/strings.h"
#include "lib/http/curl.h"
#include "lib/klog/klog.h"
#include "pkg/testingutil/filesystem/filesystem.h"
#include "pkg/util/filepath.h"

namespace zevo::util {
namespace {

using testingutil::filesystem::IsNotExist;
using testingutil::filesystem::SystemError;

constexpr size_t kMaxObjectNameLength = 54;

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Gives at least one part, so callers may read parts[0] unchecked: "" gives one empty part and
// "a," gives "a" and "". The parts are views into `text` and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Whether the text reads as a 64-bit floating-point number in decimal
// notation, as a number parser would take it: [+-] digits [. digits]
// [e [+-] digits], or inf, infinity, nan in any case.
bool ParsesAsFloat(std::string_view text) {
  std::string_view s = text;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  std::string lower = AsciiLower(s);
  if (lower == "inf" || lower == "infinity" || lower == "nan") {
    // A sign before nan is not accepted by the parser.
    return !(lower == "nan" && s.size() != text.size());
  }
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - start;
  };
  // Digits on both sides of the point are counted together, so "1." and ".5" pass while "." alone
  // fails.
  size_t mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  // Anything left over makes the text a non-number: "1e5" is used up entirely, "12ab" stops at
  // "a".
  return i == s.size();
}

// Guards RandomGenerator(). Hold it across both seeding and drawing, as GenerateRandomString does,
// or another thread could reseed the generator in the middle of a text.
std::mutex& RandomMutex() {
  static std::mutex mu;
  return mu;
}
std::mt19937_64& RandomGenerator() {
  static std::mt19937_64 generator;
  return generator;
}

// The environment is consulted once, on the first call; later changes to the variable have no
// effect. The reference is mutable so that SetCustomHomeDirForTesting can replace the value. An
// unset variable is stored as "", which GetAbsPath takes as no override.
std::string& CustomHomeDirStorage() {
  static std::string dir = [] {
    const char* value = std::getenv("CUSTOM_HOMEDIR");
    return std::string(value != nullptr ? value : "");
  }();
  return dir;
}

// Read when the program starts, before anything can change the environment.
[[maybe_unused]] const bool kCustomHomeDirRead = (CustomHomeDirStorage(), true);

Result<int> ServicePort(const std::string& scheme) {
  struct servent entry;
  struct servent* found = nullptr;
  char buffer[4096];
  if (::getservbyname_r(scheme.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) == 0 &&
      found != nullptr) {
    // The database entry holds the port in network byte order, hence the conversion.
    return ntohs(static_cast<uint16_t>(found->s_port));
  }
  // The service database may be missing on small systems; the web's two
  // schemes are known without it.
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return Failf("lookup tcp/{}: unknown port", scheme);
}

}  // namespace

// ---- Names and texts ----

Result<std::string> NamespaceHalvoreenObject(std::string_view component_name,
                                             std::string_view application_name) {
  if (component_name.empty()) return Fail("namespacing: component name cannot be blank");
  if (application_name.empty()) return Fail("namespacing: application name cannot be blank");
  std::string name(component_name);
  std::replace(name.begin(), name.end(), '/', '-');
  name += "-";
  name += application_name;
  // The limit applies to the joined name, so a cut removes bytes from the application's end first.
  // With a component of 50 bytes, the "-" and 3 bytes of the application name remain.
  if (name.size() > kMaxObjectNameLength) {
    std::string cut = TruncateString(name, static_cast<int>(kMaxObjectNameLength));
    klog::Infof(4,
                "The combination of application {} and component {} was too long so the final "
                "name was truncated to {}",
                application_name, component_name, cut);
    return cut;
  }
  return name;
}

std::string GenerateRandomString(int n) {
  std::lock_guard lock(RandomMutex());
  auto& generator = RandomGenerator();
  // A default-constructed mt19937_64 starts from a fixed seed, so without this step each run of
  // the program would produce the same texts.
  generator.seed(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count()));
  // Both bounds are inclusive: 0 gives 'a' and 25 gives 'z'. When n is zero or negative the loop
  // below does not run and the result is empty.
  std::uniform_int_distribution<int> letter(0, 25);
  std::string out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>('a' + letter(generator)));
  return out;
}

Result<std::string> GetRandomName(std::string_view prefix, int prefix_max_length,
                                  const std::vector<std::string>& existing_names, int max_retries) {
  // Lower-casing has to be done here because GetDNS1123Name keeps upper-case letters.
  std::string cleaned = GetDNS1123Name(AsciiLower(prefix));
  if (prefix_max_length != -1) cleaned = TruncateString(cleaned, prefix_max_length);
  std::string first = cleaned + "-" + GenerateRandomString(4);
  if (!In(existing_names, first)) return first;
  for (int i = 0; i < max_retries; ++i) {
    // Each retry extends `first`, not the previous candidate, so names do not grow with the number
    // of attempts: "web-abcd" is followed by "web-abcd-efgh", then perhaps "web-abcd-ijkl". With
    // max_retries at 0, a taken first name fails at once.
    std::string candidate = first + "-" + GenerateRandomString(4);
    if (!In(existing_names, candidate)) return candidate;
  }
  return Failf("failed to generate a unique name even after {} retrials", max_retries);
}

std::string GetDNS1123Name(std::string_view text) {
  // 1. Runs of characters outside [A-Za-z0-9_-] become one "-".
  std::string step;
  bool in_run = false;
  for (char c : text) {
    // A "-" from the input is kept and also ends the run, so "a -b" becomes "a--b" here; the next
    // step reduces it to "a-b".
    if (IsAsciiAlnum(c) || c == '_' || c == '-') {
      step.push_back(c);
      in_run = false;
    } else if (!in_run) {
      step.push_back('-');
      in_run = true;
    }
  }
  // 2. "--" becomes "-" in one pass from the left.
  std::string once;
  for (size_t i = 0; i < step.size(); ++i) {
    // Each pair is consumed whole and the output is not scanned again, so longer runs shrink
    // without vanishing: "a----b" and "a---b" both become "a--b".
    if (step[i] == '-' && i + 1 < step.size() && step[i + 1] == '-') {
      once.push_back('-');
      ++i;
    } else {
      once.push_back(step[i]);
    }
  }
  // 3, 4. Non-alphanumerics trimmed from both ends.
  size_t begin = 0;
  while (begin < once.size() && !IsAsciiAlnum(once[begin])) ++begin;
  // When nothing alphanumeric is left, begin already equals the size, the loop below stops at once
  // and the result is "".
  size_t end = once.size();
  while (end > begin && !IsAsciiAlnum(once[end - 1])) --end;
  return once.substr(begin, end - begin);
}

std::string TruncateString(std::string_view text, int max_length) {
  // A negative max_length means no limit. The sign is tested first because the cast would turn a
  // negative number into a huge size.
  if (max_length >= 0 && text.size() > static_cast<size_t>(max_length)) {
    return std::string(text.substr(0, static_cast<size_t>(max_length)));
  }
  return std::string(text);
}

std::vector<std::string> IsDNS1123Label(std::string_view value) {
  std::vector<std::string> problems;
  if (value.size() > 63) problems.push_back("must be no more than 63 characters");
  // An empty value skips the loop and is reported as invalid. Length and character problems are
  // collected separately, so one value can yield both messages.
  bool valid = !value.empty();
  for (size_t i = 0; valid && i < value.size(); ++i) {
    char c = value[i];
    bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // A hyphen passes only between other characters: "a-b" is valid, "-a" and "a-" are not.
    if (!alnum && !(c == '-' && i > 0 && i + 1 < value.size())) valid = false;
  }
  if (!valid) {
    problems.push_back(
        "a DNS-1123 label must consist of lower case alphanumeric characters or '-', and must "
        "start and end with an alphanumeric character (e.g. 'my-name',  or '123-abc', regex used "
        "for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?')");
  }
  return problems;
}

Status ValidateK8sResourceName(std::string_view key, std::string_view value) {
  // Some valid labels also read as numbers, such as "123", "1e5" and "nan"; these are refused with
  // the same message as a malformed label.
  if (IsDNS1123Label(value).empty() && !ParsesAsFloat(value)) return {};
  static constexpr std::string_view kRequirements =
      "\n"
      "- Contain at most 63 characters\n"
      "- Contain only lowercase alphanumeric characters or \u2018-\u2019\n"
      "- Start with an alphanumeric character\n"
      "- End with an alphanumeric character\n"
      "- Must not contain all numeric values\n"
      "\t";
  return Failf("{} is not valid, {} should conform the following requirements: {}", key, key,
               kRequirements);
}

std::string ExtractComponentType(std::string_view image) {
  auto parts = Split(image, '/');
  // The second segment is taken only when there are exactly two, as in "myns/python:3.6"; with any
  // other count the first one is used.
  std::string_view part = parts.size() == 2 ? parts[1] : parts[0];
  // Without a ":" find returns npos, and substr then keeps the whole part.
  return std::string(part.substr(0, part.find(':')));
}

ComponentImage ParseComponentImageName(std::string_view image) {
  if (image.find(':') == std::string_view::npos) {
    return {std::string(image), std::string(image), ExtractComponentType(image), "latest"};
  }
  // "myns/python:3.6" splits into "myns/python" and "3.6", and the component type is then taken
  // from the untagged half as "python".
  auto parts = Split(image, ':');
  return {std::string(image), std::string(parts[0]), ExtractComponentType(parts[0]),
          std::string(parts[1])};
}

std::string ConvertLabelsToSelector(const std::map<std::string, std::string>& labels) {
  std::string selector;
  // The map iterates in key order, so equal label sets give the same text: a=1 with an empty b
  // becomes "a=1,b".
  for (const auto& [key, value] : labels) {
    if (!selector.empty()) selector += ",";
    selector += value.empty() ? key : key + "=" + value;
  }
  return selector;
}

std::vector<std::string> GetSortedKeys(const std::map<std::string, std::string>& items) {
  std::vector<std::string> keys;
  keys.reserve(items.size());
  for (const auto& [key, value] : items) keys.push_back(key);
  return keys;
}

std::vector<std::string> GetSplitValuesFromStr(std::string_view text) {
  std::vector<std::string> values;
  // Needed because Split would return one empty part for "", which would then count as a value.
  // Empty values inside a text are kept: "a, ,b" gives "a", "" and "b".
  if (text.empty()) return values;
  for (auto part : Split(text, ',')) values.emplace_back(TrimSpace(part));
  return values;
}

bool In(const std::vector<std::string>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

std::vector<std::string> RemoveDuplicates(const std::vector<std::string>& items) {
  // The set drops the duplicates and also sorts, so the input order is lost.
  std::set<std::string> distinct(items.begin(), items.end());
  return {distinct.begin(), distinct.end()};
}

bool CheckOutputFlag(std::string_view output) { return output == "json" || output.empty(); }

// ---- Ports and quantities ----

Result<std::vector<ContainerPort>> GetContainerPortsFromStrings(
    const std::vector<std::string>& ports) {
  std::vector<ContainerPort> result;
  for (const auto& text : ports) {
    // An empty protocol is still a part: "8080/" splits in two and is refused by the protocol
    // check below, while "53/udp/x" has three parts and is refused here.
    auto parts = Split(text, '/');
    if (parts.size() != 1 && parts.size() != 2) {
      return Failf("unable to parse the port string {}", text);
    }
    int32_t number = 0;
    std::string_view digits = parts[0];
    // A signed decimal number; a leading "+" is accepted as well.
    std::string_view unsigned_digits = digits;
    if (!unsigned_digits.empty() && unsigned_digits[0] == '+') unsigned_digits.remove_prefix(1);
    bool plus = unsigned_digits.size() != digits.size();
    auto [end, ec] = std::from_chars(unsigned_digits.data(),
                                     unsigned_digits.data() + unsigned_digits.size(), number);
    // from_chars stops at the first character it cannot use, so the end must be compared to reject
    // "80abc"; a number too large for int32_t sets ec. Since it takes a "-" but no "+", the plus
    // was removed beforehand, and the last test rejects "+-5".
    if (ec != std::errc() || end != unsigned_digits.data() + unsigned_digits.size() ||
        unsigned_digits.empty() || (plus && unsigned_digits[0] == '-')) {
      return Failf("invalid port number {}", parts[0]);
    }
    std::string protocol = "TCP";
    if (parts.size() == 2) {
      // The protocol is accepted in any case and stored in upper case, while the port name uses
      // lower case: "53/Udp" gives protocol "UDP" and name "53-udp".
      std::string upper = ToUpper(parts[1]);
      if (upper != "TCP" && upper != "UDP") return Failf("invalid port protocol {}", parts[1]);
      protocol = upper;
    }
    ContainerPort port;
    port.name = std::to_string(number) + "-" + AsciiLower(protocol);
    port.container_port = number;
    port.protocol = protocol;
    result.push_back(std::move(port));
  }
  return result;
}

Result<int> HttpGetFreePort() {
  struct addrinfo hints = {};
  // "localhost" may resolve to IPv6 as well as IPv4 addresses. The loop below tries them in turn
  // and keeps the first that can be bound and listened on; port 0 lets the system choose a free
  // port.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* addresses = nullptr;
  if (int rc = ::getaddrinfo("localhost", "0", &hints, &addresses); rc != 0) {
    return Failf("listen tcp localhost:0: {}", ::gai_strerror(rc));
  }
  int fd = -1;
  int err = 0;
  for (auto* a = addresses; a != nullptr; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 1) == 0) break;
    // Saved before close(), which may overwrite errno. If every address fails, the last error
    // saved is the one reported.
    err = errno;
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(addresses);
  if (fd < 0) return Fail(SystemError("listen", "tcp localhost:0", err));
  // Large enough for either address family; the family actually bound decides which structure the
  // port is read from.
  struct sockaddr_storage bound = {};
  socklen_t length = sizeof bound;
  int port = -1;
  if (::getsockname(fd, reinterpret_cast<struct sockaddr*>(&bound), &length) == 0) {
    port = bound.ss_family == AF_INET6
               ? ntohs(reinterpret_cast<struct sockaddr_in6*>(&bound)->sin6_port)
               : ntohs(reinterpret_cast<struct sockaddr_in*>(&bound)->sin_port);
  } else {
    err = errno;
  }
  // Closing releases the port so that the caller can bind it; nothing reserves it afterwards. A
  // getsockname failure is reported only after this point, so the descriptor is closed on that
  // path too.
  if (::close(fd) != 0) return Fail(SystemError("close", "tcp localhost", errno));
  if (port < 0) return Fail(SystemError("getsockname", "tcp localhost", err));
  return port;
}

Result<std::string> GetHostWithPort(std::string_view url) {
  auto wrap = [&](Error cause) {
    return WrapFail(cause, fmt::format("error while getting port for url {} ", url));
  };
  CURLU* handle = curl_url();
  if (handle == nullptr) return wrap(Error(http::NoHandleReason()));
  std::string text(url);
  CURLUcode rc = curl_url_set(handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    curl_url_cleanup(handle);
    return wrap(Errorf("parse {}: {}", gofmt::Quote(url), curl_url_strerror(rc)));
  }
  // A missing part becomes "". curl allocates the returned text, so it is copied and then released
  // with curl_free. The parts must be read before the handle is cleaned up.
  auto part = [&](CURLUPart which) -> std::string {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || value == nullptr) return "";
    std::string out(value);
    curl_free(value);
    return out;
  };
  std::string scheme = part(CURLUPART_SCHEME);
  std::string host = part(CURLUPART_HOST);
  std::string port = part(CURLUPART_PORT);
  curl_url_cleanup(handle);
  if (!port.empty()) return host + ":" + port;
  // With flags of 0 curl reports only a port written in the URL, so the default comes from the
  // scheme here. A scheme that ServicePort does not know is an error.
  auto looked_up = ServicePort(scheme);
  if (!looked_up) return wrap(looked_up.error());
  return host + ":" + std::to_string(*looked_up);
}

Result<std::optional<ResourceRequirementInfo>> FetchResourceQuantity(std::string_view resource_type,
                                                                     std::string_view min,
                                                                     std::string_view max,
                                                                     std::string_view request) {
  if (min.empty() && max.empty() && request.empty())
    return std::optional<ResourceRequirementInfo>();
  ResourceRequirementInfo info;
  info.ResourceType = std::string(resource_type);
  if (!min.empty()) {
    auto q = quantity::Quantity::Parse(min);
    if (!q) return Fail(q.error());
    info.MinQty = *q;
  }
  if (!max.empty()) {
    auto q = quantity::Quantity::Parse(max);
    if (!q) return Fail(q.error());
    info.MaxQty = *q;
  }
  // A request replaces even a bound that was given: minimum "1", no maximum and request "2" set
  // both to 2. When both bounds are given, the request is neither used nor parsed.
  if (!request.empty() && (min.empty() || max.empty())) {
    auto q = quantity::Quantity::Parse(request);
    if (!q) return Fail(q.error());
    info.MinQty = *q;
    info.MaxQty = *q;
  }
  return std::optional<ResourceRequirementInfo>(std::move(info));
}

// ---- Paths ----

const std::string& CustomHomeDir() { return CustomHomeDirStorage(); }

void SetCustomHomeDirForTesting(std::string dir) { CustomHomeDirStorage() = std::move(dir); }

Result<std::string> UserHomeDir() {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  // A result of 0 with a null `found` means that the user has no entry, so both must be checked.
  // The entry's strings live in `buffer`, which is why the directory is returned as a copy.
  if (rc != 0 || found == nullptr) {
    return Failf("user: unknown userid {}", static_cast<unsigned>(::getuid()));
  }
  return std::string(found->pw_dir);
}

Result<std::string> GetAbsPath(std::string_view path) {
  std::string expanded(path);
  // Only a "~" in first place is expanded. The override wins over the user database, and the
  // database is not consulted when the override is set.
  if (!path.empty() && path[0] == '~') {
    std::string home = CustomHomeDir();
    if (home.empty()) {
      auto user_home = UserHomeDir();
      if (!user_home) {
        return WrapFail(user_home.error(),
                        fmt::format("unable to resolve {} to absolute path", path));
      }
      home = *user_home;
    }
    expanded = path.size() == 1 ? home : filepath::Join({home, path.substr(1)});
  }
  auto abs = filepath::Abs(expanded);
  if (!abs)
    return WrapFail(abs.error(), fmt::format("unable to resolve {} to absolute path", path));
  return *abs;
}

std::string GenFileURL(std::string_view path) { return "file://" + std::string(path); }

bool CheckPathExists(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link whose target is missing counts as not existing.
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) {
    klog::Infof(4, "path {} doesn't exist, skipping it", path);
    return false;
  }
  return true;
}

bool CheckKubeConfigExist() {
  const char* env = std::getenv("KUBECONFIG");
  // A variable that is set but empty counts as unset and falls through to the home directory,
  // where HOME is preferred to the user database.
  if (env != nullptr && *env != '\0') return CheckPathExists(env);
  std::string home;
  if (const char* value = std::getenv("HOME"); value != nullptr && *value != '\0') {
    home = value;
  } else if (auto user_home = UserHomeDir()) {
    home = *user_home;
  }
  return CheckPathExists(filepath::Join({home, ".kube", "config"}));
}

Status DeletePath(const std::string& path) {
  // An empty path names nothing; never guess what was meant.
  if (path.empty()) return Fail("unable to delete a path: the path is empty");
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // An absent path already is the wanted state, so repeating a deletion succeeds. Other stat
    // failures, such as a denied permission, are reported.
    if (errno == ENOENT) return {};
    return Fail(SystemError("stat", path, errno));
  }
  return testingutil::filesystem::DefaultFs().Remove(path);
}

Result<bool> IsEmpty(const std::string& dir) {
  bool empty = true;
  // One reported entry settles the answer. A failed read is returned as an error below, so an
  // unreadable directory is not mistaken for an empty one.
  Status read = testingutil::filesystem::ForEachEntryName(dir, [&](std::string_view) {
    empty = false;
    return false;
  });
  if (!read) return std::unexpected(read.error());
  return empty;
}

Status IsValidProjectDir(const std::string& dir, std::string_view devfile_path) {
  auto entries = testingutil::filesystem::DefaultFs().ReadDir(dir);
  if (!entries) return Fail(entries.error());
  if (entries->size() > 1)
    return Fail("Folder is not empty. It can only contain the devfile used.");
  if (entries->size() == 1) {
    const auto& entry = entries->front();
    if (entry.is_dir) return Fail("Folder is not empty. It contains a subfolder.");
    std::string_view devfile = devfile_path;
    // Directory entries carry bare names, so "./devfile.yaml" must lose its prefix before it can
    // equal "devfile.yaml".
    if (devfile.starts_with("./")) devfile.remove_prefix(2);
    if (entry.name != devfile)
      return Fail("Folder contains one element and it's not the devfile used.");
  }
  return {};
}

Result<std::vector<std::string>> RemoveRelativePathFromFiles(const std::vector<std::string>& paths,
                                                             const std::string& base) {
  std::vector<std::string> relative;
  relative.reserve(paths.size());
  for (const auto& path : paths) {
    auto rel = filepath::Rel(base, path);
    // Paths converted so far are discarded; the caller gets either the full list in input order or
    // an error.
    if (!rel) return Fail(rel.error());
    relative.push_back(std::move(*rel));
  }
  return relative;
}

std::vector<std::string> GetRemoteFilesMarkedForDeletion(const std::vector<std::string>& files,
                                                         std::string_view remote_folder) {
  std::vector<std::string> remote;
  remote.reserve(files.size());
  for (const auto& file : files) remote.push_back(filepath::Join({remote_folder, file}));
  return remote;
}

}  // namespace zevo::util
