// Gesture, the four gesture kinds and GestureList.

#include "csharp/GestureExports.h"

// The body of this group's own shape: the gesture type number of a kind.
#define TARQ_CSHARP_CLASS_TYPE(Kind) \
  TARQ_CSHARP_SIGNATURE_CLASS_TYPE(Kind) { return static_cast<int>(Tarq::Kind::classType()); }

TARQ_CSHARP_GESTURE_EXPORTS(TARQ_CSHARP_DEFINE)
