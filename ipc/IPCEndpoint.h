#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <vector>

#include "injectory/Autowired.h"
#include "injectory/Mutex.h"
#include "ipc/RawBufferPool.h"
#include "protocol/RawBuffer.h"

// Channels in use on a connection.
enum class IPCChannel : int { Protobuf = 0, FlatBuffers = 1 };

// What a channel handle claims.
enum class IPCChannelMode : int { Read = 0, Write = 1, ReadWrite = 2 };

// One 8-byte frame header as it travels on the stream.
struct IPCFrameHeader {
  static constexpr unsigned char kMagic0 = 0x64;
  static constexpr unsigned char kMagic1 = 0x37;
  static constexpr unsigned char kEndFlag = 0x01;
  static constexpr unsigned char kSize = 8;
  unsigned char bytes[8] = {kMagic0, kMagic1, 0x00, kSize, 0, 0, 0, 0};
};

// Turns one connected byte stream into four message channels. A message is zero or more data frames
// followed by one empty end frame; frames of different channels interleave between frames. Readers
// of different channels share the stream: the reader that needs data reads the next header, keeps
// the payload when the frame is its own, drops it when the frame's channel has no reader, and
// otherwise hands the frame to that channel's reader and waits. Subclasses supply the byte transport.
//
// One reader at a time is the stream's reader: the one that last read from it. Another reader that
// needs a header leaves the stream to it and sleeps until a frame of its own channel is handed to
// it, so that a reader whose channel is quiet is not woken for every frame of a busy one. The
// stream's reader is expected to come back for more (the message pumps read continuously); when it
// stays away, a sleeping reader takes the stream over after a short grace (kAwayWait) if it was
// already away at the first look, or after kParkedWait if it was reading then. Each time the
// sleeper finds that the stream's reader came back since its last look, it waits twice as long
// before the next, up to kLongestWait, so that a reader of a quiet channel beside a busy one wakes
// about once a second rather than with the busy channel's frames; a reader that then stops
// coming back is taken over after at most two such waits (about 2 s). The message pumps stop
// coming back only when stuck or ending, since the session's queues never block them.
//
// Must be owned by a std::shared_ptr before a channel is opened.
//
// The stream's reader holds readMutex_ while it reads the transport: the read side belongs to one
// thread at a time, and which channel's reader that is (streamReader_) is itself read-side state.
//
// Lock order: readMutex_ -> channelMutex_ -> pool monitor mutex. writeMutex_ is taken alone (never
// together with readMutex_ or channelMutex_). OpenChannel and ReleaseChannel take channelMutex_ alone.
class IPCEndpoint : public std::enable_shared_from_this<IPCEndpoint> {
public:
  using Buffer = MessageBuffers::RawBuffer<unsigned char>;
  using BufferList = std::vector<std::shared_ptr<Buffer>>;
  using Pool = MessageBuffers::RawBufferPool<unsigned char>;

  // Received sizes above these end the connection like an invalid header, before anything of the
  // announced size is allocated.
  static constexpr uint32_t kMaxFramePayload = 64u << 20;
  static constexpr uint64_t kMaxMessageBytes = 64u << 20;
  static constexpr size_t kMaxMessageBuffers = 256;
  // Payload pieces larger than this are read into buffers from the connection's pool.
  static constexpr int kPoolThreshold = 130048;
  static constexpr int kScratchSize = 16384;
  // Pieces smaller than this are read through a buffer of this size that takes whatever the
  // transport has (at most this much) in one read; larger pieces are read straight into place.
  static constexpr int kReadAhead = 65536;
  static constexpr int kDefaultFrameLimit = 2147483647;
  // How long a reader that leaves the stream to another sleeps before it looks again whether that
  // reader still reads (see the class comment), how long when that reader was already away, and the
  // longest a sleeper's waits grow to while that reader keeps coming back.
  static constexpr std::chrono::milliseconds kParkedWait{250};
  static constexpr std::chrono::milliseconds kAwayWait{2};
  static constexpr std::chrono::milliseconds kLongestWait{1000};

  // A user's claim on one channel; destroying it releases the claim. Once the endpoint is gone its
  // operations return -1 (reads), false (writes), 0 (skip) or an empty list.
  class Channel {
  public:
    Channel(int channel, IPCChannelMode mode, std::weak_ptr<IPCEndpoint> endpoint);
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel();

    // Up to `length` bytes of the current message; fewer than asked (possibly 0) once it has ended.
    int Read(void* destination, int length);
    bool Write(const void* data, int length);
    bool WriteMessage(const BufferList& buffers);
    bool EndMessage();
    BufferList ReadMessage();
    int Skip(int count);
    void ReadyForNextMessage();

