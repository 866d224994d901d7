#include "lib/docker/engine.h"

#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "lib/base/strings.h"
#include "lib/http/curl.h"
#include "lib/httpstatus/status.h"
#include "lib/klog/klog.h"
#include "lib/yamljson/yamljson.h"

namespace zevo::docker {
namespace {

using nlohmann::json;

// Error bodies of the engine are short JSON documents; anything past this is
// dropped rather than held.
constexpr std::size_t kMaxErrorBody = 1 << 16;
// Non-streaming answers (lists, inspections) are bounded so that a broken
// peer cannot make us hold unbounded memory.
constexpr std::size_t kMaxBody = 64 << 20;

// The engine's error answer as an error value: its {"message": ...} text,
// with the HTTP status and a reason callers can test (IsNotFound, ...).
Error EngineError(long status, const std::string& body) {
  std::string message;
  try {
    auto j = json::parse(body);
    if (j.is_object() && j.contains("message") && j["message"].is_string()) {
      message = j["message"].get<std::string>();
    }
  } catch (const json::exception&) {
  }
  if (message.empty()) message = std::string(TrimSpace(body));
  if (message.empty()) message = fmt::format("status code {}", status);
  std::string reason(http::StatusReason(static_cast<int>(status)));
  return Error::Api(static_cast<int>(status), reason, "Error response from daemon: " + message);
}

Error TransportError(const EngineOptions& options, CURLcode code, const std::string& text,
                     bool stopped, const http::Watchdog* watchdog = nullptr) {
  if (stopped) return Error(ErrorKind::kCancelled, "request to the Docker engine cancelled");
  if (watchdog != nullptr && watchdog->Tripped() != http::Watchdog::Bound::kNone) {
    return Error(ErrorKind::kTimedOut,
                 fmt::format("the Docker engine at unix://{} is not answering: {}",
                             options.socket_path, watchdog->Describe()))
        .Mark(ErrorKind::kTransport);
  }
  if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
      code == CURLE_OPERATION_TIMEDOUT) {
    return Errorf(
        "Cannot connect to the Docker daemon at unix://{}. Is the docker daemon running? ({})",
        options.socket_path, text);
  }
  return Errorf("error during connect to unix://{}: {}", options.socket_path, text);
}

struct Query {
  std::vector<std::pair<std::string, std::string>> items;
  void Set(std::string key, std::string value) {
    items.emplace_back(std::move(key), std::move(value));
  }
  std::string Encode() const {
    std::string out;
    for (const auto& [key, value] : items) {
      if (!out.empty()) out += '&';
      out += Escape(key);
      out += '=';
      out += Escape(value);
    }
    return out;
  }
};

struct Request {
  std::string method = "GET";
  std::string path;  // already escaped, below the version prefix
  Query query;
  std::optional<std::string> json_body;
  stream::Reader* upload = nullptr;  // streamed body, sent chunked
  std::string content_type;
  std::vector<std::string> headers;
};

struct Response {
  long status = 0;
  std::string body;
};

size_t UploadCallback(char* buffer, size_t size, size_t count, void* data);

struct UploadState {
  stream::Reader* reader = nullptr;
  std::optional<Error> error;
};

size_t UploadCallback(char* buffer, size_t size, size_t count, void* data) {
  auto* state = static_cast<UploadState*>(data);
  auto n = state->reader->Read(std::span<char>(buffer, size * count));
  if (!n) {
    state->error = n.error();
    return CURL_READFUNC_ABORT;
  }
  return *n;
}

// Sets up `handle` for `request` on `engine`'s socket.
void Prepare(http::EasyHandle& handle, const EngineOptions& options, const Request& request,
             UploadState* upload) {
  std::string url = "http://docker/v" + options.api_version + request.path;
  std::string query = request.query.Encode();
  if (!query.empty()) url += "?" + query;
  handle.Set(CURLOPT_URL, url.c_str());
  handle.Set(CURLOPT_UNIX_SOCKET_PATH, options.socket_path.c_str());
  handle.Set(CURLOPT_NOSIGNAL, 1L);
  handle.Set(CURLOPT_PATH_AS_IS, 1L);
  handle.Set(CURLOPT_FOLLOWLOCATION, 0L);
  handle.Set(CURLOPT_PROXY, "");
  handle.Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.bounds.connect.count()));
  for (const auto& header : request.headers) handle.AddHeader(header);
  if (request.json_body) {
    handle.AddHeader("Content-Type: application/json");
    handle.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body->size()));
    handle.Set(CURLOPT_COPYPOSTFIELDS, request.json_body->c_str());
  } else if (request.upload != nullptr) {
    handle.AddHeader("Content-Type: " + request.content_type);
    handle.AddHeader("Transfer-Encoding: chunked");
    handle.AddHeader("Expect:");
    upload->reader = request.upload;
    handle.Set(CURLOPT_UPLOAD, 1L);
    handle.Set(CURLOPT_READFUNCTION, UploadCallback);
    handle.Set(CURLOPT_READDATA, upload);
  } else if (request.method == "POST") {
    handle.Set(CURLOPT_POSTFIELDSIZE, 0L);
    handle.Set(CURLOPT_POSTFIELDS, "");
  }
  if (request.method != "GET" && request.method != "POST") {
    handle.Set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "POST" && request.upload != nullptr) {
    handle.Set(CURLOPT_CUSTOMREQUEST, "POST");
  }
}

