// What the printers write, captured in memory for a test: the standard
// streams are given back when the capturing object goes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pkg/log/log.h"

namespace zevo::log::capture {

// A stream into memory whose text can be read at any time.
class MemoryStream {
 public:
  MemoryStream() : file_(open_memstream(&buffer_, &length_)) {}
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  ~MemoryStream() {
    std::fclose(file_);
    std::free(buffer_);
  }
  std::FILE* file() const { return file_; }
  std::string Text() {
    std::fflush(file_);
    return std::string(buffer_, length_);
  }

 private:
  char* buffer_ = nullptr;
  std::size_t length_ = 0;
  std::FILE* file_;
};

// The printers' standard output and standard error, each kept apart.
class Streams {
 public:
  Streams() { SetStreamsForTesting(out_.file(), err_.file()); }
  ~Streams() { SetStreamsForTesting(nullptr, nullptr); }
  std::FILE* out() const { return out_.file(); }
  std::string Out() { return out_.Text(); }
  std::string Err() { return err_.Text(); }

 private:
  MemoryStream out_;
  MemoryStream err_;
};

// The printers' standard output and standard error in one text, in the order
// written.
class Output {
 public:
  Output() { SetStreamsForTesting(all_.file(), all_.file()); }
  ~Output() { SetStreamsForTesting(nullptr, nullptr); }
  std::string Text() { return all_.Text(); }

 private:
  MemoryStream all_;
};

}  // namespace zevo::log::capture
