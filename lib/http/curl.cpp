#include "lib/http/curl.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "lib/base/strings.h"

namespace zevo::http {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

EasyHandle::EasyHandle() : error_buffer_(new char[CURL_ERROR_SIZE]()) {
  GlobalInit();
  curl_ = curl_easy_init();
  if (curl_ != nullptr) curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_buffer_.get());
}

EasyHandle::~EasyHandle() { Reset(); }

EasyHandle::EasyHandle(EasyHandle&& other) noexcept
    : curl_(std::exchange(other.curl_, nullptr)),
      headers_(std::exchange(other.headers_, nullptr)),
      lists_(std::move(other.lists_)),
      error_buffer_(std::move(other.error_buffer_)) {}

EasyHandle& EasyHandle::operator=(EasyHandle&& other) noexcept {
  if (this != &other) {
    Reset();
    curl_ = std::exchange(other.curl_, nullptr);
    headers_ = std::exchange(other.headers_, nullptr);
    lists_ = std::move(other.lists_);
    error_buffer_ = std::move(other.error_buffer_);
  }
  return *this;
}

void EasyHandle::Reset() {
  // The handle goes first: it may still point at the lists.
  if (curl_ != nullptr) curl_easy_cleanup(curl_);
  curl_ = nullptr;
  if (headers_ != nullptr) curl_slist_free_all(headers_);
  headers_ = nullptr;
  for (curl_slist* list : lists_) curl_slist_free_all(list);
  lists_.clear();
}

void EasyHandle::AddHeader(const std::string& line) {
  headers_ = curl_slist_append(headers_, line.c_str());
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
}

void EasyHandle::SetList(CURLoption option, const std::vector<std::string>& items) {
  curl_slist* list = nullptr;
  for (const auto& item : items) list = curl_slist_append(list, item.c_str());
  lists_.push_back(list);
  curl_easy_setopt(curl_, option, list);
}

std::string EasyHandle::ErrorText(CURLcode code) const {
  if (error_buffer_ && error_buffer_[0] != '\0') return error_buffer_.get();
  return curl_easy_strerror(code);
}

int EasyHandle::ResponseCode() const {
  long code = 0;
  if (curl_ == nullptr || curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) {
    return 0;
  }
  return static_cast<int>(code);
}

HeaderLine ParseHeaderLine(std::string_view line) {
  HeaderLine out;
  std::string_view text = TrimRightSpace(line);
  if (text.empty()) {
    out.kind = HeaderLine::Kind::kEnd;
    return out;
  }
  if (text.starts_with("HTTP/")) {
    out.kind = HeaderLine::Kind::kStatus;
    std::size_t space = text.find(' ');
    std::string_view rest = space == std::string_view::npos ? "" : text.substr(space + 1);
    std::string_view code = rest.substr(0, rest.find(' '));
    for (char c : code) {
      if (c < '0' || c > '9') break;
      out.status = out.status * 10 + (c - '0');
    }
    out.reason = TrimSpace(rest.substr(code.size()));
    return out;
  }
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.front() == ' ' || text.front() == '\t') return out;
  out.kind = HeaderLine::Kind::kField;
  out.name = TrimSpace(text.substr(0, colon));
  out.value = TrimSpace(text.substr(colon + 1));
  return out;
}

PerformResult Perform(EasyHandle& easy, std::stop_token stop) {
  PerformResult out;
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) {
    out.code = CURLE_OUT_OF_MEMORY;
    return out;
  }
  curl_multi_add_handle(multi, easy.get());
  std::atomic<bool> stopped{false};
  {
    std::stop_callback on_stop(stop, [&] {
      stopped = true;
      curl_multi_wakeup(multi);
    });
    int running = 1;
    while (!stopped) {
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        out.code = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0 || stopped) break;
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) out.code = msg->data.result;
    }
  }
  out.stopped = stopped;
  curl_multi_remove_handle(multi, easy.get());
  curl_multi_cleanup(multi);
  return out;
}

}  // namespace zevo::http