struct BodyState {
  std::string body;
  bool overflow = false;
};

size_t CollectCallback(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<BodyState*>(user);
  size_t n = size * count;
  if (state->body.size() + n > kMaxBody) {
    state->overflow = true;
    return 0;
  }
  state->body.append(data, n);
  return n;
}

// One call whose answer is read whole.
Result<Response> Do(const EngineOptions& options, const Context& ctx, const Request& request) {
  http::EasyHandle handle;
  if (!handle) return Fail("cannot create an HTTP handle: " + http::NoHandleReason());
  UploadState upload;
  BodyState body;
  Prepare(handle, options, request, &upload);
  handle.Set(CURLOPT_WRITEFUNCTION, CollectCallback);
  handle.Set(CURLOPT_WRITEDATA, &body);
  http::Watchdog watchdog;
  watchdog.answer = options.bounds.answer;
  watchdog.silence = options.bounds.silence;
  // An archive upload takes as long as the archive does; silence bounds it.
  if (request.upload == nullptr) watchdog.total = options.bounds.total;
  watchdog.Install(handle);
  klog::Infof(8, "docker: {} {}", request.method, request.path);
  http::PerformResult result = http::Perform(handle, ctx.stop);
  if (upload.error) return std::unexpected(*upload.error);
  if (body.overflow) {
    return Failf("answer of the Docker engine to {} is larger than the cap of {}", request.path,
                 http::SizeText(kMaxBody));
  }
  if (result.stopped || result.code != CURLE_OK) {
    return std::unexpected(TransportError(options, result.code, handle.ErrorText(result.code),
                                          result.stopped, &watchdog));
  }
  Response response;
  response.status = handle.ResponseCode();
  response.body = std::move(body.body);
  return response;
}

// A call whose answer must be a success; its body when it is.
Result<std::string> DoOk(const EngineOptions& options, const Context& ctx, const Request& request) {
  auto response = Do(options, ctx, request);
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status >= 300) {
    if (response->status == 304) return std::string();  // not modified: nothing to do
    return std::unexpected(EngineError(response->status, response->body));
  }
  return std::move(response->body);
}

template <class T>
Result<T> Parse(const std::string& body, std::string_view what) {
  try {
    return json::parse(body).get<T>();
  } catch (const json::exception& e) {
    return Failf("cannot read the Docker engine's {}: {}", what, e.what());
  }
}

