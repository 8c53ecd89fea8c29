// Gesture, the four gesture kinds and GestureList.

#include "csharp/ExportTable.h"
#include "csharp/ExportsB.h"

using namespace Tarq::CSharp;

TARQ_CSHARP_NEW(Gesture, CSharp_new_Gesture__SWIG_0)
TARQ_CSHARP_NEW_FROM(Gesture, CSharp_new_Gesture__SWIG_1, Gesture)
TARQ_CSHARP_VALUE_HANDLE(TARQ_CSHARP_DEFINE, Gesture, Interface)
TARQ_CSHARP_VALUE(Gesture, Type_get, int, type)
TARQ_CSHARP_VALUE(Gesture, State_get, int, state)
TARQ_CSHARP_VALUE(Gesture, Id_get, int32_t, id)
TARQ_CSHARP_VALUE(Gesture, Duration_get, int64_t, duration)
TARQ_CSHARP_VALUE(Gesture, DurationSeconds_get, float, durationSeconds)
TARQ_CSHARP_OBJECT(Gesture, Frame_get, frame)
TARQ_CSHARP_OBJECT(Gesture, Hands_get, hands)
TARQ_CSHARP_OBJECT(Gesture, Pointables_get, pointables)

// What every gesture kind shares: its type number, its two constructors, deletion and upcast.
#define TARQ_CSHARP_GESTURE_KIND(Kind)                                                                     \
  TARQ_CSHARP_EXPORT int CSharp_##Kind##_ClassType() { return static_cast<int>(Tarq::Kind::classType()); } \
  TARQ_CSHARP_NEW(Kind, CSharp_new_##Kind##__SWIG_0)                                                       \
  TARQ_CSHARP_NEW_FROM(Kind, CSharp_new_##Kind##__SWIG_1, Gesture)                                         \
  TARQ_CSHARP_DELETE(Kind)                                                                                 \
  TARQ_CSHARP_UPCAST(Kind, Gesture)                                                                        \
  TARQ_CSHARP_OBJECT(Kind, Pointable_get, pointable)

TARQ_CSHARP_GESTURE_KIND(SwipeGesture)
TARQ_CSHARP_OBJECT(SwipeGesture, StartPosition_get, startPosition)
TARQ_CSHARP_OBJECT(SwipeGesture, Position_get, position)
TARQ_CSHARP_OBJECT(SwipeGesture, Direction_get, direction)
TARQ_CSHARP_VALUE(SwipeGesture, Speed_get, float, speed)

TARQ_CSHARP_GESTURE_KIND(CircleGesture)
TARQ_CSHARP_OBJECT(CircleGesture, Center_get, center)
TARQ_CSHARP_OBJECT(CircleGesture, Normal_get, normal)
TARQ_CSHARP_VALUE(CircleGesture, Progress_get, float, progress)
TARQ_CSHARP_VALUE(CircleGesture, Radius_get, float, radius)

TARQ_CSHARP_GESTURE_KIND(ScreenTapGesture)
TARQ_CSHARP_OBJECT(ScreenTapGesture, Position_get, position)
TARQ_CSHARP_OBJECT(ScreenTapGesture, Direction_get, direction)
TARQ_CSHARP_VALUE(ScreenTapGesture, Progress_get, float, progress)

TARQ_CSHARP_GESTURE_KIND(KeyTapGesture)
TARQ_CSHARP_OBJECT(KeyTapGesture, Position_get, position)
TARQ_CSHARP_OBJECT(KeyTapGesture, Direction_get, direction)
TARQ_CSHARP_VALUE(KeyTapGesture, Progress_get, float, progress)
#undef TARQ_CSHARP_GESTURE_KIND

TARQ_CSHARP_LIST(TARQ_CSHARP_DEFINE, GestureList)
TARQ_CSHARP_LIST_APPEND(GestureList, Append, GestureList)