    int GetChannel() const { return channel_; }
    IPCChannelMode GetMode() const { return mode_; }

  private:
    const int channel_;
    const IPCChannelMode mode_;
    const std::weak_ptr<IPCEndpoint> endpoint_;
  };

  IPCEndpoint();
  IPCEndpoint(const IPCEndpoint&) = delete;
  IPCEndpoint& operator=(const IPCEndpoint&) = delete;
  virtual ~IPCEndpoint();

  // Ends the transport; true when this call closed it, false when it was closed already.
  virtual bool Close() = 0;
  // Bytes read (at least 1), or 0 or less on end of stream or error. May return fewer than asked.
  virtual int Read(void* buffer, int length) = 0;
  // True when every byte went.
  virtual bool Write(const void* data, int length) = 0;
  // The most bytes a whole-message read asks for at a time.
  virtual int ReadLimit() const;

  // Claims `channel` (0-3) in `mode`; empty when the claim is held already, the arguments are out of
  // range or no shared pointer owns the endpoint. A new reader becomes active at the next message
  // boundary of its channel.
  std::unique_ptr<Channel> OpenChannel(int channel, IPCChannelMode mode) TARQ_EXCLUDES(channelMutex_);

  // Writes `data` as data frames of `channel`; true for length 0 or less.
  bool SendFrame(int channel, const void* data, int length) TARQ_EXCLUDES(writeMutex_);
  // One data frame per present, non-empty buffer, then the end frame.
  bool WriteMessage(int channel, const BufferList& buffers) TARQ_EXCLUDES(writeMutex_);
  // Writes the end frame of `channel`.
  bool EndMessage(int channel) TARQ_EXCLUDES(writeMutex_);

  // Reads payload bytes of the channel's current message, into `destination` when given, otherwise
  // into a new buffer of exactly the piece's size stored in `*out` (pooled above kPoolThreshold).
  // Returns the bytes delivered (0 once the message has ended) or -1 when the endpoint is closed.
  // Throws std::runtime_error "Received invalid message header" on a malformed header or an
  // oversize length, after the endpoint has been marked closed.
  int Receive(int channel, void* destination, int length, std::shared_ptr<Buffer>* out)
      TARQ_EXCLUDES(readMutex_, channelMutex_);
  // One whole message of `channel`, one buffer per non-empty data frame; empty for a lone end frame
  // or when the endpoint closed before the message ended.
  BufferList ReadMessage(int channel) TARQ_EXCLUDES(readMutex_, channelMutex_);
  // Reads and drops up to `count` bytes of the current message; returns the bytes dropped.
  int Skip(int channel, int count) TARQ_EXCLUDES(readMutex_, channelMutex_);
  // Lets the next Receive on `channel` read into the next message.
  void ReadyForNextMessage(int channel);
  // Gives up the claims of `mode` on `channel`.
  void ReleaseChannel(int channel, IPCChannelMode mode) TARQ_EXCLUDES(channelMutex_);
  // Makes pending readers active whose channel is at a message boundary.
  void ActivatePendingReaders() TARQ_EXCLUDES(channelMutex_);
  // Marks the endpoint closed, interrupts the transport and wakes every waiting reader.
  void SetClosed() TARQ_EXCLUDES(readMutex_);

  bool IsClosed() const { return closed_.load(std::memory_order_acquire); }
  // The peer's process id, 0 until the transport learns it.
  int GetPeerPid() const { return peerPid_.load(std::memory_order_relaxed); }

protected:
  // Makes a transport Read blocked in another thread return; called once the endpoint is marked
  // closed. The default does nothing.
  virtual void Interrupt() {}
  void SetPeerPid(int pid) { peerPid_.store(pid, std::memory_order_relaxed); }
  // Data frames carry at most limit - 8 bytes. Set by the transport before the endpoint is shared:
  // senders read it without a lock.
  void SetFrameLimit(int limit) { frameLimit_ = limit > IPCFrameHeader::kSize ? limit : IPCFrameHeader::kSize + 1; }

private:
  // The claims held on one channel.
  struct ChannelClaims {
    bool readerPending = false;
    bool readerActive = false;
    bool writerOpen = false;
  };
  // Bytes and non-empty data frames of a channel's message in progress, counted at each header.
  struct MessageCount {
    uint64_t bytes = 0;
    uint32_t frames = 0;
  };

