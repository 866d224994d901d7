/*
 * Moves bytes between strings, file descriptors and an in-memory pipe behind common reader and
 * writer interfaces. A read of 0 bytes means the end, and ReadAll and Copy loop until they see it.
 * The pipe is a ring buffer under one mutex, where writers wait for room and readers wait for
 * bytes, and closing either end wakes both sides.
 */
#include "lib/stream/stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zevo::stream {

Status StringWriter::Write(std::string_view data) {
  text_.append(data);
  return {};
}

Result<std::size_t> StringReader::Read(std::span<char> buffer) {
  std::size_t n = std::min(buffer.size(), text_.size() - offset_);
  std::memcpy(buffer.data(), text_.data() + offset_, n);
  offset_ += n;
  return n;
}

// One write may take only part of the data, so the loop goes on with the rest. A call interrupted
// by a signal is repeated; on another error, earlier bytes have already gone out.
Status FdWriter::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(std::strerror(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::size_t> FdReader::Read(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Fail(std::strerror(errno));
  }
}

Result<std::string> ReadAll(Reader& reader) {
  std::string text;
  char buffer[1 << 14];
  for (;;) {
    auto n = reader.Read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return text;
    text.append(buffer, *n);
  }
}

Result<std::size_t> Copy(Writer& writer, Reader& reader, std::size_t chunk) {
  // At least one byte, because a read into an empty buffer returns 0 and would pass for the end.
  std::vector<char> buffer(std::max<std::size_t>(chunk, 1));
  std::size_t total = 0;
  for (;;) {
    auto n = reader.Read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return total;
    if (auto written = writer.Write(std::string_view(buffer.data(), *n)); !written) {
      return std::unexpected(written.error());
    }
    total += *n;
  }
}

// A ring of size zero would never have room, and the index arithmetic would divide by zero.
Pipe::Pipe(std::size_t capacity) : ring_(std::max<std::size_t>(capacity, 1)) {}

// The first close wins, and a later status is dropped. Bytes already in the ring stay readable.
void Pipe::CloseWrite(Status status) {
  std::lock_guard lock(mutex_);
  if (write_closed_) return;
  write_closed_ = true;
  if (!status) write_error_ = status.error();
  readable_.notify_all();
  writable_.notify_all();
}

void Pipe::CloseRead() {
  std::lock_guard lock(mutex_);
  read_closed_ = true;
  // Unread bytes are thrown away, and later reads and writes fail.
  size_ = 0;
  readable_.notify_all();
  writable_.notify_all();
}

Status Pipe::DoWrite(std::string_view data) {
  // Held for the whole call, so that two large writes don't mix: waiting releases `mutex_`, but
  // not this one. The close methods take only `mutex_` and can therefore still wake a blocked
  // writer.
  std::lock_guard whole(write_mutex_);
  std::unique_lock lock(mutex_);
  while (!data.empty()) {
    writable_.wait(lock, [&] { return read_closed_ || write_closed_ || size_ < ring_.size(); });
    if (read_closed_) return Fail("write on closed pipe: the reader has stopped");
    if (write_closed_) return Fail("write on closed pipe");
    std::size_t tail = (head_ + size_) % ring_.size();
    // Copies only up to the ring's physical end. With 8 slots, head 6 and size 1, the tail is 7
    // and one byte fits; the next pass starts at slot 0 with room for 6.
    std::size_t room = std::min(ring_.size() - size_, ring_.size() - tail);
    std::size_t n = std::min(room, data.size());
    std::memcpy(ring_.data() + tail, data.data(), n);
    size_ += n;
    data.remove_prefix(n);
    readable_.notify_one();
  }
  return {};
}

Result<std::size_t> Pipe::DoRead(std::span<char> buffer) {
  if (buffer.empty()) return 0;
  std::unique_lock lock(mutex_);
  readable_.wait(lock, [&] { return read_closed_ || write_closed_ || size_ > 0; });
  if (read_closed_) return Fail("read on closed pipe");
  // The writer's error is reported only once the ring is drained, so a reader first gets
  // everything written before it.
  if (size_ == 0) {
    if (write_error_) return std::unexpected(*write_error_);
    return 0;
  }
  std::size_t filled = 0;
  // A second pass picks up bytes that wrapped to the front.
  while (filled < buffer.size() && size_ > 0) {
    std::size_t n = std::min({buffer.size() - filled, size_, ring_.size() - head_});
    std::memcpy(buffer.data() + filled, ring_.data() + head_, n);
    head_ = (head_ + n) % ring_.size();
    size_ -= n;
    filled += n;
  }
  // Waking one is enough, as `write_mutex_` lets only one writer wait at a time.
  writable_.notify_one();
  return filled;
}

}  // namespace zevo::stream
