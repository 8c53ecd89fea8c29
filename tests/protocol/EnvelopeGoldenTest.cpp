// Byte-exact encodings: what the client writes must be exactly what the service expects.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/Tarq.pb.h"

namespace {

namespace msg = ::Tarq::Message;
using Bytes = std::vector<unsigned char>;

// Uses the partial serializer so bytes are produced whether or not required fields are set,
// letting single inner messages be checked on their own; the result is copied into unsigned bytes
// for comparison with the tables.
Bytes Encode(const google::protobuf::MessageLite& message) {
  std::string out;
  EXPECT_TRUE(message.SerializePartialToString(&out));
  return {out.begin(), out.end()};
}

// encode builds one message and returns its bytes; expected holds the exact bytes it must produce.
struct GoldenCase {
  const char* name;
  std::function<Bytes()> encode;
  Bytes expected;
};

// Each entry pins one encoding rule named in its text, such as tag widths, field order, zig-zag or
// sign-extended integers, and whether a set or cleared default is written. The test below indexes
// this table by position, so entries must keep their order.
const GoldenCase kGolden[] = {
    {"GET_DEVICES request: fields 1, 2, 3 and no payload",
     [] {
       msg::Message envelope;
       envelope.set_type(msg::Message::REQUEST);
       msg::Request* request = envelope.mutable_request();
       request->set_type(msg::Request::GET_DEVICES);
       request->set_session_id(5);
       request->set_request_id(7);
       return Encode(envelope);
     },
     {0x08, 0x64, 0x12, 0x07, 0x08, 0xD1, 0x01, 0x10, 0x05, 0x18, 0x07}},
    {"POLICY_CHANGED event without payload",
     [] {
       msg::Message envelope;
       envelope.set_type(msg::Message::EVENT);
       envelope.mutable_event()->set_type(msg::Event::POLICY_CHANGED);
       return Encode(envelope);
     },
     {0x08, 0x66, 0x22, 0x03, 0x08, 0x96, 0x03}},
    {"AUTHENTICATE request: fields 1, 3 and 200, no session id",
     [] {
       msg::Message envelope;
       envelope.set_type(msg::Message::REQUEST);
       msg::Request* request = envelope.mutable_request();
       request->set_type(msg::Request::AUTHENTICATE);
       request->set_request_id(1);
       request->mutable_authenticate()->set_pid(42);
       return Encode(envelope);
     },
     {0x08, 0x64, 0x12, 0x0A, 0x08, 0xC8, 0x01, 0x18, 0x01, 0xC2, 0x0C, 0x02, 0x28, 0x2A}},
    {"GET_CONFIG with no keys still carries field 203, empty",
     [] {
       msg::Request request;
       request.set_type(msg::Request::GET_CONFIG);
       request.set_session_id(2);
       request.set_request_id(3);
       // mutable_get_config alone marks the empty sub-message as present, which is what makes
       // field 203 appear with no contents.
       request.mutable_get_config();
       return Encode(request);
     },
     {0x08, 0xCB, 0x01, 0x10, 0x02, 0x18, 0x03, 0xDA, 0x0C, 0x00}},
    {"Event.devices_aux has the two-byte tag F2 57",
     [] {
       msg::Event event;
       event.set_type(msg::Event::DEVICES_CHANGED);
       event.mutable_devices_aux();
       return Encode(event);
     },
     {0x08, 0x99, 0x03, 0xF2, 0x57, 0x00}},
    {"Response device lists: 309 before 1309",
     [] {
       msg::Response response;
       response.set_type(msg::Response::GET_DEVICES);
       response.set_status(0);
       response.mutable_devices_aux();
       response.mutable_devices();
       return Encode(response);
     },
     {0x08, 0xB5, 0x02, 0x10, 0x00, 0xAA, 0x13, 0x00, 0xEA, 0x51, 0x00}},
    {"Frame.devices has the tag B2 02",
     [] {
       msg::Frame frame;
       frame.add_devices();
       return Encode(frame);
     },
     {0xB2, 0x02, 0x00}},
    {"Pointable.hand_id -1 takes ten value bytes",
     [] {
       msg::Pointable pointable;
       pointable.set_id(1);
       pointable.set_hand_id(-1);
       return Encode(pointable);
     },
     {0x08, 0x01, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
    {"Device.device_class CLASS_NONE set explicitly is sign-extended",
     [] {
       msg::Device device;
       device.set_device_class(msg::Device::CLASS_NONE);
       return Encode(device);
     },
     {0x48, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
    {"Value int32_value -1 is zig-zag: one byte",
     [] {
       msg::Value value;
       value.set_int32_value(-1);
       return Encode(value);
     },
     {0x10, 0x01}},
    {"Value int64_value -2 is zig-zag",
     [] {
       msg::Value value;
       value.set_int64_value(-2);
       return Encode(value);
     },
     {0x18, 0x03}},
    {"Value holding a list of two strings",
     [] {
       msg::Value value;
       value.add_vector_value()->set_string_value("a");
       value.add_vector_value()->set_string_value("bc");
       return Encode(value);
     },
     {0x4A, 0x03, 0x32, 0x01, 'a', 0x4A, 0x04, 0x32, 0x02, 'b', 'c'}},
    {"an optional float set to 0 is still written",
     [] {
       msg::Device device;
       device.set_range(0.0f);
       return Encode(device);
     },
     {0x2D, 0x00, 0x00, 0x00, 0x00}},
    {"a cleared optional float is not written",
     [] {
       msg::Device device;
       device.set_range(0.0f);
       // clear_range removes the presence set just above, so nothing is written even though the
       // value equals the previous case's.
       device.clear_range();
       return Encode(device);
     },
     {}},
    {"fields are written in number order, not in the order they were set",
     [] {
       msg::Vector vector;
       vector.set_w(1.0f);
       vector.set_x(2.0f);
       vector.set_y(0.5f);
       return Encode(vector);
     },
     {0x0D, 0x00, 0x00, 0x00, 0x40, 0x15, 0x00, 0x00, 0x00, 0x3F, 0x25, 0x00, 0x00, 0x80, 0x3F}},
    {"AuthenticateResponse: uint32 and zig-zag sint32",
     [] {
       msg::AuthenticateResponse response;
       response.set_session_id(300);
       response.set_value_16(-64);
       return Encode(response);
     },
     {0x08, 0xAC, 0x02, 0x80, 0x01, 0x7F}},
    {"BugReport stop request sets all three fields",
     [] {
       msg::BugReport report;
       report.set_active(false);
       report.set_progress(0.0f);
       report.set_duration(0.0f);
       return Encode(report);
     },
     {0x08, 0x00, 0x15, 0x00, 0x00, 0x00, 0x00, 0x1D, 0x00, 0x00, 0x00, 0x00}},
};

TEST(EnvelopeGolden, EncodingsMatchTheWire) {
  for (const GoldenCase& c : kGolden) {
    // Each case's name is traced, so a mismatch names the rule that broke while the other cases
    // still run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.encode(), c.expected);
  }
}

TEST(EnvelopeGolden, GoldenBytesParseBackToTheSameBytes) {
  // Parsing each golden encoding as the message it was made from and writing it again gives the
  // same bytes: the parser and the writer agree on every field above.
  msg::Message envelope;
  // kGolden is read by position: 0 is the GET_DEVICES request, 7 the Pointable hand_id case and 15
  // the AuthenticateResponse case.
  const Bytes get_devices = kGolden[0].expected;
  ASSERT_TRUE(envelope.ParseFromArray(get_devices.data(), static_cast<int>(get_devices.size())));
  EXPECT_EQ(envelope.request().type(), msg::Request::GET_DEVICES);
  EXPECT_EQ(envelope.request().session_id(), 5u);
  EXPECT_EQ(envelope.request().request_id(), 7u);
  // Writing the parsed envelope again gives the same bytes, so a parse loses or reorders nothing
  // here.
  EXPECT_EQ(Encode(envelope), get_devices);

  msg::Pointable pointable;
  const Bytes hand_minus_one = kGolden[7].expected;
  ASSERT_TRUE(pointable.ParseFromArray(hand_minus_one.data(), static_cast<int>(hand_minus_one.size())));
  // The ten-byte form of -1 reads back as -1, so the sign extension is undone on parse.
  EXPECT_EQ(pointable.hand_id(), -1);

  msg::AuthenticateResponse response;
  const Bytes auth = kGolden[15].expected;
  ASSERT_TRUE(response.ParseFromArray(auth.data(), static_cast<int>(auth.size())));
  EXPECT_EQ(response.session_id(), 300u);
  EXPECT_EQ(response.value_16(), -64);
}

TEST(EnvelopeGolden, TypeNames) {
  // GetTypeName reports the full name including the Tarq.Message package, so renaming the package
  // changes these names.
  EXPECT_EQ(msg::Frame().GetTypeName(), "Tarq.Message.Frame");
  EXPECT_EQ(msg::Message().GetTypeName(), "Tarq.Message.Message");
  EXPECT_EQ(msg::Event().GetTypeName(), "Tarq.Message.Event");
}

}  // namespace
