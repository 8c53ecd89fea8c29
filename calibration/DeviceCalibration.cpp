/*
 * Parses, validates and writes the little-endian calibration record and keeps each camera model's
 * derived values in step with its parameters. A record is checked for signature, checksum and
 * version before any field is read; then its header fields and two 17-float camera blocks are
 * copied in, positions are set from the baseline, and UpdateModels derives each camera's
 * homographies, inverse radial fit and radius limit plus the device-wide values. Calibrations
 * built from values take captureTime from a replaceable clock, and equality compares bit patterns.
 */
#include "calibration/DeviceCalibration.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <ctime>
#include <utility>

namespace {

// Record layout: a 16-byte header, then two 68-byte camera blocks (17 floats each) at 16 and 84 =
// 16 + 68, then the checksum at 152 = 84 + 68.
constexpr std::size_t kLeftBlock = 16;
constexpr std::size_t kRightBlock = 84;
constexpr std::size_t kChecksumOffset = 152;
constexpr std::size_t kBlockSize = sizeof(CameraParameters);

std::uint32_t WallClock() { return static_cast<std::uint32_t>(std::time(nullptr)); }

// An atomic function pointer, so SetClock can swap it while calibrations are built; the relaxed
// load needs only the pointer itself.
std::atomic<DeviceCalibration::Clock> g_clock{&WallClock};

std::uint32_t Now() { return g_clock.load(std::memory_order_relaxed)(); }

// The record is little-endian; values are copied with memcpy and byte-swapped on a big-endian
// host, four bytes at a time (every multi-byte field is a 32-bit word). The same copy serves both
// directions.
void CopyLittleEndianWords(void* to, const void* from, std::size_t bytes) {
  std::memcpy(to, from, bytes);
  // On a little-endian host this is a plain memcpy; callers here pass only whole words and 68-byte
  // blocks.
  if constexpr (std::endian::native == std::endian::big) {
    auto* p = static_cast<unsigned char*>(to);
    for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
      std::swap(p[i], p[i + 3]);
      std::swap(p[i + 1], p[i + 2]);
    }
  }
}

std::uint32_t ReadWord(const unsigned char* bytes, std::size_t offset) {
  std::uint32_t value;
  CopyLittleEndianWords(&value, bytes + offset, 4);
  return value;
}

float ReadFloat(const unsigned char* bytes, std::size_t offset) {
  return std::bit_cast<float>(ReadWord(bytes, offset));
}

void WriteWord(unsigned char* bytes, std::size_t offset, std::uint32_t value) {
  CopyLittleEndianWords(bytes + offset, &value, 4);
}

std::uint32_t Checksum(const unsigned char* bytes) {
  // Sums the 38 words before the checksum (offsets 0 to 148), so the signature, version and fov
  // bytes count as part of word 0.
  std::uint32_t sum = 0;  // wraps modulo 2^32
  for (std::size_t offset = 0; offset < kChecksumOffset; offset += 4)
    sum += ReadWord(bytes, offset);
  return sum;
}

// The checks of a record, in the order that decides which failure is reported.
void Validate(const CalibrationRecord& record) {
  const unsigned char* bytes = record.data();
  // The order sets the message: a record with both a wrong signature and a wrong checksum reports
  // the signature.
  if (bytes[0] != 0x43 || bytes[1] != 0x41)
    throw calibration_exception("Unexpected header signature for the calibration");
  if (Checksum(bytes) != ReadWord(bytes, kChecksumOffset))
    throw calibration_exception("Fatal error: Corrupt calibration data (Incorrect checksum)");
  // A version above 128 is rejected even under a correct checksum.
  if (bytes[2] > 128)
    throw calibration_exception("Fatal error: Corrupt calibration data (Incorrect version)");
}

void SetPositions(DeviceCalibration& calibration) {
  // The cameras sit symmetrically on x: baseline 100 puts the left one at +50 and the right one at
  // -50.
  const double half = 0.5 * static_cast<double>(calibration.baseline);
  calibration.cameras[0].position = Vec3d{half, 0.0, 0.0};
  calibration.cameras[1].position = Vec3d{-half, 0.0, 0.0};
}

