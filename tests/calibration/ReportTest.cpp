/*
 * Checks the text that operator<< writes for a whole DeviceCalibration and for one camera block.
 * It compares against a golden report from RealisticRecord and against single lines from the
 * synthetic calibration. Report renders through a string stream, and Line picks one line of it,
 * counted from 1. Most tests compare single lines, so a layout change elsewhere fails only the
 * tests that look at that line.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "calibration/DeviceCalibration.h"
#include "tests/calibration/CalibrationTestData.h"

namespace {

using namespace tarq_test;

std::string Report(const DeviceCalibration& calibration) {
  std::ostringstream stream;
  stream << calibration;
  return stream.str();
}

// Reads number lines and returns the last one read, so number 1 is the first line and 0 gives an
// empty string.
std::string Line(const std::string& text, int number) {
  std::istringstream lines(text);
  std::string line;
  for (int i = 0; i < number; ++i)
    std::getline(lines, line);
  return line;
}

TEST(CalibrationReport, GoldenText) {
  const DeviceCalibration calibration(RealisticRecord());
  // Compared as a whole, including the trailing space after "Left:" and "Right:" and the final
  // newline.
  const std::string expected =
      "=== Device Calibration Information (Ver. 3) ===\n"
      "\n"
      "Time taken: 2014-May-13 16:53:20\n"
      "FOV: 150\n"
      "Baseline: 40\n"
      "Left: \n"
      "  Intrinsics:\n"
      "    f           181.5\n"
      "    offset      [319.2, 121.7]\n"
      "    tangential  [0.00031, -0.00017]\n"
      "    radial      [-0.065, 0.0011, -2e-05, -0.398, 0.0012, -3e-05]\n"
      "    radial inv  [11.8354, 6.24013, 0.279465, 12.1692, 10.0836, 1.37593]\n"
      "  Extrinsics:\n"
      "    f           150\n"
      "    rotation    [0.004, -0.012, 0.0021]\n"
      "Right: \n"
      "  Intrinsics:\n"
      "    f           179.8\n"
      "    offset      [322.6, 118.9]\n"
      "    tangential  [-0.00022, 9e-05]\n"
      "    radial      [-0.063, 0.001, -2e-05, -0.4, 0.0013, -3e-05]\n"
      "    radial inv  [3.63829, 1.68521, 0.0715328, 3.97558, 2.81596, 0.360652]\n"
      "  Extrinsics:\n"
      "    f           150\n"
      "    rotation    [-0.003, 0.011, -0.0017]\n";
  EXPECT_EQ(Report(calibration), expected);
}

TEST(CalibrationReport, SyntheticCalibration) {
  const DeviceCalibration synthetic(100.0f, 40.0f);
  const std::string text = Report(synthetic);
  EXPECT_EQ(Line(text, 1), "=== Device Calibration Information (Ver. 1) ===");
  EXPECT_EQ(Line(text, 4), "FOV: 120");
  EXPECT_EQ(Line(text, 5), "Baseline: 40");
  // 7 and 17 are the Intrinsics: lines of the two cameras. From each, +1 is the focal, +2 the
  // offset, +5 radial inv and +7 the extrinsic focal.
  for (int block : {7, 17}) {
    EXPECT_EQ(Line(text, block + 1), "    f           100");
    EXPECT_EQ(Line(text, block + 2), "    offset      [0, 0]");
    EXPECT_EQ(Line(text, block + 5), "    radial inv  [0, 0, 0, 0, 0, 0]");
    EXPECT_EQ(Line(text, block + 7), "    f           100");
  }
}

// The capture time is an unsigned 32-bit count of seconds: times from 2038 on are not 1901.
TEST(CalibrationReport, CaptureTimes) {
  // The cases straddle 2^31, end at the largest 32-bit value and include a leap day. A signed
  // conversion or a wrong calendar would show as a different date.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0u, "1970-Jan-01 00:00:00"},          {1400000000u, "2014-May-13 16:53:20"},
      {951782400u, "2000-Feb-29 00:00:00"},  {1704067199u, "2023-Dec-31 23:59:59"},
      {2147483647u, "2038-Jan-19 03:14:07"}, {2147483648u, "2038-Jan-19 03:14:08"},
      {4294967295u, "2106-Feb-07 06:28:15"},
  };
  for (const auto& [seconds, text] : cases) {
    DeviceCalibration calibration(100.0f, 40.0f);
    calibration.captureTime = seconds;
    EXPECT_EQ(Line(Report(calibration), 3), std::string("Time taken: ") + text);
  }
}

// The report writes with the caller's formatting and leaves it as it was.
TEST(CalibrationReport, UsesAndKeepsTheStreamFormatting) {
  const DeviceCalibration calibration(RealisticRecord());
  std::ostringstream stream;
  // Fixed notation with precision 2 must reach the float fields, while hex reaches only some
  // integer fields. FOV prints as 96, but the date keeps decimal digits.
  stream.setf(std::ios::fixed, std::ios::floatfield);
  stream.precision(2);
  stream << std::hex;
  stream << calibration;
  const std::string text = stream.str();
  EXPECT_EQ(Line(text, 1), "=== Device Calibration Information (Ver. 3) ===");
  EXPECT_EQ(Line(text, 3), "Time taken: 2014-May-13 16:53:20");
  EXPECT_EQ(Line(text, 4), "FOV: 96");  // 150 in the stream's hexadecimal integer format
  EXPECT_EQ(Line(text, 5), "Baseline: 40.00");
  EXPECT_EQ(Line(text, 9), "    offset      [319.20, 121.70]");
  EXPECT_EQ(Line(text, 10), "    tangential  [0.00, -0.00]");
  // After writing, the precision, float field and base must still be what the caller set.
  EXPECT_EQ(stream.precision(), 2);
  EXPECT_EQ(stream.flags() & std::ios::floatfield, std::ios::fixed);
  EXPECT_EQ(stream.flags() & std::ios::basefield, std::ios::hex);
}

TEST(CalibrationReport, CameraBlockAlone) {
  const DeviceCalibration synthetic(100.0f, 40.0f);
  std::ostringstream stream;
  // The camera operator must return the stream it was given, so calls can chain.
  std::ostream& returned = stream << synthetic.cameras[1];
  EXPECT_EQ(&returned, &stream);
  // Same block as inside the full report, without a "Left:" or "Right:" heading.
  EXPECT_EQ(stream.str(),
            "  Intrinsics:\n"
            "    f           100\n"
            "    offset      [0, 0]\n"
            "    tangential  [0, 0]\n"
            "    radial      [0, 0, 0, 0, 0, 0]\n"
            "    radial inv  [0, 0, 0, 0, 0, 0]\n"
            "  Extrinsics:\n"
            "    f           100\n"
            "    rotation    [0, 0, 0]\n");
}

}  // namespace
