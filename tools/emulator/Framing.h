#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

// The service side of the socket framing: every frame is an 8-byte header followed by its
// payload; a message is the payloads of its data frames up to an empty end frame.
//
//   byte 0, 1  magic 0x64 0x37
//   byte 2     flags: bit 0 end of message, bits 1-2 channel (0 protocol buffers, 1 FlatBuffers)
//   byte 3     header length, at least 8; extra header bytes are skipped
//   byte 4-7   payload length, unsigned 32-bit big-endian
//
// Deliberately small and blocking; it shares no code with the client's transport so that a
// fault in one cannot hide in the other.
namespace tarq_emulator {

inline constexpr int kProtobufChannel = 0;
inline constexpr int kFlatBuffersChannel = 1;
inline constexpr std::size_t kHeaderSize = 8;

// The header bytes of one frame as this side sends it.
std::array<unsigned char, kHeaderSize> EncodeHeader(int channel, bool end, uint32_t payloadLength);

// Writes frames to a connected socket. One frame (header and payload) is written whole under
// the writer's mutex, so frames of different threads interleave only between frames.
//
// Lock order: the writer's mutex is a leaf; nothing else is taken while it is held.
class FrameWriter {
public:
  // `fd` stays owned by the caller and must outlive the writer.
  explicit FrameWriter(int fd) : fd_(fd) {}
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // One message: the payload in data frames of at most `maxChunk` bytes (0: one frame), then
  // the end frame. The frames of one message go out back to back. An empty payload is a lone
  // end frame.
  bool WriteMessage(int channel, const void* data, std::size_t length, std::size_t maxChunk = 0);
  // One message made of several chunks, each a data frame (empty chunks are skipped), then the
  // end frame.
  bool WriteMessage(int channel, const std::string* chunks, std::size_t count);
  // Bytes exactly as given, for peers that must see broken framing.
  bool WriteRaw(const void* data, std::size_t length);

  // False once a write has failed (the peer is gone); later writes fail at once.
  bool Healthy() const { return !failed_.load(); }

private:
  bool SendAll(const void* data, std::size_t length);                           // caller holds mutex_
  bool SendFrame(int channel, bool end, const void* data, std::size_t length);  // caller holds mutex_

  int fd_;
  std::mutex mutex_;
  std::atomic<bool> failed_{false};
};

// Reads whole messages from a connected socket, one reader thread at a time.
class FrameReader {
public:
  enum class Result {
    kMessage,    // a whole message arrived on `channel`
    kIdle,       // nothing arrived within the poll slice; call again
    kClosed,     // the peer closed the stream or a read failed
    kBadHeader,  // wrong magic bytes, a header length below 8 or an end frame with a payload
    kTimeout,    // a frame was begun but not finished in time
    kTooLarge,   // a message would exceed the reader's limit
  };

  // `fd` stays owned by the caller. `frameTimeout` bounds how long the rest of a frame may take
  // once its first byte has arrived; `maxMessage` bounds one reassembled message.
  FrameReader(int fd, std::chrono::milliseconds frameTimeout, std::size_t maxMessage);

  // Waits at most `idleSlice` for the start of the next frame; reads frames until one message
  // is complete. Frames of one channel may interleave with the other's; each channel assembles
  // its own message. Messages on channels 2 and 3 are read and dropped.
  Result ReadMessage(std::chrono::milliseconds idleSlice, int& channel, std::string& message);

  // Frames read so far (data and end frames of every channel).
  uint64_t FramesRead() const { return framesRead_; }

private:
  // Reads exactly `length` bytes; kIdle only when `mayIdle` and nothing at all arrived.
  Result ReadExact(void* out, std::size_t length, std::chrono::milliseconds firstWait, bool mayIdle);

  int fd_;
  std::chrono::milliseconds frameTimeout_;
  std::size_t maxMessage_;
  std::array<std::string, 4> partial_;
  uint64_t framesRead_ = 0;
};

}  // namespace tarq_emulator