// A call that must succeed, its JSON answer read as T.
template <class T>
Result<T> DoOkParse(const EngineOptions& options, const Context& ctx, const Request& request,
                    std::string_view what) {
  auto answer = DoOk(options, ctx, request);
  if (!answer) return std::unexpected(answer.error());
  return Parse<T>(*answer, what);
}

// A call whose answer streams: the caller reads the body while it arrives.
// curl runs on its own thread and hands the body through a bounded pipe.
class StreamingCall final : public ReadCloser {
 public:
  // `silence_bounded`: the stream may not stay silent past the silence bound
  // either (a pull reports its progress all along; a wait says nothing until
  // the container ends).
  static Result<std::unique_ptr<StreamingCall>> Start(const EngineOptions& options,
                                                      const Context& ctx, Request request,
                                                      bool silence_bounded = false) {
    std::unique_ptr<StreamingCall> call(new StreamingCall(options, std::move(request)));
    call->silence_bounded_ = silence_bounded;
    // The transfer ends when the caller's context stops or the call is closed.
    call->on_context_stop_.emplace(ctx.stop, [raw = call.get()] { raw->stop_.request_stop(); });
    call->thread_ = std::jthread([raw = call.get()] { raw->Run(); });
    std::unique_lock lock(call->mutex_);
    call->changed_.wait(lock, [&] { return call->headers_done_ || call->finished_; });
    if (!call->headers_done_ || call->status_ < 200 || call->status_ >= 300) {
      // An error answer is short: wait for all of it.
      call->changed_.wait(lock, [&] { return call->finished_; });
      if (call->transport_error_) return std::unexpected(*call->transport_error_);
      return std::unexpected(EngineError(call->status_, call->error_body_));
    }
    return call;
  }

  ~StreamingCall() override { Close(); }

  Result<std::size_t> Read(std::span<char> buffer) override { return pipe_.reader().Read(buffer); }

  void Close() override {
    closing_ = true;
    stop_.request_stop();
    pipe_.CloseRead();
    if (thread_.joinable()) thread_.join();
  }

 private:
  StreamingCall(const EngineOptions& options, Request request)
      : options_(options), request_(std::move(request)) {}

  void Run() {
    http::EasyHandle handle;
    if (!handle) {
      Finish(Error("cannot create an HTTP handle: " + http::NoHandleReason()));
      return;
    }
    UploadState upload;
    Prepare(handle, options_, request_, &upload);
    handle.Set(CURLOPT_HEADERFUNCTION, HeaderCallback);
    handle.Set(CURLOPT_HEADERDATA, this);
    handle.Set(CURLOPT_WRITEFUNCTION, WriteCallback);
    handle.Set(CURLOPT_WRITEDATA, this);
    handle_ = &handle;
    // A stream is bounded on its start only: the engine answers a pull or a
    // wait at once and then may stay silent for as long as the work takes.
    http::Watchdog watchdog;
    watchdog.answer = options_.bounds.answer;
    if (silence_bounded_) watchdog.silence = options_.bounds.silence;
    watchdog.Install(handle);
    klog::Infof(8, "docker: {} {} (streaming)", request_.method, request_.path);
    http::PerformResult result = http::Perform(handle, stop_.get_token());
    if (result.stopped ||
        (result.code != CURLE_OK && !(closing_ && result.code == CURLE_WRITE_ERROR))) {
      Finish(TransportError(options_, result.code, handle.ErrorText(result.code), result.stopped,
                            &watchdog));
    } else {
      Finish(std::nullopt);
    }
    handle_ = nullptr;
  }

