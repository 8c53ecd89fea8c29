/*
 * Maps points between space and the unit cube of a frame's reported box, and backs the public
 * InteractionBox handle with an InteractionBoxImplementation. Each handle made here owns a fresh
 * copy of its box, and the invalid handle copies one static default box whose valid_ flag is
 * false. Every query on an invalid box returns a zero vector or the fixed invalid text.
 */
#include "api/InteractionBoxImplementation.h"

#include <memory>

#include "api/HandleModel.h"

namespace Tarq {

namespace {

// Not greater than 0 (NaN included) gives 0, not less than 1 gives 1.
float clampUnit(float value) {
  if (!(value > 0.0f)) {
    return 0.0f;
  }
  if (!(value < 1.0f)) {
    return 1.0f;
  }
  return value;
}

// The subtraction first, then the half size, then the division: zero size is not guarded
// and gives an infinity or NaN, which clamping settles.
float normalizeComponent(float position, float center, float size) {
  // Example: centre 0, size 200, position 50 gives (50 - 0 + 100) / 200 = 0.75.
  return ((position - center) + size * 0.5f) / size;
}

float denormalizeComponent(float normalized, float center, float size) {
  // The inverse of normalizeComponent: with centre 0 and size 200, 0.75 gives -100 + 150 = 50.
  return (center - size * 0.5f) + size * normalized;
}

}  // namespace

Vector InteractionBoxImplementation::normalizePoint(const Vector& position, bool clamp) const {
  // An invalid box has zero size, so it returns the zero vector rather than dividing by zero.
  if (!valid_) {
    return Vector();
  }
  Vector result(normalizeComponent(position.x, center_.x, size_.x), normalizeComponent(position.y, center_.y, size_.y),
                normalizeComponent(position.z, center_.z, size_.z));
  if (clamp) {
    // Clamping is per axis, after normalizing: a point outside on x only keeps its y and z.
    result = Vector(clampUnit(result.x), clampUnit(result.y), clampUnit(result.z));
  }
  return result;
}

Vector InteractionBoxImplementation::denormalizePoint(const Vector& normalizedPosition) const {
  if (!valid_) {
    return Vector();
  }
  return Vector(denormalizeComponent(normalizedPosition.x, center_.x, size_.x),
                denormalizeComponent(normalizedPosition.y, center_.y, size_.y),
                denormalizeComponent(normalizedPosition.z, center_.z, size_.z));
}

std::string InteractionBoxImplementation::toString() const {
  if (!valid_) {
    return "Invalid Interaction Box";
  }
  return "Interaction Box: " + center_.toString() + " " + size_.toString();
}

InteractionBox makeInteractionBox(const InteractionBoxImplementation& box) {
  // The box is copied into a new shared implementation, so the handle does not depend on the
  // caller's box.
  return HandleAccess::share<InteractionBox>(std::make_shared<InteractionBoxImplementation>(box));
}

template <>
struct HandleTraits<InteractionBox> {
  static InteractionBox makeInvalid() {
    // Kept, like the handle made from it, until the process ends.
    static const InteractionBoxImplementation* const box = new InteractionBoxImplementation();
    return makeInteractionBox(*box);
  }
  static bool isValid(const InteractionBox& box) {
    // Validity comes from the implementation's flag, not from its centre or size.
    return implementationOf<InteractionBoxImplementation>(box).isValid();
  }
  static std::string text(const InteractionBox& box) {
    return implementationOf<InteractionBoxImplementation>(box).toString();
  }
};

TARQ_DEFINE_VALUE_HANDLE(InteractionBox, Interface)

Vector InteractionBox::center() const { return implementationOf<InteractionBoxImplementation>(*this).center(); }
// Width, height and depth are the x, y and z of the size.
float InteractionBox::width() const { return implementationOf<InteractionBoxImplementation>(*this).size().x; }
float InteractionBox::height() const { return implementationOf<InteractionBoxImplementation>(*this).size().y; }
float InteractionBox::depth() const { return implementationOf<InteractionBoxImplementation>(*this).size().z; }

Vector InteractionBox::normalizePoint(const Vector& position, bool clamp) const {
  return implementationOf<InteractionBoxImplementation>(*this).normalizePoint(position, clamp);
}

Vector InteractionBox::denormalizePoint(const Vector& normalizedPosition) const {
  return implementationOf<InteractionBoxImplementation>(*this).denormalizePoint(normalizedPosition);
}

}  // namespace Tarq