  bool WriteFrame(int channel, bool end, const void* data, uint32_t length) TARQ_EXCLUDES(writeMutex_);
  // Reads exactly `length` bytes, taking buffered bytes first; false on transport failure.
  bool ReadFullyLocked(unsigned char* into, uint64_t length) TARQ_REQUIRES(readMutex_);
  void ActivateLocked() TARQ_REQUIRES(channelMutex_);
  // Marks the endpoint closed and wakes every reader.
  void MarkClosedLocked() TARQ_REQUIRES(readMutex_);
  // Closes, then throws "Received invalid message header".
  [[noreturn]] void FailInvalidHeaderLocked() TARQ_REQUIRES(readMutex_);
  // Applies the header just read; false when it is invalid.
  bool TakeHeaderLocked(int channel) TARQ_REQUIRES(readMutex_) TARQ_EXCLUDES(channelMutex_);
  bool HasActiveReader(int channel) TARQ_EXCLUDES(channelMutex_);
  // Whether `channel`'s reader may go on: the current frame is its own or has no reader to take
  // it, or a header is due and the stream is its to read.
  bool MayReadLocked(int channel) TARQ_REQUIRES(readMutex_) TARQ_EXCLUDES(channelMutex_);
  // Sleeps (`lock` holds readMutex_) until MayReadLocked(channel) or the stream's reader has stayed
  // away, in which case `channel`'s reader becomes the stream's reader.
  void WaitForTurnLocked(MutexLock& lock, int channel) TARQ_REQUIRES(readMutex_) TARQ_EXCLUDES(channelMutex_);
  void WakeAllReaders();
  int CurrentFrameChannelLocked() const TARQ_REQUIRES(readMutex_) { return (inHeader_[2] >> 1) & 3; }
  void ResetHeaderStateLocked() TARQ_REQUIRES(readMutex_) {
    bytesExpected_ = IPCFrameHeader::kSize;
    bytesReceived_ = 0;
    expectingHeader_ = true;
    heldEnd_ = false;
  }

  std::atomic<int> peerPid_{0};
  Autowired<Pool> pool_;
  // Its bytes are written only under readMutex_ (its storage is fixed at construction).
  Buffer scratch_;

  // Taken alone.
  Mutex writeMutex_;
  // Held by the stream's reader while it reads the transport.
  Mutex readMutex_;
  Mutex channelMutex_ TARQ_ACQUIRED_AFTER(readMutex_);
  // Waited on with readMutex_ by the reader of each channel.
  std::condition_variable readerConds_[4];

  IPCFrameHeader outHeader_ TARQ_GUARDED_BY(writeMutex_);

  // Read state. The last header read stays in place while its payload is consumed and names the
  // current frame's channel.
  unsigned char inHeader_[IPCFrameHeader::kSize] TARQ_GUARDED_BY(readMutex_) = {};
  uint64_t bytesExpected_ TARQ_GUARDED_BY(readMutex_) = IPCFrameHeader::kSize;
  uint64_t bytesReceived_ TARQ_GUARDED_BY(readMutex_) = 0;
  bool expectingHeader_ TARQ_GUARDED_BY(readMutex_) = true;
  // The current frame is an end frame of a channel with an active reader, held for that reader to
  // take so that it cannot mark a message ended the reader has not yet finished with.
  bool heldEnd_ TARQ_GUARDED_BY(readMutex_) = false;
  // Bytes read from the transport ahead of need: [aheadAt_, aheadEnd_) of ahead_.
  std::unique_ptr<unsigned char[]> ahead_ TARQ_GUARDED_BY(readMutex_);
  uint32_t aheadAt_ TARQ_GUARDED_BY(readMutex_) = 0;
  uint32_t aheadEnd_ TARQ_GUARDED_BY(readMutex_) = 0;
  // The channel whose reader last read from the stream, -1 before any; the others leave headers to
  // it while it has an active reader.
  int streamReader_ TARQ_GUARDED_BY(readMutex_) = -1;
  // Per channel: threads inside Receive, and Receive calls made; read by sleeping readers to tell
  // whether the stream's reader still comes back.
  std::atomic<int> inside_[4] = {};
  std::atomic<uint32_t> calls_[4] = {};

  int frameLimit_ = kDefaultFrameLimit;
  ChannelClaims claims_[4] TARQ_GUARDED_BY(channelMutex_);
  MessageCount counts_[4] TARQ_GUARDED_BY(readMutex_);
  // Per channel: set by end frames and cleared when the next message is started.
  std::atomic<bool> messageEnded_[4] = {true, true, true, true};
  std::atomic<bool> activationPending_{false};
  std::atomic<bool> closed_{false};
};
