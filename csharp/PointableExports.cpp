// Pointable, Finger, Tool and Bone exports.

#include "csharp/ExportForms.h"
#include "csharp/ExportsA.h"

using namespace Tarq::CSharp;

namespace {

// A finger or tool made from a pointable (null-checked): the same pointable when it is of that
// kind, else the kind's invalid instance.
template <typename Kind>
void* FromPointable(void* pointable) {
  return Guarded<void*>([&]() -> void* {
    if (!Present<Tarq::Pointable>(pointable)) {
      return nullptr;
    }
    return ToCSharp(Kind(Object<const Tarq::Pointable>(pointable)));
  });
}

}  // namespace

// ---- Pointable

TARQ_CSHARP_NEW(Pointable)
TARQ_CSHARP_DELETE(Pointable)
TARQ_CSHARP_UPCAST(Pointable, Tarq::Interface)
TARQ_CSHARP_EQUALS(Pointable)
TARQ_CSHARP_TO_STRING(Pointable)
TARQ_CSHARP_INVALID(Pointable)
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
TARQ_CSHARP_PROPERTY(Pointable, IsValid, isValid)
TARQ_CSHARP_PROPERTY(Pointable, TouchZone, touchZone)
TARQ_CSHARP_PROPERTY(Pointable, TouchDistance, touchDistance)
TARQ_CSHARP_PROPERTY(Pointable, TimeVisible, timeVisible)
TARQ_CSHARP_PROPERTY(Pointable, Frame, frame)

// ---- Finger

TARQ_CSHARP_NEW_NAMED(Finger__SWIG_0, Finger)
TARQ_CSHARP_EXPORT void* CSharp_new_Finger__SWIG_1(void* pointable) { return FromPointable<Tarq::Finger>(pointable); }
TARQ_CSHARP_DELETE(Finger)
TARQ_CSHARP_UPCAST(Finger, Tarq::Pointable)
TARQ_CSHARP_TO_STRING(Finger)
TARQ_CSHARP_INVALID(Finger)
TARQ_CSHARP_PROPERTY(Finger, Type, type)
TARQ_CSHARP_METHOD_WITH(Finger, JointPosition, jointPosition, int, Tarq::Finger::Joint)
TARQ_CSHARP_METHOD_WITH(Finger, Bone, bone, int, Tarq::Bone::Type)

// ---- Tool

TARQ_CSHARP_NEW_NAMED(Tool__SWIG_0, Tool)
TARQ_CSHARP_EXPORT void* CSharp_new_Tool__SWIG_1(void* pointable) { return FromPointable<Tarq::Tool>(pointable); }
TARQ_CSHARP_DELETE(Tool)
TARQ_CSHARP_UPCAST(Tool, Tarq::Pointable)
TARQ_CSHARP_TO_STRING(Tool)
TARQ_CSHARP_INVALID(Tool)

// ---- Bone

TARQ_CSHARP_NEW(Bone)
TARQ_CSHARP_DELETE(Bone)
TARQ_CSHARP_UPCAST(Bone, Tarq::Interface)
TARQ_CSHARP_EQUALS(Bone)
TARQ_CSHARP_TO_STRING(Bone)
TARQ_CSHARP_INVALID(Bone)
TARQ_CSHARP_PROPERTY(Bone, PrevJoint, prevJoint)
TARQ_CSHARP_PROPERTY(Bone, NextJoint, nextJoint)
TARQ_CSHARP_PROPERTY(Bone, Center, center)
TARQ_CSHARP_PROPERTY(Bone, Direction, direction)
TARQ_CSHARP_PROPERTY(Bone, Length, length)
TARQ_CSHARP_PROPERTY(Bone, Width, width)
TARQ_CSHARP_PROPERTY(Bone, Type, type)
TARQ_CSHARP_PROPERTY(Bone, Basis, basis)
TARQ_CSHARP_PROPERTY(Bone, IsValid, isValid)
