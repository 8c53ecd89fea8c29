/*
 * Lists the C# exports of Hand and its Arm as one X-macro table, TARQ_CSHARP_HAND_EXPORTS, which
 * applies a shape macro X to every entry. This header expands it with TARQ_CSHARP_DECLARE, and
 * csharp/HandExports.cpp expands it with TARQ_CSHARP_DEFINE and nothing else, so every Hand and
 * Arm export gets its body from a shape and none is written by hand. Adding an export means adding
 * one entry whose shape csharp/ExportTable.h already knows, in both declaration and definition at
 * once.
 */
#pragma once

// The exports of Hand and Arm, one line each in the form of csharp/ExportTable.h: shape, then
// the shape's arguments (class, export name, member).

#include "csharp/ExportTable.h"

// Hand's entries come first, then Arm's after the marker. That marker is a block comment because a
// line comment would swallow the backslash continuation. NEW takes the export name, METHOD_WITH
// the export and member plus two types for the id argument, and PROPERTY the export name and the
// member it reads. TARQ_CSHARP_MOTION passes X on to add Hand's motion exports, as Frame's table
// does. Every entry except the last must end in a backslash, or the table would stop early.
#define TARQ_CSHARP_HAND_EXPORTS(X)                                 \
  X(NEW, Hand, CSharp_new_Hand)                                     \
  TARQ_CSHARP_VALUE_HANDLE(X, Hand, Interface)                      \
  X(METHOD_WITH, Hand, Pointable, pointable, int, int32_t)          \
  X(METHOD_WITH, Hand, Finger, finger, int, int32_t)                \
  X(METHOD_WITH, Hand, Tool, tool, int, int32_t)                    \
  X(PROPERTY, Hand, Id, id)                                         \
  X(PROPERTY, Hand, Pointables, pointables)                         \
  X(PROPERTY, Hand, Fingers, fingers)                               \
  X(PROPERTY, Hand, Tools, tools)                                   \
  X(PROPERTY, Hand, PalmPosition, palmPosition)                     \
  X(PROPERTY, Hand, PalmVelocity, palmVelocity)                     \
  X(PROPERTY, Hand, PalmNormal, palmNormal)                         \
  X(PROPERTY, Hand, Direction, direction)                           \
  X(PROPERTY, Hand, SphereCenter, sphereCenter)                     \
  X(PROPERTY, Hand, StabilizedPalmPosition, stabilizedPalmPosition) \
  X(PROPERTY, Hand, WristPosition, wristPosition)                   \
  X(PROPERTY, Hand, Basis, basis)                                   \
  X(PROPERTY, Hand, SphereRadius, sphereRadius)                     \
  X(PROPERTY, Hand, GrabStrength, grabStrength)                     \
  X(PROPERTY, Hand, PinchStrength, pinchStrength)                   \
  X(PROPERTY, Hand, PalmWidth, palmWidth)                           \
  X(PROPERTY, Hand, TimeVisible, timeVisible)                       \
  X(PROPERTY, Hand, Confidence, confidence)                         \
  X(PROPERTY, Hand, IsLeft, isLeft)                                 \
  X(PROPERTY, Hand, IsRight, isRight)                               \
  X(PROPERTY, Hand, Frame, frame)                                   \
  X(PROPERTY, Hand, Arm, arm)                                       \
  TARQ_CSHARP_MOTION(X, Hand)                                       \
  /* Arm */                                                         \
  X(NEW, Arm, CSharp_new_Arm)                                       \
  TARQ_CSHARP_VALUE_HANDLE(X, Arm, Interface)                       \
  X(PROPERTY, Arm, Width, width)                                    \
  X(PROPERTY, Arm, Center, center)                                  \
  X(PROPERTY, Arm, Direction, direction)                            \
  X(PROPERTY, Arm, ElbowPosition, elbowPosition)                    \
  X(PROPERTY, Arm, WristPosition, wristPosition)                    \
  X(PROPERTY, Arm, Basis, basis)

// Declares each Hand and Arm export for any file that includes this header.
TARQ_CSHARP_HAND_EXPORTS(TARQ_CSHARP_DECLARE)
