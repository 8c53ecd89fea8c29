#pragma once

#include <string>

#include "api/Tarq.h"

namespace Tarq {

// The box a frame reports: a centre and an extent per axis. Immutable once made.
class InteractionBoxImplementation : public Interface::Implementation {
public:
  // The invalid box: zero centre and size.
  InteractionBoxImplementation() = default;
  // A reported box.
  InteractionBoxImplementation(const Vector& center, const Vector& size) : center_(center), size_(size), valid_(true) {}

  const Vector& center() const { return center_; }
  const Vector& size() const { return size_; }
  bool isValid() const { return valid_; }

  Vector normalizePoint(const Vector& position, bool clamp) const;
  Vector denormalizePoint(const Vector& normalizedPosition) const;
  std::string toString() const;

private:
  Vector center_;
  Vector size_;
  bool valid_ = false;
};

// A handle owning its own copy of `box`, so it never keeps the box's frame alive.
InteractionBox makeInteractionBox(const InteractionBoxImplementation& box);

}  // namespace Tarq
