/*
 * Exercises parsing of the 156-byte calibration record and the DeviceCalibration built from it.
 * Table-driven cases start from MinimalRecord, apply one change and read the resulting exception
 * text through ParseFailure, which pins each check and the order signature, checksum, version.
 * Further tests pin each field's byte offset, the round trip back to bytes, the constructors that
 * take their capture time from the clock, Flipped, the all-or-nothing record assignment, and an
 * equality that compares every stored field by its bits.
 */
#include "calibration/DeviceCalibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/calibration/CalibrationTestData.h"

namespace {

using namespace tarq_test;

// These are compared with EXPECT_STREQ, so the exception text must match these strings exactly.
constexpr const char* kSignature = "Unexpected header signature for the calibration";
constexpr const char* kChecksum = "Fatal error: Corrupt calibration data (Incorrect checksum)";
constexpr const char* kVersion = "Fatal error: Corrupt calibration data (Incorrect version)";

// Bytes 0-1 "CA", all else zero, checksum 0x4143: the smallest valid record.
CalibrationRecord MinimalRecord() {
  CalibrationRecord record;
  record.bytes[0] = 0x43;
  record.bytes[1] = 0x41;
  // The checksum word at offset 152 is read low byte first, like the signature, and must equal the
  // sum of the words before it; with only bytes 0-1 set, that sum is the signature word itself.
  record.bytes[152] = 0x43;
  record.bytes[153] = 0x41;
  return record;
}

// The message of the calibration_exception the record raises, or nullptr when it parses.
const char* ParseFailure(const CalibrationRecord& record) {
  // Returning what() after the handler ends relies on the message being a static string, which
  // IsAStandardExceptionWithAStaticMessage pins.
  try {
    DeviceCalibration parsed(record);
    return nullptr;
  } catch (const calibration_exception& e) {
    return e.what();
  }
}

TEST(CalibrationRecordChecks, ValidationTable) {
  struct Case {
    const char* name;
    std::function<void(CalibrationRecord&)> change;
    const char* failure;
  };
  // Writes the version byte and reseals, so the checksum stays valid and only the version check
  // can fail: 0 and 128 pass, while 129 and 255 are rejected.
  const auto version = [](unsigned char v) {
    return [v](CalibrationRecord& r) {
      r.bytes[2] = v;
      Seal(r);
    };
  };
  const Case cases[] = {
      {"minimal record", [](CalibrationRecord&) {}, nullptr},
      {"version 0", version(0), nullptr},
      {"version 128", version(128), nullptr},
      {"version 129", version(129), kVersion},
      {"version 255", version(255), kVersion},
      {"first signature byte",
       [](CalibrationRecord& r) {
         // Resealing after the change leaves the signature as the only fault.
         r.bytes[0] = 'c';
         Seal(r);
       },
       kSignature},
      {"second signature byte",
       [](CalibrationRecord& r) {
         r.bytes[1] = 'B';
         Seal(r);
       },
       kSignature},
      {"checksum one off", [](CalibrationRecord& r) { PutWord(r, 152, 0x4144); }, kChecksum},
      {"payload changed after sealing", [](CalibrationRecord& r) { r.bytes[100] = 1; }, kChecksum},
      {"sum wraps past 2^32",
       [](CalibrationRecord& r) {
         // Each word is at least 0xF0000000, so the 34 words overflow 32 bits many times; the
         // record is accepted only if the parser's sum wraps the same way Seal's does.
         for (std::size_t offset = 16; offset < 152; offset += 4)
           PutWord(r, offset, 0xF0000000u + offset);
         Seal(r);
       },
       nullptr},
      {"wrapped sum compared without wrap",
       [](CalibrationRecord& r) {
         // Wrapped, 34 × 0xF0000000 = 0x1FE0000000 leaves 0xE0000000, so the matching word would
         // be 0xE0004143; the stored word differs, and the record is rejected.
         for (std::size_t offset = 16; offset < 152; offset += 4)
           PutWord(r, offset, 0xF0000000u);
         // 34 words of 0xF0000000 plus the signature word, not reduced modulo 2^32.
         PutWord(r, 152, 0x4143u + 0x20000000u);
       },
       kChecksum},
      {"signature wins over checksum",
       [](CalibrationRecord& r) {
         // Breaks the signature and, without resealing, the checksum too; getting the signature
         // message shows the signature is checked first.
         r.bytes[0] = 0;
         r.bytes[7] = 9;
       },
       kSignature},
      {"checksum wins over version", [](CalibrationRecord& r) { r.bytes[2] = 200; }, kChecksum},
      {"signature wins over version",
       [](CalibrationRecord& r) {
         // Both the signature and the version are bad but the checksum is resealed, so only the
         // order of those two checks decides the message.
         r.bytes[1] = 0;
         r.bytes[2] = 200;
         Seal(r);
       },
       kSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record per case, since every change mutates it in place.
    CalibrationRecord record = MinimalRecord();
    c.change(record);
    const char* failure = ParseFailure(record);
    // Streaming the failure prints the unexpected message when a record meant to be valid is
    // rejected.
    if (c.failure == nullptr)
      EXPECT_EQ(failure, nullptr) << failure;
    else
      EXPECT_STREQ(failure, c.failure);
  }
}

TEST(CalibrationRecordChecks, MinimalRecordChecksumIs0x4143) {
  // All payload is zero, so the parsed version and baseline are zero as well.
  const DeviceCalibration parsed(MinimalRecord());
  EXPECT_EQ(parsed.version, 0);
  EXPECT_EQ(parsed.baseline, 0.0f);
}

// Writes distinct values at each offset: version at byte 2, fov at byte 3, capture time as the
// word at 4, baseline as a float at 8, shift scale as a float at 12, and two 17-float camera
// blocks at 16 and 84 (84 + 68 = 152, where the checksum starts). Any swapped or misaligned read
// gives a wrong value.
TEST(CalibrationRecordLayout, EveryFieldComesFromItsOffset) {
  CalibrationRecord record = MinimalRecord();
  record.bytes[2] = 77;
  record.bytes[3] = 133;
  PutWord(record, 4, 0xA1B2C3D4u);
  PutFloat(record, 8, 41.5f);
  PutFloat(record, 12, 0.375f);
  // 34 distinct floats: 1.25 + i / 8 for the left block, 10.5 + i / 8 for the right.
  float left[17], right[17];
  for (int i = 0; i < 17; ++i) {
    left[i] = 1.25f + i / 8.0f;
    right[i] = 10.5f + i / 8.0f;
  }
  PutCamera(record, 16, left);
  PutCamera(record, 84, right);
  Seal(record);

  const DeviceCalibration parsed(record);
  EXPECT_EQ(parsed.version, 77);
  EXPECT_EQ(parsed.fov, 133);
  EXPECT_EQ(parsed.captureTime, 0xA1B2C3D4u);
  EXPECT_EQ(parsed.baseline, 41.5f);
  EXPECT_EQ(parsed.shiftScale, 0.375f);
  const float* blocks[2] = {left, right};
  for (int camera = 0; camera < 2; ++camera) {
    SCOPED_TRACE(camera);
    const CameraParameters& p = parsed.cameras[camera].params;
    const float* v = blocks[camera];
    // Within a block the order is focal, offset x and y, two tangential terms, six radial terms,
    // rectified focal, rectified centre x and y, then three rotation values.
    EXPECT_EQ(p.focal, v[0]);
    EXPECT_EQ(p.offset[0], v[1]);
    EXPECT_EQ(p.offset[1], v[2]);
    EXPECT_EQ(p.tangential[0], v[3]);
    EXPECT_EQ(p.tangential[1], v[4]);
    for (int k = 0; k < 6; ++k)
      EXPECT_EQ(p.radial[k], v[5 + k]) << "k" << k + 1;
    EXPECT_EQ(p.rectifiedFocal, v[11]);
    EXPECT_EQ(p.rectifiedCenter[0], v[12]);
    EXPECT_EQ(p.rectifiedCenter[1], v[13]);
    EXPECT_EQ(p.rotation[0], v[14]);
    EXPECT_EQ(p.rotation[1], v[15]);
    EXPECT_EQ(p.rotation[2], v[16]);
  }
  // Positions are not in the record: each camera sits at half the baseline on x, 41.5 / 2 = 20.75,
  // left positive and right negative.
  EXPECT_EQ(parsed.cameras[0].position.x, 20.75);
  EXPECT_EQ(parsed.cameras[1].position.x, -20.75);
  EXPECT_EQ(parsed.cameras[0].position.y, 0.0);
  EXPECT_EQ(parsed.cameras[1].position.z, 0.0);
  // Both stereo constants come from the left camera's rectified focal, v[11], not from the right
  // camera's.
  EXPECT_EQ(parsed.focalBaseline, left[11] * 41.5f);
  EXPECT_EQ(parsed.halfInverseFocal, 0.5f / left[11]);
}

TEST(CalibrationRecordLayout, WriteGivesBackTheParsedBytes) {
  const CalibrationRecord original = RealisticRecord();
  const DeviceCalibration parsed(original);
  // Building a record from a calibration must reproduce every byte, the checksum word at 152
  // included.
  const CalibrationRecord written(parsed);
  EXPECT_EQ(written.bytes, original.bytes);
  EXPECT_EQ(GetWord(written, 152), GetWord(original, 152));
  // Parsing the written bytes gives back an equal calibration, derived data included.
  EXPECT_TRUE(DeviceCalibration(written) == parsed);
}

TEST(CalibrationRecordLayout, RecordCopiesExactly156Bytes) {
  const CalibrationRecord original = RealisticRecord();
  unsigned char wire[200];
  std::memset(wire, 0xEE, sizeof wire);
  std::memcpy(wire, original.data(), CalibrationRecord::size());
  // The span's static extent fixes the copy at 156 bytes; the 0xEE tail beyond them must not reach
  // the record.
  const CalibrationRecord copy(std::span<const unsigned char, 156>(wire, 156));
  EXPECT_EQ(copy.bytes, original.bytes);
}

TEST(SyntheticCalibration, DistortionFreePair) {
  // Pins the clock so the capture time is known.
  FixedClock clock(1234567u);
  const DeviceCalibration synthetic(100.0f, 40.0f);
  EXPECT_EQ(synthetic.version, 1);
  EXPECT_EQ(synthetic.fov, 120);
  EXPECT_EQ(synthetic.captureTime, 1234567u);
  EXPECT_EQ(synthetic.baseline, 40.0f);
  EXPECT_EQ(synthetic.shiftScale, 0.0f);
  // Derived constants for focal 100 and baseline 40: 0.5 / 100 = 0.005, 100 × 40 = 4000, inverse
  // focal 1 / 100 = 0.01, and positions ±40 / 2 = ±20.
  EXPECT_EQ(synthetic.halfInverseFocal, 0.005f);
  EXPECT_EQ(synthetic.focalBaseline, 4000.0f);
  EXPECT_EQ(synthetic.cameras[0].position.x, 20.0);
  EXPECT_EQ(synthetic.cameras[1].position.x, -20.0);
  for (const CameraModel& camera : synthetic.cameras) {
    EXPECT_EQ(camera.params.focal, 100.0f);
    EXPECT_EQ(camera.params.rectifiedFocal, 100.0f);
    EXPECT_EQ(camera.params.offset[0], 0.0f);
    EXPECT_EQ(camera.params.rotation[2], 0.0f);
    // No radial distortion gives an open radius limit and an all-zero fitted inverse.
    EXPECT_EQ(camera.maxRadiusSquared, std::numeric_limits<float>::infinity());
    EXPECT_EQ(camera.inverseFocal, 0.01f);
    for (float a : camera.radialInverse)
      EXPECT_EQ(a, 0.0f);
    // Identity rotation, zero centre: H1 is the identity.
    for (int i = 0; i < 9; ++i)
      EXPECT_EQ(camera.rayFromPixel[i], i % 4 == 0 ? 1.0f : 0.0f);
  }
}

TEST(SyntheticCalibration, CaptureTimeComesFromTheClock) {
  // Every construction that does not parse a record reads the clock at that moment, Flipped's
  // target included, so changing the clock between them gives three different times.
  FixedClock clock(1000u);
  const DeviceCalibration synthetic(100.0f, 40.0f);
  FixedClock::Set(2000u);
  const DeviceCalibration fromModels(5, 90, 30.0f, 0.0f, synthetic.cameras[0], synthetic.cameras[1]);
  FixedClock::Set(3000u);
  DeviceCalibration flipped(1.0f, 1.0f);
  synthetic.Flipped(flipped);
  EXPECT_EQ(synthetic.captureTime, 1000u);
  EXPECT_EQ(fromModels.captureTime, 2000u);
  EXPECT_EQ(flipped.captureTime, 3000u);
}

TEST(SyntheticCalibration, WallClockWithoutSeam) {
  // With no FixedClock in place, the default clock follows std::time, so the capture time lies
  // between readings taken before and after.
  const auto before = static_cast<std::uint32_t>(std::time(nullptr));
  const DeviceCalibration synthetic(100.0f, 40.0f);
  const auto after = static_cast<std::uint32_t>(std::time(nullptr));
  EXPECT_GE(synthetic.captureTime, before);
  EXPECT_LE(synthetic.captureTime, after);
}

TEST(TwoModelCalibration, KeepsPositionsAndRecomputesDerivedData) {
  FixedClock clock(42u);
  const DeviceCalibration parsed(RealisticRecord());
  // These copies carry stale derived values; the six-argument constructor must recompute them from
  // params and keep only the positions.
  CameraModel left = parsed.cameras[0];
  CameraModel right = parsed.cameras[1];
  left.position = Vec3d{7, 8, 9};
  left.maxRadiusSquared = 123.0f;  // stale derived data
  left.radialInverse[0] = 55.0f;
  right.rayFromPixel[0] = -3.0f;
  const DeviceCalibration made(parsed.version, parsed.fov, parsed.baseline, parsed.shiftScale, left, right);
  EXPECT_EQ(made.cameras[0].position.x, 7);
  EXPECT_EQ(made.cameras[0].position.z, 9);
  EXPECT_EQ(made.cameras[0].maxRadiusSquared, parsed.cameras[0].maxRadiusSquared);
  EXPECT_EQ(made.cameras[0].radialInverse[0], parsed.cameras[0].radialInverse[0]);
  EXPECT_EQ(made.cameras[1].rayFromPixel[0], parsed.cameras[1].rayFromPixel[0]);
  // The capture time comes from the clock, not from the parsed calibration.
  EXPECT_EQ(made.captureTime, 42u);
}

// The shift scale moves the left rectified centre by +baseline/2 times the scale and the right one
// by the opposite, so the rectified disparity of any point grows by baseline times the scale.
TEST(TwoModelCalibration, ShiftScaleWidensTheRectifiedDisparity) {
  const DeviceCalibration unshifted(100.0f, 40.0f);
  // Worked for baseline 40 and scale 0.25: each centre moves by 20 × 0.25 = 5 pixels, so the
  // disparity grows by 10.
  const DeviceCalibration shifted(1, 120, 40.0f, 0.25f, unshifted.cameras[0], unshifted.cameras[1]);
  EXPECT_EQ(shifted.cameras[0].rectifiedFromPixel[2], 5.0f);
  EXPECT_EQ(shifted.cameras[1].rectifiedFromPixel[2], -5.0f);
  EXPECT_EQ(shifted.cameras[0].rayFromPixel[2], 0.05f);
  EXPECT_EQ(shifted.cameras[1].pixelFromRectified[2], 0.05f);
  for (const float column : {-120.0f, 0.0f, 75.0f}) {
    float lx, rx, y;
    // Before and after differ only by the shift, so the same +10 holds at every column tried.
    unshifted.cameras[0].PixelToRectified(column + 10, 30, &lx, &y);
    unshifted.cameras[1].PixelToRectified(column, 30, &rx, &y);
    const float before = lx - rx;
    shifted.cameras[0].PixelToRectified(column + 10, 30, &lx, &y);
    shifted.cameras[1].PixelToRectified(column, 30, &rx, &y);
    EXPECT_FLOAT_EQ(lx - rx, before + 10.0f) << column;
  }
}

TEST(FlippedCalibration, TurnsTheDeviceAndBack) {
  FixedClock clock(1400000000u);  // the capture time of the realistic record
  const DeviceCalibration start(RealisticRecord());
  DeviceCalibration once(1.0f, 1.0f);
  // Flipped writes into its argument; start's left camera becomes once's right, hence the
  // comparison of cameras[0] with cameras[1].
  start.Flipped(once);
  // The cameras swap sides; offsets become -1 - x; p, centre, r1, r2 and position negate.
  const CameraParameters& from = start.cameras[0].params;
  const CameraParameters& to = once.cameras[1].params;
  EXPECT_EQ(to.focal, from.focal);
  EXPECT_EQ(to.offset[0], -1.0f - from.offset[0]);
  EXPECT_EQ(to.offset[1], -1.0f - from.offset[1]);
  EXPECT_EQ(to.tangential[0], -from.tangential[0]);
  EXPECT_EQ(to.radial[3], from.radial[3]);
  EXPECT_EQ(to.rectifiedCenter[1], -from.rectifiedCenter[1]);
  EXPECT_EQ(to.rotation[0], from.rotation[0]);
  EXPECT_EQ(to.rotation[1], -from.rotation[1]);
  EXPECT_EQ(to.rotation[2], -from.rotation[2]);
  EXPECT_EQ(once.cameras[1].position.x, -start.cameras[0].position.x);
  // Derived constants are recomputed from the new left camera, not carried over.
  EXPECT_EQ(once.focalBaseline, once.cameras[0].params.rectifiedFocal * once.baseline);

  DeviceCalibration twice(1.0f, 1.0f);
  // The clock is still at the record's own time, so the second flip restores every field, capture
  // time included.
  once.Flipped(twice);
  EXPECT_TRUE(twice == start);

  FixedClock::Set(1400000001u);
  once.Flipped(twice);
  EXPECT_FALSE(twice == start);  // only the capture time differs
  twice.captureTime = start.captureTime;
  EXPECT_TRUE(twice == start);

  // Flipping into itself gives the same as flipping into another object.
  DeviceCalibration self = start;
  // Flipping into itself must read every source value before overwriting it; the separate flip
  // below runs at the same clock value, 1400000001, so the capture times match too.
  self.Flipped(self);
  start.Flipped(once);
  EXPECT_TRUE(self == once);
}

// Derived data and capture time come from the record, so the result equals a freshly parsed
// calibration.
TEST(RecordAssignment, ReplacesEverythingOnSuccess) {
  DeviceCalibration calibration(100.0f, 40.0f);
  calibration = RealisticRecord();
  EXPECT_TRUE(calibration == DeviceCalibration(RealisticRecord()));
}

// A failed assignment leaves the calibration exactly as it was, whichever check fails.
TEST(RecordAssignment, FailureLeavesTheObjectUnchanged) {
  // Besides the bad version, this changes the baseline and fov and reseals, so a parse that stored
  // header fields before rejecting the version would leave them visible.
  const auto badVersion = [] {
    CalibrationRecord r = RealisticRecord();
    r.bytes[2] = 129;
    PutFloat(r, 8, 99.0f);  // header fields that a partial parse would have stored
    r.bytes[3] = 1;
    Seal(r);
    return r;
  };
  const auto badChecksum = [] {
    CalibrationRecord r = RealisticRecord();
    // One payload bit flipped without resealing fails only the checksum.
    r.bytes[20] ^= 1;
    return r;
  };
  const auto badSignature = [] {
    CalibrationRecord r = RealisticRecord();
    // Resealed, so only the signature fails.
    r.bytes[0] = 'X';
    Seal(r);
    return r;
  };
  const std::pair<CalibrationRecord, const char*> cases[] = {
      {badVersion(), kVersion}, {badChecksum(), kChecksum}, {badSignature(), kSignature}};
  for (const auto& [record, message] : cases) {
    SCOPED_TRACE(message);
    DeviceCalibration calibration(100.0f, 40.0f);
    // A copy taken before the assignment; equality at the end proves nothing changed, derived data
    // included.
    const DeviceCalibration before = calibration;
    try {
      calibration = record;
      // Reached only if the assignment did not throw.
      ADD_FAILURE() << "no exception";
    } catch (const calibration_exception& e) {
      EXPECT_STREQ(e.what(), message);
    }
    EXPECT_TRUE(calibration == before);
    EXPECT_EQ(calibration.baseline, 40.0f);
    EXPECT_EQ(calibration.version, 1);
  }
}

TEST(CalibrationException, IsAStandardExceptionWithAStaticMessage) {
  // calibration_exception must be catchable as std::exception.
  static_assert(std::is_base_of_v<std::exception, calibration_exception>);
  static const char kText[] = "Calibration data not found for image";
  try {
    throw calibration_exception(kText);
  } catch (const std::exception& e) {
    EXPECT_EQ(e.what(), kText);  // the very pointer, not a copy
  }
  const calibration_exception copy = calibration_exception(kText);
  // Copying the exception keeps the same pointer too.
  EXPECT_EQ(calibration_exception(copy).what(), kText);
}

TEST(CalibrationEquality, ComparesEveryFieldByItsBits) {
  const DeviceCalibration base(RealisticRecord());
  // Each change touches one field of a fresh copy; the 1e-300 position would vanish in a float, so
  // positions must be compared at double width.
  const std::pair<const char*, std::function<void(DeviceCalibration&)>> changes[] = {
      {"baseline sign of zero", [](DeviceCalibration& c) { c.baseline = 0.0f; }},
      {"capture time", [](DeviceCalibration& c) { c.captureTime += 1; }},
      {"fov", [](DeviceCalibration& c) { c.fov += 1; }},
      {"right camera position", [](DeviceCalibration& c) { c.cameras[1].position.y = 1e-300; }},
      {"left radius limit", [](DeviceCalibration& c) { c.cameras[0].maxRadiusSquared *= 2; }},
      {"right H4",
       [](DeviceCalibration& c) { c.cameras[1].pixelFromRectified[8] = -c.cameras[1].pixelFromRectified[8]; }},
      {"inverse radial", [](DeviceCalibration& c) { c.cameras[0].radialInverse[5] += 1; }},
      {"half inverse focal", [](DeviceCalibration& c) { c.halfInverseFocal = -c.halfInverseFocal; }},
      {"focal baseline", [](DeviceCalibration& c) { c.focalBaseline += 1; }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    DeviceCalibration changed = base;
    EXPECT_TRUE(changed == base);
    change(changed);
    EXPECT_FALSE(changed == base);
  }

  DeviceCalibration zero = base;
  zero.baseline = 0.0f;
  DeviceCalibration negativeZero = base;
  negativeZero.baseline = -0.0f;
  // 0.0f == -0.0f holds for floats, so this passes only if equality compares bits.
  EXPECT_FALSE(zero == negativeZero);
}

// Pointers to every float and double a camera model stores, parameters and derived data alike.
std::vector<std::pair<std::string, float*>> FloatFields(CameraModel& m) {
  std::vector<std::pair<std::string, float*>> fields;
  const auto add = [&](const char* name, float* values, int count) {
    for (int i = 0; i < count; ++i)
      fields.emplace_back(std::string(name) + "[" + std::to_string(i) + "]", values + i);
  };
  CameraParameters& p = m.params;
  add("focal", &p.focal, 1);
  add("offset", p.offset, 2);
  add("tangential", p.tangential, 2);
  add("radial", p.radial, 6);
  add("rectifiedFocal", &p.rectifiedFocal, 1);
  add("rectifiedCenter", p.rectifiedCenter, 2);
  add("rotation", p.rotation, 3);
  add("radialInverse", m.radialInverse, 6);
  add("rayFromPixel", m.rayFromPixel, 9);
  add("rectifiedFromPixel", m.rectifiedFromPixel, 9);
  add("pixelFromRay", m.pixelFromRay, 9);
  add("pixelFromRectified", m.pixelFromRectified, 9);
  add("inverseFocal", &m.inverseFocal, 1);
  add("maxRadiusSquared", &m.maxRadiusSquared, 1);
  return fields;
}

// Every stored field takes part in equality, in both cameras: negating any single one (which
// turns 0 into -0 and a NaN into another NaN) makes the calibrations differ.
TEST(CalibrationEquality, EveryFieldTakesPart) {
  const DeviceCalibration base(RealisticRecord());
  std::vector<std::pair<std::string, std::function<void(DeviceCalibration&)>>> changes = {
      {"baseline", [](DeviceCalibration& c) { c.baseline = -c.baseline; }},
      {"shiftScale", [](DeviceCalibration& c) { c.shiftScale = -c.shiftScale; }},
      {"captureTime", [](DeviceCalibration& c) { c.captureTime ^= 0x80000000u; }},
      {"version", [](DeviceCalibration& c) { c.version ^= 1; }},
      {"fov", [](DeviceCalibration& c) { c.fov ^= 0x80; }},
      {"halfInverseFocal", [](DeviceCalibration& c) { c.halfInverseFocal = -c.halfInverseFocal; }},
      {"focalBaseline", [](DeviceCalibration& c) { c.focalBaseline = -c.focalBaseline; }},
  };
  for (int camera = 0; camera < 2; ++camera) {
    DeviceCalibration probe = base;
    const std::size_t count = FloatFields(probe.cameras[camera]).size();
    const std::string prefix = "camera " + std::to_string(camera) + " ";
    for (std::size_t i = 0; i < count; ++i) {
      // The count is taken once; each lambda rebuilds the list for the calibration it is given,
      // since pointers taken from probe would point into probe.
      changes.emplace_back(prefix + FloatFields(probe.cameras[camera])[i].first, [camera, i](DeviceCalibration& c) {
        float* field = FloatFields(c.cameras[camera])[i].second;
        *field = -*field;
      });
    }
    // Positions are doubles, so they are negated here rather than through FloatFields.
    changes.emplace_back(prefix + "position.x", [camera](DeviceCalibration& c) { c.cameras[camera].position.x *= -1; });
    changes.emplace_back(prefix + "position.y", [camera](DeviceCalibration& c) { c.cameras[camera].position.y *= -1; });
    changes.emplace_back(prefix + "position.z", [camera](DeviceCalibration& c) { c.cameras[camera].position.z *= -1; });
  }
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    DeviceCalibration changed = base;
    change(changed);
    // Checked in both orders, so a one-sided comparison shows.
    EXPECT_FALSE(changed == base);
    EXPECT_FALSE(base == changed);
  }
}

// Equality reads the fields, never the padding between them: two calibrations parsed from the
// same record over storage of different contents compare equal.
TEST(CalibrationEquality, IgnoresPadding) {
  // The two buffers hold the same calibration via placement new, but any padding the constructor
  // leaves untouched keeps its different fill.
  alignas(DeviceCalibration) unsigned char first[sizeof(DeviceCalibration)];
  alignas(DeviceCalibration) unsigned char second[sizeof(DeviceCalibration)];
  std::memset(first, 0x00, sizeof first);
  std::memset(second, 0xA5, sizeof second);
  const DeviceCalibration* a = new (first) DeviceCalibration(RealisticRecord());
  const DeviceCalibration* b = new (second) DeviceCalibration(RealisticRecord());
  // If the buffers match byte for byte, there is no differing padding to ignore, so the test
  // skips.
  if (std::memcmp(first, second, sizeof first) == 0)
    GTEST_SKIP() << "the constructor overwrote the padding; nothing to show";
  EXPECT_TRUE(*a == *b);
}

// NaN parameters flow into the derived data; the same record still compares equal to itself,
// and parsing it ends with an open radius limit.
TEST(CalibrationEquality, SameNaNIsEqual) {
  CalibrationRecord record = RealisticRecord();
  PutFloat(record, 16 + 4 * 5, std::numeric_limits<float>::quiet_NaN());  // left k1
  PutFloat(record, 84 + 4 * 10, std::numeric_limits<float>::infinity());  // right k6
  // Resealed after both writes, so the record still parses.
  Seal(record);
  const DeviceCalibration a(record);
  const DeviceCalibration b(record);
  // Equality is by bits, so identical NaN patterns compare equal where float == would not.
  EXPECT_TRUE(a == b);
  // A NaN or infinite coefficient leaves the radius limit open, as for a camera with no
  // distortion.
  EXPECT_EQ(a.cameras[0].maxRadiusSquared, std::numeric_limits<float>::infinity());
  EXPECT_EQ(a.cameras[1].maxRadiusSquared, std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(a.cameras[0].radialInverse[3]));  // b1 = p0 + (k1 - k4)
}

}  // namespace
