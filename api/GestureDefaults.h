#pragma once
// The gesture thresholds the link gives defaults for, in index order. The emulator starts with the
// same values as its settings, so that a client reads back what it would assume anyway.

#include <cstddef>

namespace Tarq {

struct GestureDefault {
  const char* key;
  double value;
};

inline constexpr GestureDefault kGestureDefaults[] = {
    {"Gesture.Circle.MinRadius", 5.0},
    {"Gesture.Circle.MinArc", 4.7123889803847},
    {"Gesture.Swipe.MinLength", 150.0},
    {"Gesture.Swipe.MinVelocity", 1000.0},
    {"Gesture.ScreenTap.MinForwardVelocity", 50.0},
    {"Gesture.ScreenTap.HistorySeconds", 0.1},
    {"Gesture.ScreenTap.MinDistance", 3.0},
    {"Gesture.KeyTap.MinDownVelocity", 50.0},
    {"Gesture.KeyTap.HistorySeconds", 0.1},
    {"Gesture.KeyTap.MinDistance", 5.0},
};

}  // namespace Tarq
