// Separates the engine's multiplexed output stream (used by attach and exec
// without a terminal) into standard output and standard error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/stream/stream.h"

namespace zevo::docker {

// Frames are one stream-type byte (0 stdin, 1 stdout, 2 stderr, 3 an error
// of the engine itself), three zero bytes, a 4-byte big-endian payload length
// and the payload. Feed takes the stream in chunks cut anywhere; each payload
// byte is written once, in order, to the writer of its stream as soon as it
// has arrived. Memory stays constant whatever the frame sizes.
class Demultiplexer {
 public:
  // `out` receives stdout (and stdin echo) payloads, `err` stderr payloads;
  // either may be null, and then its payloads are dropped.
  Demultiplexer(stream::Writer* out, stream::Writer* err) : out_(out), err_(err) {}

  // Consumes the next piece of the stream. Fails on a writer's error, an
  // unknown stream type, or a frame of stream type 3 (its payload, the
  // engine's message, is the error text; it is reported once complete).
  Status Feed(std::string_view chunk);
  // Declares the end of the stream: fails when it ended inside a frame.
  Status Finish() const;

  // Payload bytes written so far.
  std::uint64_t written() const { return written_; }

 private:
  stream::Writer* out_;
  stream::Writer* err_;
  std::array<unsigned char, 8> header_{};
  std::size_t header_size_ = 0;
  std::uint32_t remaining_ = 0;  // payload bytes left in the current frame
  unsigned char type_ = 0;
  std::string system_error_;
  std::uint64_t written_ = 0;
  bool failed_ = false;
};

// Reads `source` to its end and demultiplexes it into `out` and `err`.
Status StdCopy(stream::Writer* out, stream::Writer* err, stream::Reader& source);

}  // namespace zevo::docker