  void Finish(std::optional<Error> error) {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      if (error && !headers_done_) transport_error_ = error;
    }
    changed_.notify_all();
    pipe_.CloseWrite(error ? Status(std::unexpected(*error)) : Status());
  }

  static size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<StreamingCall*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    if (http::ParseHeaderLine(line).kind == http::HeaderLine::Kind::kEnd) {
      long status = self->handle_->ResponseCode();
      if (status >= 200) {
        {
          std::lock_guard lock(self->mutex_);
          self->status_ = status;
          self->headers_done_ = true;
        }
        self->changed_.notify_all();
      }
    }
    return n;
  }

  static size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<StreamingCall*>(user);
    size_t n = size * count;
    if (self->status_ < 200 || self->status_ >= 300) {
      std::lock_guard lock(self->mutex_);
      if (self->error_body_.size() < kMaxErrorBody) {
        self->error_body_.append(data, std::min(n, kMaxErrorBody - self->error_body_.size()));
      }
      return n;
    }
    if (!self->pipe_.writer().Write(std::string_view(data, n))) return 0;  // reader gone
    return n;
  }

  EngineOptions options_;
  Request request_;
  bool silence_bounded_ = false;
  std::atomic<bool> closing_{false};
  std::stop_source stop_;
  std::optional<std::stop_callback<std::function<void()>>> on_context_stop_;
  http::EasyHandle* handle_ = nullptr;
  stream::Pipe pipe_{256 * 1024};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool headers_done_ = false;
  bool finished_ = false;
  long status_ = 0;
  std::string error_body_;
  std::optional<Error> transport_error_;
  std::jthread thread_;
};

// The connection of an exec start or attach, after the engine has switched
// it from HTTP to the raw stream. curl makes the connection; the bytes then
// go straight over its socket, so that reading and writing can happen on two
// threads at once.
class Hijacked final : public HijackedConnection {
 public:
  Hijacked(http::EasyHandle handle, int fd, std::string buffered, std::stop_token stop)
      : handle_(std::move(handle)),
        fd_(fd),
        buffered_(std::move(buffered)),
        stop_(std::move(stop)),
        reader_(*this),
        writer_(*this) {}
  ~Hijacked() override { Close(); }

  stream::Reader& Reader() override { return reader_; }
  stream::Writer& Writer() override { return writer_; }

  Status CloseWrite() override {
    if (::shutdown(fd_, SHUT_WR) != 0 && errno != ENOTCONN) {
      return Failf("closing the input of the Docker engine's stream: {}", std::strerror(errno));
    }
    return {};
  }

  void Close() override {
    if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
  }

  void SetBuffered(std::string data) {
    std::lock_guard lock(buffered_mutex_);
    buffered_ = std::move(data);
    buffered_offset_ = 0;
  }

