/*
 * Translates gesture numbers between the service's wire values, the public values and the resource
 * names, using fixed switches and string comparisons; GestureResourceName and
 * GestureTypeFromResourceName are inverses of each other over the types 1, 4, 5 and 6.
 */
#include "api/GestureTypes.h"

namespace Tarq {

int32_t GestureTypeFromWire(int32_t wireType) {
  switch (wireType) {
    case 1:
    case 4:
    case 5:
    case 6:
      return wireType;
    default:
      return -1;
  }
}

// Wire state 2 stays 2, while 0 or 4 becomes -1.
int32_t GestureStateFromWire(int32_t wireState) { return wireState >= 1 && wireState <= 3 ? wireState : -1; }

const char* GestureResourceName(int32_t type) {
  switch (type) {
    case 1:
      return "Gestures:Swipe";
    case 4:
      return "Gestures:Circle";
    case 5:
      return "Gestures:ScreenTap";
    case 6:
      return "Gestures:KeyTap";
    default:
      return nullptr;
  }
}

int32_t GestureTypeFromResourceName(const std::string& name) {
  if (name == "Gestures:Circle")
    return 4;
  if (name == "Gestures:Swipe")
    return 1;
  if (name == "Gestures:ScreenTap")
    return 5;
  if (name == "Gestures:KeyTap")
    return 6;
  return -1;
}

}  // namespace Tarq