template <typename T>
bool SameBits(const T& a, const T& b) {
  // Comparing bit patterns makes a NaN equal to the same NaN and makes +0 differ from -0, unlike
  // ==.
  if constexpr (sizeof(T) == 4)
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
  else
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

template <typename T, std::size_t N>
bool SameBits(const T (&a)[N], const T (&b)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (!SameBits(a[i], b[i]))
      return false;
  return true;
}

bool SameBits(const CameraParameters& a, const CameraParameters& b) {
  return SameBits(a.focal, b.focal) && SameBits(a.offset, b.offset) && SameBits(a.tangential, b.tangential) &&
         SameBits(a.radial, b.radial) && SameBits(a.rectifiedFocal, b.rectifiedFocal) &&
         SameBits(a.rectifiedCenter, b.rectifiedCenter) && SameBits(a.rotation, b.rotation);
}

bool SameBits(const CameraModel& a, const CameraModel& b) {
  return SameBits(a.params, b.params) && SameBits(a.radialInverse, b.radialInverse) &&
         SameBits(a.rayFromPixel, b.rayFromPixel) && SameBits(a.rectifiedFromPixel, b.rectifiedFromPixel) &&
         SameBits(a.pixelFromRay, b.pixelFromRay) && SameBits(a.pixelFromRectified, b.pixelFromRectified) &&
         SameBits(a.inverseFocal, b.inverseFocal) && SameBits(a.position.x, b.position.x) &&
         SameBits(a.position.y, b.position.y) && SameBits(a.position.z, b.position.z) &&
         SameBits(a.maxRadiusSquared, b.maxRadiusSquared);
}

}  // namespace

CalibrationRecord::CalibrationRecord(std::span<const unsigned char, kSize> data) {
  std::memcpy(bytes.data(), data.data(), kSize);
}

// Only the header values and parameters are written, and parsing recomputes the derived values;
// the checksum is computed last, over the bytes already filled.
CalibrationRecord::CalibrationRecord(const DeviceCalibration& calibration) {
  unsigned char* out = bytes.data();
  out[0] = 0x43;
  out[1] = 0x41;
  out[2] = calibration.version;
  out[3] = calibration.fov;
  WriteWord(out, 4, calibration.captureTime);
  WriteWord(out, 8, std::bit_cast<std::uint32_t>(calibration.baseline));
  WriteWord(out, 12, std::bit_cast<std::uint32_t>(calibration.shiftScale));
  CopyLittleEndianWords(out + kLeftBlock, &calibration.cameras[0].params, kBlockSize);
  CopyLittleEndianWords(out + kRightBlock, &calibration.cameras[1].params, kBlockSize);
  WriteWord(out, kChecksumOffset, Checksum(out));
}

// A null clock restores the wall clock; the previous clock is returned so a caller can put it
// back.
DeviceCalibration::Clock DeviceCalibration::SetClock(Clock clock) noexcept {
  return g_clock.exchange(clock ? clock : &WallClock);
}

DeviceCalibration::DeviceCalibration(const CalibrationRecord& record) {
  // Validate throws before any field is read; UpdateModels needs the copied parameters and
  // baseline, so it runs last.
  Validate(record);
  const unsigned char* bytes = record.data();
  version = bytes[2];
  fov = bytes[3];
  captureTime = ReadWord(bytes, 4);
  baseline = ReadFloat(bytes, 8);
  shiftScale = ReadFloat(bytes, 12);
  CopyLittleEndianWords(&cameras[0].params, bytes + kLeftBlock, kBlockSize);
  CopyLittleEndianWords(&cameras[1].params, bytes + kRightBlock, kBlockSize);
  SetPositions(*this);
  UpdateModels();
}

void DeviceCalibration::operator=(const CalibrationRecord& record) {
  // Parsed aside and copied only on success, so a bad record leaves this object untouched.
  const DeviceCalibration parsed(record);
  *this = parsed;
}

