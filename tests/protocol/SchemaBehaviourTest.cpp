// Enumeration defaults and out-of-range values, repeated scalars in both encodings, and fields
// this schema does not declare.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/EnvelopeCodec.h"
#include "protocol/Tarq.pb.h"

namespace {

namespace msg = ::Tarq::Message;

// Serializes without the required-field check, so tests can encode incomplete messages. A failed
// EXPECT_TRUE only records the failure, and the bytes are still returned.
std::string Encode(const google::protobuf::MessageLite& message) {
  std::string out;
  EXPECT_TRUE(message.SerializePartialToString(&out));
  return out;
}

template <typename M>
M Decode(const std::string& bytes) {
  // Parses without requiring the required fields, so byte strings carrying a single field decode.
  // The message is returned even when the parse failed.
  M message;
  EXPECT_TRUE(message.ParsePartialFromString(bytes));
  return message;
}

TEST(SchemaEnums, DefaultsOfEveryEnumerationField) {
  // A fresh message and the default instance agree. A field without a declared default reads as
  // the first declared value of its enumeration: Message.type reads as REQUEST (100) and
  // Device.device_class as CLASS_NONE (-1).
  EXPECT_EQ(msg::Message().type(), msg::Message::REQUEST);
  EXPECT_EQ(msg::Message::default_instance().type(), 100);
  EXPECT_EQ(msg::Request::default_instance().type(), 200);
  EXPECT_EQ(msg::Response::default_instance().type(), 0);
  EXPECT_EQ(msg::Event::default_instance().type(), 400);
  EXPECT_EQ(msg::Device::default_instance().device_class(), -1);
  EXPECT_EQ(msg::Pointable::default_instance().pointable_kind(), -1);
  EXPECT_EQ(msg::Pointable::default_instance().touch_zone(), 0);
  EXPECT_EQ(msg::Gesture::default_instance().type(), 0);
  EXPECT_EQ(msg::Gesture::default_instance().state(), 0);

  msg::Device device;
  device.set_device_class(msg::Device::CLASS_2);
  // Clear makes a set enumeration absent again, after which it reads its default.
  device.Clear();
  EXPECT_FALSE(device.has_device_class());
  EXPECT_EQ(device.device_class(), msg::Device::CLASS_NONE);
  // A default instance's sub-messages read as zeros.
  EXPECT_EQ(msg::Device::default_instance().orientation().y_basis().y(), 0.0);
  EXPECT_EQ(msg::Hand::default_instance().sphere().center().x(), 0.0f);
}

TEST(SchemaEnums, ValidityTestsFollowTheDeclaredValues) {
  // Validity follows the declared lists exactly. 209 (GET_DEVICES) is declared but 207 is not, 301
  // is PING while 307 has no entry, and 0x800000 is 8388608, a declared PolicyFlag, while 0x8 is
  // not.
  EXPECT_TRUE(msg::Request_Type_IsValid(209));
  EXPECT_FALSE(msg::Request_Type_IsValid(207));
  EXPECT_TRUE(msg::Response_Type_IsValid(1 + 300));
  EXPECT_FALSE(msg::Response_Type_IsValid(307));
  EXPECT_TRUE(msg::Event_Type_IsValid(500));
  EXPECT_FALSE(msg::Event_Type_IsValid(414));
  EXPECT_TRUE(msg::Response_Status_IsValid(-1));
  EXPECT_TRUE(msg::PolicyFlag_IsValid(0x800000));
  EXPECT_FALSE(msg::PolicyFlag_IsValid(0x8));
}

// Pairs a byte string with the check to run on it, so each case can parse a different message
// type.
struct OutOfRangeCase {
  const char* what;
  std::string bytes;                              // one message with an undeclared enum value
  std::function<void(const std::string&)> check;  // the parsed message reads the default
};

TEST(SchemaEnums, OutOfRangeValuesLeaveTheFieldAbsent) {
  // In proto2 an undeclared enumeration value is set aside as unknown data, so the field stays
  // absent and reads its default. In the last case Gesture.type first receives 4 (CIRCLE) and then
  // the undeclared 9, and the earlier value survives.
  const OutOfRangeCase cases[] = {
      {"Gesture.type 9", std::string("\x08\x05\x18\x09", 4),
       [](const std::string& b) {
         const auto g = Decode<msg::Gesture>(b);
         EXPECT_EQ(g.id(), 5);
         EXPECT_FALSE(g.has_type());
         EXPECT_EQ(g.type(), 0);
       }},
      {"Gesture.state 4", std::string("\x20\x04", 2),
       [](const std::string& b) { EXPECT_FALSE(Decode<msg::Gesture>(b).has_state()); }},
      {"Device.device_class 7", std::string("\x48\x07", 2),
       [](const std::string& b) {
         const auto d = Decode<msg::Device>(b);
         EXPECT_FALSE(d.has_device_class());
         EXPECT_EQ(d.device_class(), -1);
       }},
      {"Pointable.pointable_kind 2", std::string("\x08\x01\x38\x02", 4),
       [](const std::string& b) { EXPECT_EQ(Decode<msg::Pointable>(b).pointable_kind(), -1); }},
      {"Pointable.touch_zone 4", std::string("\x08\x01\x40\x04", 4),
       [](const std::string& b) {
         const auto p = Decode<msg::Pointable>(b);
         EXPECT_FALSE(p.has_touch_zone());
         EXPECT_EQ(p.touch_zone(), 0);
       }},
      {"a later undeclared value keeps the earlier valid one", std::string("\x18\x04\x18\x09", 4),
       [](const std::string& b) { EXPECT_EQ(Decode<msg::Gesture>(b).type(), msg::Gesture::CIRCLE); }},
  };
  for (const OutOfRangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    c.check(c.bytes);
  }
}

TEST(SchemaEnums, OutOfRangeDeviceClassStillParsesInsideAnEnvelope) {
  msg::Message envelope;
  envelope.set_type(msg::Message::EVENT);
  envelope.mutable_event()->set_type(msg::Event::DEVICES_CHANGED);
  envelope.mutable_event()->mutable_devices()->add_devices()->set_id(3);
  std::string bytes = Encode(envelope);
  // Append device_class 7 inside the device: rebuild the nested lengths by hand.
  msg::Device device;
  device.set_id(3);
  // device_class is field 9, whose varint tag is 9 << 3 = 0x48. Appending 48 07 after the id's
  // bytes therefore gives the device the undeclared class 7.
  std::string device_bytes = Encode(device) + std::string("\x48\x07", 2);
  // Each length is written as a single byte by casting to char, which is a valid varint only while
  // the part is shorter than 128 bytes.
  std::string list = std::string("\x0A", 1) + static_cast<char>(device_bytes.size()) + device_bytes;
  // 08 99 03 sets Event.type to 409 (0x19 + 3 * 128), DEVICES_CHANGED. B2 19 is the tag of field
  // 406 with wire type 2: 406 * 8 + 2 = 3250 = 0x19 * 128 + 0x32, the event's devices list.
  std::string event = std::string("\x08\x99\x03\xB2\x19", 5) + static_cast<char>(list.size()) + list;
  // 08 66 sets Message.type to 102 (EVENT), and 22 is field 4, the event, with wire type 2.
  bytes = std::string("\x08\x66\x22", 3) + static_cast<char>(event.size()) + event;
  msg::Message parsed;
  // The whole envelope must still parse, because the undeclared value affects only its own field.
  ASSERT_TRUE(EnvelopeCodec::Parse(bytes.data(), bytes.size(), parsed));
  const msg::Device& d = parsed.event().devices().devices(0);
  EXPECT_EQ(d.id(), 3);
  EXPECT_FALSE(d.has_device_class());
  EXPECT_EQ(d.device_class(), msg::Device::CLASS_NONE);
}

TEST(SchemaRequired, PropertyTreeIsCompleteOnlyWhenEveryPropertyIs) {
  // Variant -> object -> property -> variant list -> object -> property, several levels down.
  msg::Variant root;
  msg::Property* outer = root.mutable_object_value()->add_properties();
  outer->set_name("outer");
  msg::Variant* list = outer->mutable_value();
  list->add_array_value()->set_int64_value(1);
  msg::Property* inner = list->add_array_value()->mutable_object_value()->add_properties();
  inner->mutable_value()->set_string_value("no name yet");
  // Property requires name, and the innermost property has none. IsInitialized walks the whole
  // tree, so the root reports incomplete.
  EXPECT_FALSE(root.IsInitialized());
  msg::Variant parsed;
  // ParseFromString applies the same check after parsing, so the partially encoded tree is
  // rejected.
  EXPECT_FALSE(parsed.ParseFromString(root.SerializePartialAsString()));

  inner->set_name("inner");
  ASSERT_TRUE(root.IsInitialized());
  ASSERT_TRUE(parsed.ParseFromString(root.SerializeAsString()));
  // array_value(1) is the list's second element, the object; element 0 is the int64 1.
  EXPECT_EQ(parsed.object_value().properties(0).value().array_value(1).object_value().properties(0).name(), "inner");
}

// Holds one list of values in both wire forms, and a function that parses a form and returns the
// values widened to long long, so int32 and uint32 fields compare in one type.
struct RepeatedCase {
  const char* what;
  std::string unpacked;
  std::string packed;
  std::function<std::vector<long long>(const std::string&)> values;  // parse and list
};

std::vector<long long> HandIds(const std::string& b) {
  const auto g = Decode<msg::Gesture>(b);
  return {g.hand_ids().begin(), g.hand_ids().end()};
}

std::vector<long long> CpuWords(const std::string& b) {
  const auto c = Decode<msg::CPUInfo>(b);
  return {c.uint32_3().begin(), c.uint32_3().end()};
}

std::vector<long long> ToolInts(const std::string& b) {
  const auto t = Decode<msg::CTool>(b);
  return {t.int32_13().begin(), t.int32_13().end()};
}

TEST(SchemaRepeated, PackedAndUnpackedParseTheSameAndWriteUnpacked) {
  // Worked values: 96 01 is 150, so hand_ids is {1, 2, 150}. FF FF FF FF 0F is 4294967295, the
  // largest uint32. The ten-byte run ending in 01 is -1 sign-extended to 64 bits, the way int32
  // negatives are written. Each packed form is one tag (field << 3 | 2) with a payload of 4, 6 and
  // 11 bytes.
  const RepeatedCase cases[] = {
      {"Gesture.hand_ids", std::string("\xA8\x01\x01\xA8\x01\x02\xA8\x01\x96\x01", 10),
       std::string("\xAA\x01\x04\x01\x02\x96\x01", 7), HandIds},
      {"CPUInfo.uint32_3", std::string("\x18\x00\x18\xFF\xFF\xFF\xFF\x0F", 8),
       std::string("\x1A\x06\x00\xFF\xFF\xFF\xFF\x0F", 8), CpuWords},
      {"CTool.int32_13 with a negative value", std::string("\x68\x05\x68\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", 13),
       std::string("\x6A\x0B\x05\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", 13), ToolInts},
  };
  for (const RepeatedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto from_unpacked = c.values(c.unpacked);
    // The non-empty check stops a parse that yields nothing from making the equality below
    // trivially true.
    EXPECT_FALSE(from_unpacked.empty());
    EXPECT_EQ(c.values(c.packed), from_unpacked);
  }
  // Written back: one tag per element, whatever form came in.
  EXPECT_EQ(Encode(Decode<msg::Gesture>(cases[0].packed)), cases[0].unpacked);
  EXPECT_EQ(Encode(Decode<msg::CPUInfo>(cases[1].packed)), cases[1].unpacked);
  EXPECT_EQ(Encode(Decode<msg::CTool>(cases[2].packed)), cases[2].unpacked);
  // Both forms mixed in one message append in order.
  EXPECT_EQ(HandIds(cases[0].packed + cases[0].unpacked), (std::vector<long long>{1, 2, 150, 1, 2, 150}));
}

TEST(SchemaUnknownFields, KeptAndWrittenBackWithoutChangingDeclaredFields) {
  // A frame with id 1, an undeclared field 11 (varint 5) and field 1 again sent as fixed32.
  const std::string bytes("\x08\x01\x58\x05\x0D\x01\x00\x00\x00", 9);
  msg::Frame frame;
  // Field 11 is not declared in Frame, and field 1 arriving with the fixed32 wire type does not
  // match its varint declaration. Both are kept as unknown fields, while id stays 1 from the first
  // occurrence.
  ASSERT_TRUE(frame.ParseFromString(bytes));
  EXPECT_EQ(frame.id(), 1);
  // ByteSizeLong counts the kept unknown bytes as well, so it equals the 9 input bytes.
  EXPECT_EQ(frame.ByteSizeLong(), bytes.size());
  // The runtime writes declared fields first, then the kept ones in arrival order.
  EXPECT_EQ(Encode(frame), bytes);
  // Read again, the declared fields are the same.
  EXPECT_EQ(Decode<msg::Frame>(Encode(frame)).id(), 1);
  // An out-of-range enumeration value is kept the same way.
  const std::string gesture("\x18\x09", 2);
  EXPECT_EQ(Encode(Decode<msg::Gesture>(gesture)), gesture);
}

}  // namespace
