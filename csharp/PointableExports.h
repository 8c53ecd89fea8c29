/*
 * Lists the exports of Pointable, Finger, Tool and Bone as rows. The rows are expanded here into
 * declarations and in csharp/PointableExports.cpp into definitions, so both come from one list.
 * Pointable and Bone each get a constructor row, a VALUE_HANDLE group tied to Interface, and one
 * PROPERTY row per member. Finger and Tool repeat none of Pointable's properties. Instead each has
 * an UPCAST row to Pointable plus its own constructors, deletion, text form and invalid instance,
 * and Finger adds two members that take an enum argument.
 */
#pragma once

// The exports of Pointable, Finger, Tool and Bone, one line each in the form of
// csharp/ExportTable.h: shape, then the shape's arguments (class, export name, member).

#include "csharp/ExportTable.h"

// In a PROPERTY row the third argument is the export-name stem and the fourth is the member it
// reads, so the TipPosition row reaches tipPosition. TARQ_CSHARP_VALUE_HANDLE takes X itself and
// expands in place to further rows. The __SWIG_0 and __SWIG_1 suffixes keep a class's two
// constructors apart as export names: the first takes no argument, and the NEW_FROM one takes a
// Pointable. A METHOD_WITH row names the type the argument crosses as, int, and the library type
// it stands for, so Finger's bone takes an int that means a Tarq::Bone::Type.
#define TARQ_CSHARP_POINTABLE_EXPORTS(X)                                                       \
  X(NEW, Pointable, CSharp_new_Pointable)                                                      \
  TARQ_CSHARP_VALUE_HANDLE(X, Pointable, Interface)                                            \
  X(PROPERTY, Pointable, Id, id)                                                               \
  X(PROPERTY, Pointable, Hand, hand)                                                           \
  X(PROPERTY, Pointable, TipPosition, tipPosition)                                             \
  X(PROPERTY, Pointable, TipVelocity, tipVelocity)                                             \
  X(PROPERTY, Pointable, Direction, direction)                                                 \
  X(PROPERTY, Pointable, StabilizedTipPosition, stabilizedTipPosition)                         \
  X(PROPERTY, Pointable, Width, width)                                                         \
  X(PROPERTY, Pointable, Length, length)                                                       \
  X(PROPERTY, Pointable, IsTool, isTool)                                                       \
  X(PROPERTY, Pointable, IsFinger, isFinger)                                                   \
  X(PROPERTY, Pointable, IsExtended, isExtended)                                               \
  X(PROPERTY, Pointable, TouchZone, touchZone)                                                 \
  X(PROPERTY, Pointable, TouchDistance, touchDistance)                                         \
  X(PROPERTY, Pointable, TimeVisible, timeVisible)                                             \
  X(PROPERTY, Pointable, Frame, frame)                                                         \
  /* Finger; made from a pointable, it is the same one when that is a finger, else invalid. */ \
  X(NEW, Finger, CSharp_new_Finger__SWIG_0)                                                    \
  X(NEW_FROM, Finger, CSharp_new_Finger__SWIG_1, Pointable)                                    \
  X(DELETE, Finger)                                                                            \
  X(UPCAST, Finger, Pointable)                                                                 \
  X(TO_STRING, Finger)                                                                         \
  X(INVALID, Finger, Invalid_get)                                                              \
  X(PROPERTY, Finger, Type, type)                                                              \
  X(METHOD_WITH, Finger, JointPosition, jointPosition, int, Tarq::Finger::Joint)               \
  X(METHOD_WITH, Finger, Bone, bone, int, Tarq::Bone::Type)                                    \
  /* Tool; made from a pointable, it is the same one when that is a tool, else invalid. */     \
  X(NEW, Tool, CSharp_new_Tool__SWIG_0)                                                        \
  X(NEW_FROM, Tool, CSharp_new_Tool__SWIG_1, Pointable)                                        \
  X(DELETE, Tool)                                                                              \
  X(UPCAST, Tool, Pointable)                                                                   \
  X(TO_STRING, Tool)                                                                           \
  X(INVALID, Tool, Invalid_get)                                                                \
  /* Bone */                                                                                   \
  X(NEW, Bone, CSharp_new_Bone)                                                                \
  TARQ_CSHARP_VALUE_HANDLE(X, Bone, Interface)                                                 \
  X(PROPERTY, Bone, PrevJoint, prevJoint)                                                      \
  X(PROPERTY, Bone, NextJoint, nextJoint)                                                      \
  X(PROPERTY, Bone, Center, center)                                                            \
  X(PROPERTY, Bone, Direction, direction)                                                      \
  X(PROPERTY, Bone, Length, length)                                                            \
  X(PROPERTY, Bone, Width, width)                                                              \
  X(PROPERTY, Bone, Type, type)                                                                \
  X(PROPERTY, Bone, Basis, basis)

// Declaration pass. csharp/PointableExports.cpp expands the same rows with TARQ_CSHARP_DEFINE, so
// a row added to the table gets both a declaration and a definition.
TARQ_CSHARP_POINTABLE_EXPORTS(TARQ_CSHARP_DECLARE)
