#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/Tarq.h"
#include "support/Value.h"

namespace Tarq {

class ConfigHandler;

// One screen rectangle. Immutable once made.
class ScreenImplementation : public Interface::Implementation {
public:
  // The invalid screen: zero corner and axes, id -1.
  ScreenImplementation();
  // The normal is computed here: (H x V) normalised, zero when degenerate.
  ScreenImplementation(const Vector& bottomLeftCorner, const Vector& horizontalAxis, const Vector& verticalAxis,
                       int32_t id);

  const Vector& bottomLeftCorner() const { return bottomLeftCorner_; }
  const Vector& horizontalAxis() const { return horizontalAxis_; }
  const Vector& verticalAxis() const { return verticalAxis_; }
  const Vector& normal() const { return normal_; }
  int32_t id() const { return id_; }
  bool isValid() const { return id_ >= 0; }
  // The size in pixels is not known to the client.
  int32_t widthPixels() const { return 0; }
  int32_t heightPixels() const { return 0; }

  Vector intersect(const Vector& position, const Vector& direction, bool normalize, float clampRatio) const;
  Vector project(const Vector& position, bool normalize, float clampRatio) const;
  float distanceToPoint(const Vector& point) const;
  std::string toString() const;

private:
  // The fractions of a point relative to the corner, clamped, and the result they give.
  Vector hit(const Vector& fromCorner, bool normalize, float clampRatio) const;

  Vector bottomLeftCorner_;
  Vector horizontalAxis_;
  Vector verticalAxis_;
  Vector normal_;
  int32_t id_;
};

// A handle owning its own copy of `screen`.
Screen makeScreen(const ScreenImplementation& screen);

// The selections of ScreenList over its element vector.
Screen closestScreenHit(const std::vector<Screen>& screens, const Vector& position, const Vector& direction);
Screen closestScreen(const std::vector<Screen>& screens, const Vector& position);

// The settings the service describes screens with: "screen_calibration" followed by 0 to 9.
constexpr int kScreenSettingCount = 10;
std::string screenSettingKey(int index);

// The screen a screen setting describes: a list of exactly nine numbers (corner, horizontal
// axis, vertical axis, each x, y, z) with a horizontal axis of nonzero length. Anything else
// describes none.
std::optional<ScreenImplementation> screenFromSetting(const Value& setting, int32_t index);

// The screens located from the settings held by `settings` (read through GetValue). Only
// screens whose width in pixels is known are located, so for now the list is always empty.
std::vector<ScreenImplementation> locateScreens(ConfigHandler& settings);

}  // namespace Tarq