  // While set, a wait past this point fails as timed out (the start of the
  // stream: the engine's answer to the upgrade).
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline,
                   std::string what = "") {
    deadline_ = deadline;
    deadline_what_ = std::move(what);
  }

  // Waits until `fd_` is ready for `events`; false once closed or stopped.
  Status WaitFor(short events) {
    for (;;) {
      if (closed_) return Fail("use of closed connection");
      if (stop_.stop_requested()) {
        return Fail(Error(ErrorKind::kCancelled, "request to the Docker engine cancelled"));
      }
      if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) {
        return Fail(Error(ErrorKind::kTimedOut, deadline_what_).Mark(ErrorKind::kTransport));
      }
      pollfd p{fd_, events, 0};
      int r = ::poll(&p, 1, 250);
      if (r > 0) return {};
      if (r < 0 && errno != EINTR)
        return Failf("waiting on the Docker engine: {}", std::strerror(errno));
    }
  }

  Result<std::size_t> DoRead(std::span<char> buffer) {
    if (buffer.empty()) return 0;
    {
      std::lock_guard lock(buffered_mutex_);
      if (buffered_offset_ < buffered_.size()) {
        std::size_t n = std::min(buffer.size(), buffered_.size() - buffered_offset_);
        std::memcpy(buffer.data(), buffered_.data() + buffered_offset_, n);
        buffered_offset_ += n;
        return n;
      }
    }
    for (;;) {
      if (closed_) return 0;
      if (auto ready = WaitFor(POLLIN); !ready) {
        if (closed_) return 0;
        return std::unexpected(ready.error());
      }
      ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      if (closed_) return 0;
      return Failf("reading the Docker engine's stream: {}", std::strerror(errno));
    }
  }

  Status DoWrite(std::string_view data) {
    while (!data.empty()) {
      if (auto ready = WaitFor(POLLOUT); !ready) return ready;
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        return Failf("writing to the Docker engine's stream: {}", std::strerror(errno));
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

 private:
  class ReadEnd : public stream::Reader {
   public:
    explicit ReadEnd(Hijacked& conn) : conn_(conn) {}
    Result<std::size_t> Read(std::span<char> buffer) override { return conn_.DoRead(buffer); }

   private:
    Hijacked& conn_;
  };
  class WriteEnd : public stream::Writer {
   public:
    explicit WriteEnd(Hijacked& conn) : conn_(conn) {}
    Status Write(std::string_view data) override { return conn_.DoWrite(data); }

   private:
    Hijacked& conn_;
  };

  http::EasyHandle handle_;  // owns the socket
  int fd_;
  std::mutex buffered_mutex_;
  std::string buffered_;  // stream bytes that came with the HTTP answer
  std::size_t buffered_offset_ = 0;
  std::stop_token stop_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::string deadline_what_;
  std::atomic<bool> closed_{false};
  ReadEnd reader_;
  WriteEnd writer_;
};

Result<std::unique_ptr<HijackedConnection>> Hijack(const EngineOptions& options, const Context& ctx,
                                                   const std::string& path,
                                                   const std::string& body) {
  http::EasyHandle handle;
  if (!handle) return Fail("cannot create an HTTP handle: " + http::NoHandleReason());
  std::string url = "http://docker/v" + options.api_version + path;
  handle.Set(CURLOPT_URL, url.c_str());
  handle.Set(CURLOPT_UNIX_SOCKET_PATH, options.socket_path.c_str());
  handle.Set(CURLOPT_NOSIGNAL, 1L);
  handle.Set(CURLOPT_PROXY, "");
  handle.Set(CURLOPT_CONNECT_ONLY, 1L);
  handle.Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.bounds.connect.count()));
  // Only the connection is made here, bounded by the connect time-out; the
  // connection must outlive the transfer, so it is made by the handle alone.
  CURLcode code = curl_easy_perform(handle.get());
  if (code != CURLE_OK) {
    return std::unexpected(
        TransportError(options, code, handle.ErrorText(code), ctx.stop.stop_requested()));
  }
  curl_socket_t fd = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(handle.get(), CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK ||
      fd == CURL_SOCKET_BAD) {
    return Fail("cannot take over the connection to the Docker engine");
  }
  auto conn = std::make_unique<Hijacked>(std::move(handle), fd, std::string(), ctx.stop);

  std::string request = fmt::format(
      "POST /v{}{} HTTP/1.1\r\nHost: docker\r\nContent-Type: application/json\r\n"
      "Connection: Upgrade\r\nUpgrade: tcp\r\nContent-Length: {}\r\n\r\n",
      options.api_version, path, body.size());
  request += body;
  klog::Infof(8, "docker: POST {} (hijacked)", path);
  if (options.bounds.answer.count() > 0) {
    conn->SetDeadline(std::chrono::steady_clock::now() + options.bounds.answer,
                      fmt::format("the Docker engine at unix://{} is not answering: no answer "
                                  "within {}",
                                  options.socket_path, gofmt::Duration(options.bounds.answer)));
  }
  if (auto sent = conn->DoWrite(request); !sent) return std::unexpected(sent.error());

  // The answer's head, then whatever of the stream came with it.
  constexpr std::size_t kMaxHead = 64 * 1024;
  std::string data;
  std::size_t head_end = std::string::npos;
  char buffer[4096];
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead) return Fail("the Docker engine's answer has no end of headers");
    auto n = conn->DoRead(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return Fail("the Docker engine closed the connection without answering");
    data.append(buffer, *n);
  }
  std::string head = data.substr(0, head_end);
  std::string rest = data.substr(head_end + 4);
  http::HeaderLine status_line = http::ParseHeaderLine(head.substr(0, head.find("\r\n")));
  if (head.size() < 12 || status_line.kind != http::HeaderLine::Kind::kStatus) {
    return Fail("the Docker engine's answer is not HTTP");
  }
  long status = status_line.status;
  conn->SetDeadline(std::nullopt);
  if (status == 101 || status == 200) {
    conn->SetBuffered(std::move(rest));
    return std::unique_ptr<HijackedConnection>(std::move(conn));
  }
  // An error: its body, by Content-Length or up to the close.
  std::size_t length = kMaxErrorBody;
  for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
    std::size_t next = head.find("\r\n", at + 2);
    std::string line =
        head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    http::HeaderLine header = http::ParseHeaderLine(line);
    if (header.kind == http::HeaderLine::Kind::kField && EqualFold(header.name, "Content-Length")) {
      std::size_t value = 0;
      std::from_chars(header.value.data(), header.value.data() + header.value.size(), value);
      length = std::min(value, kMaxErrorBody);
    }
    at = next;
  }
  while (rest.size() < length) {
    auto n = conn->DoRead(buffer);
    if (!n || *n == 0) break;
    rest.append(buffer, *n);
  }
  if (rest.size() > length) rest.resize(length);
  return std::unexpected(EngineError(status, rest));
}

