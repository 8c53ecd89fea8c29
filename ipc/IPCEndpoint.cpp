#include "ipc/IPCEndpoint.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

constexpr int kChannels = 4;

bool ValidChannel(int channel) { return channel >= 0 && channel < kChannels; }

bool ClaimsRead(IPCChannelMode mode) { return mode == IPCChannelMode::Read || mode == IPCChannelMode::ReadWrite; }
bool ClaimsWrite(IPCChannelMode mode) { return mode == IPCChannelMode::Write || mode == IPCChannelMode::ReadWrite; }

uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

// ---- Channel ----

IPCEndpoint::Channel::Channel(int channel, IPCChannelMode mode, std::weak_ptr<IPCEndpoint> endpoint)
    : channel_(channel), mode_(mode), endpoint_(std::move(endpoint)) {}

IPCEndpoint::Channel::~Channel() {
  if (auto endpoint = endpoint_.lock())
    endpoint->ReleaseChannel(channel_, mode_);
}

int IPCEndpoint::Channel::Read(void* destination, int length) {
  auto endpoint = endpoint_.lock();
  return endpoint ? endpoint->Receive(channel_, destination, length, nullptr) : -1;
}

bool IPCEndpoint::Channel::Write(const void* data, int length) {
  auto endpoint = endpoint_.lock();
  return endpoint && endpoint->SendFrame(channel_, data, length);
}

bool IPCEndpoint::Channel::WriteMessage(const BufferList& buffers) {
  auto endpoint = endpoint_.lock();
  return endpoint && endpoint->WriteMessage(channel_, buffers);
}

bool IPCEndpoint::Channel::EndMessage() {
  auto endpoint = endpoint_.lock();
  return endpoint && endpoint->EndMessage(channel_);
}

IPCEndpoint::BufferList IPCEndpoint::Channel::ReadMessage() {
  auto endpoint = endpoint_.lock();
  return endpoint ? endpoint->ReadMessage(channel_) : BufferList{};
}

int IPCEndpoint::Channel::Skip(int count) {
  auto endpoint = endpoint_.lock();
  return endpoint ? endpoint->Skip(channel_, count) : 0;
}

void IPCEndpoint::Channel::ReadyForNextMessage() {
  if (auto endpoint = endpoint_.lock())
    endpoint->ReadyForNextMessage(channel_);
}

// ---- Endpoint ----

IPCEndpoint::IPCEndpoint()
    : scratch_(new unsigned char[kScratchSize], kScratchSize, kScratchSize, true),
      ahead_(new unsigned char[kReadAhead]) {}

IPCEndpoint::~IPCEndpoint() = default;

int IPCEndpoint::ReadLimit() const { return 2147483647; }

std::unique_ptr<IPCEndpoint::Channel> IPCEndpoint::OpenChannel(int channel, IPCChannelMode mode) {
  if (!ValidChannel(channel))
    return nullptr;
  std::weak_ptr<IPCEndpoint> self = weak_from_this();
  if (self.expired())
    return nullptr;
  if (!ClaimsRead(mode) && !ClaimsWrite(mode))
    return nullptr;
  MutexLock lock(channelMutex_);
  ChannelClaims& claims = claims_[channel];
  if (ClaimsRead(mode) && (claims.readerPending || claims.readerActive))
    return nullptr;
  if (ClaimsWrite(mode) && claims.writerOpen)
    return nullptr;
  if (ClaimsWrite(mode))
    claims.writerOpen = true;
  if (ClaimsRead(mode)) {
    claims.readerPending = true;
    activationPending_.store(true, std::memory_order_release);
  }
  return std::make_unique<Channel>(channel, mode, std::move(self));
}

void IPCEndpoint::ReleaseChannel(int channel, IPCChannelMode mode) {
  if (!ValidChannel(channel))
    return;
  {
    MutexLock lock(channelMutex_);
    ChannelClaims& claims = claims_[channel];
    if (ClaimsWrite(mode))
      claims.writerOpen = false;
    if (!ClaimsRead(mode))
      return;
    claims.readerPending = false;
    claims.readerActive = false;
  }
  // A reader waiting for this channel to take its frame may now drop it. The wake-up is not ordered
  // with a reader that has just seen the claim and is about to wait: that would need the read mutex,
  // which a reader blocked on the socket may hold for as long as the peer stays silent. Such a
  // reader sees the release at its next periodic re-check instead.
  WakeAllReaders();
}

