#pragma once

#include <cstdint>
#include <string>

#include "support/Geometry.h"

// Plain records on the system's side of the wire conversions. Vectors and matrices are in
// double precision; the messages carry most geometry in single precision.
//
// A Mat3d read or written by the conversions holds its rows in storage order: element
// (row r, column c) at index 3r + c, row i being the i-th basis vector of a MatrixD.

struct Vec2d {
  double x = 0;
  double y = 0;
};

struct Vec4d {
  double x = 0;
  double y = 0;
  double z = 0;
  double w = 0;
};

struct SphereRecord {
  Vec3d center;
  double radius = 0;
  int32_t int32_3 = 0;
};

// The fields of a LogMessage, one to one.
struct LogEntry {
  int64_t int64_1 = 0;
  int32_t int32_2 = 0;
  int32_t int32_3 = 0;
  std::string string_4;
  int64_t int64_5 = 0;
};

// Description of one tracking device. Note the order: the vertical view angle comes
// before the horizontal one, and the baseline follows the range.
struct DeviceInfo {
  int64_t id = 0;
  std::string serial_number;
  float vertical_view_angle = 0;
  float horizontal_view_angle = 0;
  float range = 0;
  float baseline = 0;
  Vec3d position;
  Mat3d orientation;          // row i = basis vector i
  int64_t device_class = -1;  // -1, 0, 1 or 2
  uint32_t uint32_13 = 1;     // carried, not interpreted
  uint32_t type_code = 0;     // bits 0-15 device type, bit 16 embedded
  bool is_streaming = false;
  bool is_listed = false;
  bool bool_10 = false;  // carried, not interpreted
  bool is_flipped = false;
  bool bool_12 = false;        // carried, not interpreted
  std::string device_version;  // shown in the device's text form
  float float_18 = 0;          // carried, not interpreted
};
