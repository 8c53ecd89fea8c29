/*
 * Hands out the inflated form of another zero-copy stream, one chunk at a time, from a single
 * reusable output buffer. Next either serves again the tail that BackUp handed back, or calls
 * Fill, which pulls compressed bytes through MoreInput and inflates until the buffer holds
 * something, resetting zlib when a finished member is followed by more input. Once failed_ is set,
 * Next keeps returning false. Skip is built from Next and BackUp. The destructor returns
 * compressed bytes that were fetched but not inflated.
 */
#include "support/ZlibInputStream.h"

#include <algorithm>

ZlibInputStream::ZlibInputStream(google::protobuf::io::ZeroCopyInputStream* compressed, int buffer_size)
    : compressed_(compressed), output_(static_cast<std::size_t>(std::max(buffer_size, 1024))) {
  // 15 window bits plus 32: detect gzip or zlib framing from each member's header.
  initialised_ = inflateInit2(&zs_, 15 + 32) == Z_OK;
  failed_ = !initialised_;
}

ZlibInputStream::~ZlibInputStream() {
  if (initialised_) {
    // Compressed bytes fetched but not inflated go back to the underlying stream.
    if (zs_.avail_in > 0) {
      // BackUp on the underlying stream lets its next reader start right after the compressed data
      // this stream used.
      compressed_->BackUp(static_cast<int>(zs_.avail_in));
    }
    inflateEnd(&zs_);
  }
}

bool ZlibInputStream::MoreInput() {
  const void* data = nullptr;
  int size = 0;
  // Chunks of size zero are passed over, so inflate is always given at least one byte.
  while (compressed_->Next(&data, &size)) {
    if (size > 0) {
      zs_.next_in = static_cast<Bytef*>(const_cast<void*>(data));
      zs_.avail_in = static_cast<uInt>(size);
      return true;
    }
  }
  return false;
}

bool ZlibInputStream::Fill() {
  output_size_ = 0;
  while (!failed_ && output_size_ == 0) {
    if (zs_.avail_in == 0 && !MoreInput()) {
      // The input is over: clean only between members.
      failed_ = in_member_;
      return false;
    }
    if (member_ended_) {
      // More bytes after a finished member: the next member starts.
      if (inflateReset(&zs_) != Z_OK) {
        failed_ = true;
        return false;
      }
      member_ended_ = false;
    }
    in_member_ = true;
    zs_.next_out = output_.data();
    zs_.avail_out = static_cast<uInt>(output_.size());
    const int result = inflate(&zs_, Z_NO_FLUSH);
    output_size_ = static_cast<int>(output_.size() - zs_.avail_out);
    if (result == Z_STREAM_END) {
      member_ended_ = true;
      in_member_ = false;
    } else if (result != Z_OK && !(result == Z_BUF_ERROR && output_size_ == 0 && zs_.avail_in == 0)) {
      failed_ = true;
      output_size_ = 0;
      return false;
    }
  }
  return output_size_ > 0;
}

bool ZlibInputStream::Next(const void** data, int* size) {
  if (backed_up_ > 0) {
    *data = output_.data() + (output_size_ - backed_up_);
    *size = backed_up_;
    byte_count_ += backed_up_;
    backed_up_ = 0;
    return true;
  }
  if (failed_ || !Fill()) {
    return false;
  }
  *data = output_.data();
  *size = output_size_;
  byte_count_ += output_size_;
  return true;
}

void ZlibInputStream::BackUp(int count) {
  // Count is kept between zero and the bytes still handed out. Only bytes from the last chunk can
  // be returned.
  count = std::clamp(count, 0, output_size_ - backed_up_);
  backed_up_ += count;
  byte_count_ -= count;
}

bool ZlibInputStream::Skip(int count) {
  const void* data = nullptr;
  int size = 0;
  while (count > 0) {
    if (!Next(&data, &size)) {
      return false;
    }
    // A chunk larger than what is left of the skip returns its surplus. For example, count 10 and
    // size 25 give BackUp(15).
    if (size > count) {
      BackUp(size - count);
      return true;
    }
    count -= size;
  }
  return true;
}