void IPCEndpoint::WakeAllReaders() {
  for (auto& cond : readerConds_)
    cond.notify_all();
}

void IPCEndpoint::ActivatePendingReaders() {
  MutexLock lock(channelMutex_);
  ActivateLocked();
}

void IPCEndpoint::ActivateLocked() {
  bool stillPending = false;
  for (int channel = 0; channel < kChannels; ++channel) {
    ChannelClaims& claims = claims_[channel];
    if (!claims.readerPending)
      continue;
    if (messageEnded_[channel].load(std::memory_order_acquire)) {
      claims.readerActive = true;
      claims.readerPending = false;
      messageEnded_[channel].store(false, std::memory_order_release);
    } else {
      stillPending = true;
    }
  }
  activationPending_.store(stillPending, std::memory_order_release);
}

bool IPCEndpoint::HasActiveReader(int channel) {
  MutexLock lock(channelMutex_);
  return claims_[channel].readerActive;
}

void IPCEndpoint::ReadyForNextMessage(int channel) {
  if (ValidChannel(channel))
    messageEnded_[channel].store(false, std::memory_order_release);
}

void IPCEndpoint::SetClosed() {
  closed_.store(true, std::memory_order_release);
  Interrupt();
  // Taking the read mutex orders this wake-up after any reader's check of the closed flag.
  { MutexLock lock(readMutex_); }
  WakeAllReaders();
}

void IPCEndpoint::MarkClosedLocked() {
  closed_.store(true, std::memory_order_release);
  Interrupt();
  WakeAllReaders();
}

void IPCEndpoint::FailInvalidHeaderLocked() {
  MarkClosedLocked();
  throw std::runtime_error("Received invalid message header");
}

// ---- sending ----

bool IPCEndpoint::WriteFrame(int channel, bool end, const void* data, uint32_t length) {
  MutexLock lock(writeMutex_);
  if (IsClosed())
    return false;
  unsigned char* h = outHeader_.bytes;
  h[2] = static_cast<unsigned char>((h[2] & 0xF8) | (channel << 1) | (end ? IPCFrameHeader::kEndFlag : 0));
  h[4] = static_cast<unsigned char>(length >> 24);
  h[5] = static_cast<unsigned char>(length >> 16);
  h[6] = static_cast<unsigned char>(length >> 8);
  h[7] = static_cast<unsigned char>(length);
  if (Write(h, IPCFrameHeader::kSize) && (length == 0 || Write(data, static_cast<int>(length))))
    return true;
  lock.Unlock();
  SetClosed();
  return false;
}

bool IPCEndpoint::SendFrame(int channel, const void* data, int length) {
  if (length <= 0)
    return true;
  if (!ValidChannel(channel) || !data)
    return false;
  const auto* p = static_cast<const unsigned char*>(data);
  const uint32_t maxPiece = static_cast<uint32_t>(frameLimit_ - IPCFrameHeader::kSize);
  uint32_t remaining = static_cast<uint32_t>(length);
  while (remaining > 0) {
    const uint32_t piece = std::min(remaining, maxPiece);
    if (!WriteFrame(channel, false, p, piece))
      return false;
    p += piece;
    remaining -= piece;
  }
  return true;
}

bool IPCEndpoint::EndMessage(int channel) {
  if (!ValidChannel(channel))
    return false;
  return WriteFrame(channel, true, nullptr, 0);
}

bool IPCEndpoint::WriteMessage(int channel, const BufferList& buffers) {
  for (const auto& buffer : buffers) {
    if (!buffer || !buffer->data || buffer->size == 0)
      continue;
    // A piece that does not fit one send call is refused rather than cut short.
    if (buffer->size > 2147483647u)
      return false;
    if (!SendFrame(channel, buffer->data, static_cast<int>(buffer->size)))
      return false;
  }
  return EndMessage(channel);
}

