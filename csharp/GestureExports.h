#pragma once

// The exports of Gesture, its four kinds and GestureList, one line each in the form of
// csharp/ExportTable.h: shape, then the shape's arguments (class, export name, member).

#include "csharp/ExportTable.h"

// A shape of this group only (its body is in csharp/GestureExports.cpp): the gesture type number
// of a kind.
#define TARQ_CSHARP_SIGNATURE_CLASS_TYPE(Kind) TARQ_CSHARP_EXPORT int CSharp_##Kind##_ClassType()

// What every gesture kind shares: its type number, its two constructors, deletion, upcast and
// pointable.
#define TARQ_CSHARP_GESTURE_KIND(X, Kind)                 \
  X(CLASS_TYPE, Kind)                                     \
  X(NEW, Kind, CSharp_new_##Kind##__SWIG_0)               \
  X(NEW_FROM, Kind, CSharp_new_##Kind##__SWIG_1, Gesture) \
  X(DELETE, Kind)                                         \
  X(UPCAST, Kind, Gesture)                                \
  X(OBJECT, Kind, Pointable_get, pointable)

#define TARQ_CSHARP_GESTURE_EXPORTS(X)                           \
  X(NEW, Gesture, CSharp_new_Gesture__SWIG_0)                    \
  X(NEW_FROM, Gesture, CSharp_new_Gesture__SWIG_1, Gesture)      \
  TARQ_CSHARP_VALUE_HANDLE(X, Gesture, Interface)                \
  X(VALUE, Gesture, Type_get, int, type)                         \
  X(VALUE, Gesture, State_get, int, state)                       \
  X(VALUE, Gesture, Id_get, int32_t, id)                         \
  X(VALUE, Gesture, Duration_get, int64_t, duration)             \
  X(VALUE, Gesture, DurationSeconds_get, float, durationSeconds) \
  X(OBJECT, Gesture, Frame_get, frame)                           \
  X(OBJECT, Gesture, Hands_get, hands)                           \
  X(OBJECT, Gesture, Pointables_get, pointables)                 \
  /* SwipeGesture */                                             \
  TARQ_CSHARP_GESTURE_KIND(X, SwipeGesture)                      \
  X(OBJECT, SwipeGesture, StartPosition_get, startPosition)      \
  X(OBJECT, SwipeGesture, Position_get, position)                \
  X(OBJECT, SwipeGesture, Direction_get, direction)              \
  X(VALUE, SwipeGesture, Speed_get, float, speed)                \
  /* CircleGesture */                                            \
  TARQ_CSHARP_GESTURE_KIND(X, CircleGesture)                     \
  X(OBJECT, CircleGesture, Center_get, center)                   \
  X(OBJECT, CircleGesture, Normal_get, normal)                   \
  X(VALUE, CircleGesture, Progress_get, float, progress)         \
  X(VALUE, CircleGesture, Radius_get, float, radius)             \
  /* ScreenTapGesture */                                         \
  TARQ_CSHARP_GESTURE_KIND(X, ScreenTapGesture)                  \
  X(OBJECT, ScreenTapGesture, Position_get, position)            \
  X(OBJECT, ScreenTapGesture, Direction_get, direction)          \
  X(VALUE, ScreenTapGesture, Progress_get, float, progress)      \
  /* KeyTapGesture */                                            \
  TARQ_CSHARP_GESTURE_KIND(X, KeyTapGesture)                     \
  X(OBJECT, KeyTapGesture, Position_get, position)               \
  X(OBJECT, KeyTapGesture, Direction_get, direction)             \
  X(VALUE, KeyTapGesture, Progress_get, float, progress)         \
  /* GestureList */                                              \
  TARQ_CSHARP_LIST(X, GestureList)                               \
  X(LIST_APPEND, GestureList, Append, GestureList)

TARQ_CSHARP_GESTURE_EXPORTS(TARQ_CSHARP_DECLARE)
