/*
 * Checks the conversions between plain vector, matrix and record types and their protobuf
 * messages. Writing narrows to the message's field types and sets only the fields the source has,
 * leaving others, such as a preset w, as they were. Reading widens and treats an absent field as
 * zero. Matrices map row by row onto the x, y and z basis vectors. Device records read absent
 * is_streaming and is_listed as true and absent device_class as −1, and writing maps any
 * device_class outside −1 to 2 to 1.
 */
#include "protocol/GeometryConversions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/Tarq.pb.h"

namespace {

using Tarq::Message::Device;

// A float-only struct, used to show that VectorFromMessage also fills single-precision targets.
struct PublicVector {  // shaped like the public interface's vector
  float x, y, z;
};

TEST(VectorConversions, NarrowingWritesOnlyItsFields) {
  Tarq::Message::Vector message;
  // w is preset to show that a three-component write leaves it alone.
  message.set_w(5.0f);
  VectorToMessage(Vec3d{0.1, -2.0, 1e-3}, &message);
  // Each double is narrowed to float, so the comparison is with the float literal.
  EXPECT_EQ(message.x(), 0.1f);
  EXPECT_EQ(message.y(), -2.0f);
  EXPECT_EQ(message.z(), 1e-3f);
  EXPECT_TRUE(message.has_x() && message.has_y() && message.has_z());
  EXPECT_EQ(message.w(), 5.0f);

  Tarq::Message::Vector planar;
  VectorToMessage(Vec2d{1.5, 2.5}, &planar);
  EXPECT_TRUE(planar.has_x() && planar.has_y());
  EXPECT_FALSE(planar.has_z());
  EXPECT_FALSE(planar.has_w());

  Tarq::Message::Vector full;
  VectorToMessage(Vec4d{1, 2, 3, 4}, &full);
  EXPECT_TRUE(full.has_w());
  EXPECT_EQ(full.w(), 4.0f);
  // The cast selects the Vector overload; a null target must be ignored without a crash.
  VectorToMessage(Vec4d{}, static_cast<Tarq::Message::Vector*>(nullptr));  // does nothing
}

TEST(VectorConversions, WideningReadsAbsentFieldsAsZero) {
  Tarq::Message::Vector message;
  message.set_x(0.1f);
  message.set_y(-3.0f);
  // The 9s show that an absent z is written as zero, not skipped.
  PublicVector v{9, 9, 9};
  VectorFromMessage(message, &v);
  EXPECT_EQ(v.x, 0.1f);
  EXPECT_EQ(v.y, -3.0f);
  EXPECT_EQ(v.z, 0.0f);

  Vec3d d{9, 9, 9};
  VectorFromMessage(message, &d);
  EXPECT_EQ(d.x, static_cast<double>(0.1f));
  // 0.1f widened to double is 0.10000000149011612, the error from the float stored on the wire.
  EXPECT_EQ(d.x, 0.10000000149011612);
  EXPECT_EQ(d.z, 0.0);

  message.set_w(7.0f);
  Vec4d q;
  VectorFromMessage(message, &q);
  EXPECT_EQ(q.w, 7.0);
  Vec2d p;
  VectorFromMessage(message, &p);
  EXPECT_EQ(p.y, -3.0);
}

TEST(MatrixConversions, RowsAreTheBasisVectors) {
  Mat3d m;
  // Entry i holds i + 0.5, so index 2 (row 0, column 2) is x_basis.z = 2.5, index 3 is y_basis.x =
  // 3.5 and index 7 is z_basis.y = 7.5.
  for (int i = 0; i < 9; ++i)
    m[i] = i + 0.5;
  Tarq::Message::MatrixD message;
  MatrixDToMessage(m, &message);
  // IsInitialized confirms that every required field of the three bases was set.
  EXPECT_TRUE(message.IsInitialized());
  EXPECT_EQ(message.x_basis().z(), 2.5);
  EXPECT_EQ(message.y_basis().x(), 3.5);
  EXPECT_EQ(message.z_basis().y(), 7.5);
  Mat3d back;
  MatrixDFromMessage(message, &back);
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(back[i], m[i]) << i;

  Tarq::Message::MatrixD onlyY;
  onlyY.mutable_y_basis()->set_y(1.0);
  Mat3d rows;
  for (int i = 0; i < 9; ++i)
    rows[i] = 42;
  // Only y_basis.y is present, so the eight other 42s become 0 and index 4 becomes 1.
  MatrixDFromMessage(onlyY, &rows);
  const double expected[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(rows[i], expected[i]) << i;
}

TEST(SmallRecordConversions, RoundTrips) {
  SphereRecord sphere{{1.25, -0.1, 3}, 0.1, -7};
  Tarq::Message::Sphere sphereMessage;
  // The preset center w must survive, because the sphere writes only x, y and z.
  sphereMessage.mutable_center()->set_w(2.0f);
  SphereToMessage(sphere, &sphereMessage);
  EXPECT_TRUE(sphereMessage.IsInitialized());
  EXPECT_EQ(sphereMessage.center().w(), 2.0f);
  SphereRecord sphereBack;
  SphereFromMessage(sphereMessage, &sphereBack);
  EXPECT_EQ(sphereBack.center.x, 1.25);
  // 1.25 is exact in float, but −0.1 and the radius 0.1 come back as their float values.
  EXPECT_EQ(sphereBack.center.y, static_cast<double>(-0.1f));
  EXPECT_EQ(sphereBack.radius, static_cast<double>(0.1f));
  EXPECT_EQ(sphereBack.int32_3, -7);

  Tarq::Message::ProfilingStatistics stats;
  ProfilingStatisticsToMessage(Vec3d{1, 2, 3}, &stats);
  EXPECT_TRUE(stats.IsInitialized());
  Vec3d statsBack;
  ProfilingStatisticsFromMessage(stats, &statsBack);
  EXPECT_EQ(statsBack.z, 3.0);

  Tarq::Message::Point2D point;
  Point2DToMessage(Vec2d{0.5, -0.25}, &point);
  Vec2d pointBack;
  Point2DFromMessage(point, &pointBack);
  EXPECT_EQ(pointBack.x, 0.5);
  EXPECT_EQ(pointBack.y, -0.25);

  Tarq::Message::VectorD vd;
  VectorDToMessage(Vec3d{0.1, 0.2, 0.3}, &vd);
  Vec3d vdBack;
  VectorDFromMessage(vd, &vdBack);
  // VectorD stores doubles, so 0.3 returns exactly, unlike the float Vector.
  EXPECT_EQ(vdBack.z, 0.3);  // double precision all the way

  // 1 << 40 needs more than 32 bits, so it checks that both int64 fields keep their full width.
  LogEntry entry{-5, 6, -7, "text", int64_t{1} << 40};
  Tarq::Message::LogMessage log;
  LogEntryToMessage(entry, &log);
  LogEntry logBack;
  LogEntryFromMessage(log, &logBack);
  EXPECT_EQ(logBack.int64_1, -5);
  EXPECT_EQ(logBack.int32_2, 6);
  EXPECT_EQ(logBack.int32_3, -7);
  EXPECT_EQ(logBack.string_4, "text");
  EXPECT_EQ(logBack.int64_5, int64_t{1} << 40);

  Tarq::Message::BugReport report;
  BugReportToMessage(true, 0.1, 2.0, &report);
  EXPECT_TRUE(report.IsInitialized());
  EXPECT_TRUE(report.active());
  EXPECT_EQ(report.progress(), 0.1f);
  EXPECT_EQ(report.duration(), 2.0f);
}

TEST(DeviceConversions, EmptyMessageGivesPresenceDefaults) {
  DeviceInfo device;
  device.id = 99;
  device.serial_number = "old";
  device.is_flipped = true;
  for (int i = 0; i < 9; ++i)
    device.orientation[i] = 3;
  // Every field is overwritten, so the 99, "old", true and 3 values set above must not survive an
  // empty message.
  DeviceFromMessage(Device(), &device);
  EXPECT_EQ(device.id, 0);
  EXPECT_EQ(device.serial_number, "");
  EXPECT_EQ(device.device_class, -1);
  EXPECT_EQ(device.position.x, 0.0);
  EXPECT_EQ(device.position.z, 0.0);
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(device.orientation[i], 0.0) << i;
  EXPECT_EQ(device.type_code, 0u);
  EXPECT_EQ(device.uint32_13, 0u);
  // Absent streaming and listing flags read as true, while other absent flags read as false.
  EXPECT_TRUE(device.is_streaming);
  EXPECT_TRUE(device.is_listed);
  EXPECT_FALSE(device.is_flipped);
  EXPECT_FALSE(device.bool_10);
  EXPECT_FALSE(device.bool_12);
  EXPECT_EQ(device.device_version, "");
  EXPECT_EQ(device.float_18, 0.0f);
}

TEST(DeviceConversions, FlagPresenceTable) {
  struct Case {
    std::optional<bool> sent;
    bool read;
  };
  // An unset flag reads as true, while an explicit false or true is kept.
  for (const Case& c : {Case{std::nullopt, true}, Case{false, false}, Case{true, true}}) {
    Device streaming, listed;
    // Each message sets only one of the two flags, so the other must still read as its true
    // default.
    if (c.sent) {
      streaming.set_is_streaming(*c.sent);
      listed.set_is_listed(*c.sent);
    }
    DeviceInfo a, b;
    DeviceFromMessage(streaming, &a);
    DeviceFromMessage(listed, b);  // the reference form reads the same
    EXPECT_EQ(a.is_streaming, c.read);
    EXPECT_TRUE(a.is_listed);
    EXPECT_EQ(b.is_listed, c.read);
    EXPECT_TRUE(b.is_streaming);
  }
}

TEST(DeviceConversions, DeviceClassTable) {
  struct Case {
    int64_t record;
    int64_t written;
  };
  for (const Case& c :
       {Case{-1, -1}, Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{7, 1}, Case{-2, 1}, Case{int64_t{1} << 40, 1}}) {
    DeviceInfo device;
    device.device_class = c.record;
    Device message;
    DeviceToMessage(device, &message);
    EXPECT_EQ(static_cast<int64_t>(message.device_class()), c.written) << c.record;
    DeviceInfo back;
    DeviceFromMessage(message, &back);
    EXPECT_EQ(back.device_class, c.written) << c.record;
  }
}

TEST(DeviceConversions, RoundTripKeepsEveryField) {
  DeviceInfo device;
  device.id = -123456789012345;
  device.serial_number = "LP1234";
  device.vertical_view_angle = 2.0f;
  device.horizontal_view_angle = 2.5f;
  device.range = 600.0f;
  device.baseline = 40.0f;
  device.position = {0.1, -0.2, 3.0};
  for (int i = 0; i < 9; ++i)
    device.orientation[i] = 0.1 * i;
  device.device_class = 2;
  device.uint32_13 = 0xFFFFFFFF;
  device.type_code = 0x1000D;
  device.is_streaming = false;
  device.is_listed = false;
  device.bool_10 = true;
  device.is_flipped = true;
  device.bool_12 = true;
  device.device_version = "1.2.3";
  device.float_18 = -4.5f;

  Device message;
  DeviceToMessage(device, &message);
  // All eighteen fields are written, and the message is complete on the wire.
  EXPECT_TRUE(message.has_id() && message.has_serial_number() && message.has_horizontal_view_angle() &&
              message.has_vertical_view_angle() && message.has_range() && message.has_position() &&
              message.has_device_class() && message.has_bool_10() && message.has_is_flipped() &&
              message.has_bool_12() && message.has_uint32_13() && message.has_type_code() &&
              message.has_is_streaming() && message.has_is_listed() && message.has_device_version() &&
              message.has_float_18() && message.has_orientation() && message.has_baseline());
  // The position is written with three components, so no w appears.
  EXPECT_FALSE(message.position().has_w());
  Device parsed;
  // Serializing and parsing again shows that the message is complete on the wire and every value
  // survives the encoding.
  ASSERT_TRUE(parsed.ParseFromString(message.SerializeAsString()));

  DeviceInfo back;
  DeviceFromMessage(parsed, &back);
  EXPECT_EQ(back.id, device.id);
  EXPECT_EQ(back.serial_number, device.serial_number);
  EXPECT_EQ(back.vertical_view_angle, 2.0f);
  EXPECT_EQ(back.horizontal_view_angle, 2.5f);
  EXPECT_EQ(back.range, 600.0f);
  EXPECT_EQ(back.baseline, 40.0f);
  // The position goes through float fields, so 0.1 comes back as 0.10000000149011612.
  EXPECT_EQ(back.position.x, 0.10000000149011612);  // through single precision
  EXPECT_EQ(back.position.y, static_cast<double>(-0.2f));
  EXPECT_EQ(back.position.z, 3.0);
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(back.orientation[i], 0.1 * i) << i;  // double precision
  EXPECT_EQ(back.device_class, 2);
  EXPECT_EQ(back.uint32_13, 0xFFFFFFFFu);
  EXPECT_EQ(back.type_code, 0x1000Du);
  EXPECT_FALSE(back.is_streaming);
  EXPECT_FALSE(back.is_listed);
  EXPECT_TRUE(back.bool_10);
  EXPECT_TRUE(back.is_flipped);
  EXPECT_TRUE(back.bool_12);
  EXPECT_EQ(back.device_version, "1.2.3");
  EXPECT_EQ(back.float_18, -4.5f);
}

}  // namespace
