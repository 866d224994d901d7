// Byte streams: the reader and writer seams that commands' output and archives
// travel through, a few plain implementations, and a bounded in-memory pipe
// that couples a producer thread with a consumer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace zevo::stream {

// A sink of bytes. Write takes all of `data` or fails; after a failure the
// sink is not usable.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Status Write(std::string_view data) = 0;
};

// A source of bytes. Read fills up to `buffer.size()` bytes and returns how
// many it filled; 0 means the end of the stream (for a non-empty buffer); an
// error means the source failed and the stream is incomplete.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<std::size_t> Read(std::span<char> buffer) = 0;
};

// Collects everything written into a string.
class StringWriter : public Writer {
 public:
  Status Write(std::string_view data) override;
  const std::string& str() const { return text_; }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

// Reads a string it holds.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string text) : text_(std::move(text)) {}
  Result<std::size_t> Read(std::span<char> buffer) override;

 private:
  std::string text_;
  std::size_t offset_ = 0;
};

// Writes to a file descriptor it does not own (1 for standard output).
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Status Write(std::string_view data) override;

 private:
  int fd_;
};

// Reads from a file descriptor it does not own.
class FdReader : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  Result<std::size_t> Read(std::span<char> buffer) override;

 private:
  int fd_;
};

// Reads everything from `reader` into a string; the reader's error otherwise.
Result<std::string> ReadAll(Reader& reader);

// Copies `reader` into `writer` until the end of the stream, in chunks of
// `chunk` bytes; the number of bytes copied, or the first error of either side.
Result<std::size_t> Copy(Writer& writer, Reader& reader, std::size_t chunk = 1 << 16);

// A bounded in-memory pipe. The writing end blocks while `capacity` bytes are
// waiting to be read, the reading end while none are; memory stays constant
// whatever passes through. Each Write is delivered whole and in order, also
// when several threads write. Thread-safe.
//
// The writer ends the stream with CloseWrite: the reader drains what is
// buffered, then sees the end (no error) or the error handed over. The reader
// gives up with CloseRead: buffered bytes are dropped and every later Write
// fails with "read on closed pipe"-style errors, so a producer never stays
// blocked once its consumer has gone.
class Pipe {
 public:
  explicit Pipe(std::size_t capacity = 1 << 20);
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  Writer& writer() { return writer_; }
  Reader& reader() { return reader_; }

  // Ends the stream; `status` is what the reader gets after the buffered
  // bytes. Later writes fail. Closing twice keeps the first status.
  void CloseWrite(Status status = {});
  // Stops reading: wakes a blocked writer, whose write then fails.
  void CloseRead();

 private:
  class WriteEnd : public Writer {
   public:
    explicit WriteEnd(Pipe& pipe) : pipe_(pipe) {}
    Status Write(std::string_view data) override { return pipe_.DoWrite(data); }

   private:
    Pipe& pipe_;
  };
  class ReadEnd : public Reader {
   public:
    explicit ReadEnd(Pipe& pipe) : pipe_(pipe) {}
    Result<std::size_t> Read(std::span<char> buffer) override { return pipe_.DoRead(buffer); }

   private:
    Pipe& pipe_;
  };

  Status DoWrite(std::string_view data);
  Result<std::size_t> DoRead(std::span<char> buffer);

  std::mutex write_mutex_;  // keeps one Write whole against other writers
  std::mutex mutex_;
  std::condition_variable readable_;
  std::condition_variable writable_;
  std::vector<char> ring_;
  std::size_t head_ = 0;  // next byte to read
  std::size_t size_ = 0;  // bytes buffered
  bool write_closed_ = false;
  bool read_closed_ = false;
  std::optional<Error> write_error_;
  WriteEnd writer_{*this};
  ReadEnd reader_{*this};
};

}  // namespace zevo::stream
