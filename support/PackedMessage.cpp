#include "support/PackedMessage.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message_lite.h>

#include <cstddef>
#include <cstdint>

namespace {
constexpr unsigned char kTag[2] = {0x73, 0x01};
}

int WriteMessageToArray(void* buffer, int size, const google::protobuf::MessageLite& message) {
  const std::size_t n = message.ByteSizeLong();  // also caches every sub-message's size
  if (size < 0 || n > static_cast<std::size_t>(size) || static_cast<std::size_t>(size) - n < 6) {
    return 0;
  }
  if (!message.IsInitialized()) {
    return -1;
  }
  google::protobuf::io::ArrayOutputStream array(buffer, size);
  google::protobuf::io::CodedOutputStream out(&array);
  out.WriteRaw(kTag, sizeof kTag);
  out.WriteVarint32(static_cast<std::uint32_t>(n));
  message.SerializeWithCachedSizes(&out);
  if (out.HadError()) {
    return -1;
  }
  return static_cast<int>(out.ByteCount());
}

int ReadMessageFromArray(const void* data, int count, google::protobuf::MessageLite& message) {
  if (count < 0 || (count > 0 && data == nullptr)) {
    return -1;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  google::protobuf::io::CodedInputStream header(bytes, count);
  // Read as 64 bits: a 32-bit read would drop the higher bits of an over-long length and take it
  // for a small one.
  std::uint64_t n = 0;
  if (!header.Skip(sizeof kTag) || !header.ReadVarint64(&n)) {
    return -1;
  }
  if (n > static_cast<std::uint64_t>(kMaxPackedMessageBytes)) {
    return -1;
  }
  const int body = header.CurrentPosition();
  if (count - body < static_cast<int>(n)) {
    return -1;  // truncated
  }
  // Exactly the announced bytes: a clean end at n, all required fields present.
  if (!message.ParseFromArray(bytes + body, static_cast<int>(n))) {
    return -1;
  }
  return static_cast<int>(n);
}
