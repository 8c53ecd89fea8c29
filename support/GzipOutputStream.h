#pragma once

#include <google/protobuf/io/zero_copy_stream.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

// Compresses everything written to it into one gzip member (zlib's default level and header) on
// another zero-copy stream. Close, or destruction, finishes the member with its trailer.
class GzipOutputStream : public google::protobuf::io::ZeroCopyOutputStream {
public:
  explicit GzipOutputStream(google::protobuf::io::ZeroCopyOutputStream* sink, int buffer_size = 64 * 1024);
  ~GzipOutputStream() override;
  GzipOutputStream(const GzipOutputStream&) = delete;
  GzipOutputStream& operator=(const GzipOutputStream&) = delete;

  bool Next(void** data, int* size) override;
  void BackUp(int count) override;
  int64_t ByteCount() const override { return byte_count_; }

  // Compresses what is pending and writes the trailer; false when the sink refused bytes or
  // compression failed at any point. Further writes fail.
  bool Close();

private:
  // Deflates the pending input with `flush`, handing all output to the sink.
  bool Deflate(int flush);

  google::protobuf::io::ZeroCopyOutputStream* sink_;
  z_stream zs_{};
  bool initialised_ = false;
  bool closed_ = false;
  bool failed_ = false;
  std::vector<unsigned char> input_;
  int pending_ = 0;  // bytes of input_ handed out and not yet compressed
  int64_t byte_count_ = 0;
};
