// A received frame, taken over and written out again, is the frame the service sent, byte for
// byte: hands, pointables, gestures, devices and the blocks the client never reads.
#include <gtest/gtest.h>

#include <string>

#include "protocol/EnvelopeCodec.h"
#include "protocol/Tarq.pb.h"
#include "tests/protocol/SampleMessages.h"

namespace {

namespace msg = ::Tarq::Message;

TEST(FrameRoundTrip, ReceivedFrameIsWrittenBackByteForByte) {
  msg::Message sent;
  tarq_test::MakeFrameEvent(sent);
  std::string frame_bytes;
  ASSERT_TRUE(sent.event().frame().SerializeToString(&frame_bytes));
  std::string wire;
  ASSERT_TRUE(EnvelopeCodec::Serialize(sent, wire));

  msg::Message received;
  ASSERT_TRUE(EnvelopeCodec::Parse(wire.data(), wire.size(), received));

  // The frame object takes the message over by swapping, leaving an empty frame in the event.
  msg::Frame kept;
  kept.Swap(received.mutable_event()->mutable_frame());
  EXPECT_EQ(received.event().frame().ByteSizeLong(), 0u);

  const msg::Frame& f = kept;
  ASSERT_EQ(f.hands_size(), 2);
  ASSERT_EQ(f.pointables_size(), 11);
  ASSERT_EQ(f.gestures_size(), 2);
  ASSERT_EQ(f.devices_size(), 1);
  EXPECT_EQ(f.sequence_id(), 4242);
  EXPECT_EQ(f.pointables(10).pointable_kind(), msg::Pointable::TOOL);
  EXPECT_EQ(f.gestures(0).speed_or_radius(), 12.5f);
  EXPECT_EQ(f.devices(0).type_code(), 0x10003u);
  EXPECT_EQ(f.benchmarks(0).data(), std::string("\x00\x01\x02\xff", 4));

  std::string written;
  ASSERT_TRUE(kept.SerializeToString(&written));
  EXPECT_EQ(written, frame_bytes);

  // And the whole envelope, parsed and written again, is unchanged.
  std::string rewritten;
  msg::Message again;
  ASSERT_TRUE(EnvelopeCodec::Parse(wire.data(), wire.size(), again));
  ASSERT_TRUE(EnvelopeCodec::Serialize(again, rewritten));
  EXPECT_EQ(rewritten, wire);
}

TEST(FrameRoundTrip, FieldsOutsideTheSchemaTravelWithTheFrame) {
  // Field 12 is not assigned in a frame. The runtime keeps it and writes it after the declared
  // fields; the declared content is untouched, and a second reading sees the same frame.
  msg::Frame frame;
  tarq_test::MakeTwoHandFrame(frame);
  std::string bytes;
  ASSERT_TRUE(frame.SerializeToString(&bytes));
  const std::string unassigned("\x60\x2A", 2);  // field 12, varint 42
  msg::Frame received;
  ASSERT_TRUE(received.ParseFromString(bytes + unassigned));
  std::string written;
  ASSERT_TRUE(received.SerializeToString(&written));
  EXPECT_EQ(written, bytes + unassigned);
  msg::Frame declared_only;
  ASSERT_TRUE(declared_only.ParseFromString(written));
  EXPECT_EQ(declared_only.hands_size(), 2);
  EXPECT_EQ(declared_only.id(), frame.id());
}

}  // namespace
