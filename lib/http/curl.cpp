/*
 * Drives single libcurl transfers on the calling thread and keeps the memory curl points into
 * alive around them. A caller configures an EasyHandle, may install a Watchdog on it, and passes
 * it to Perform, which runs it inside a temporary multi handle. While that loop runs, curl calls
 * back into the Watchdog, whose nonzero return aborts the transfer. Afterwards the easy handle is
 * detached but still alive, so its status and error text can be read.
 */
#include "lib/http/curl.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "lib/base/error.h"
#include "lib/base/strings.h"

namespace zevo::http {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string NoHandleReason() {
  std::string load_error = CurlLoadError();
  return load_error.empty() ? "out of memory" : load_error;
}

// The buffer lives on the heap, so the address given to curl stays right when the handle object is
// moved. It starts zeroed, which ErrorText reads as "no message".
EasyHandle::EasyHandle() : error_buffer_(new char[CURL_ERROR_SIZE]()) {
  GlobalInit();
  curl_ = curl_easy_init();
  if (curl_ != nullptr) curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_buffer_.get());
}

EasyHandle::~EasyHandle() { Reset(); }

// The source is left with null pointers, so its destructor frees nothing and its bool conversion
// gives false.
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
  // Set again after the append because the first one turns a null list into a real head that curl
  // has not seen yet.
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
}

void EasyHandle::SetList(CURLoption option, const std::vector<std::string>& items) {
  curl_slist* list = nullptr;
  for (const auto& item : items) list = curl_slist_append(list, item.c_str());
  // The list is kept here because curl stores just the pointer; Reset frees it after the handle.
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
    // Without a second space, as in "HTTP/2 200", find gives npos, the code takes the whole rest
    // and the reason comes out empty.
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
    // Runs on the thread that requests the stop, or right here if the stop came earlier, in which
    // case the loop is not entered. The enclosing block matters: the callback's destructor waits
    // for a call in progress, so `multi` is not cleaned up under a wakeup.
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
      // A short wait, so that the progress callback (and a Watchdog's bounds)
      // is looked at four times a second even when nothing arrives.
      curl_multi_poll(multi, nullptr, 0, 250, nullptr);
    }
    int left = 0;
    // The result of the transfer arrives as a message, not as the return value of
    // curl_multi_perform. After a stop there may be none, and `code` keeps its default.
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) out.code = msg->data.result;
    }
  }
  out.stopped = stopped;
  curl_multi_remove_handle(multi, easy.get());
  curl_multi_cleanup(multi);
  return out;
}

void Watchdog::Install(EasyHandle& easy) {
  curl_ = easy.get();
  start_ = last_activity_ = std::chrono::steady_clock::now();
  last_bytes_ = 0;
  answered_ = false;
  tripped_ = Bound::kNone;
  // curl makes no progress calls by default; without this the bounds would go unchecked.
  easy.Set(CURLOPT_NOPROGRESS, 0L);
  easy.Set(CURLOPT_XFERINFOFUNCTION, &Watchdog::OnProgress);
  easy.Set(CURLOPT_XFERINFODATA, this);
}

int Watchdog::OnProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  return static_cast<Watchdog*>(self)->Check(dlnow, ulnow);
}

int Watchdog::Check(curl_off_t dlnow, curl_off_t ulnow) {
  auto now = std::chrono::steady_clock::now();
  // Bytes in either direction restart the clock, so a long upload does not use up the answer
  // bound. With a bound of 30s and the last byte sent at 50s, it runs out at 80s.
  if (dlnow + ulnow != last_bytes_) {
    last_bytes_ = dlnow + ulnow;
    last_activity_ = now;
  }
  // A nonzero status marks the switch from the answer bound to the silence bound, which then
  // counts from this moment.
  if (!answered_) {
    long code = 0;
    if (curl_ != nullptr && curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK &&
        code != 0) {
      answered_ = true;
      last_activity_ = now;
    }
  }
  if (total.count() > 0 && now - start_ >= total) {
    tripped_ = Bound::kTotal;
  } else if (!answered_ && answer.count() > 0 && now - last_activity_ >= answer) {
    tripped_ = Bound::kAnswer;
  } else if (answered_ && silence.count() > 0 && now - last_activity_ >= silence) {
    tripped_ = Bound::kSilence;
  }
  // A nonzero value makes curl abort the transfer. The total bound is tested first, so it is the
  // one named when two have run out together.
  return tripped_ == Bound::kNone ? 0 : 1;
}

std::string Watchdog::Describe() const {
  switch (tripped_) {
    case Bound::kAnswer:
      return "no answer within " + gofmt::Duration(answer);
    case Bound::kSilence:
      return "nothing received for " + gofmt::Duration(silence);
    case Bound::kTotal:
      return "not done within " + gofmt::Duration(total);
    case Bound::kNone:
      break;
  }
  return "";
}

}  // namespace zevo::http
