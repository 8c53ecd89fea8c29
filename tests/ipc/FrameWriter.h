#pragma once
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

// Builds transport byte streams by hand, independently of the endpoint's own sender, so that a fault
// shared by both directions cannot hide.
namespace tarq_test {

class FrameWriter {
public:
  // A frame with full control over every header byte.
  FrameWriter& Raw(unsigned char magic0, unsigned char magic1, unsigned char flags, unsigned char headerLength,
                   uint32_t payloadLength, const std::string& extra, const std::string& payload) {
    const unsigned char header[8] = {magic0,
                                     magic1,
                                     flags,
                                     headerLength,
                                     static_cast<unsigned char>(payloadLength >> 24),
                                     static_cast<unsigned char>(payloadLength >> 16),
                                     static_cast<unsigned char>(payloadLength >> 8),
                                     static_cast<unsigned char>(payloadLength)};
    bytes_.insert(bytes_.end(), header, header + 8);
    bytes_.insert(bytes_.end(), extra.begin(), extra.end());
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    return *this;
  }
  FrameWriter& Data(int channel, const std::string& payload) {
    return Raw(0x64, 0x37, static_cast<unsigned char>(channel << 1), 8, static_cast<uint32_t>(payload.size()), "",
               payload);
  }
  FrameWriter& End(int channel, const std::string& payload = "") {
    return Raw(0x64, 0x37, static_cast<unsigned char>((channel << 1) | 1), 8, static_cast<uint32_t>(payload.size()), "",
               payload);
  }
  // Data frames of the given pieces, then the end frame.
  FrameWriter& Message(int channel, const std::vector<std::string>& pieces) {
    for (const auto& piece : pieces)
      Data(channel, piece);
    return End(channel);
  }

  const std::vector<unsigned char>& Bytes() const { return bytes_; }
  void Clear() { bytes_.clear(); }

private:
  std::vector<unsigned char> bytes_;
};

// Writes all of `bytes` to `fd`, `chunk` bytes per send; false on failure.
inline bool SendAll(int fd, const std::vector<unsigned char>& bytes, size_t chunk = SIZE_MAX) {
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t ask = std::min(chunk, bytes.size() - done);
    const ssize_t sent = ::send(fd, bytes.data() + done, ask, MSG_NOSIGNAL);
    if (sent <= 0)
      return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

// Deterministic content for message `seq` of `channel`.
inline std::string Pattern(int channel, uint32_t seq, size_t size) {
  std::string s(size, '\0');
  uint32_t x = seq * 2654435761u + static_cast<uint32_t>(channel) * 40503u + 1u;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

}  // namespace tarq_test
