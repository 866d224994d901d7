// Test support: builds the multiplexed stream the engine sends for an exec or
// attach without a terminal.
#pragma once

#include <cstdint>
#include <string>

namespace zevo::docker {

// One frame: the 8-byte header (stream type, then the big-endian payload
// size) followed by the payload.
inline std::string StdcopyFrame(unsigned char type, const std::string& payload) {
  std::string frame(8, '\0');
  frame[0] = static_cast<char>(type);
  auto n = static_cast<std::uint32_t>(payload.size());
  frame[4] = static_cast<char>(n >> 24);
  frame[5] = static_cast<char>(n >> 16);
  frame[6] = static_cast<char>(n >> 8);
  frame[7] = static_cast<char>(n);
  return frame + payload;
}

}  // namespace zevo::docker
