// The one libcurl layer every HTTP client here builds on (lib/http,
// lib/docker, lib/kube): an owning easy handle with the lists and error
// buffer it points into, the parser of the header lines curl hands over, and
// the perform loop that a stop token ends at once.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zevo::http {

// Initialises libcurl for the process, once; every handle calls it.
void GlobalInit();

// libcurl is loaded on first use (curl_loader.cpp). Why it could not be
// ("cannot load libcurl.so.4: ..."); empty once it is loaded.
std::string CurlLoadError();
// The address of `symbol` in libcurl or a library it brought along (its TLS
// library: the objects curl hands to callbacks are that library's); nullptr
// when missing.
void* CurlSymbol(const char* symbol);
// The reason to give when no handle could be made: CurlLoadError(), else
// that memory ran out.
std::string NoHandleReason();

// An owned easy handle. The request header list, any other lists set on it
// (CONNECT_TO, ...) and its error buffer live as long as it does, so that
// every option set stays valid until the handle is gone.
class EasyHandle {
 public:
  EasyHandle();
  ~EasyHandle();
  EasyHandle(EasyHandle&& other) noexcept;
  EasyHandle& operator=(EasyHandle&& other) noexcept;
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;

  // False when libcurl could not make a handle.
  explicit operator bool() const { return curl_ != nullptr; }
  CURL* get() const { return curl_; }

  template <class T>
  CURLcode Set(CURLoption option, T value) {
    return curl_easy_setopt(curl_, option, value);
  }
  // Appends one request header line ("Name: value", "Name:" to drop one
  // curl would send, "Name;" for an empty value).
  void AddHeader(const std::string& line);
  // Sets a list option (CURLOPT_CONNECT_TO, ...) to `items`.
  void SetList(CURLoption option, const std::vector<std::string>& items);

  // The text of a failed transfer: curl's message for it, else the code's.
  std::string ErrorText(CURLcode code) const;
  // The status of the last answer received; 0 before one.
  int ResponseCode() const;

 private:
  void Reset();

  CURL* curl_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::vector<curl_slist*> lists_;
  std::unique_ptr<char[]> error_buffer_;
};

// One line of an answer's head as curl hands it to a header callback, with
// its line break. The status line of every answer (interim 1xx ones and
// those of followed redirects too) starts a new head.
struct HeaderLine {
  enum class Kind {
    kStatus,  // "HTTP/1.1 404 Not Found": status and reason
    kField,   // "Name: value": name and value, blanks trimmed
    kEnd,     // the empty line that ends a head
    kOther,   // anything else (a folded continuation, garbage)
  };
  Kind kind = Kind::kOther;
  int status = 0;
  std::string_view reason;
  std::string_view name;
  std::string_view value;
};
HeaderLine ParseHeaderLine(std::string_view line);

struct PerformResult {
  CURLcode code = CURLE_OK;
  bool stopped = false;  // `stop` ended the transfer; `code` then means nothing
};

// Runs the transfer of `easy` to its end, or until `stop` is requested: the
// wait for the network is woken at once then, and the transfer abandoned.
PerformResult Perform(EasyHandle& easy, std::stop_token stop);

// Bounds in time on one transfer, checked from curl's progress callback
// (about once a second, and on every piece of data): the wait for the answer
// after the last byte of the request went out, the longest silence once the
// answer has begun (no byte either way), and the whole exchange. Zero: no
// bound of that kind. Install it on a handle before Perform; once the
// transfer has failed with CURLE_ABORTED_BY_CALLBACK, Tripped() says which
// bound ran out and Describe() says it in words.
class Watchdog {
 public:
  enum class Bound { kNone, kAnswer, kSilence, kTotal };

  std::chrono::milliseconds answer{0};
  std::chrono::milliseconds silence{0};
  std::chrono::milliseconds total{0};

  // Sets the progress callback of `easy` to this watchdog; it must outlive
  // the transfer. The clock starts here.
  void Install(EasyHandle& easy);
  Bound Tripped() const { return tripped_; }
  // "no answer within 30s", "nothing received for 30s", "not done within 1m0s".
  std::string Describe() const;

 private:
  static int OnProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);
  int Check(curl_off_t dlnow, curl_off_t ulnow);

  CURL* curl_ = nullptr;
  std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point last_activity_{};
  curl_off_t last_bytes_ = 0;
  bool answered_ = false;
  Bound tripped_ = Bound::kNone;
};

}  // namespace zevo::http
