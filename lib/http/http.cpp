#include "lib/http/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "lib/base/strings.h"

namespace zevo::http {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  Response response;
  const BodySink* sink = nullptr;
  Error sink_error;
  bool sink_failed = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  std::string_view trimmed = TrimSpace(line);
  if (trimmed.starts_with("HTTP/")) {
    // A new response (after a redirect or an interim 1xx): start over.
    transfer->response.headers.clear();
    std::string_view rest = trimmed.substr(
        trimmed.find(' ') == std::string_view::npos ? trimmed.size() : trimmed.find(' ') + 1);
    std::string_view code = rest.substr(0, rest.find(' '));
    std::string_view reason = code.size() < rest.size() ? TrimSpace(rest.substr(code.size())) : "";
    int status = 0;
    for (char c : code) {
      if (c < '0' || c > '9') break;
      status = status * 10 + (c - '0');
    }
    transfer->response.status = status;
    std::string phrase(reason.empty() ? StatusText(status) : reason);
    transfer->response.status_line = std::to_string(status) + (phrase.empty() ? "" : " " + phrase);
    return line.size();
  }
  auto colon = trimmed.find(':');
  if (colon != std::string_view::npos) {
    transfer->response.headers.emplace_back(std::string(TrimSpace(trimmed.substr(0, colon))),
                                            std::string(TrimSpace(trimmed.substr(colon + 1))));
  }
  return line.size();
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view chunk(data, size * count);
  if (transfer->sink == nullptr) {
    transfer->response.body.append(chunk);
    return chunk.size();
  }
  if (auto status = (*transfer->sink)(chunk); !status) {
    transfer->sink_error = status.error();
    transfer->sink_failed = true;
    return 0;  // aborts the transfer
  }
  return chunk.size();
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string MethodName(std::string_view method) {
  return method.empty() ? std::string("Get") : std::string(1, method[0]) + [&] {
    std::string rest(method.substr(1));
    for (char& c : rest) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return rest;
  }();
}

Result<Response> Perform(const Request& request, const BodySink* sink) {
  GlobalInit();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Fail("unable to start an HTTP request");
  CURL* h = curl.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  transfer.sink = sink;

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if (request.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
  }
  if (request.timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  }
  if (request.connect_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
  }
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
      request.method == "PATCH") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = curl_easy_perform(h);
  if (transfer.sink_failed) return Fail(transfer.sink_error);
  if (rc != CURLE_OK) {
    std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
    Error error = Errorf("{} \"{}\": {}", MethodName(request.method), request.url, detail);
    error.Mark(ErrorKind::kTransport);
    if (rc == CURLE_OPERATION_TIMEDOUT) error.Mark(ErrorKind::kTimedOut);
    return Fail(std::move(error));
  }
  char* effective = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    transfer.response.effective_url = effective;
  }
  char* redirect = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) {
    transfer.response.redirect_url = redirect;
  }
  long code = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code != 0 &&
      code != transfer.response.status) {
    transfer.response.status = static_cast<int>(code);
    std::string phrase(StatusText(static_cast<int>(code)));
    transfer.response.status_line = std::to_string(code) + (phrase.empty() ? "" : " " + phrase);
  }
  return std::move(transfer.response);
}

}  // namespace

std::string Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualFold(key, name)) return value;
  }
  return "";
}

Result<Response> Do(const Request& request) { return Perform(request, nullptr); }

Result<Response> Do(const Request& request, const BodySink& sink) {
  return Perform(request, &sink);
}

std::string EscapePathSegment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  // "." and ".." would climb in the path; as segments they must be escaped.
  if (out == ".") return "%2E";
  if (out == "..") return "%2E%2E";
  return out;
}

}  // namespace zevo::http
