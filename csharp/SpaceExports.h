/*
 * Lists the exports of InteractionBox, Screen and ScreenList as rows, expanded here into
 * declarations and in csharp/SpaceExports.cpp into definitions. InteractionBox and Screen each
 * have a constructor row and a VALUE_HANDLE group tied to Interface. These are followed by their
 * read-only members and then FUNCTION rows for members that take other objects. ScreenList gets
 * the generic list rows and three search functions.
 */
#pragma once

// The exports of InteractionBox, Screen and ScreenList, one line each in the form of
// csharp/ExportTable.h: shape, then the shape's arguments (class, export name, member).

#include "csharp/ExportTable.h"

// VALUE rows carry the C return type, such as float or int32_t, while OBJECT rows carry none and
// return a library object. FUNCTION rows give the exact return type and parameter list, which must
// match the hand-written bodies in csharp/SpaceExports.cpp. Overloads of one member are told apart
// by __SWIG_n suffixes, and the shorter forms drop trailing arguments. For example,
// Intersect__SWIG_1 lacks clampRatio, and its body passes 1.0f.
#define TARQ_CSHARP_SPACE_EXPORTS(X)                                                                            \
  X(NEW, InteractionBox, CSharp_new_InteractionBox)                                                             \
  TARQ_CSHARP_VALUE_HANDLE(X, InteractionBox, Interface)                                                        \
  X(OBJECT, InteractionBox, Center_get, center)                                                                 \
  X(VALUE, InteractionBox, Width_get, float, width)                                                             \
  X(VALUE, InteractionBox, Height_get, float, height)                                                           \
  X(VALUE, InteractionBox, Depth_get, float, depth)                                                             \
  X(FUNCTION, void*, CSharp_InteractionBox_NormalizePoint__SWIG_0, (void* box, void* position, uint32_t clamp)) \
  X(FUNCTION, void*, CSharp_InteractionBox_NormalizePoint__SWIG_1, (void* box, void* position))                 \
  X(FUNCTION, void*, CSharp_InteractionBox_DenormalizePoint, (void* box, void* normalizedPosition))             \
  /* Screen */                                                                                                  \
  X(NEW, Screen, CSharp_new_Screen)                                                                             \
  TARQ_CSHARP_VALUE_HANDLE(X, Screen, Interface)                                                                \
  X(VALUE, Screen, Id_get, int32_t, id)                                                                         \
  X(OBJECT, Screen, HorizontalAxis_get, horizontalAxis)                                                         \
  X(OBJECT, Screen, VerticalAxis_get, verticalAxis)                                                             \
  X(OBJECT, Screen, BottomLeftCorner_get, bottomLeftCorner)                                                     \
  X(OBJECT, Screen, Normal, normal)                                                                             \
  X(VALUE, Screen, WidthPixels_get, int32_t, widthPixels)                                                       \
  X(VALUE, Screen, HeightPixels_get, int32_t, heightPixels)                                                     \
  X(FUNCTION, void*, CSharp_Screen_Intersect__SWIG_0,                                                           \
    (void* screen, void* pointable, uint32_t normalize, float clampRatio))                                      \
  X(FUNCTION, void*, CSharp_Screen_Intersect__SWIG_1, (void* screen, void* pointable, uint32_t normalize))      \
  X(FUNCTION, void*, CSharp_Screen_Intersect__SWIG_2,                                                           \
    (void* screen, void* position, void* direction, uint32_t normalize, float clampRatio))                      \
  X(FUNCTION, void*, CSharp_Screen_Intersect__SWIG_3,                                                           \
    (void* screen, void* position, void* direction, uint32_t normalize))                                        \
  X(FUNCTION, void*, CSharp_Screen_Project__SWIG_0,                                                             \
    (void* screen, void* position, uint32_t normalize, float clampRatio))                                       \
  X(FUNCTION, void*, CSharp_Screen_Project__SWIG_1, (void* screen, void* position, uint32_t normalize))         \
  X(FUNCTION, float, CSharp_Screen_DistanceToPoint, (void* screen, void* point))                                \
  /* ScreenList */                                                                                              \
  TARQ_CSHARP_LIST(X, ScreenList)                                                                               \
  X(FUNCTION, void*, CSharp_ScreenList_ClosestScreenHit__SWIG_0, (void* list, void* pointable))                 \
  X(FUNCTION, void*, CSharp_ScreenList_ClosestScreenHit__SWIG_1, (void* list, void* position, void* direction)) \
  X(FUNCTION, void*, CSharp_ScreenList_ClosestScreen, (void* list, void* position))

// Declaration pass over the same rows that csharp/SpaceExports.cpp expands with
// TARQ_CSHARP_DEFINE.
TARQ_CSHARP_SPACE_EXPORTS(TARQ_CSHARP_DECLARE)
