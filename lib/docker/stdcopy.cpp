/*
 * Splits a multiplexed stream with a small state machine that survives cuts at any byte. Feed
 * first gathers 8 header bytes, then passes on payload until remaining_ reaches 0, and setting
 * header_size_ back to 0 opens the next frame. Once failed_ is set, Feed and Finish both refuse.
 * StdCopy drives the two: Feed for each read, Finish at the end of the source.
 */
#include "lib/docker/stdcopy.h"

#include <algorithm>
#include <vector>

namespace zevo::docker {
namespace {
constexpr unsigned char kStdin = 0;
constexpr unsigned char kStdout = 1;
constexpr unsigned char kStderr = 2;
constexpr unsigned char kSystemErr = 3;
// An engine message is shown whole, but a broken stream must not make us
// hold an unbounded amount of it.
constexpr std::size_t kMaxSystemError = 1 << 16;
}  // namespace

Status Demultiplexer::Feed(std::string_view chunk) {
  if (failed_) return Fail("multiplexed stream: used after an error");
  while (!chunk.empty()) {
    if (remaining_ == 0 && header_size_ < header_.size()) {
      std::size_t n = std::min(header_.size() - header_size_, chunk.size());
      std::copy_n(chunk.data(), n, header_.data() + header_size_);
      header_size_ += n;
      chunk.remove_prefix(n);
      // A partial header stays in header_ for the next call.
      if (header_size_ < header_.size()) break;
      type_ = header_[0];
      if (type_ > kSystemErr) {
        failed_ = true;
        return Failf("Unrecognized input header: {}", static_cast<int>(type_));
      }
      // Big-endian: the bytes 0, 0, 1, 2 give 258.
      remaining_ = (std::uint32_t{header_[4]} << 24) | (std::uint32_t{header_[5]} << 16) |
                   (std::uint32_t{header_[6]} << 8) | std::uint32_t{header_[7]};
      // An empty frame is closed here because its header may end the chunk. Left open, Finish
      // would take it for a cut frame.
      if (remaining_ == 0) {
        header_size_ = 0;
        if (type_ == kSystemErr) {
          failed_ = true;
          return Fail("error from daemon in stream");
        }
        continue;
      }
    }
    std::size_t n = std::min<std::size_t>(remaining_, chunk.size());
    std::string_view payload = chunk.substr(0, n);
    chunk.remove_prefix(n);
    remaining_ -= static_cast<std::uint32_t>(n);
    if (type_ == kSystemErr) {
      // Text beyond the cap is dropped but still consumed, so the frame's end is found.
      if (system_error_.size() < kMaxSystemError) {
        system_error_.append(payload.substr(0, kMaxSystemError - system_error_.size()));
      }
    } else {
      stream::Writer* target = (type_ == kStderr) ? err_ : out_;
      if (type_ == kStdin || type_ == kStdout || type_ == kStderr) {
        if (target != nullptr) {
          if (auto written = target->Write(payload); !written) {
            failed_ = true;
            return std::unexpected(written.error());
          }
        }
        // Counts payloads of a null writer too.
        written_ += n;
      }
    }
    if (remaining_ == 0) {
      header_size_ = 0;
      if (type_ == kSystemErr) {
        failed_ = true;
        return Fail("error from daemon in stream: " + system_error_);
      }
    }
  }
  return {};
}

Status Demultiplexer::Finish() const {
  if (failed_) return Fail("multiplexed stream: used after an error");
  if (remaining_ != 0 || header_size_ != 0) {
    return Fail("multiplexed stream ended inside a frame");
  }
  return {};
}

Status StdCopy(stream::Writer* out, stream::Writer* err, stream::Reader& source) {
  Demultiplexer demux(out, err);
  std::vector<char> buffer(32 * 1024);
  for (;;) {
    auto n = source.Read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return demux.Finish();
    if (auto fed = demux.Feed(std::string_view(buffer.data(), *n)); !fed) return fed;
  }
}

}  // namespace zevo::docker
