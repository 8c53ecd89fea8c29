// Text report of a calibration, for logs and diagnostics.

#include <chrono>
#include <cstdio>
#include <ostream>

#include "calibration/DeviceCalibration.h"

namespace {

// Indexed by the month minus one, since year_month_day numbers months 1 to 12.
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "YYYY-Mmm-DD hh:mm:ss" (UTC) of an unsigned 32-bit count of seconds since 1970, so that times
// from 2038 on print as such rather than as dates before 1970.
void WriteTime(std::ostream& stream, std::uint32_t secondsSince1970) {
  using namespace std::chrono;
  // Every unsigned 32-bit count fits the signed 64-bit seconds, so no input turns negative here.
  const sys_seconds when{seconds{static_cast<std::int64_t>(secondsSince1970)}};
  // floor to days gives the UTC day; the remainder lies in [0, 86400) seconds, which hh_mm_ss
  // splits into hours, minutes and seconds.
  const sys_days day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{when - day};
  // The filled text is 20 characters for a four-digit year, well inside 32.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%s-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  stream << text;
}

// A labelled "[a, b, ...]" line, each value widened to double, in the stream's formatting.
template <std::size_t N>
void WriteListLine(std::ostream& stream, const char* label, const float (&values)[N]) {
  stream << label << '[';
  for (std::size_t i = 0; i < N; ++i) {
    // A comma goes before every value but the first: three values print as [a, b, c].
    if (i > 0)
      stream << ", ";
    stream << static_cast<double>(values[i]);
  }
  stream << ']' << std::endl;
}

}  // namespace

std::ostream& operator<<(std::ostream& stream, const CameraModel& camera) {
  const CameraParameters& p = camera.params;
  stream << "  Intrinsics:" << std::endl;
  stream << "    f           " << static_cast<double>(p.focal) << std::endl;
  WriteListLine(stream, "    offset      ", p.offset);
  WriteListLine(stream, "    tangential  ", p.tangential);
  WriteListLine(stream, "    radial      ", p.radial);
  WriteListLine(stream, "    radial inv  ", camera.radialInverse);
  stream << "  Extrinsics:" << std::endl;
  // Under Extrinsics, f is the rectified focal length f'; the rectified centre is not part of the
  // report.
  stream << "    f           " << static_cast<double>(p.rectifiedFocal) << std::endl;
  WriteListLine(stream, "    rotation    ", p.rotation);
  return stream;
}

std::ostream& operator<<(std::ostream& stream, const DeviceCalibration& calibration) {
  // version and fov are single bytes, cast to unsigned so they print as numbers rather than as
  // characters.
  stream << "=== Device Calibration Information (Ver. " << static_cast<unsigned>(calibration.version)
         << ") ===" << std::endl;
  stream << std::endl;
  stream << "Time taken: ";
  WriteTime(stream, calibration.captureTime);
  stream << std::endl;
  stream << "FOV: " << static_cast<unsigned>(calibration.fov) << std::endl;
  stream << "Baseline: " << static_cast<double>(calibration.baseline) << std::endl;
  stream << "Left: " << std::endl;
  // cameras[0] is reported as Left and cameras[1] as Right, each as the camera block written by
  // the operator above.
  stream << calibration.cameras[0];
  stream << "Right: " << std::endl;
  stream << calibration.cameras[1];
  return stream;
}
