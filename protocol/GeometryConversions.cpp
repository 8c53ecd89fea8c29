/*
 * Copies geometry, device, log and status records into the generated protocol messages and back,
 * one field at a time. Vector, Point2D, Sphere, profiling and bug-report fields are single
 * precision: the ToMessage side narrows each double through Narrow and the FromMessage side widens
 * it back, so a round trip keeps only float precision. VectorD and MatrixD keep doubles. Composite
 * conversions reuse the small ones: a matrix is three VectorD rows, and a sphere or device writes
 * its position through VectorToMessage. Every function returns without effect when its output
 * pointer is null.
 */
#include "protocol/GeometryConversions.h"

#include <utility>

#include "protocol/Tarq.pb.h"

namespace {

// A plain float conversion: 0.1 becomes the nearest float, about 0.100000001, which is what the
// FromMessage side reads back.
float Narrow(double v) { return static_cast<float>(v); }

}  // namespace

void VectorToMessage(const Vec2d& v, Tarq::Message::Vector* message) {
  if (message == nullptr)
    return;
  message->set_x(Narrow(v.x));
  message->set_y(Narrow(v.y));
}

void VectorToMessage(const Vec3d& v, Tarq::Message::Vector* message) {
  if (message == nullptr)
    return;
  message->set_x(Narrow(v.x));
  message->set_y(Narrow(v.y));
  message->set_z(Narrow(v.z));
}

void VectorToMessage(const Vec4d& v, Tarq::Message::Vector* message) {
  if (message == nullptr)
    return;
  message->set_x(Narrow(v.x));
  message->set_y(Narrow(v.y));
  message->set_z(Narrow(v.z));
  message->set_w(Narrow(v.w));
}

// Reads only x and y, so a z or w in the message is ignored. An absent x or y reads as the field's
// default.
void VectorFromMessage(const Tarq::Message::Vector& message, Vec2d* v) {
  if (v == nullptr)
    return;
  *v = {message.x(), message.y()};
}

void VectorFromMessage(const Tarq::Message::Vector& message, Vec3d* v) {
  if (v == nullptr)
    return;
  *v = {message.x(), message.y(), message.z()};
}

void VectorFromMessage(const Tarq::Message::Vector& message, Vec4d* v) {
  if (v == nullptr)
    return;
  *v = {message.x(), message.y(), message.z(), message.w()};
}

void VectorDToMessage(const Vec3d& v, Tarq::Message::VectorD* message) {
  if (message == nullptr)
    return;
  message->set_x(v.x);
  message->set_y(v.y);
  message->set_z(v.z);
}

void VectorDFromMessage(const Tarq::Message::VectorD& message, Vec3d* v) {
  if (v == nullptr)
    return;
  *v = {message.x(), message.y(), message.z()};
}

void MatrixDToMessage(const Mat3d& m, Tarq::Message::MatrixD* message) {
  if (message == nullptr)
    return;
  // Elements 0–2 form x_basis, 3–5 y_basis and 6–8 z_basis, so the matrix is sent row by row in
  // index order.
  VectorDToMessage({m[0], m[1], m[2]}, message->mutable_x_basis());
  VectorDToMessage({m[3], m[4], m[5]}, message->mutable_y_basis());
  VectorDToMessage({m[6], m[7], m[8]}, message->mutable_z_basis());
}

void MatrixDFromMessage(const Tarq::Message::MatrixD& message, Mat3d* m) {
  if (m == nullptr)
    return;
  // Absent bases read as the generated default message, so their components come out as defaults
  // rather than leaving *m unchanged.
  const Tarq::Message::VectorD* rows[3] = {&message.x_basis(), &message.y_basis(), &message.z_basis()};
  // This inverts MatrixDToMessage: row r fills m[3r..3r+2], so y_basis.z lands in m[5].
  for (int r = 0; r < 3; ++r) {
    (*m)[3 * r + 0] = rows[r]->x();
    (*m)[3 * r + 1] = rows[r]->y();
    (*m)[3 * r + 2] = rows[r]->z();
  }
}

void Point2DToMessage(const Vec2d& v, Tarq::Message::Point2D* message) {
  if (message == nullptr)
    return;
  message->set_x(Narrow(v.x));
  message->set_y(Narrow(v.y));
}

void Point2DFromMessage(const Tarq::Message::Point2D& message, Vec2d* v) {
  if (v == nullptr)
    return;
  *v = {message.x(), message.y()};
}

void SphereToMessage(const SphereRecord& sphere, Tarq::Message::Sphere* message) {
  if (message == nullptr)
    return;
  // center is written through the VectorToMessage overload that matches its type and is narrowed
  // like radius.
  VectorToMessage(sphere.center, message->mutable_center());
  message->set_radius(Narrow(sphere.radius));
  message->set_int32_3(sphere.int32_3);
}

