// Packed message bytes with real protocol messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/Tarq.pb.h"
#include "support/PackedMessage.h"
#include "tests/protocol/SampleMessages.h"

namespace {

namespace msg = ::Tarq::Message;
using Bytes = std::vector<unsigned char>;

// A Vector with x and y: exactly 10 encoded bytes.
msg::Vector TenBytes() {
  msg::Vector v;
  v.set_x(1.0f);
  v.set_y(-2.0f);
  return v;
}

// Writes the message into a buffer of size bytes prefilled with 0xEE, then trims it to the count
// the writer reports, so the result is exactly the packed bytes. The max with 0 stops a failed
// write (0 or -1) from becoming a huge size_t resize; the EXPECT_GT has already recorded the
// failure.
Bytes Packed(const google::protobuf::MessageLite& message, int size) {
  Bytes buffer(static_cast<std::size_t>(size), 0xEE);
  const int written = WriteMessageToArray(buffer.data(), size, message);
  EXPECT_GT(written, 0);
  buffer.resize(static_cast<std::size_t>(std::max(written, 0)));
  return buffer;
}

TEST(PackedMessage, WriterLayoutAndSizes) {
  const msg::Vector v = TenBytes();
  std::string encoding;
  ASSERT_TRUE(v.SerializeToString(&encoding));
  ASSERT_EQ(encoding.size(), 10u);

  // The expected header is two tag bytes, then the length 10 as a one-byte varint, then the
  // encoding. Bytes after the 13th must keep their 0xEE fill, and the full 16-byte comparison
  // checks that.
  Bytes buffer(16, 0xEE);
  EXPECT_EQ(WriteMessageToArray(buffer.data(), 16, v), 13);  // every byte written: 2 + 1 + 10
  Bytes expected(16, 0xEE);
  expected[0] = 0x73;
  expected[1] = 0x01;
  expected[2] = 0x0A;
  std::memcpy(expected.data() + 3, encoding.data(), encoding.size());
  EXPECT_EQ(buffer, expected);

  // n + 6 must fit: 15 bytes are refused, and nothing is written.
  Bytes small(15, 0xEE);
  // The capacity rule compares against n + 6 = 16 even though only 13 bytes would be written. The
  // refusal returns 0, which is a different result from the -1 used for an incomplete message.
  EXPECT_EQ(WriteMessageToArray(small.data(), 15, v), 0);
  EXPECT_EQ(small, Bytes(15, 0xEE));

  // An empty message: 73 01 00.
  Bytes empty(6, 0xEE);
  // Frame has no required fields, so an empty one is complete. Its length varint is 0, and 6 bytes
  // (n + 6 with n = 0) are enough to write the 3 bytes.
  EXPECT_EQ(WriteMessageToArray(empty.data(), 6, msg::Frame()), 3);
  EXPECT_EQ(empty, (Bytes{0x73, 0x01, 0x00, 0xEE, 0xEE, 0xEE}));

  // A length that takes two varint bytes counts both.
  msg::Frame frame;
  // Worked sizes: the tag (1 byte), the length 200 (two varint bytes, since 200 > 127) and the 200
  // characters give n = 203. That n also needs a two-byte varint, so the writer returns 2 + 2 +
  // 203 = 207.
  frame.set_string_6(std::string(200, 's'));
  const int n = static_cast<int>(frame.ByteSizeLong());
  Bytes big(static_cast<std::size_t>(n + 6));
  EXPECT_EQ(WriteMessageToArray(big.data(), n + 6, frame), 2 + 2 + n);

  // A negative buffer size is refused with the same 0 as a buffer that is too small.
  EXPECT_EQ(WriteMessageToArray(buffer.data(), -1, v), 0);
}

TEST(PackedMessage, WriterRefusesAnIncompleteMessage) {
  msg::BugReport report;
  report.set_active(true);  // progress and duration missing
  Bytes buffer(32, 0xEE);
  // BugReport declares active, progress and duration required. The writer therefore checks
  // completeness before touching the buffer, and reports -1 for this, unlike the 0 it returns for
  // a short buffer.
  EXPECT_EQ(WriteMessageToArray(buffer.data(), 32, report), -1);
  EXPECT_EQ(buffer, Bytes(32, 0xEE));
}

TEST(PackedMessage, FrameRoundTrip) {
  msg::Frame frame;
  tarq_test::MakeTwoHandFrame(frame);
  // The capacity is the encoded size plus the six bytes of slack the writer demands.
  const int size = static_cast<int>(frame.ByteSizeLong()) + 6;
  const Bytes packed = Packed(frame, size);
  msg::Frame back;
  back.set_id(-5);  // cleared by the read
  // A stale hand shows that the read replaces repeated fields rather than appending to them, since
  // the serialized result must equal the original.
  back.add_hands()->set_id(99);
  // The reader returns n, the size of the embedded encoding, not the 2 + varint + n bytes it
  // consumed.
  EXPECT_EQ(ReadMessageFromArray(packed.data(), static_cast<int>(packed.size()), back),
            static_cast<int>(frame.ByteSizeLong()));
  EXPECT_EQ(back.SerializeAsString(), frame.SerializeAsString());
}

// Appends tail to a copy of head. It is used to put a hand-made header in front of the real
// 10-byte encoding.
Bytes Concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(PackedMessage, ReaderCases) {
  const Bytes packed = Packed(TenBytes(), 16);  // 13 bytes
  // Skipping the two tag bytes and the one-byte length leaves the 10 bytes of the Vector.
  const Bytes encoding(packed.begin() + 3, packed.end());
  struct Case {
    const char* what;
    Bytes data;
    int expected;
  };
  // Overwriting both tag bytes still reads, so the reader does not check their values.
  Bytes other_tag = packed;
  other_tag[0] = 0x00;
  other_tag[1] = 0xFF;
  // Five extra bytes follow the declared length. The reader still returns 10, so nothing past n is
  // counted as part of the message.
  Bytes trailing = packed;
  const Bytes x_again = {0x0D, 0x00, 0x00, 0x80, 0x3F};  // a valid field: x = 1 would still parse
  trailing.insert(trailing.end(), x_again.begin(), x_again.end());
  // Worked varint lengths: FF FF FF FF 0F is 2^32 - 1, which is -1 as a 32-bit int. 8A 80 80 80 10
  // is 10 + 2^32, and the ten-byte form is 10 + 2^63; both are rejected rather than read as their
  // low bits 10. 8A 00 is 10 in a redundant two-byte form and is accepted. In the last three cases
  // the framing is fine but the n bytes themselves are bad.
  const Case cases[] = {
      {"the 13 bytes", packed, 10},
      {"any two tag bytes", other_tag, 10},
      {"trailing bytes are not part of the message", trailing, 10},
      {"truncated: 9 of 13 bytes", Bytes(packed.begin(), packed.begin() + 9), -1},
      {"truncated: one byte short", Bytes(packed.begin(), packed.end() - 1), -1},
      {"no varint", Bytes{0x73, 0x01}, -1},
      {"varint cut short", Bytes{0x73, 0x01, 0x80}, -1},
      {"nothing at all", Bytes{}, -1},
      {"an empty encoding lacks the required fields", Bytes{0x73, 0x01, 0x00}, -1},
      {"a length that is negative as an int", Bytes{0x73, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, -1},
      {"a length beyond 32 bits is not cut to its low bits (2^32 + 10)",
       Concat({0x73, 0x01, 0x8A, 0x80, 0x80, 0x80, 0x10}, encoding), -1},
      {"a ten-byte length is not cut to its low bits (2^63 + 10)",
       Concat({0x73, 0x01, 0x8A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, encoding), -1},
      {"a length written longer than needed still reads", Concat({0x73, 0x01, 0x8A, 0x00}, encoding), 10},
      {"the n bytes lack a required field", Bytes{0x73, 0x01, 0x05, 0x0D, 0x00, 0x00, 0x80, 0x3F}, -1},
      {"the n bytes are malformed", Bytes{0x73, 0x01, 0x02, 0x0A, 0x05}, -1},
      {"the n bytes end on an end-group tag", Bytes{0x73, 0x01, 0x06, 0x0D, 0x00, 0x00, 0x80, 0x3F, 0x0C}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    msg::Vector v;
    EXPECT_EQ(ReadMessageFromArray(c.data.data(), static_cast<int>(c.data.size()), v), c.expected);
    // Field values are checked only when the read succeeds, because a failed read may leave some
    // fields set.
    if (c.expected > 0) {
      EXPECT_EQ(v.x(), 1.0f);
      EXPECT_EQ(v.y(), -2.0f);
    }
  }
  msg::Vector v;
  // A negative size and a null pointer are both rejected with -1.
  EXPECT_EQ(ReadMessageFromArray(packed.data(), -1, v), -1);
  EXPECT_EQ(ReadMessageFromArray(nullptr, 13, v), -1);
}

TEST(PackedMessage, ReaderKeepsWhatWasReadBeforeAFailure) {
  // The length 5 covers only the x field, so the required y is missing.
  const Bytes missing_y = {0x73, 0x01, 0x05, 0x0D, 0x00, 0x00, 0x80, 0x3F};
  msg::Vector v;
  // z is set beforehand to observe the clearing. x, which is parsed before the missing y is
  // detected, stays set after the failure.
  v.set_z(9.0f);
  EXPECT_EQ(ReadMessageFromArray(missing_y.data(), static_cast<int>(missing_y.size()), v), -1);
  EXPECT_EQ(v.x(), 1.0f);
  EXPECT_FALSE(v.has_z());  // cleared before the parse
}

TEST(PackedMessage, LengthOverTheLimit) {
  // A benchmark block whose encoding is exactly the limit, then one byte more.
  auto packed_benchmark = [](int n) {
    msg::Benchmark b;
    b.set_data(std::string(static_cast<std::size_t>(n) - 5, 'd'));  // tag + 4-byte length + data
    EXPECT_EQ(b.ByteSizeLong(), static_cast<std::size_t>(n));
    Bytes out(static_cast<std::size_t>(n) + 8);
    const int written = WriteMessageToArray(out.data(), static_cast<int>(out.size()), b);
    EXPECT_GT(written, 0);
    out.resize(static_cast<std::size_t>(written));
    return out;
  };
  msg::Benchmark back;
  const Bytes at_limit = packed_benchmark(kMaxPackedMessageBytes);
  // At exactly kMaxPackedMessageBytes the read returns n. One byte more fails with -1 although the
  // bytes are well formed, so the limit applies to n itself.
  EXPECT_EQ(ReadMessageFromArray(at_limit.data(), static_cast<int>(at_limit.size()), back), kMaxPackedMessageBytes);
  const Bytes over = packed_benchmark(kMaxPackedMessageBytes + 1);
  EXPECT_EQ(ReadMessageFromArray(over.data(), static_cast<int>(over.size()), back), -1);
}

}  // namespace
