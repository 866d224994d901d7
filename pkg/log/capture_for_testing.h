// The log's streams held in memory while a test runs, instead of the
// process's standard output and error.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pkg/log/log.h"

namespace zevo::log {

class CapturedStreams {
 public:
  // Output and errors into one text; with `separate_errors`, the errors into
  // a text of their own.
  explicit CapturedStreams(bool separate_errors = false) {
    out_ = open_memstream(&out_buf_, &out_len_);
    if (separate_errors) err_ = open_memstream(&err_buf_, &err_len_);
    SetStreamsForTesting(out_, separate_errors ? err_ : out_);
  }
  // The process's own streams are the log's again.
  ~CapturedStreams() {
    SetStreamsForTesting(nullptr, nullptr);
    if (out_ != nullptr) std::fclose(out_);
    if (err_ != nullptr) std::fclose(err_);
    std::free(out_buf_);
    std::free(err_buf_);
  }
  CapturedStreams(const CapturedStreams&) = delete;
  CapturedStreams& operator=(const CapturedStreams&) = delete;

  // Everything written so far.
  std::string Output() { return Text(out_, out_buf_, out_len_); }
  std::string Errors() { return Text(err_, err_buf_, err_len_); }

 private:
  static std::string Text(std::FILE* stream, const char* buf, const std::size_t& len) {
    if (stream == nullptr) return "";
    std::fflush(stream);
    return std::string(buf, len);
  }

  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  char* out_buf_ = nullptr;
  char* err_buf_ = nullptr;
  std::size_t out_len_ = 0;
  std::size_t err_len_ = 0;
};

}  // namespace zevo::log
