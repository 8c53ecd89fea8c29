/*
 * Sends and receives the framed byte stream of the socket protocol. FrameWriter writes a message
 * under its mutex as one or more data frames, each headed by EncodeHeader, and closes it with an
 * empty end frame. The first failed send sets failed_, and every later write then fails without
 * touching the socket. FrameReader waits up to the idle slice for a frame's first byte, reads the
 * rest within the frame timeout, and skips any extra header bytes. It appends payloads to a
 * per-channel buffer until that channel's end frame hands over the whole message.
 */
#include "tools/emulator/Framing.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace tarq_emulator {

namespace {

// Largest payload of one data frame; a longer chunk is split.
constexpr std::size_t kMaxFramePayload = 0x7FFFFFFF - kHeaderSize;

constexpr unsigned char kMagic0 = 0x64;
constexpr unsigned char kMagic1 = 0x37;

}  // namespace

// Byte 2 holds the end flag in bit 0 and the channel in bits 1-2: channel 1 with end gives 0x03,
// and channel 5 is masked down to 1. The length is big-endian: 0x00010203 becomes 00 01 02 03.
std::array<unsigned char, kHeaderSize> EncodeHeader(int channel, bool end, uint32_t payloadLength) {
  return {kMagic0,
          kMagic1,
          static_cast<unsigned char>((end ? 1 : 0) | ((channel & 3) << 1)),
          static_cast<unsigned char>(kHeaderSize),
          static_cast<unsigned char>(payloadLength >> 24),
          static_cast<unsigned char>(payloadLength >> 16),
          static_cast<unsigned char>(payloadLength >> 8),
          static_cast<unsigned char>(payloadLength)};
}

bool FrameWriter::SendAll(const void* data, std::size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (length > 0) {
    // Once any send has failed, every later call returns false here, even one from a different
    // message.
    if (failed_.load())
      return false;
    // With MSG_NOSIGNAL, a peer that has gone away gives an error return instead of raising
    // SIGPIPE.
    const ssize_t sent = ::send(fd_, bytes, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR)
      continue;
    // Any error other than EINTR, and a zero return, marks the writer as failed for good.
    if (sent <= 0) {
      failed_.store(true);
      return false;
    }
    bytes += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool FrameWriter::SendFrame(int channel, bool end, const void* data, std::size_t length) {
  const auto header = EncodeHeader(channel, end, static_cast<uint32_t>(length));
  // The caller holds mutex_, so no other thread's frame can land between this header and its
  // payload. The payload is not sent if the header failed.
  return SendAll(header.data(), header.size()) && SendAll(data, length);
}

bool FrameWriter::WriteMessage(int channel, const void* data, std::size_t length, std::size_t maxChunk) {
  // A maxChunk of 0, or one above the largest frame payload, means the largest frame payload. For
  // example, length 10 with maxChunk 4 gives data frames of 4, 4 and 2 bytes, then the end frame.
  const std::size_t chunkLimit = maxChunk == 0 ? kMaxFramePayload : std::min(maxChunk, kMaxFramePayload);
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::lock_guard<std::mutex> lock(mutex_);
  // A zero length skips the loop, so only the end frame is sent.
  while (length > 0) {
    const std::size_t chunk = std::min(length, chunkLimit);
    if (!SendFrame(channel, false, bytes, chunk))
      return false;
    bytes += chunk;
    length -= chunk;
  }
  return SendFrame(channel, true, nullptr, 0);
}

bool FrameWriter::WriteMessage(int channel, const std::string* chunks, std::size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& chunk = chunks[i];
    // An empty chunk fails this test at once and produces no frame.
    for (std::size_t done = 0; done < chunk.size();) {
      const std::size_t part = std::min(chunk.size() - done, kMaxFramePayload);
      if (!SendFrame(channel, false, chunk.data() + done, part))
        return false;
      done += part;
    }
  }
  return SendFrame(channel, true, nullptr, 0);
}

bool FrameWriter::WriteRaw(const void* data, std::size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  return SendAll(data, length);
}

FrameReader::FrameReader(int fd, std::chrono::milliseconds frameTimeout, std::size_t maxMessage)
    : fd_(fd), frameTimeout_(frameTimeout), maxMessage_(maxMessage) {}

FrameReader::Result FrameReader::ReadExact(void* out, std::size_t length, std::chrono::milliseconds firstWait,
                                           bool mayIdle) {
  using Clock = std::chrono::steady_clock;
  auto* bytes = static_cast<unsigned char*>(out);
  std::size_t got = 0;
  // Without mayIdle, the frame timeout applies from the start. With it, firstWait runs until the
  // first byte, and then the deadline restarts at frameTimeout_.
  bool started = !mayIdle;
  auto deadline = Clock::now() + (started ? frameTimeout_ : firstWait);
  while (got < length) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Running out of time before any byte is only idle; running out after bytes have arrived means
    // a half-read frame, which is a timeout.
    if (left.count() <= 0)
      return started ? Result::kTimeout : Result::kIdle;
    pollfd pfd{fd_, POLLIN, 0};
    // left is truncated to whole milliseconds, so adding 1 keeps poll from returning just short of
    // the deadline and spinning. The cap at 2^30 keeps the value within an int.
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      return Result::kClosed;
    }
    // Looping back recomputes left, and that is where the deadline is reported.
    if (ready == 0)
      continue;
    const ssize_t n = ::recv(fd_, bytes + got, length - got, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    // recv returns 0 when the peer closes in an orderly way.
    if (n <= 0)
      return Result::kClosed;
    got += static_cast<std::size_t>(n);
    if (!started) {
      started = true;
      deadline = Clock::now() + frameTimeout_;
    }
  }
  return Result::kMessage;
}

