/*
 * Implements the zero-copy reader over a copying source: Next hands out either the bytes BackUp
 * returned or a fresh read into the kept block, Skip uses returned bytes before asking the source,
 * and ByteCount subtracts returned bytes.
 */
#include "ipc/BlockInputStream.h"

#include <algorithm>

BlockInputStream::BlockInputStream(google::protobuf::io::CopyingInputStream* source, int blockSize)
    : source_(source), blockSize_(std::max(blockSize, 1)) {}

BlockInputStream::~BlockInputStream() = default;

bool BlockInputStream::Next(const void** data, int* size) {
  if (failed_)
    return false;
  if (backup_ > 0) {
    *data = block_.get() + (used_ - backup_);
    *size = backup_;
    last_ = backup_;
    backup_ = 0;
    return true;
  }
  if (!block_)
    block_ = std::make_unique<unsigned char[]>(static_cast<std::size_t>(blockSize_));
  const int got = source_->Read(block_.get(), blockSize_);
  if (got <= 0 || got > blockSize_) {
    // The end of the message (0), or a failed source; either way nothing is left to hand back.
    failed_ = got != 0;
    used_ = 0;
    last_ = 0;
    return false;
  }
  used_ = got;
  last_ = got;
  position_ += got;
  *data = block_.get();
  *size = got;
  return true;
}

void BlockInputStream::BackUp(int count) {
  backup_ = std::clamp(count, 0, last_);
  last_ = 0;
}

bool BlockInputStream::Skip(int count) {
  if (failed_ || count < 0)
    return false;
  last_ = 0;
  if (backup_ >= count) {
    backup_ -= count;
    return true;
  }
  count -= backup_;
  backup_ = 0;
  const int skipped = source_->Skip(count);
  position_ += skipped;
  return skipped == count;
}
