// Byte-exact encodings of envelopes the client and the service exchange.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/Tarq.pb.h"

namespace {

namespace msg = ::Tarq::Message;

std::vector<unsigned char> Bytes(const google::protobuf::MessageLite& message) {
  std::string out;
  EXPECT_TRUE(message.SerializePartialToString(&out));
  return {out.begin(), out.end()};
}

TEST(EnvelopeGolden, GetDevicesRequest) {
  msg::Message envelope;
  envelope.set_type(msg::Message::REQUEST);
  msg::Request* request = envelope.mutable_request();
  request->set_type(msg::Request::GET_DEVICES);
  request->set_session_id(5);
  request->set_request_id(7);
  EXPECT_EQ(Bytes(envelope), (std::vector<unsigned char>{0x08, 0x64, 0x12, 0x07, 0x08, 0xD1, 0x01, 0x10, 0x05,
                                                         0x18, 0x07}));
}

TEST(EnvelopeGolden, PolicyChangedEventWithoutPayload) {
  msg::Message envelope;
  envelope.set_type(msg::Message::EVENT);
  envelope.mutable_event()->set_type(msg::Event::POLICY_CHANGED);
  EXPECT_EQ(Bytes(envelope), (std::vector<unsigned char>{0x08, 0x66, 0x22, 0x03, 0x08, 0x96, 0x03}));
}

}  // namespace
