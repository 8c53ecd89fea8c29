#pragma once
#include <cstdint>
#include <memory>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

// Reads a copying stream through one block of fixed size, like the protocol-buffer library's
// copying adaptor, except that the block is kept across the ends of messages: a source that
// reports the end of each message with a read of 0 bytes (and then goes on with the next one)
// costs one allocation for the life of the stream instead of one per message.
//
// A read of 0 bytes ends the current message: Next returns false, and the next call reads again.
// A negative read fails the stream for good. Not synchronised: one reader at a time.
class BlockInputStream final : public google::protobuf::io::ZeroCopyInputStream {
public:
  BlockInputStream(google::protobuf::io::CopyingInputStream* source, int blockSize);
  BlockInputStream(const BlockInputStream&) = delete;
  BlockInputStream& operator=(const BlockInputStream&) = delete;
  ~BlockInputStream() override;

  bool Next(const void** data, int* size) override;
  // Hands back the last `count` bytes the last Next gave (clamped to those bytes).
  void BackUp(int count) override;
  bool Skip(int count) override;
  int64_t ByteCount() const override { return position_ - backup_; }

  bool Failed() const { return failed_; }

private:
  google::protobuf::io::CopyingInputStream* const source_;
  const int blockSize_;
  std::unique_ptr<unsigned char[]> block_;  // made on the first read, then kept
  int used_ = 0;                            // bytes of the last read in block_
  int backup_ = 0;                          // of those, bytes handed back by BackUp
  int last_ = 0;                            // bytes the last Next gave
  int64_t position_ = 0;                    // bytes taken from the source
  bool failed_ = false;
};
