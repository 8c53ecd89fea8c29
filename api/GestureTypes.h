#pragma once
// Gesture type numbering: the service's wire values, the public types and the resource names by
// which a controller asks the service for a gesture type.

#include <cstdint>
#include <string>

namespace Tarq {

// The public type of a wire type: 1, 4, 5 and 6 stand for themselves, everything else is -1.
int32_t GestureTypeFromWire(int32_t wireType);

// The public state of a wire state: 1, 2 and 3 stand for themselves, everything else is -1.
int32_t GestureStateFromWire(int32_t wireState);

// "Gestures:Swipe", "Gestures:Circle", "Gestures:ScreenTap" or "Gestures:KeyTap" for the public
// types 1, 4, 5 and 6; null for every other type.
const char* GestureResourceName(int32_t type);

// The reverse of GestureResourceName, by exact comparison; -1 for any other name.
int32_t GestureTypeFromResourceName(const std::string& name);

}  // namespace Tarq