// Every parameter but the two focal lengths stays zero; with zero radial coefficients
// UpdateRadiusLimit finds no root, so maxRadiusSquared comes out +infinity.
DeviceCalibration::DeviceCalibration(float focal, float baselineValue)
    : baseline(baselineValue), shiftScale(0), captureTime(Now()), version(1), fov(120) {
  for (CameraModel& camera : cameras) {
    camera.params.focal = focal;
    camera.params.rectifiedFocal = focal;
  }
  SetPositions(*this);
  UpdateModels();
}

DeviceCalibration::DeviceCalibration(std::uint8_t versionValue, std::uint8_t fovValue, float baselineValue,
                                     float shiftScaleValue, const CameraModel& left, const CameraModel& right)
    : baseline(baselineValue),
      shiftScale(shiftScaleValue),
      captureTime(Now()),
      version(versionValue),
      fov(fovValue),
      cameras{left, right} {
  // Positions are taken from left and right as given rather than from the baseline, which lets
  // Flipped pass negated positions.
  UpdateModels();
}

void DeviceCalibration::Flipped(DeviceCalibration& out) const {
  CameraModel turned[2];
  for (int i = 0; i < 2; ++i) {
    const CameraModel& from = cameras[i];
    CameraModel& to = turned[1 - i];
    to = from;
    CameraParameters& p = to.params;
    // A sensor coordinate x of the upright camera is -1 - x of the turned one.
    p.offset[0] = -1.0f - from.params.offset[0];
    p.offset[1] = -1.0f - from.params.offset[1];
    // The tangential terms, the rectified centre and rotation components r1 and r2 change sign,
    // while r0, the focal lengths and the radial coefficients stay. Example: ox 319.5 becomes
    // -320.5.
    p.tangential[0] = -from.params.tangential[0];
    p.tangential[1] = -from.params.tangential[1];
    p.rectifiedCenter[0] = -from.params.rectifiedCenter[0];
    p.rectifiedCenter[1] = -from.params.rectifiedCenter[1];
    p.rotation[1] = -from.params.rotation[1];
    p.rotation[2] = -from.params.rotation[2];
    to.position = Vec3d{-from.position.x, -from.position.y, -from.position.z};
  }
  // Rebuilt through the value constructor, so the derived matrices follow the changed parameters;
  // captureTime becomes Now(), not this calibration's time.
  out = DeviceCalibration(version, fov, baseline, shiftScale, turned[0], turned[1]);
}

void DeviceCalibration::UpdateModels() {
  for (int i = 0; i < 2; ++i) {
    const double side = i == 0 ? 0.5 : -0.5;
    // Example: baseline 100 and shiftScale 0.2 move the left rectified centre x by +10 and the
    // right one by -10.
    const double shift = static_cast<double>(baseline) * side * static_cast<double>(shiftScale);
    cameras[i].UpdateRectification(shift);
    cameras[i].FitInverseRadial();
    cameras[i].UpdateRadiusLimit();
  }
  // The device values use only the left camera's f': f' 100 and baseline 40 give focalBaseline
  // 4000 and halfInverseFocal 0.005.
  const float leftRectifiedFocal = cameras[0].params.rectifiedFocal;
  focalBaseline = leftRectifiedFocal * baseline;
  halfInverseFocal = 0.5f / leftRectifiedFocal;
}

bool DeviceCalibration::operator==(const DeviceCalibration& other) const {
  // captureTime is compared too, so two calibrations built from the same values in different
  // seconds are not equal.
  return SameBits(baseline, other.baseline) && SameBits(shiftScale, other.shiftScale) &&
         captureTime == other.captureTime && version == other.version && fov == other.fov &&
         SameBits(cameras[0], other.cameras[0]) && SameBits(cameras[1], other.cameras[1]) &&
         SameBits(halfInverseFocal, other.halfInverseFocal) && SameBits(focalBaseline, other.focalBaseline);
}
