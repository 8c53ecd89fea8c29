#include "tools/emulator/Framing.h"

namespace tarq_emulator {

std::array<unsigned char, kHeaderSize> EncodeHeader(int channel, bool end, uint32_t payload_length) {
  return {0x64,
          0x37,
          static_cast<unsigned char>((end ? 1 : 0) | ((channel & 3) << 1)),
          static_cast<unsigned char>(kHeaderSize),
          static_cast<unsigned char>(payload_length >> 24),
          static_cast<unsigned char>(payload_length >> 16),
          static_cast<unsigned char>(payload_length >> 8),
          static_cast<unsigned char>(payload_length)};
}

bool FrameWriter::WriteMessage(int, const void*, std::size_t, std::size_t) { return false; }
bool FrameWriter::WriteMessage(int, const std::string*, std::size_t) { return false; }
bool FrameWriter::WriteRaw(const void*, std::size_t) { return false; }
bool FrameWriter::SendAll(const void*, std::size_t) { return false; }
bool FrameWriter::SendFrame(int, bool, const void*, std::size_t) { return false; }

FrameReader::FrameReader(int fd, std::chrono::milliseconds frame_timeout, std::size_t max_message)
    : fd_(fd), frame_timeout_(frame_timeout), max_message_(max_message) {}

FrameReader::Result FrameReader::ReadMessage(std::chrono::milliseconds, int&, std::string&) { return Result::kClosed; }
FrameReader::Result FrameReader::ReadExact(void*, std::size_t, std::chrono::milliseconds, bool) {
  return Result::kClosed;
}

}  // namespace tarq_emulator
