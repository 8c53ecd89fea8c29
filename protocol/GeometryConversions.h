#pragma once

#include <concepts>
#include <vector>

#include "protocol/WireRecords.h"

// The generated messages are only named here; callers that build or read them include
// "protocol/Tarq.pb.h" themselves.
namespace Tarq::Message {
class BugReport;
class Device;
class DeviceList;
class LogMessage;
class MatrixD;
class Point2D;
class ProfilingStatistics;
class Sphere;
class Vector;
class VectorD;
}  // namespace Tarq::Message

// Conversions between the system's geometry and device records and their messages.
//
// Record-to-message functions set the listed fields of an existing message (creating a
// missing sub-message first), set the presence of every field they write and leave every
// other field as it was. Message-to-record functions read fields without looking at their
// presence: an absent field reads as its default, an absent sub-message as zeros. Floats
// are narrowed to the nearest float and widened exactly. A null output does nothing.

// Any value type with public float fields x, y, z, such as the public interface's vector.
template <typename V>
concept FloatTriple = requires(V v) {
  requires std::same_as<decltype(v.x), float>;
  requires std::same_as<decltype(v.y), float>;
  requires std::same_as<decltype(v.z), float>;
};

// x, y, z copied; w ignored. Frames convert every position this way, so the copy stays inline;
// the message is a template parameter (always Tarq::Message::Vector) only so that the body is
// compiled where the caller has included the generated header.
template <FloatTriple V, std::same_as<Tarq::Message::Vector> M>
void VectorFromMessage(const M& message, V* out) {
  if (out == nullptr)
    return;
  out->x = message.x();
  out->y = message.y();
  out->z = message.z();
}
template <FloatTriple V, std::same_as<Tarq::Message::Vector> M>
void VectorFromMessage(const M& message, V& out) {
  VectorFromMessage(message, &out);
}

void VectorToMessage(const Vec2d& v, Tarq::Message::Vector* message);
void VectorToMessage(const Vec3d& v, Tarq::Message::Vector* message);
void VectorToMessage(const Vec4d& v, Tarq::Message::Vector* message);
void VectorFromMessage(const Tarq::Message::Vector& message, Vec2d* v);
void VectorFromMessage(const Tarq::Message::Vector& message, Vec3d* v);
void VectorFromMessage(const Tarq::Message::Vector& message, Vec4d* v);

void VectorDToMessage(const Vec3d& v, Tarq::Message::VectorD* message);
void VectorDFromMessage(const Tarq::Message::VectorD& message, Vec3d* v);

// Rows 0, 1, 2 to and from x_basis, y_basis, z_basis.
void MatrixDToMessage(const Mat3d& m, Tarq::Message::MatrixD* message);
void MatrixDFromMessage(const Tarq::Message::MatrixD& message, Mat3d* m);

void Point2DToMessage(const Vec2d& v, Tarq::Message::Point2D* message);
void Point2DFromMessage(const Tarq::Message::Point2D& message, Vec2d* v);

void SphereToMessage(const SphereRecord& sphere, Tarq::Message::Sphere* message);
void SphereFromMessage(const Tarq::Message::Sphere& message, SphereRecord* sphere);

// x, y, z to and from float_1, float_2, float_3.
void ProfilingStatisticsToMessage(const Vec3d& v, Tarq::Message::ProfilingStatistics* message);
void ProfilingStatisticsFromMessage(const Tarq::Message::ProfilingStatistics& message, Vec3d* v);

void LogEntryToMessage(const LogEntry& entry, Tarq::Message::LogMessage* message);
void LogEntryFromMessage(const Tarq::Message::LogMessage& message, LogEntry* entry);

// Writes all eighteen fields; a device class outside -1 to 2 is written as 1.
void DeviceToMessage(const DeviceInfo& device, Tarq::Message::Device* message);
// An absent is_streaming or is_listed reads true, an absent device class -1.
void DeviceFromMessage(const Tarq::Message::Device& message, DeviceInfo* device);
inline void DeviceFromMessage(const Tarq::Message::Device& message, DeviceInfo& device) {
  DeviceFromMessage(message, &device);
}
// Appends one record per device of `list`, in order; a null list appends none.
void AppendDevices(const Tarq::Message::DeviceList* list, std::vector<DeviceInfo>& out);

// Sets active, progress and duration (narrowed to float).
void BugReportToMessage(bool active, double progress, double duration, Tarq::Message::BugReport* message);
inline void BugReportToMessage(bool active, double progress, double duration, Tarq::Message::BugReport& message) {
  BugReportToMessage(active, progress, duration, &message);
}
