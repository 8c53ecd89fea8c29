#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>

#include "calibration/CalibrationException.h"
#include "calibration/CameraModel.h"

class DeviceCalibration;

/// The packed 156-byte calibration record as it travels on the wire (little-endian):
///
///   0  'C' 'A' signature        8  float baseline        16  left camera block (17 floats)
///   2  uint8 version            12 float shift scale     84  right camera block (17 floats)
///   3  uint8 field of view                               152 uint32 checksum: wrapping sum of
///   4  uint32 capture time (seconds since 1970 UTC)          the 38 words before it
struct CalibrationRecord {
  static constexpr std::size_t kSize = 156;

  std::array<unsigned char, kSize> bytes{};

  /// All zero (not a valid record).
  CalibrationRecord() = default;
  /// A copy of exactly 156 bytes; callers check the length of what they received first.
  explicit CalibrationRecord(std::span<const unsigned char, kSize> data);
  /// Writes the stored (not the derived) values of a calibration, with their checksum.
  explicit CalibrationRecord(const DeviceCalibration& calibration);

  const unsigned char* data() const { return bytes.data(); }
  static constexpr std::size_t size() { return kSize; }
};

/// The stereo calibration of a device: two camera models (0 left, 1 right) and the values
/// shared by both. A plain value type; every constructor and every assignment from a record
/// leaves the derived data in agreement with the stored parameters.
class DeviceCalibration {
public:
  float baseline = 0;
  float shiftScale = 0;
  std::uint32_t captureTime = 0;
  std::uint8_t version = 0;
  std::uint8_t fov = 0;
  CameraModel cameras[2];
  float halfInverseFocal = 0;  ///< 0.5 / f' of the left camera
  float focalBaseline = 0;     ///< f' of the left camera times the baseline

  /// Source of the capture time of calibrations made here rather than read from a record:
  /// whole seconds since 1970 UTC.
  using Clock = std::uint32_t (*)();

  /// Replaces the clock (nullptr restores the wall clock) and returns the previous one.
  static Clock SetClock(Clock clock) noexcept;

  /// Parses a record; throws calibration_exception when it is not valid.
  explicit DeviceCalibration(const CalibrationRecord& record);

  /// Parses a record into this object. Either every field is replaced and recomputed, or
  /// calibration_exception is thrown and the object is left exactly as it was.
  void operator=(const CalibrationRecord& record);

  /// Synthetic distortion-free pair: version 1, field of view 120, capture time now, shift
  /// scale 0, f = f' = `focal` for both cameras and every other parameter 0.
  DeviceCalibration(float focal, float baseline);

  /// A calibration from two models, copied whole (positions included), capture time now; all
  /// derived data is recomputed.
  DeviceCalibration(std::uint8_t version, std::uint8_t fov, float baseline, float shiftScale, const CameraModel& left,
                    const CameraModel& right);

  DeviceCalibration(const DeviceCalibration&) = default;
  DeviceCalibration& operator=(const DeviceCalibration&) = default;

  /// The calibration of the device turned by 180 degrees about its viewing axis (the cameras
  /// swap sides), with the capture time of now.
  void Flipped(DeviceCalibration& out) const;

  /// Recomputes all derived data of both cameras and the two derived header values.
  void UpdateModels();

  /// Every stored field, derived data included, is bitwise identical: 0.0 and -0.0 differ and a
  /// NaN equals the same NaN.
  bool operator==(const DeviceCalibration& other) const;

  // Stereo helpers (device frame: x along the baseline, y the depth, z the rectified vertical).

  /// Triangulates a left and a right sensor pixel through their rectified pixels. Returns the
  /// match error (squared vertical offset); a disparity that is not positive gives a zero point
  /// and the error 400 plus the squared offsets.
  float TriangulateRectified(float xL, float yL, float xR, float yR, float* x, float* y, float* z) const;
  /// Triangulates through ray slopes; the point is in slope axes (x, y of the slopes, z the
  /// depth). A disparity that is not positive gives a zero point and a large error.
  float TriangulateRays(float xL, float yL, float xR, float yR, Vec3f* out) const;
  /// Device-frame point of a rectified row and the two rectified columns.
  void PointFromRectified(float y, float xL, float xR, Vec3d* out) const;
  /// That point and its derivative along the row, given the columns' derivatives dxL, dxR.
  void PointAndRowDerivativeFromRectified(float y, float xL, float xR, float dxL, float dxR, Vec3d* point,
                                          Vec3d* derivative) const;
  /// Device-frame point of a vertical slope and the two horizontal slopes.
  void PointFromSlopes(float v, float uL, float uR, Vec3d* out) const;
  /// Derivative of PointFromSlopes with respect to v, given duL and duR.
  void RowDerivativeFromSlopes(float v, float uL, float uR, float duL, float duR, Vec3d* out) const;
  /// Vertical viewing angle, in radians, of a rectified row.
  float AngleFromRectified(float y) const;
};

/// Human-readable report: header values, then each camera's block (see CameraModel's operator<<).
/// Every line ends with std::endl; the stream's formatting state is used and left as it was.
std::ostream& operator<<(std::ostream& stream, const DeviceCalibration& calibration);
