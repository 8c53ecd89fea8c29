// Pointable, Finger, Tool and Bone exports.

#include "csharp/ExportTable.h"
#include "csharp/ExportsA.h"

// ---- Pointable

TARQ_CSHARP_NEW(Pointable, CSharp_new_Pointable)
TARQ_CSHARP_VALUE_HANDLE(TARQ_CSHARP_DEFINE, Pointable, Interface)
TARQ_CSHARP_PROPERTY(Pointable, Id, id)
TARQ_CSHARP_PROPERTY(Pointable, Hand, hand)
TARQ_CSHARP_PROPERTY(Pointable, TipPosition, tipPosition)
TARQ_CSHARP_PROPERTY(Pointable, TipVelocity, tipVelocity)
TARQ_CSHARP_PROPERTY(Pointable, Direction, direction)
TARQ_CSHARP_PROPERTY(Pointable, StabilizedTipPosition, stabilizedTipPosition)
TARQ_CSHARP_PROPERTY(Pointable, Width, width)
TARQ_CSHARP_PROPERTY(Pointable, Length, length)
TARQ_CSHARP_PROPERTY(Pointable, IsTool, isTool)
TARQ_CSHARP_PROPERTY(Pointable, IsFinger, isFinger)
TARQ_CSHARP_PROPERTY(Pointable, IsExtended, isExtended)
TARQ_CSHARP_PROPERTY(Pointable, TouchZone, touchZone)
TARQ_CSHARP_PROPERTY(Pointable, TouchDistance, touchDistance)
TARQ_CSHARP_PROPERTY(Pointable, TimeVisible, timeVisible)
TARQ_CSHARP_PROPERTY(Pointable, Frame, frame)

// ---- Finger

TARQ_CSHARP_NEW(Finger, CSharp_new_Finger__SWIG_0)
// The same pointable when it is a finger (a tool), else the invalid finger (tool).
TARQ_CSHARP_NEW_FROM(Finger, CSharp_new_Finger__SWIG_1, Pointable)
TARQ_CSHARP_DELETE(Finger)
TARQ_CSHARP_UPCAST(Finger, Pointable)
TARQ_CSHARP_TO_STRING(Finger)
TARQ_CSHARP_INVALID(Finger, Invalid_get)
TARQ_CSHARP_PROPERTY(Finger, Type, type)
TARQ_CSHARP_METHOD_WITH(Finger, JointPosition, jointPosition, int, Tarq::Finger::Joint)
TARQ_CSHARP_METHOD_WITH(Finger, Bone, bone, int, Tarq::Bone::Type)

// ---- Tool

TARQ_CSHARP_NEW(Tool, CSharp_new_Tool__SWIG_0)
TARQ_CSHARP_NEW_FROM(Tool, CSharp_new_Tool__SWIG_1, Pointable)
TARQ_CSHARP_DELETE(Tool)
TARQ_CSHARP_UPCAST(Tool, Pointable)
TARQ_CSHARP_TO_STRING(Tool)
TARQ_CSHARP_INVALID(Tool, Invalid_get)

// ---- Bone

TARQ_CSHARP_NEW(Bone, CSharp_new_Bone)
TARQ_CSHARP_VALUE_HANDLE(TARQ_CSHARP_DEFINE, Bone, Interface)
TARQ_CSHARP_PROPERTY(Bone, PrevJoint, prevJoint)
TARQ_CSHARP_PROPERTY(Bone, NextJoint, nextJoint)
TARQ_CSHARP_PROPERTY(Bone, Center, center)
TARQ_CSHARP_PROPERTY(Bone, Direction, direction)
TARQ_CSHARP_PROPERTY(Bone, Length, length)
TARQ_CSHARP_PROPERTY(Bone, Width, width)
TARQ_CSHARP_PROPERTY(Bone, Type, type)
TARQ_CSHARP_PROPERTY(Bone, Basis, basis)