// ---- receiving ----

bool IPCEndpoint::ReadFullyLocked(unsigned char* into, uint64_t length) {
  const uint64_t buffered = std::min<uint64_t>(length, aheadEnd_ - aheadAt_);
  if (buffered > 0) {
    std::memcpy(into, ahead_.get() + aheadAt_, buffered);
    aheadAt_ += static_cast<uint32_t>(buffered);
    into += buffered;
    length -= buffered;
  }
  while (length > 0) {
    if (length >= kReadAhead) {
      // Large pieces go straight into their destination.
      const int ask = static_cast<int>(std::min<uint64_t>(length, 2147483647u));
      const int got = Read(into, ask);
      if (got <= 0 || got > ask)
        return false;
      into += got;
      length -= static_cast<uint64_t>(got);
      continue;
    }
    // Small pieces (headers, frame events) come through the read-ahead buffer, so that one transport
    // read usually brings a header, its payload and the end frame behind it.
    const int got = Read(ahead_.get(), kReadAhead);
    if (got <= 0 || got > kReadAhead)
      return false;
    const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(length, static_cast<uint64_t>(got)));
    std::memcpy(into, ahead_.get(), take);
    aheadAt_ = take;
    aheadEnd_ = static_cast<uint32_t>(got);
    into += take;
    length -= take;
  }
  return true;
}

bool IPCEndpoint::TakeHeaderLocked(int channel) {
  const unsigned char* h = inHeader_;
  if (h[0] != IPCFrameHeader::kMagic0 || h[1] != IPCFrameHeader::kMagic1 || h[3] < IPCFrameHeader::kSize)
    return false;
  const uint32_t payload = BigEndian32(h + 4);
  if (payload > kMaxFramePayload)
    return false;
  const int f = CurrentFrameChannelLocked();
  const bool end = (h[2] & IPCFrameHeader::kEndFlag) != 0;
  MessageCount& count = counts_[f];
  bool active;
  {
    MutexLock lock(channelMutex_);
    // A reader waiting for a message boundary takes the frame that starts the next message.
    if (activationPending_.load(std::memory_order_acquire))
      ActivateLocked();
    active = claims_[f].readerActive;
    if (end) {
      count.bytes = 0;
      count.frames = 0;
      // The end of a message an active reader of another channel is reading is left for that reader.
      heldEnd_ = active && f != channel;
      if (!heldEnd_)
        messageEnded_[f].store(true, std::memory_order_release);
    } else if (payload > 0) {
      count.bytes += payload;
      ++count.frames;
      if (count.bytes > kMaxMessageBytes)
        return false;
      if (!active)
        messageEnded_[f].store(false, std::memory_order_release);
    }
    // An ended message lets a pending reader of its channel start with the next one.
    if (activationPending_.load(std::memory_order_acquire))
      ActivateLocked();
  }
  bytesExpected_ = payload;
  bytesReceived_ = 0;
  expectingHeader_ = false;
  return true;
}

bool IPCEndpoint::MayReadLocked(int channel) {
  if (IsClosed())
    return true;
  if (!expectingHeader_) {
    const int current = CurrentFrameChannelLocked();
    return current == channel || !HasActiveReader(current);
  }
  return streamReader_ < 0 || streamReader_ == channel || !HasActiveReader(streamReader_);
}

