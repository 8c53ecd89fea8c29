#include "support/ColourSpace.h"

#include <algorithm>
#include <cmath>

void RgbToHsv(float r, float g, float b, float& hue, float& saturation, float& value) {
  const float max = std::max({r, g, b});
  const float min = std::min({r, g, b});
  value = max;
  const float delta = max - min;
  // Black, and every grey, has no hue: dividing by a zero delta would give NaN.
  if (max <= 0 || delta <= 0) {
    saturation = 0;
    hue = 0;
    return;
  }
  saturation = delta / max;
  float h;
  if (r >= max)
    h = (g - b) / delta;
  else if (g >= max)
    h = 2 + (b - r) / delta;
  else
    h = 4 + (r - g) / delta;
  hue = 60 * h;
  if (hue < 0)
    hue += 360;
}

void HsvToRgb(float h, float s, float v, float& r, float& g, float& b) {
  if (s <= 0) {
    // No saturation: a grey of the given brightness.
    r = g = b = v;
    return;
  }
  const float p = (1 - s) * v;
  if (h >= 360) {
    r = v;
    g = b = p;
    return;
  }
  // Sector index truncated toward zero; kept as a float until it is known to be 0 to 4, so
  // that a hue far out of range (or NaN) never reaches an out-of-range integer conversion.
  const float sector = std::trunc(h / 60);
  const float f = h / 60 - sector;
  const float q = (1 - s * f) * v;
  const float t = (1 - s * (1 - f)) * v;
  const int i = sector >= 0 && sector <= 4 ? static_cast<int>(sector) : -1;
  switch (i) {
    case 0:
      r = v;
      g = t;
      b = p;
      break;
    case 1:
      r = q;
      g = v;
      b = p;
      break;
    case 2:
      r = p;
      g = v;
      b = t;
      break;
    case 3:
      r = p;
      g = q;
      b = v;
      break;
    case 4:
      r = t;
      g = p;
      b = v;
      break;
    default:
      r = v;
      g = p;
      b = q;
      break;
  }
}
