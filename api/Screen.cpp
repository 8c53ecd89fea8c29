/*
 * Models a calibrated screen as a rectangle given by a bottom-left corner and two edge vectors,
 * and maps points and rays onto it. Both intersect and project reduce to hit, which expresses an
 * offset from the corner as fractions of each axis and clamps them to a range set by the clamp
 * ratio. It then returns either the fractions or the world point they give. Screens come from
 * nine-number settings and are wrapped in handles that own a copy. closestBy picks among a list by
 * comparing each screen's clamped and nearly unclamped hits.
 */
#include <bit>
#include <cfloat>
#include <cmath>
#include <memory>
#include <sstream>

#include "api/ConfigHandler.h"
#include "api/HandleModel.h"
#include "api/ListImplementation.h"
#include "api/ScreenImplementation.h"

namespace Tarq {

namespace {

// A ray whose direction is this close to parallel with the screen plane, with |normal·direction|
// at or below this value, is treated as missing the screen.
constexpr float kMinimumDenominator = 1e-4f;
constexpr float kMinimumClampRatio = 1e-4f;

// What a failed intersection gives in every component: the quiet NaN 0x7FC00000.
Vector notANumber() {
  const float nan = std::bit_cast<float>(0x7FC00000u);
  return Vector(nan, nan, nan);
}

// The clamp range of a ratio: width r centred on [0, 1]; ratios at or below 1e-4, and NaN,
// count as 1e-4.
struct ClampRange {
  // The range is [(1 - r)/2, (1 + r)/2], so r = 1 gives [0, 1] (the screen itself) and r = 1000
  // gives [-499.5, 500.5]. A NaN ratio fails the comparison and becomes 1e-4, a range of width
  // 1e-4 around 0.5.
  explicit ClampRange(float clampRatio) {
    const float r = clampRatio > kMinimumClampRatio ? clampRatio : kMinimumClampRatio;
    const float half = (r - 1.0f) * 0.5f;
    hi = half + 1.0f;
    lo = -half;
  }
  // NaN becomes hi.
  float operator()(float c) const {
    if (c >= hi || std::isnan(c))
      c = hi;
    if (c < lo)
      c = lo;
    return c;
  }
  float hi;
  float lo;
};

}  // namespace

ScreenImplementation::ScreenImplementation() : ScreenImplementation(Vector(), Vector(), Vector(), -1) {}

ScreenImplementation::ScreenImplementation(const Vector& bottomLeftCorner, const Vector& horizontalAxis,
                                           const Vector& verticalAxis, int32_t id)
    : bottomLeftCorner_(bottomLeftCorner),
      horizontalAxis_(horizontalAxis),
      verticalAxis_(verticalAxis),
      normal_(horizontalAxis.cross(verticalAxis).normalized()),
      id_(id) {}

Vector ScreenImplementation::hit(const Vector& fromCorner, bool normalize, float clampRatio) const {
  const ClampRange clamp(clampRatio);
  // Each fraction is the offset's component along the axis divided by the axis' squared length, so
  // a point halfway along H gives u = 0.5. A zero axis makes this 0/0, a NaN, which the clamp
  // turns into hi.
  const float u = clamp(fromCorner.dot(horizontalAxis_) / horizontalAxis_.dot(horizontalAxis_));
  const float v = clamp(fromCorner.dot(verticalAxis_) / verticalAxis_.dot(verticalAxis_));
  // A normalised result is the clamped fractions themselves with z = 0. Otherwise the fractions
  // are mapped back onto the plane, starting from the corner.
  if (normalize)
    return Vector(u, v, 0.0f);
  return bottomLeftCorner_ + horizontalAxis_ * u + verticalAxis_ * v;
}

Vector ScreenImplementation::intersect(const Vector& position, const Vector& direction, bool normalize,
                                       float clampRatio) const {
  const float denominator = normal_.dot(direction);
  // The test is written as a negated greater-than so that a NaN denominator also counts as no hit.
  if (!(std::fabs(denominator) > kMinimumDenominator))
    return notANumber();
  // Computes the ray parameter at the plane crossing. Take corner (0,0,0) and axes (1,0,0) and
  // (0,1,0), which give normal (0,0,1). From (0.5,0.5,2) along (0,0,-1) the denominator is -1, so
  // t = -2 / -1 = 2, reaching (0.5,0.5,0), which hit turns into u = v = 0.5.
  const float t = normal_.dot(bottomLeftCorner_ - position) / denominator;
  // Only crossings strictly ahead of the position count; a t of zero, a negative t or a NaN gives
  // the NaN vector.
  if (!(t > 0.0f))
    return notANumber();
  return hit(position + direction * t - bottomLeftCorner_, normalize, clampRatio);
}

Vector ScreenImplementation::project(const Vector& position, bool normalize, float clampRatio) const {
  // No ray is cast here. Because the normal is perpendicular to both axes, the dot products in hit
  // ignore the offset along the normal, so the point is projected straight onto the axes.
  return hit(position - bottomLeftCorner_, normalize, clampRatio);
}

float ScreenImplementation::distanceToPoint(const Vector& point) const {
  // Returns the signed distance along the unit normal: positive on the side the normal points to,
  // negative behind it, and zero on the plane.
  return normal_.dot(point - bottomLeftCorner_);
}

std::string ScreenImplementation::toString() const {
  if (!isValid())
    return "Invalid Screen";
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << "Screen Id:" << id_ << "\n"
      << "Bottom left corner: " << bottomLeftCorner_.toString() << "\n"
      << "Horizontal axis: " << horizontalAxis_.toString() << "\n"
      << "Vertical axis: " << verticalAxis_.toString() << "\n";
  return out.str();
}

Screen makeScreen(const ScreenImplementation& screen) {
  return HandleAccess::share<Screen>(std::make_shared<ScreenImplementation>(screen));
}

std::string screenSettingKey(int index) { return "screen_calibration" + std::to_string(index); }

std::optional<ScreenImplementation> screenFromSetting(const Value& setting, int32_t index) {
  std::vector<double> numbers;
  // A list contributes each element as a number. A non-null scalar gives one number and a null
  // gives none, and both then fail the nine-number check.
  if (const Value::List* list = setting.Get<Value::List>()) {
    for (const Value& element : *list)
      numbers.push_back(element.ToDouble());
  } else if (!setting.IsNull()) {
    numbers.push_back(setting.ToDouble());
  }
  if (numbers.size() != 9)
    return std::nullopt;
  // Reads three consecutive numbers starting at first as x, y, z: index 0 is the corner, 3 the
  // horizontal axis and 6 the vertical axis.
  auto vector = [&numbers](int first) {
    return Vector(static_cast<float>(numbers[first]), static_cast<float>(numbers[first + 1]),
                  static_cast<float>(numbers[first + 2]));
  };
  const Vector horizontal = vector(3);
  // A zero-length horizontal axis would make hit divide by zero. The vertical axis is not checked
  // here, so a zero vertical axis yields v = hi through the clamp.
  if (horizontal.dot(horizontal) == 0.0f)
    return std::nullopt;
  return ScreenImplementation(vector(0), horizontal, vector(6), index);
}

std::vector<ScreenImplementation> locateScreens(ConfigHandler& settings) {
  std::vector<ScreenImplementation> screens;
  // Reads keys screen_calibration0 to screen_calibration9 in order, and each key's index becomes
  // that screen's id.
  for (int i = 0; i < kScreenSettingCount; ++i) {
    std::optional<ScreenImplementation> screen = screenFromSetting(settings.GetValue(screenSettingKey(i)), i);
    if (screen && screen->widthPixels() > 0)
      screens.push_back(*screen);
  }
  return screens;
}

template <>
struct HandleTraits<Screen> {
  static Screen makeInvalid() {
    // Kept, like the handle made from it, until the process ends.
    static const ScreenImplementation* const screen = new ScreenImplementation();
    return makeScreen(*screen);
  }
  static bool isValid(const Screen& screen) { return implementationOf<ScreenImplementation>(screen).isValid(); }
  static std::string text(const Screen& screen) { return implementationOf<ScreenImplementation>(screen).toString(); }
};

TARQ_DEFINE_VALUE_HANDLE(Screen, Interface)

namespace {
const ScreenImplementation& screenOf(const Screen& screen) { return implementationOf<ScreenImplementation>(screen); }
}  // namespace

int32_t Screen::id() const { return screenOf(*this).id(); }

Vector Screen::intersect(const Vector& position, const Vector& direction, bool normalize, float clampRatio) const {
  return screenOf(*this).intersect(position, direction, normalize, clampRatio);
}

Vector Screen::intersect(const Pointable& pointable, bool normalize, float clampRatio) const {
  return screenOf(*this).intersect(pointable.tipPosition(), pointable.direction(), normalize, clampRatio);
}

Vector Screen::project(const Vector& position, bool normalize, float clampRatio) const {
  return screenOf(*this).project(position, normalize, clampRatio);
}

Vector Screen::horizontalAxis() const { return screenOf(*this).horizontalAxis(); }
Vector Screen::verticalAxis() const { return screenOf(*this).verticalAxis(); }
Vector Screen::bottomLeftCorner() const { return screenOf(*this).bottomLeftCorner(); }
Vector Screen::normal() const { return screenOf(*this).normal(); }
int32_t Screen::widthPixels() const { return screenOf(*this).widthPixels(); }
int32_t Screen::heightPixels() const { return screenOf(*this).heightPixels(); }
float Screen::distanceToPoint(const Vector& point) const { return screenOf(*this).distanceToPoint(point); }

namespace {

// The screen whose hit within its bounds (clamp ratio 1) lies nearest the unclamped hit (ratio
// 1000): a miss of zero for a hit inside. Of misses within 1e-6 of the best, the hit nearest
// `position` wins. A hit with NaN components (no hit) never qualifies.
template <class Hit>
Screen closestBy(const std::vector<Screen>& screens, const Vector& position, Hit hit) {
  // Starting both bests at FLT_MAX lets the first screen with a finite miss win. A NaN miss fails
  // both comparisons and is never chosen.
  float bestMiss = FLT_MAX;
  float bestDistance = FLT_MAX;
  const Screen* best = nullptr;
  for (const Screen& screen : screens) {
    // Clamp ratio 1 keeps the hit inside the screen, while ratio 1000 leaves it nearly free. Their
    // difference therefore measures how far outside the screen the true hit lies.
    const Vector inside = hit(screenOf(screen), 1.0f);
    const Vector beyond = hit(screenOf(screen), 1000.0f);
    const Vector missed = inside - beyond;
    const Vector away = inside - position;
    const float miss = missed.dot(missed);
    const float distance = away.dot(away);
    // Misses within 1e-6 of the best are treated as ties, and a tie goes to the smaller squared
    // distance between the in-bounds hit and the position.
    if (miss < bestMiss || (miss - bestMiss < 1e-6f && distance < bestDistance)) {
      bestMiss = miss;
      bestDistance = distance;
      best = &screen;
    }
  }
  // An empty list, or one where no screen qualifies, yields the invalid screen.
  return best != nullptr ? *best : Screen::invalid();
}

}  // namespace

Screen closestScreenHit(const std::vector<Screen>& screens, const Vector& position, const Vector& direction) {
  // Rays use intersect in world coordinates (normalize false), so misses and distances are
  // measured in the same units across screens.
  return closestBy(screens, position, [&](const ScreenImplementation& screen, float clampRatio) {
    return screen.intersect(position, direction, false, clampRatio);
  });
}

Screen closestScreen(const std::vector<Screen>& screens, const Vector& position) {
  return closestBy(screens, position, [&](const ScreenImplementation& screen, float clampRatio) {
    return screen.project(position, false, clampRatio);
  });
}

Screen ScreenList::closestScreenHit(const Vector& position, const Vector& direction) const {
  return ::Tarq::closestScreenHit(ListOf<Screen>(*this).elements_, position, direction);
}

Screen ScreenList::closestScreenHit(const Pointable& pointable) const {
  return closestScreenHit(pointable.tipPosition(), pointable.direction());
}

Screen ScreenList::closestScreen(const Vector& position) const {
  return ::Tarq::closestScreen(ListOf<Screen>(*this).elements_, position);
}

}  // namespace Tarq
