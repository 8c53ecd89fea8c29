#pragma once

// The polymorphic root of every object a context holds. Type tests between members and
// interfaces are dynamic casts from here.
class CoreObject {
public:
  virtual ~CoreObject() = default;
};
