// What an HTTP status code is called: the standard reason phrase of the
// status line, and the machine-readable reason REST APIs (the Kubernetes API,
// the Docker engine) attach to errors. One table each for servers and clients.
#pragma once

#include <string_view>

namespace zevo::http {

// The standard reason phrase of a status code ("Not Found"); "" when unknown.
std::string_view StatusText(int status);

// The API reason of an error status ("NotFound", "Conflict", "Invalid",
// "Timeout", ...) as the Kubernetes API names them; "" for codes it names no
// reason for.
std::string_view StatusReason(int status);

}  // namespace zevo::http