std::string ConditionText(WaitCondition condition) {
  switch (condition) {
    case WaitCondition::NextExit:
      return "next-exit";
    case WaitCondition::Removed:
      return "removed";
    case WaitCondition::NotRunning:
      break;
  }
  return "not-running";
}

}  // namespace

std::string Escape(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
        keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Result<std::pair<std::string, std::string>> SplitReference(std::string_view ref) {
  if (ref.empty()) return Fail("invalid reference format: empty image reference");
  for (unsigned char c : ref) {
    if (c <= ' ' || c == 0x7f) {
      return Failf("invalid reference format: {}", gofmt::Quote(ref));
    }
  }
  if (auto at = ref.find('@'); at != std::string_view::npos) {
    return std::pair{std::string(ref.substr(0, at)), std::string(ref.substr(at + 1))};
  }
  auto slash = ref.rfind('/');
  auto colon = ref.rfind(':');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon > slash)) {
    return std::pair{std::string(ref.substr(0, colon)), std::string(ref.substr(colon + 1))};
  }
  return std::pair{std::string(ref), std::string("latest")};
}

Engine::Engine(EngineOptions options) : options_(std::move(options)) { http::GlobalInit(); }

Result<std::string> Engine::Ping(const Context& ctx) const {
  Request request;
  request.path = "/_ping";
  return DoOk(options_, ctx, request);
}

Result<ContainerCreateResponse> Engine::ContainerCreate(const Context& ctx,
                                                        const ContainerConfig& config,
                                                        const HostConfig* host_config,
                                                        const NetworkingConfig* networking_config,
                                                        const std::string& name) const {
  json body = config;
  if (host_config != nullptr) body["HostConfig"] = *host_config;
  if (networking_config != nullptr) body["NetworkingConfig"] = *networking_config;
  Request request;
  request.method = "POST";
  request.path = "/containers/create";
  if (!name.empty()) request.query.Set("name", name);
  auto text = yamljson::Dump(body, "container " + gofmt::Quote(name));
  if (!text) return std::unexpected(text.error());
  request.json_body = std::move(*text);
  return DoOkParse<ContainerCreateResponse>(options_, ctx, request, "created container");
}

Result<std::unique_ptr<HijackedConnection>> Engine::ContainerExecAttach(
    const Context& ctx, const std::string& exec_id, const ExecStartCheck& options) const {
  json body = options;
  auto text = yamljson::Dump(body, "exec start options");
  if (!text) return std::unexpected(text.error());
  return Hijack(options_, ctx, "/exec/" + Escape(exec_id) + "/start", std::move(*text));
}

