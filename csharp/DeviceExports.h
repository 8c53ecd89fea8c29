/*
 * Lists each Device and DeviceList export once, in the table macro below, and declares them all by
 * running that table with TARQ_CSHARP_DECLARE. csharp/DeviceExports.cpp runs the same table with
 * TARQ_CSHARP_DEFINE and writes out the bodies of the two FUNCTION lines, so every definition
 * meets a declaration with the same head.
 */
#pragma once

// The exports of Device and DeviceList, one line each in the form of csharp/ExportTable.h: shape,
// then the shape's arguments (class, export name, member).

#include "csharp/ExportTable.h"

// Device's upcast returns an Interface pointer, and Position and Orientation hand back new heap
// copies of what the members return. DeviceList takes the shared list lines plus an Append whose
// result is the list itself, not a new object.
#define TARQ_CSHARP_DEVICE_EXPORTS(X)                                                  \
  X(NEW, Device, CSharp_new_Device)                                                    \
  TARQ_CSHARP_VALUE_HANDLE(X, Device, Interface)                                       \
  X(VALUE, Device, HorizontalViewAngle_get, float, horizontalViewAngle)                \
  X(VALUE, Device, VerticalViewAngle_get, float, verticalViewAngle)                    \
  X(VALUE, Device, Range_get, float, range)                                            \
  X(VALUE, Device, Baseline_get, float, baseline)                                      \
  X(BOOL, Device, IsEmbedded_get, isEmbedded)                                          \
  X(BOOL, Device, IsStreaming_get, isStreaming)                                        \
  X(BOOL, Device, IsFlipped_get, isFlipped)                                            \
  X(VALUE, Device, Type_get, int, type)                                                \
  X(OBJECT, Device, Position_get, position)                                            \
  X(OBJECT, Device, Orientation_get, orientation)                                      \
  X(FUNCTION, char*, CSharp_Device_SerialNumber_get, (void* device))                   \
  X(FUNCTION, float, CSharp_Device_DistanceToBoundary, (void* device, void* position)) \
  /* DeviceList */                                                                     \
  TARQ_CSHARP_LIST(X, DeviceList)                                                      \
  X(LIST_APPEND, DeviceList, Append, DeviceList)

// Each line becomes its function head and a semicolon; the FUNCTION lines become declarations of
// the pair defined by hand.
TARQ_CSHARP_DEVICE_EXPORTS(TARQ_CSHARP_DECLARE)
