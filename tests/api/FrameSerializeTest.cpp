// A frame's packed byte form and back.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/Tarq.pb.h"
#include "tests/api/FrameTestSupport.h"
#include "tests/protocol/SampleMessages.h"

namespace {

using tarq_test::Ids;
using tarq_test::LinkScope;
namespace Msg = Tarq::Message;

// The bytes of serializeCString, with the text's terminating zero checked.
std::string Serialize(const Tarq::Frame& frame) {
  unsigned int length = 12345;
  const char* text = frame.serializeCString(length);
  EXPECT_NE(text, nullptr);
  EXPECT_EQ(text[length], '\0');
  std::string bytes(text, length);
  Tarq::Interface::deleteCString(text);
  return bytes;
}

Tarq::Frame Deserialize(const std::string& bytes) {
  Tarq::Frame frame;
  frame.deserializeCString(bytes.data(), static_cast<unsigned int>(bytes.size()));
  return frame;
}

TEST(FrameSerialize, RoundTripKeepsEveryField) {
  LinkScope scope;
  scope.EnableAllGestures();
  Msg::Frame message;
  tarq_test::MakeTwoHandFrame(message);
  const std::string body = message.SerializeAsString();
  const Tarq::Frame frame = scope.Build(message);

  const std::string bytes = Serialize(frame);
  // 0x73 0x01, the body length as a varint (two bytes here), then the body as written.
  ASSERT_GT(body.size(), 127u);
  ASSERT_LT(body.size(), 16384u);
  ASSERT_EQ(bytes.size(), 2 + 2 + body.size());
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x73);
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x01);
  EXPECT_EQ(static_cast<unsigned char>(bytes[2]), (body.size() & 0x7f) | 0x80);
  EXPECT_EQ(static_cast<unsigned char>(bytes[3]), body.size() >> 7);
  EXPECT_EQ(bytes.substr(4), body);

  const Tarq::Frame back = Deserialize(bytes);
  EXPECT_NE(back, frame);
  EXPECT_EQ(back.id(), frame.id());
  EXPECT_EQ(back.timestamp(), frame.timestamp());
  EXPECT_EQ(back.currentFramesPerSecond(), frame.currentFramesPerSecond());
  EXPECT_EQ(Ids(back.hands()), Ids(frame.hands()));
  EXPECT_EQ(Ids(back.fingers()), Ids(frame.fingers()));
  EXPECT_EQ(Ids(back.tools()), Ids(frame.tools()));
  EXPECT_EQ(Ids(back.gestures()), Ids(frame.gestures()));
  EXPECT_EQ(back.hand(2).palmPosition(), frame.hand(2).palmPosition());
  EXPECT_EQ(back.finger(13).bone(Tarq::Bone::TYPE_DISTAL).nextJoint(),
            frame.finger(13).bone(Tarq::Bone::TYPE_DISTAL).nextJoint());
  EXPECT_EQ(back.interactionBox().center(), frame.interactionBox().center());
  EXPECT_EQ(Serialize(back), bytes);
}

TEST(FrameSerialize, DamagedInputGivesWhatCouldBeRead) {
  LinkScope scope;
  Msg::Frame message;
  tarq_test::MakeTwoHandFrame(message);
  const std::string whole = Serialize(scope.Build(message));

  // Nothing at all, a null pointer with length 0, and headers alone give the empty frame.
  Tarq::Frame empty;
  empty.deserializeCString(nullptr, 0);
  EXPECT_TRUE(empty.isValid());
  EXPECT_EQ(empty.id(), 0);
  EXPECT_EQ(empty.hands().count(), 0);
  EXPECT_EQ(Serialize(empty), std::string("\x73\x01\x00", 3));

  // Every truncation, and the whole with bytes flipped: never a crash or a read past the end
  // (the copies are exactly as long as the length passed).
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    const Tarq::Frame frame = Deserialize(whole.substr(0, cut));
    EXPECT_TRUE(frame.isValid()) << cut;
    // The announced length exceeds the bytes given: nothing is parsed.
    EXPECT_EQ(frame.id(), 0) << cut;
  }
  for (std::size_t at = 2; at < whole.size(); at += 7) {
    std::string garbled = whole;
    garbled[at] = static_cast<char>(garbled[at] ^ 0x5a);
    const Tarq::Frame frame = Deserialize(garbled);
    (void)Serialize(frame);
    (void)frame.hands().count();
  }

  // A length the reader cannot count parses nothing and reads nothing.
  Tarq::Frame huge;
  huge.deserializeCString(whole.data(), static_cast<unsigned int>(INT_MAX) + 1u);
  EXPECT_EQ(huge.id(), 0);
  huge.deserializeCString(whole.data(), UINT_MAX);
  EXPECT_EQ(huge.id(), 0);

  // A frame whose hand lost its required id parses as far as it goes; it cannot be written
  // back, which gives the empty text of length 0.
  const std::string partial("\x73\x01\x04\x08\x05\x1a\x00", 7);
  const Tarq::Frame damaged = Deserialize(partial);
  EXPECT_EQ(damaged.id(), 5);
  EXPECT_EQ(damaged.hands().count(), 1);
  EXPECT_EQ(Serialize(damaged), "");
}

}  // namespace
