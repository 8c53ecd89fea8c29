/*
 * Backs the Device handle with an immutable DeviceInfo record, which is either one the service
 * reported or the invalid record built here. It also measures how far a point lies from the edge
 * of the device's view volume. The Device accessors read fields of that record through infoOf and
 * narrow its doubles to float. makeDevice copies the record into a new shared implementation for
 * each handle, while every invalid handle reuses one implementation that lives until the process
 * exits.
 */
#include <cmath>
#include <memory>

#include "api/DeviceImplementation.h"
#include "api/HandleModel.h"

namespace Tarq {

namespace {

DeviceInfo invalidRecord() {
  DeviceInfo info;
  info.id = -1;
  info.serial_number = std::string(1, static_cast<char>(0xFF));
  // Indices 0, 4 and 8 are the diagonal of the row-major 3x3 matrix that Device::orientation
  // reads, so the invalid orientation is the identity.
  info.orientation[0] = info.orientation[4] = info.orientation[8] = 1.0;
  info.type_code = 0;
  info.is_streaming = info.is_listed = info.bool_10 = info.is_flipped = info.bool_12 = false;
  return info;
}

struct Point {
  double x, y, z;
};

double squaredDistance(const Point& a, const Point& b) {
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  const double dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

}  // namespace

DeviceImplementation::DeviceImplementation() : info_(invalidRecord()), valid_(false) {}

DeviceImplementation::DeviceImplementation(const DeviceInfo& info) : info_(info), valid_(true) {}

// Double precision throughout, except where the view angles and the range are combined in
// float. The field-of-view candidates are feet of perpendiculars onto the view planes through
// the device's axes; the range candidate lies on the sphere of the range in p's direction.
float DeviceImplementation::distanceToBoundary(const Vector& position) const {
  // An invalid device and a point beyond the range both report 0.
  if (!valid_)
    return 0.0f;
  const Point p{position.x, position.y, position.z};
  const Point p0{info_.position.x, info_.position.y, info_.position.z};
  const double d2 = squaredDistance(p, p0);
  const float range = info_.range;
  // range * range is computed in float and only then widened to compare with the double squared
  // distance.
  if (static_cast<double>(range * range) < d2)
    return 0.0f;

  // a is the cotangent of half the horizontal view angle, the slope of the side planes y = a·|x|;
  // e.g. a 90 degree angle gives a = 1.
  const float a = 1.0f / std::tan(info_.horizontal_view_angle * 0.5f);
  // u projects (|x|, y) onto the direction (1, a), and the candidate is the foot u·(1, a), with
  // x's sign restored and z kept. For a = 1 and p = (0, 2, 0), u = 1, the candidate is (1, 1, 0)
  // and its distance is about 1.414.
  const double u = (std::fabs(p.x) + p.y * a) / (static_cast<double>(a * a) + 1.0);
  const Point horizontal{p.x < 0 ? -u : u, a * u, p.z};

  const float b = 1.0f / std::tan(info_.vertical_view_angle * 0.5f);
  // The same projection in the y-z plane against the vertical view angle, with z's sign restored.
  const double w = (std::fabs(p.z) + p.y * b) / (static_cast<double>(b * b) + 1.0);
  const Point vertical{p.x, b * w, p.z < 0 ? -w : w};

  // At p == P0 this divides zero by zero: the range candidate is then NaN and never chosen.
  const double t = std::sqrt(d2);
  // The direction from the device position to p, scaled to the length of the range.
  const Point sphere{range * (p.x - p0.x) / t, range * (p.y - p0.y) / t, range * (p.z - p0.z) / t};

  const double e = squaredDistance(sphere, p);
  const double f = squaredDistance(horizontal, p);
  const double g = squaredDistance(vertical, p);
  // The range candidate is chosen only when it is strictly nearer than both plane candidates;
  // otherwise the nearer plane candidate wins, and a tie goes to the vertical one.
  const Point& nearest = (f > e && g > e) ? sphere : (f < g ? horizontal : vertical);
  return static_cast<float>(std::sqrt(squaredDistance(p, nearest)));
}

std::string DeviceImplementation::toString() const {
  if (!valid_)
    return "Invalid Device";
  return "Connected Device: " + info_.serial_number + " v" + info_.device_version;
}

Device makeDevice(const DeviceImplementation& device) {
  return HandleAccess::share<Device>(std::make_shared<DeviceImplementation>(device));
}

template <>
struct HandleTraits<Device> {
  static Device makeInvalid() {
    // Kept, like the handle made from it, until the process ends.
    static const DeviceImplementation* const device = new DeviceImplementation();
    return makeDevice(*device);
  }
  static bool isValid(const Device& device) { return implementationOf<DeviceImplementation>(device).isValid(); }
  static std::string text(const Device& device) { return implementationOf<DeviceImplementation>(device).toString(); }
};

TARQ_DEFINE_VALUE_HANDLE(Device, Interface)

namespace {
const DeviceInfo& infoOf(const Device& device) { return implementationOf<DeviceImplementation>(device).info(); }
}  // namespace

float Device::horizontalViewAngle() const { return infoOf(*this).horizontal_view_angle; }
float Device::verticalViewAngle() const { return infoOf(*this).vertical_view_angle; }
float Device::range() const { return infoOf(*this).range; }
float Device::baseline() const { return infoOf(*this).baseline; }

float Device::distanceToBoundary(const Vector& position) const {
  return implementationOf<DeviceImplementation>(*this).distanceToBoundary(position);
}

// isEmbedded tests bit 16 of type_code and type() keeps bits 0 to 15, so the two never overlap.
bool Device::isEmbedded() const { return (infoOf(*this).type_code & 0x10000u) != 0; }
bool Device::isStreaming() const { return infoOf(*this).is_streaming; }
bool Device::isFlipped() const { return infoOf(*this).is_flipped; }
int Device::type() const { return static_cast<int>(infoOf(*this).type_code & 0xFFFFu); }

const char* Device::serialNumberCString() const { return newCString(infoOf(*this).serial_number); }

Vector Device::position() const {
  const Vec3d& p = infoOf(*this).position;
  // Each double coordinate is narrowed to float.
  return Vector(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
}

Matrix Device::orientation() const {
  const Mat3d& m = infoOf(*this).orientation;
  // Row r is entries 3r to 3r+2 of the nine stored doubles, each narrowed to float.
  auto row = [&m](int r) {
    return Vector(static_cast<float>(m[3 * r]), static_cast<float>(m[3 * r + 1]), static_cast<float>(m[3 * r + 2]));
  };
  return Matrix(row(0), row(1), row(2));
}

}  // namespace Tarq
