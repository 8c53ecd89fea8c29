/*
 * Checks the Device handle against the records it is built from. A device message is read into a
 * DeviceInfo by DeviceFromMessage, wrapped in a DeviceImplementation and handed out through
 * makeDevice. The tests then read the handle's getters, texts and boundary distances. They also
 * check the invalid device's fixed answers, how the type code and streaming flag are decoded, and
 * equality as the sharing of one valid implementation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/DeviceImplementation.h"
#include "protocol/GeometryConversions.h"
#include "protocol/Tarq.pb.h"

namespace {

using Tarq::Device;
using Tarq::Interface;
using Tarq::Matrix;
using Tarq::Vector;

// Copies the library's C string and then releases it with deleteCString, so every text getter in
// these tests is read through here.
std::string Text(const char* text) {
  std::string s(text);
  Interface::deleteCString(text);
  return s;
}

// Starts from a default DeviceInfo, so what a test sees depends only on what DeviceFromMessage
// writes from the message.
DeviceInfo FromMessage(const Tarq::Message::Device& message) {
  DeviceInfo info;
  DeviceFromMessage(message, info);
  return info;
}

// Each call makes a new implementation and a new handle; two handles made from equal records still
// compare unequal, as the last test shows.
Device MakeDevice(const DeviceInfo& info) { return Tarq::makeDevice(Tarq::DeviceImplementation(info)); }

TEST(DeviceTest, InvalidDevice) {
  const Device& invalid = Device::invalid();
  EXPECT_FALSE(invalid.isValid());
  EXPECT_EQ(Text(invalid.toCString()), "Invalid Device");
  EXPECT_EQ(Text(invalid.serialNumberCString()), std::string(1, '\xFF'));
  EXPECT_EQ(invalid.orientation(), Matrix::identity());
  EXPECT_EQ(invalid.position(), Vector());
  EXPECT_EQ(invalid.type(), 0);
  EXPECT_FALSE(invalid.isStreaming());
  EXPECT_FALSE(invalid.isEmbedded());
  EXPECT_FALSE(invalid.isFlipped());
  EXPECT_EQ(invalid.range(), 0.0f);
  EXPECT_EQ(invalid.distanceToBoundary(Vector(0, 10, 0)), 0.0f);
  // Equality needs a valid implementation: the invalid device differs even from itself, and two
  // default handles differ too, though both have the same reference.
  EXPECT_FALSE(invalid == Device::invalid());
  EXPECT_TRUE(Device() != Device());
  EXPECT_EQ(Device().reference(), invalid.reference());
  std::ostringstream out;
  out << invalid;
  EXPECT_EQ(out.str(), "Invalid Device");
}

TEST(DeviceTest, ReadsTheRecordOfAMessage) {
  Tarq::Message::Device message;
  message.set_serial_number("SN-1");
  message.set_horizontal_view_angle(2.0f);
  message.set_vertical_view_angle(1.5f);
  message.set_range(300.0f);
  message.set_baseline(40.0f);
  message.mutable_position()->set_x(1.25f);
  message.mutable_position()->set_y(-2.0f);
  message.mutable_position()->set_z(3.0f);
  auto* orientation = message.mutable_orientation();
  // Clears x and y of all three bases and never sets z, so after the three lines below each basis
  // has exactly one component at 1.
  for (auto* basis : {orientation->mutable_x_basis(), orientation->mutable_y_basis(), orientation->mutable_z_basis()}) {
    basis->set_x(0);
    basis->set_y(0);
  }
  orientation->mutable_x_basis()->set_y(1);
  orientation->mutable_y_basis()->set_z(1);
  orientation->mutable_z_basis()->set_x(1);
  message.set_is_flipped(true);
  message.set_device_version("2.1");

  const Device device = MakeDevice(FromMessage(message));
  EXPECT_TRUE(device.isValid());
  EXPECT_EQ(device.horizontalViewAngle(), 2.0f);
  EXPECT_EQ(device.verticalViewAngle(), 1.5f);
  EXPECT_EQ(device.range(), 300.0f);
  EXPECT_EQ(device.baseline(), 40.0f);
  EXPECT_EQ(device.position(), Vector(1.25f, -2.0f, 3.0f));
  // Each basis field lands in the matrix argument at the same position, so nothing is transposed
  // on the way in.
  EXPECT_EQ(device.orientation(), Matrix(Vector(0, 1, 0), Vector(0, 0, 1), Vector(1, 0, 0)));
  EXPECT_TRUE(device.isFlipped());
  EXPECT_EQ(Text(device.serialNumberCString()), "SN-1");
  EXPECT_EQ(Text(device.toCString()), "Connected Device: SN-1 v2.1");

  // Without a version the text still ends in " v", with nothing after it.
  message.clear_device_version();
  EXPECT_EQ(Text(MakeDevice(FromMessage(message)).toCString()), "Connected Device: SN-1 v");
}

TEST(DeviceTest, DeviceWordAndStreamingFlag) {
  struct Case {
    const char* name;
    bool hasWord;
    uint32_t word;
    bool hasStreaming;
    bool streaming;
    int type;
    bool embedded;
    bool isStreaming;
  };
  // The cases fit a type taken from the word's low 16 bits and an embedded flag in bit 16. For
  // example, 0x10003 is type 3 and embedded, and 0xFFFE0007 is type 7 and not embedded because its
  // bit 16 is clear. An absent streaming field reads as streaming; only an explicit false turns it
  // off.
  const std::vector<Case> cases = {
      {"neither field", false, 0, false, false, 0, false, true},
      {"embedded type 3", true, 0x10003, true, true, 3, true, true},
      {"type 3 alone", true, 3, true, false, 3, false, false},
      {"bits above 16 ignored", true, 0xFFFE0007, false, false, 7, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tarq::Message::Device message;
    if (c.hasWord)
      message.set_type_code(c.word);
    if (c.hasStreaming)
      message.set_is_streaming(c.streaming);
    const Device device = MakeDevice(FromMessage(message));
    EXPECT_EQ(device.type(), c.type);
    EXPECT_EQ(device.isEmbedded(), c.embedded);
    EXPECT_EQ(device.isStreaming(), c.isStreaming);
  }
}

// Both view angles are a quarter turn, so each view edge lies 45 degrees off the y axis. For (90,
// 100, 0) the nearest point on the edge x = y is (95, 95, 0), sqrt(50) away. For (0, 290, 0) the
// range sphere is 10 away. In the moved-device case, (0, 50, 0) is about 206 from (0, 0, 200),
// past the range of 150, so it gives 0.
TEST(DeviceTest, DistanceToBoundary) {
  const float quarterTurn = static_cast<float>(M_PI / 2);
  struct Case {
    const char* name;
    Vector devicePosition;
    float range;
    Vector point;
    float expected;
  };
  const std::vector<Case> cases = {
      // Candidates (50, 50, 0), (0, 50, 50) and (0, 300, 0): the two view candidates tie and
      // the vertical one is taken.
      {"on the axis", Vector(), 300, Vector(0, 100, 0), std::sqrt(5000.0f)},
      {"near the horizontal edge", Vector(), 300, Vector(90, 100, 0), std::sqrt(50.0f)},
      {"below the device, outside the view", Vector(), 300, Vector(0, -10, 0), std::sqrt(50.0f)},
      {"near the range", Vector(), 300, Vector(0, 290, 0), 10.0f},
      {"exactly at the range", Vector(), 300, Vector(0, 300, 0), 0.0f},
      {"beyond the range, inside both angles", Vector(), 300, Vector(0, 301, 0), 0.0f},
      {"beyond the range about a moved device", Vector(0, 0, 200), 150, Vector(0, 50, 0), 0.0f},
      // The range candidate is 0/0 here; the horizontal one, (15, 15, 0), is nearer.
      {"at the device's position", Vector(10, 20, 0), 300, Vector(10, 20, 0), std::sqrt(50.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceInfo info;
    info.horizontal_view_angle = info.vertical_view_angle = quarterTurn;
    info.range = c.range;
    info.position = {c.devicePosition.x, c.devicePosition.y, c.devicePosition.z};
    EXPECT_NEAR(MakeDevice(info).distanceToBoundary(c.point), c.expected, 1e-3);
  }
}

TEST(DeviceTest, EqualityIsSharingOneValidImplementation) {
  DeviceInfo info;
  info.serial_number = "A";
  Tarq::DeviceImplementation record(info);
  const Device device = Tarq::makeDevice(record);
  // Starts invalid so that copy assignment, not copy construction, is what makes the two handles
  // share one implementation.
  Device copy = Device::invalid();
  copy = device;
  EXPECT_TRUE(device == copy);
  EXPECT_FALSE(device != copy);
  EXPECT_FALSE(device == Tarq::makeDevice(record));  // equal records, separate handles
  // The handle's reference is not the address of the record passed to makeDevice, so the handle
  // does not point at that local record.
  EXPECT_NE(device.reference(), static_cast<const Interface::Implementation*>(&record));
}

}  // namespace