void SphereFromMessage(const Tarq::Message::Sphere& message, SphereRecord* sphere) {
  if (sphere == nullptr)
    return;
  VectorFromMessage(message.center(), &sphere->center);
  sphere->radius = message.radius();
  sphere->int32_3 = message.int32_3();
}

void ProfilingStatisticsToMessage(const Vec3d& v, Tarq::Message::ProfilingStatistics* message) {
  if (message == nullptr)
    return;
  message->set_float_1(Narrow(v.x));
  message->set_float_2(Narrow(v.y));
  message->set_float_3(Narrow(v.z));
}

// This inverts ProfilingStatisticsToMessage: float_1, float_2 and float_3 fill x, y and z.
void ProfilingStatisticsFromMessage(const Tarq::Message::ProfilingStatistics& message, Vec3d* v) {
  if (v == nullptr)
    return;
  *v = {message.float_1(), message.float_2(), message.float_3()};
}

// All five fields are copied verbatim, and none is narrowed.
void LogEntryToMessage(const LogEntry& entry, Tarq::Message::LogMessage* message) {
  if (message == nullptr)
    return;
  message->set_int64_1(entry.int64_1);
  message->set_int32_2(entry.int32_2);
  message->set_int32_3(entry.int32_3);
  message->set_string_4(entry.string_4);
  message->set_int64_5(entry.int64_5);
}

void LogEntryFromMessage(const Tarq::Message::LogMessage& message, LogEntry* entry) {
  if (entry == nullptr)
    return;
  entry->int64_1 = message.int64_1();
  entry->int32_2 = message.int32_2();
  entry->int32_3 = message.int32_3();
  entry->string_4 = message.string_4();
  entry->int64_5 = message.int64_5();
}

void DeviceToMessage(const DeviceInfo& device, Tarq::Message::Device* message) {
  if (message == nullptr)
    return;
  message->set_id(device.id);
  message->set_serial_number(device.serial_number);
  // A class outside −1…2 is sent as 1: device_class 7 goes out as 1, while 0 goes out as 0.
  const bool known = device.device_class >= -1 && device.device_class <= 2;
  message->set_device_class(static_cast<Tarq::Message::Device::Class>(known ? device.device_class : 1));
  message->set_horizontal_view_angle(device.horizontal_view_angle);
  message->set_vertical_view_angle(device.vertical_view_angle);
  message->set_range(device.range);
  message->set_uint32_13(device.uint32_13);
  VectorToMessage(device.position, message->mutable_position());
  MatrixDToMessage(device.orientation, message->mutable_orientation());
  message->set_is_streaming(device.is_streaming);
  message->set_is_listed(device.is_listed);
  message->set_bool_10(device.bool_10);
  message->set_is_flipped(device.is_flipped);
  message->set_bool_12(device.bool_12);
  message->set_type_code(device.type_code);
  message->set_device_version(device.device_version);
  message->set_float_18(device.float_18);
  message->set_baseline(device.baseline);
}

void DeviceFromMessage(const Tarq::Message::Device& message, DeviceInfo* device) {
  if (device == nullptr)
    return;
  device->id = message.id();
  device->serial_number = message.serial_number();
  // The enum is copied without the −1…2 mapping that DeviceToMessage applies.
  device->device_class = static_cast<int64_t>(message.device_class());
  device->horizontal_view_angle = message.horizontal_view_angle();
  device->vertical_view_angle = message.vertical_view_angle();
  device->range = message.range();
  device->uint32_13 = message.uint32_13();
  device->baseline = message.baseline();
  // position and orientation are read through the vector and matrix helpers, so position carries
  // only the float precision it had on the wire.
  VectorFromMessage(message.position(), &device->position);
  MatrixDFromMessage(message.orientation(), &device->orientation);
  device->bool_10 = message.bool_10();
  device->is_flipped = message.is_flipped();
  device->bool_12 = message.bool_12();
  // A service that does not send these flags means a streaming, listed device.
  device->is_streaming = message.has_is_streaming() ? message.is_streaming() : true;
  device->is_listed = message.has_is_listed() ? message.is_listed() : true;
  device->type_code = message.type_code();
  device->device_version = message.device_version();
  device->float_18 = message.float_18();
}

void AppendDevices(const Tarq::Message::DeviceList* list, std::vector<DeviceInfo>& out) {
  if (list == nullptr)
    return;
  // Each device is converted into a fresh record and appended. Entries already in `out` stay, and
  // a null list leaves `out` as it is.
  for (const Tarq::Message::Device& device : list->devices()) {
    DeviceInfo record;
    DeviceFromMessage(device, &record);
    out.push_back(std::move(record));
  }
}

// Builds the bug-report status from plain values rather than a record, and the two doubles go out
// at float precision.
void BugReportToMessage(bool active, double progress, double duration, Tarq::Message::BugReport* message) {
  if (message == nullptr)
    return;
  message->set_active(active);
  message->set_progress(Narrow(progress));
  message->set_duration(Narrow(duration));
}
