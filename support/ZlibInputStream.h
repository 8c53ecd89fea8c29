#pragma once

#include <google/protobuf/io/zero_copy_stream.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

// Decompressing view of another zero-copy stream. Accepts gzip and zlib framing (detected per
// member) and any number of members one after another; a member cut short is an error, after
// which Next returns false for good.
class ZlibInputStream : public google::protobuf::io::ZeroCopyInputStream {
public:
  explicit ZlibInputStream(google::protobuf::io::ZeroCopyInputStream* compressed, int buffer_size = 64 * 1024);
  ~ZlibInputStream() override;
  ZlibInputStream(const ZlibInputStream&) = delete;
  ZlibInputStream& operator=(const ZlibInputStream&) = delete;

  bool Next(const void** data, int* size) override;
  void BackUp(int count) override;
  bool Skip(int count) override;
  int64_t ByteCount() const override { return byte_count_; }

private:
  // Inflates into the output buffer until it holds something; false at the clean end or on error.
  bool Fill();
  bool MoreInput();

  google::protobuf::io::ZeroCopyInputStream* compressed_;
  z_stream zs_{};
  bool initialised_ = false;
  bool member_ended_ = false;  // the last member ended; another may follow
  bool in_member_ = false;     // inside a member: its end has not been seen yet
  bool failed_ = false;
  std::vector<unsigned char> output_;
  int output_size_ = 0;  // bytes of output_ filled by the last Fill
  int backed_up_ = 0;    // bytes at the end of the last chunk handed back by BackUp
  int64_t byte_count_ = 0;
};
