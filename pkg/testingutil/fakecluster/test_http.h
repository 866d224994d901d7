// Plain libcurl requests against a running fake cluster, for the fake's own
// tests (they must not depend on any zevo client code).
#pragma once

#include <curl/curl.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/testingutil/fakecluster/fake_cluster.h"

namespace zevo::testingutil::fakecluster::testing {

// Sends one blocking libcurl request per call to a fake cluster and hands back status, body,
// content type and curl's own result. The verb methods are thin forms of Do, which builds the URL,
// token and headers on a fresh handle, so no connection carries over between calls. Watch also
// runs on Do and cuts the arriving body into JSON lines. A failed transfer throws nothing: callers
// look at `curl` and `code`.
struct HttpResult {
  long code = 0;
  std::string body;
  std::string content_type;
  CURLcode curl = CURLE_OK;
  // Gives a discarded value instead of throwing when the body is not JSON; test it with
  // is_discarded().
  nlohmann::json Json() const { return nlohmann::json::parse(body, nullptr, false); }
};

class Http {
 public:
  explicit Http(const FakeCluster& cluster) : cluster_(cluster) {}

  // An empty token is kept as set and makes Do leave out the Authorization header. That differs
  // from never calling this, where the cluster's own token is sent.
  void SetToken(std::string token) { token_ = std::move(token); }
  // Extra request headers ("Name: value") for every request.
  void SetHeaders(std::vector<std::string> headers) { extra_headers_ = std::move(headers); }

  HttpResult Get(const std::string& path) { return Do("GET", path); }
  HttpResult Post(const std::string& path, const nlohmann::json& body) {
    return Do("POST", path, body.dump());
  }
  HttpResult Put(const std::string& path, const nlohmann::json& body) {
    return Do("PUT", path, body.dump());
  }
  HttpResult Patch(const std::string& path, const nlohmann::json& body,
                   const std::string& content_type) {
    return Do("PATCH", path, body.dump(), content_type);
  }
  HttpResult Delete(const std::string& path, const std::string& body = "") {
    return Do("DELETE", path, body);
  }

  // A request whose body is handed to `on_data` as it arrives; `on_data`
  // returns false to stop reading. Bounded by `timeout_ms`.
  HttpResult Do(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& content_type = "application/json",
                std::function<bool(const std::string&)> on_data = nullptr,
                long timeout_ms = 20000) {
    HttpResult result;
    CURL* curl = curl_easy_init();
    std::string url = cluster_.BaseUrl() + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    if (!cluster_.CaPath().empty()) {
      curl_easy_setopt(curl, CURLOPT_CAINFO, cluster_.CaPath().c_str());
    }
    curl_slist* headers = nullptr;
    const std::string token = token_.value_or(cluster_.Token());
    std::string auth = "Authorization: Bearer " + token;
    if (!token.empty()) headers = curl_slist_append(headers, auth.c_str());
    std::string type = "Content-Type: " + content_type;
    headers = curl_slist_append(headers, type.c_str());
    headers = curl_slist_append(headers, "Accept: application/json");
    for (const auto& h : extra_headers_) headers = curl_slist_append(headers, h.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // A POST, PUT or PATCH gets a body even when it is empty, while a DELETE without one sends
    // none. POSTFIELDS alone would turn the request into a POST; the CUSTOMREQUEST above keeps the
    // method name.
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
      // libcurl keeps this pointer without copying, so `body` has to live until the transfer ends.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    struct Ctx {
      HttpResult* result;
      std::function<bool(const std::string&)>* on_data;
    } ctx{&result, &on_data};
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ctx);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* user) -> size_t {
          auto* c = static_cast<Ctx*>(user);
          std::string chunk(data, size * n);
          c->result->body += chunk;
          // Returning 0 for a non-empty chunk makes libcurl abort, so a stopped read ends with
          // CURLE_WRITE_ERROR in `curl`; the chunk is already part of the body by then.
          if (*c->on_data && !(*c->on_data)(chunk)) return 0;
          return size * n;
        });
    result.curl = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.code);
    char* ct = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct);
    // The string belongs to the handle, so it is copied before the cleanup below.
    if (ct) result.content_type = ct;
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
  }

  // Reads a watch until `until` holds for the events so far (or the server
  // ends it). Each event is one parsed JSON line.
  std::vector<nlohmann::json> Watch(
      const std::string& path, const std::function<bool(const std::vector<nlohmann::json>&)>& until,
      const std::function<void(const std::vector<nlohmann::json>&)>& on_event = nullptr,
      long timeout_ms = 20000) {
    std::vector<nlohmann::json> events;
    std::string pending;
    Do(
        "GET", path, "", "application/json",
        [&](const std::string& chunk) {
          pending += chunk;
          std::size_t nl;
          // A chunk may hold several lines or part of one. If "1\n2\n3" arrives, 1 and 2 become
          // events and 3 waits in `pending` for its newline; a last line without one is dropped.
          while ((nl = pending.find('\n')) != std::string::npos) {
            events.push_back(nlohmann::json::parse(pending.substr(0, nl), nullptr, false));
            pending.erase(0, nl + 1);
            if (on_event) on_event(events);
            // Lines after the one that satisfies `until` are not parsed, even if they came in the
            // same chunk.
            if (until && until(events)) return false;
          }
          return true;
        },
        timeout_ms);
    return events;
  }

 private:
  const FakeCluster& cluster_;
  std::optional<std::string> token_;  // unset: the cluster's own token
  std::vector<std::string> extra_headers_;
};

}  // namespace zevo::testingutil::fakecluster::testing
