#include "lib/http/http.h"

#include <curl/curl.h>

#include "lib/base/strings.h"
#include "lib/http/curl.h"

namespace zevo::http {
namespace {

struct Transfer {
  Response response;
  const BodySink* sink = nullptr;
  Error sink_error;
  bool sink_failed = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  HeaderLine header = ParseHeaderLine(line);
  if (header.kind == HeaderLine::Kind::kStatus) {
    // A new response (after a redirect or an interim 1xx): start over.
    transfer->response.headers.clear();
    transfer->response.status = header.status;
    std::string phrase(header.reason.empty() ? StatusText(header.status) : header.reason);
    transfer->response.status_line =
        std::to_string(header.status) + (phrase.empty() ? "" : " " + phrase);
  } else if (header.kind == HeaderLine::Kind::kField) {
    transfer->response.headers.emplace_back(std::string(header.name), std::string(header.value));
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
  EasyHandle handle;
  if (!handle) return Fail("unable to start an HTTP request");
  Transfer transfer;
  transfer.sink = sink;

  handle.Set(CURLOPT_URL, request.url.c_str());
  handle.Set(CURLOPT_PROTOCOLS_STR, "http,https");
  handle.Set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  handle.Set(CURLOPT_NOSIGNAL, 1L);
  handle.Set(CURLOPT_HEADERFUNCTION, OnHeader);
  handle.Set(CURLOPT_HEADERDATA, &transfer);
  handle.Set(CURLOPT_WRITEFUNCTION, OnBody);
  handle.Set(CURLOPT_WRITEDATA, &transfer);
  handle.Set(CURLOPT_ACCEPT_ENCODING, "");
  if (request.follow_redirects) {
    handle.Set(CURLOPT_FOLLOWLOCATION, 1L);
    handle.Set(CURLOPT_MAXREDIRS, request.max_redirects);
  }
  if (request.timeout.count() > 0) {
    handle.Set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  }
  if (request.connect_timeout.count() > 0) {
    handle.Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  }
  if (request.method == "HEAD") {
    handle.Set(CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    handle.Set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
      request.method == "PATCH") {
    handle.Set(CURLOPT_POSTFIELDS, request.body.data());
    handle.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  for (const auto& [name, value] : request.headers) {
    handle.AddHeader(value.empty() ? name + ";" : name + ": " + value);
  }

  CURLcode rc = http::Perform(handle, {}).code;
  CURL* h = handle.get();
  if (transfer.sink_failed) return Fail(transfer.sink_error);
  if (rc != CURLE_OK) {
    std::string detail = handle.ErrorText(rc);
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
