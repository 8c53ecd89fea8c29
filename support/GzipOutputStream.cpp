/*
 * Buffers the caller's writes in input_ and compresses them into one gzip member on the sink. Next
 * hands out the free tail of the buffer, BackUp takes back unused bytes, and a full buffer is
 * deflated before more is handed out. Close deflates with Z_FINISH once, and after any failure
 * every call refuses further work.
 */
#include "support/GzipOutputStream.h"

#include <algorithm>

GzipOutputStream::GzipOutputStream(google::protobuf::io::ZeroCopyOutputStream* sink, int buffer_size)
    : sink_(sink), input_(static_cast<std::size_t>(std::max(buffer_size, 1024))) {
  // 15 window bits plus 16: gzip framing.
  initialised_ = deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  failed_ = !initialised_;
}

GzipOutputStream::~GzipOutputStream() {
  Close();
  if (initialised_) {
    deflateEnd(&zs_);
  }
}

bool GzipOutputStream::Deflate(int flush) {
  zs_.next_in = input_.data();
  zs_.avail_in = static_cast<uInt>(pending_);
  for (;;) {
    void* out = nullptr;
    int out_size = 0;
    if (!sink_->Next(&out, &out_size)) {
      failed_ = true;
      return false;
    }
    zs_.next_out = static_cast<Bytef*>(out);
    zs_.avail_out = static_cast<uInt>(out_size);
    const int result = deflate(&zs_, flush);
    // Returns deflate's unused room to the sink, so the next output continues right after its last
    // byte.
    sink_->BackUp(static_cast<int>(zs_.avail_out));
    if (result == Z_STREAM_ERROR) {
      failed_ = true;
      return false;
    }
    // Done when deflate left room in the sink's buffer (it had nothing more to give), or when the
    // member is complete.
    if ((flush == Z_FINISH && result == Z_STREAM_END) || (flush != Z_FINISH && zs_.avail_out > 0)) {
      break;
    }
  }
  pending_ = 0;
  return true;
}

bool GzipOutputStream::Next(void** data, int* size) {
  if (closed_ || failed_) {
    return false;
  }
  // Deflates only when the whole buffer is handed out; after BackUp(100) on a 1024-byte buffer,
  // the next call hands back those same 100 bytes.
  if (pending_ == static_cast<int>(input_.size()) && !Deflate(Z_NO_FLUSH)) {
    return false;
  }
  *data = input_.data() + pending_;
  *size = static_cast<int>(input_.size()) - pending_;
  byte_count_ += *size;
  pending_ = static_cast<int>(input_.size());
  return true;
}

void GzipOutputStream::BackUp(int count) {
  count = std::clamp(count, 0, pending_);
  pending_ -= count;
  byte_count_ -= count;
}

bool GzipOutputStream::Close() {
  if (!closed_) {
    closed_ = true;
    if (!failed_) {
      Deflate(Z_FINISH);
    }
  }
  return !failed_;
}
