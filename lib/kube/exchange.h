// One exchange with the API server over curl, shared by the client's calls,
// streams and watches; not part of the library's interface.
#pragma once

#include <functional>
#include <stop_token>
#include <string_view>

#include "lib/base/error.h"
#include "lib/kube/client.h"
#include "lib/kube/impl.h"

namespace zevo::kube::detail {

struct Exchange {
  const Request* request = nullptr;
  std::stop_token stop;
  // Receives the body of a 2xx answer as it arrives; false aborts. Without it
  // the body is collected.
  std::function<bool(std::string_view)> on_body;
  // Called once the status and headers of the answer are in.
  std::function<void(int status)> on_headers;
  bool streaming = false;  // no whole-request bound
};

inline bool Is2xx(int status) { return status >= 200 && status < 300; }

// One exchange with credential refresh on an authorization failure; an
// answer other than 2xx is its API error.
Result<Response> Perform(Client::Impl& impl, const Exchange& ex);

}  // namespace zevo::kube::detail