void IPCEndpoint::WaitForTurnLocked(MutexLock& lock, int channel) {
  // Every look at the stream's reader is a wake-up of this thread, and while that reader blocks in
  // the transport holding the read mutex, a second one when the mutex comes free. A reader found to
  // have come back since the last look reads continuously, so each such finding doubles the time to
  // the next look, up to kLongestWait: a sleeping reader then costs next to nothing per frame.
  std::chrono::milliseconds wait{0};
  int lookedAt = -1;
  for (;;) {
    const int reader = streamReader_;
    const bool other = reader >= 0 && reader != channel;
    const bool away = other && inside_[reader].load(std::memory_order_acquire) == 0;
    const uint32_t calls = other ? calls_[reader].load(std::memory_order_acquire) : 0;
    if (reader != lookedAt || wait.count() == 0) {
      wait = away ? kAwayWait : kParkedWait;
      lookedAt = reader;
    }
    // Timed: a release of the frame's channel is not ordered with this wait (see ReleaseChannel),
    // and a stream's reader that stays away sends no wake-up.
    if (lock.WaitFor(readerConds_[channel], wait, [&]() TARQ_REQUIRES(readMutex_) { return MayReadLocked(channel); }))
      return;
    if (expectingHeader_ && other && streamReader_ == reader && inside_[reader].load(std::memory_order_acquire) == 0 &&
        calls_[reader].load(std::memory_order_acquire) == calls) {
      streamReader_ = channel;
      return;
    }
    if (other && calls_[reader].load(std::memory_order_acquire) != calls)
      wait = std::min(std::max(wait * 2, kParkedWait), kLongestWait);
  }
}

int IPCEndpoint::Receive(int channel, void* destination, int length, std::shared_ptr<Buffer>* out) {
  if (!ValidChannel(channel) || IsClosed())
    return -1;
  // Tells a reader waiting for its turn that this one is still reading.
  struct Inside {
    explicit Inside(IPCEndpoint& e, int c) : count(e.inside_[c]) {
      count.fetch_add(1, std::memory_order_acq_rel);
      e.calls_[c].fetch_add(1, std::memory_order_acq_rel);
    }
    ~Inside() { count.fetch_sub(1, std::memory_order_acq_rel); }
    std::atomic<int>& count;
  } inside(*this, channel);
  if (activationPending_.load(std::memory_order_acquire))
    ActivatePendingReaders();
  auto* dest = static_cast<unsigned char*>(destination);
  uint64_t wanted = length > 0 ? static_cast<uint64_t>(length) : 0;
  int delivered = 0;
  const std::atomic<bool>& ended = messageEnded_[channel];

  for (;;) {
    if (ended.load(std::memory_order_acquire) || wanted == 0)
      return delivered;
    MutexLock lock(readMutex_);
    if (IsClosed())
      return -1;
    if (!MayReadLocked(channel)) {
      // Another reader's frame is current, or another reader reads the stream: wait for a frame of
      // this channel to be handed over, or for the turn to read the stream.
      WaitForTurnLocked(lock, channel);
      if (IsClosed())
        return -1;
      continue;
    }

    if (expectingHeader_) {
      streamReader_ = channel;
      if (!ReadFullyLocked(inHeader_, IPCFrameHeader::kSize)) {
        MarkClosedLocked();
        return -1;
      }
      const unsigned extra = inHeader_[3] > IPCFrameHeader::kSize ? inHeader_[3] - IPCFrameHeader::kSize : 0;
      if (!TakeHeaderLocked(channel))
        FailInvalidHeaderLocked();
      if (extra > 0 && !ReadFullyLocked(scratch_.data, extra)) {
        MarkClosedLocked();
        return -1;
      }
      const int f = CurrentFrameChannelLocked();
      const bool end = (inHeader_[2] & IPCFrameHeader::kEndFlag) != 0;
      // An end frame's payload belongs to no message: it is dropped here, by whoever read the header.
      if (bytesExpected_ > 0 && end) {
        while (bytesReceived_ < bytesExpected_) {
          const uint64_t piece = std::min<uint64_t>(bytesExpected_ - bytesReceived_, kScratchSize);
          if (!ReadFullyLocked(scratch_.data, piece)) {
            MarkClosedLocked();
            return -1;
          }
          bytesReceived_ += piece;
        }
      }
      if (bytesExpected_ == bytesReceived_ && !heldEnd_)
        ResetHeaderStateLocked();  // empty frames carry nothing
      // Hand the frame over (or show its reader the end of its message); only its reader wakes.
      if (f != channel)
        readerConds_[f].notify_all();
      continue;
    }

    // The current frame is ours, or no active reader takes it: from here on this reader reads the
    // stream, and the others leave the next header to it.
    const int f = CurrentFrameChannelLocked();
    const bool fActive = HasActiveReader(f);
    streamReader_ = channel;

    if (heldEnd_) {
      // The held end of our own message, or of a channel whose reader has gone.
      messageEnded_[f].store(true, std::memory_order_release);
      ResetHeaderStateLocked();
      {
        MutexLock channelLock(channelMutex_);
        if (activationPending_.load(std::memory_order_acquire))
          ActivateLocked();
      }
      continue;
    }

    const uint64_t left = bytesExpected_ - bytesReceived_;
    bool returnPiece = false;
    if (f == channel && fActive) {
      const uint64_t m = std::min(left, wanted);
      if (dest) {
        if (!ReadFullyLocked(dest, m)) {
          MarkClosedLocked();
          return -1;
        }
        dest += m;
      } else {
        if (!out)
          throw std::invalid_argument("Receive needs a destination or a buffer to fill");
        // One buffer per data frame: a message of too many is refused before the next is allocated.
        if (counts_[channel].frames > kMaxMessageBuffers)
          FailInvalidHeaderLocked();
        std::shared_ptr<Buffer> buffer;
        if (m > static_cast<uint64_t>(kPoolThreshold) && pool_) {
          buffer = pool_->Acquire();
          if (!buffer)
            throw std::runtime_error("No message buffer available");
          buffer->Resize(static_cast<uint32_t>(m));
        } else {
          buffer =
              std::make_shared<Buffer>(new unsigned char[m], static_cast<uint32_t>(m), static_cast<uint32_t>(m), true);
        }
        if (!buffer->owns || !buffer->data || buffer->size != m)
          throw std::runtime_error("Message buffer without storage");
        *out = buffer;
        if (!ReadFullyLocked(buffer->data, m)) {
          MarkClosedLocked();
          return -1;
        }
        returnPiece = true;
      }
      bytesReceived_ += m;
      wanted -= m;
      delivered += static_cast<int>(m);
    } else {
      // No reader takes this frame (or ours is still waiting for a message boundary): drop it.
      const uint64_t m = std::min<uint64_t>(left, kScratchSize);
      if (!ReadFullyLocked(scratch_.data, m)) {
        MarkClosedLocked();
        return -1;
      }
      bytesReceived_ += m;
    }
    if (bytesReceived_ == bytesExpected_)
      ResetHeaderStateLocked();  // the next header is this reader's to read
    if (activationPending_.load(std::memory_order_acquire)) {
      MutexLock channelLock(channelMutex_);
      ActivateLocked();
    }
    if (returnPiece)
      return delivered;
  }
}

