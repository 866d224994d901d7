// Test helpers: a listing of a directory tree (names, file digests and link
// targets) that the same script makes in a busybox container and locally,
// so that a synced container can be compared with its source.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace zevo::sync::testing {

// The listing of the working directory; the component's own metadata
// (".zevo") and the git directory are left out.
inline constexpr const char* kListing =
    "find . | grep -v -e '^./.zevo' -e '^./.git/' -e '^./.git$' | sort; "
    "find . -type f | grep -v -e '^./.zevo' -e '^./.git/' | sort | xargs md5sum; "
    "find . -type l | sort | while read l; do echo \"$l -> $(readlink \"$l\")\"; done";

// What `command`, run by the local shell, writes on its standard output.
inline std::string ShellOutput(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
  }
  return out;
}

// The listing of the local directory `dir`.
inline std::string LocalListing(const std::filesystem::path& dir) {
  return ShellOutput("cd '" + dir.string() + "' && { " + kListing + "; }");
}

}  // namespace zevo::sync::testing