FrameReader::Result FrameReader::ReadMessage(std::chrono::milliseconds idleSlice, int& channel, std::string& message) {
  for (;;) {
    unsigned char header[kHeaderSize];
    // Only the first header byte may wait the idle slice; the remaining seven must arrive within
    // the frame timeout.
    Result r = ReadExact(header, 1, idleSlice, true);
    if (r != Result::kMessage)
      return r;
    r = ReadExact(header + 1, kHeaderSize - 1, frameTimeout_, false);
    if (r != Result::kMessage)
      return r;
    if (header[0] != kMagic0 || header[1] != kMagic1 || header[3] < kHeaderSize)
      return Result::kBadHeader;
    // header[3] is at most 255, so at most 247 extra bytes need reading, and extra has room for
    // them. They are read and thrown away.
    if (header[3] > kHeaderSize) {
      unsigned char extra[256];
      r = ReadExact(extra, header[3] - kHeaderSize, frameTimeout_, false);
      if (r != Result::kMessage)
        return r;
    }
    ++framesRead_;
    const int ch = (header[2] >> 1) & 3;
    const bool end = (header[2] & 1) != 0;
    const uint32_t length =
        (uint32_t{header[4]} << 24) | (uint32_t{header[5]} << 16) | (uint32_t{header[6]} << 8) | uint32_t{header[7]};
    // An end frame carries nothing; the client's reader would take such bytes as the start of
    // the next message, so a sender of them is broken and must not pass here.
    if (end && length != 0)
      return Result::kBadHeader;
    // ch comes from two bits (0 to 3), so it always indexes inside the four partial buffers.
    std::string& partial = partial_[ch];
    if (ch > kFlatBuffersChannel) {
      // Channels nobody reads: the payload is consumed and dropped.
      unsigned char sink[16384];
      for (uint32_t left = length; left > 0;) {
        const uint32_t part = std::min<uint32_t>(left, sizeof sink);
        r = ReadExact(sink, part, frameTimeout_, false);
        if (r != Result::kMessage)
          return r;
        left -= part;
      }
      continue;
    }
    // The min keeps the subtraction from wrapping. With a limit of 100 and 90 bytes already
    // buffered, a length of 11 is over the remaining 10 and is refused.
    if (length > maxMessage_ - std::min(partial.size(), maxMessage_))
      return Result::kTooLarge;
    // Storage grows with the bytes that actually arrive, not with what the header announces.
    for (uint32_t left = length; left > 0;) {
      // Each read is at most 1 MiB, so a header announcing a huge length does not allocate it all
      // at once.
      const uint32_t part = std::min<uint32_t>(left, 1u << 20);
      const std::size_t before = partial.size();
      partial.resize(before + part);
      r = ReadExact(partial.data() + before, part, frameTimeout_, false);
      if (r != Result::kMessage)
        return r;
      left -= part;
    }
    if (end) {
      channel = ch;
      // The swap hands the assembled bytes to the caller and drops the caller's old contents.
      // clear then leaves this channel empty for its next message.
      message.swap(partial);
      partial.clear();
      return Result::kMessage;
    }
  }
}

}  // namespace tarq_emulator