Result<std::string> Engine::ContainerExecCreate(const Context& ctx, const std::string& container,
                                                const ExecConfig& config) const {
  Request request;
  request.method = "POST";
  request.path = "/containers/" + Escape(container) + "/exec";
  auto text = yamljson::Dump(json(config), "exec in container " + gofmt::Quote(container));
  if (!text) return std::unexpected(text.error());
  request.json_body = std::move(*text);
  auto answer = DoOk(options_, ctx, request);
  if (!answer) return std::unexpected(answer.error());
  try {
    auto j = json::parse(*answer);
    if (j.is_object() && j.contains("Id") && j["Id"].is_string()) return j["Id"].get<std::string>();
  } catch (const json::exception&) {
  }
  return Fail("cannot read the Docker engine's exec identifier");
}

Result<ExecInspect> Engine::ContainerExecInspect(const Context& ctx,
                                                 const std::string& exec_id) const {
  Request request;
  request.path = "/exec/" + Escape(exec_id) + "/json";
  return DoOkParse<ExecInspect>(options_, ctx, request, "exec details");
}

Result<ContainerJSON> Engine::ContainerInspect(const Context& ctx,
                                               const std::string& container) const {
  Request request;
  request.path = "/containers/" + Escape(container) + "/json";
  return DoOkParse<ContainerJSON>(options_, ctx, request, "container details");
}

Result<std::vector<Container>> Engine::ContainerList(const Context& ctx,
                                                     const ContainerListOptions& options) const {
  Request request;
  request.path = "/containers/json";
  if (options.All) request.query.Set("all", "1");
  if (options.Limit > 0) request.query.Set("limit", std::to_string(options.Limit));
  if (!options.Filters.empty()) request.query.Set("filters", FiltersJSON(options.Filters));
  return DoOkParse<std::vector<Container>>(options_, ctx, request, "container list");
}