IPCEndpoint::BufferList IPCEndpoint::ReadMessage(int channel) {
  BufferList buffers;
  if (!ValidChannel(channel))
    return buffers;
  std::atomic<bool>& ended = messageEnded_[channel];
  for (;;) {
    std::shared_ptr<Buffer> piece;
    const int got = Receive(channel, nullptr, ReadLimit(), &piece);
    if (got < 0)
      break;
    if (piece) {
      if (piece->size != static_cast<uint32_t>(got))
        throw std::runtime_error("Received buffer of the wrong size");
      if (buffers.empty())
        buffers.reserve(4);
      buffers.push_back(std::move(piece));
    }
    if (ended.load(std::memory_order_acquire))
      break;
  }
  if (IsClosed() && !ended.load(std::memory_order_acquire))
    return {};
  ended.store(false, std::memory_order_release);
  return buffers;
}

int IPCEndpoint::Skip(int channel, int count) {
  if (!ValidChannel(channel))
    return 0;
  const std::atomic<bool>& ended = messageEnded_[channel];
  int dropped = 0;
  while (!IsClosed() && !ended.load(std::memory_order_acquire) && count - dropped > 0) {
    // The scratch buffer is only ever written under the read mutex, which Receive holds while it
    // fills the destination.
    const int got = Receive(channel, scratch_.data, std::min(count - dropped, kScratchSize), nullptr);
    if (got <= 0)
      break;
    dropped += got;
  }
  return dropped;
}
