// `zevo login` as a library call: runs the login library with the user's
// kubeconfig, reports a refused login in two fixed lines, saves the
// kubeconfig, and rewrites the library's command hints into this program's
// command syntax on their way to standard output.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/stream/stream.h"

namespace zevo::auth {

// Every request of a login (the server check, the OAuth conversation, the
// user and project lookups) is bounded by this.
inline constexpr std::chrono::seconds kLoginRequestTimeout{30};

// The bound of each login request: kLoginRequestTimeout, or the Timeout
// preference when that is longer. The preference bounds the quick server
// check of other commands (1 s by default); set low, it must not cut the
// requests of a login, which may go through several redirects.
std::chrono::milliseconds LoginRequestTimeout();

// The login entry point.
Status Login(const std::string& server, const std::string& username, const std::string& password,
             const std::string& token, const std::string& ca_file, bool skip_tls);

// The hint rewrites applied to one piece of the library's output:
// "new-project" -> "project create", "<projectname>" -> "<project-name>",
// then "project <project-name>" -> "project set <project-name>".
std::string filteredInformation(std::string_view data);

// Copies `in` to `out` through filteredInformation, one read of at most
// 1024 bytes at a time, until the end of `in` or a failed write.
void copyAndFilter(stream::Reader& in, stream::Writer& out);

}  // namespace zevo::auth