Status Engine::ContainerRemove(const Context& ctx, const std::string& container,
                               const ContainerRemoveOptions& options) const {
  Request request;
  request.method = "DELETE";
  request.path = "/containers/" + Escape(container);
  if (options.RemoveVolumes) request.query.Set("v", "1");
  if (options.RemoveLinks) request.query.Set("link", "1");
  if (options.Force) request.query.Set("force", "1");
  auto answer = DoOk(options_, ctx, request);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

Status Engine::ContainerStart(const Context& ctx, const std::string& container,
                              const ContainerStartOptions&) const {
  Request request;
  request.method = "POST";
  request.path = "/containers/" + Escape(container) + "/start";
  auto answer = DoOk(options_, ctx, request);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

Result<ContainerWaitResponse> PendingWait::Get() {
  if (!body_) return Fail("the wait's result was already taken");
  auto body = stream::ReadAll(*body_);
  body_.reset();
  if (!body) return std::unexpected(body.error());
  auto response = Parse<ContainerWaitResponse>(*body, "wait result");
  if (!response) return response;
  if (!response->Error.empty()) return Fail("Error response from daemon: " + response->Error);
  return response;
}

Result<PendingWait> Engine::ContainerWait(const Context& ctx, const std::string& container,
                                          WaitCondition condition) const {
  Request request;
  request.method = "POST";
  request.path = "/containers/" + Escape(container) + "/wait";
  request.query.Set("condition", ConditionText(condition));
  auto call = StreamingCall::Start(options_, ctx, std::move(request));
  if (!call) return std::unexpected(call.error());
  return PendingWait(std::move(*call));
}

Status Engine::CopyToContainer(const Context& ctx, const std::string& container,
                               const std::string& path, stream::Reader& content,
                               const CopyToContainerOptions& options) const {
  Request request;
  request.method = "PUT";
  request.path = "/containers/" + Escape(container) + "/archive";
  request.query.Set("path", path);
  if (!options.AllowOverwriteDirWithFile) request.query.Set("noOverwriteDirNonDir", "true");
  if (options.CopyUIDGID) request.query.Set("copyUIDGID", "true");
  request.upload = &content;
  request.content_type = "application/x-tar";
  auto answer = DoOk(options_, ctx, request);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

Result<std::string> Engine::CopyFromContainer(const Context& ctx, const std::string& container,
                                              const std::string& path) const {
  Request request;
  request.path = "/containers/" + Escape(container) + "/archive";
  request.query.Set("path", path);
  return DoOk(options_, ctx, request);
}

Result<docker::DistributionInspect> Engine::DistributionInspect(
    const Context& ctx, const std::string& image, const std::string& encoded_auth) const {
  // The name keeps its slashes (the engine's route takes the rest of the
  // path); a "." or ".." segment is escaped so that it stays a name.
  std::string name;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = image.find('/', start);
    std::string_view segment = std::string_view(image).substr(
        start, slash == std::string::npos ? std::string::npos : slash - start);
    if (segment == "." || segment == "..") {
      name += segment == "." ? "%2E" : "%2E%2E";
    } else {
      name += Escape(segment, ":@");
    }
    if (slash == std::string::npos) break;
    name += '/';
    start = slash + 1;
  }
  Request request;
  request.path = "/distribution/" + name + "/json";
  if (!encoded_auth.empty()) request.headers.push_back("X-Registry-Auth: " + encoded_auth);
  return DoOkParse<docker::DistributionInspect>(options_, ctx, request, "distribution details");
}

Result<std::vector<ImageSummary>> Engine::ImageList(const Context& ctx,
                                                    const ImageListOptions& options) const {
  Request request;
  request.path = "/images/json";
  if (options.All) request.query.Set("all", "1");
  if (!options.Filters.empty()) request.query.Set("filters", FiltersJSON(options.Filters));
  return DoOkParse<std::vector<ImageSummary>>(options_, ctx, request, "image list");
}

Result<std::unique_ptr<ReadCloser>> Engine::ImagePull(const Context& ctx, const std::string& ref,
                                                      const ImagePullOptions& options) const {
  auto split = SplitReference(ref);
  if (!split) return std::unexpected(split.error());
  Request request;
  request.method = "POST";
  request.path = "/images/create";
  request.query.Set("fromImage", split->first);
  request.query.Set("tag", split->second);
  if (!options.Platform.empty()) request.query.Set("platform", AsciiLower(options.Platform));
  if (!options.RegistryAuth.empty()) {
    request.headers.push_back("X-Registry-Auth: " + options.RegistryAuth);
  }
  auto call = StreamingCall::Start(options_, ctx, std::move(request), /*silence_bounded=*/true);
  if (!call) return std::unexpected(call.error());
  return std::unique_ptr<ReadCloser>(std::move(*call));
}

Result<Volume> Engine::VolumeCreate(const Context& ctx, const VolumeCreateBody& body) const {
  Request request;
  request.method = "POST";
  request.path = "/volumes/create";
  auto text = yamljson::Dump(json(body), "volume " + gofmt::Quote(body.Name));
  if (!text) return std::unexpected(text.error());
  request.json_body = std::move(*text);
  return DoOkParse<Volume>(options_, ctx, request, "created volume");
}

Result<VolumeListResponse> Engine::VolumeList(const Context& ctx, const Filters& filters) const {
  Request request;
  request.path = "/volumes";
  if (!filters.empty()) request.query.Set("filters", FiltersJSON(filters));
  return DoOkParse<VolumeListResponse>(options_, ctx, request, "volume list");
}

Status Engine::VolumeRemove(const Context& ctx, const std::string& volume, bool force) const {
  Request request;
  request.method = "DELETE";
  request.path = "/volumes/" + Escape(volume);
  if (force) request.query.Set("force", "1");
  auto answer = DoOk(options_, ctx, request);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

}  // namespace zevo::docker
