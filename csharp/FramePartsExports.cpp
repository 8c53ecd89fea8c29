// Frame exports that reach its parts (lookups by id, the lists, gestures, the interaction box,
// images and the tracked quad) and its motion since an earlier frame.

#include "csharp/ExportTable.h"
#include "csharp/ExportsA.h"

using namespace Tarq::CSharp;

// Each line applies one ExportTable.h shape to Frame directly. Its invalid-frame export here is
// named Invalid_get.
TARQ_CSHARP_UPCAST(Frame, Interface)
TARQ_CSHARP_EQUALS(Frame)
TARQ_CSHARP_INVALID(Frame, Invalid_get)
TARQ_CSHARP_METHOD_WITH(Frame, Hand, hand, int, int32_t)
TARQ_CSHARP_METHOD_WITH(Frame, Pointable, pointable, int, int32_t)
TARQ_CSHARP_METHOD_WITH(Frame, Finger, finger, int, int32_t)
TARQ_CSHARP_METHOD_WITH(Frame, Tool, tool, int, int32_t)
TARQ_CSHARP_METHOD_WITH(Frame, Gesture, gesture, int, int32_t)

TARQ_CSHARP_EXPORT void* CSharp_Frame_Gestures__SWIG_0(void* frame) {
  return Guarded<void*>([&] { return ToCSharp(Object<const Tarq::Frame>(frame).gestures()); });
}

// This overload lists gestures since an earlier frame. When Present rejects the since handle, it
// returns null without reading frame.
TARQ_CSHARP_EXPORT void* CSharp_Frame_Gestures__SWIG_1(void* frame, void* since) {
  // The explicit void* return type is needed because one branch returns nullptr and the other a
  // converted list. Deduction would otherwise fail on the mismatch.
  return Guarded<void*>([&]() -> void* {
    if (!Present<Tarq::Frame>(since)) {
      return nullptr;
    }
    return ToCSharp(Object<const Tarq::Frame>(frame).gestures(Object<const Tarq::Frame>(since)));
  });
}

// Each property export pairs its export name with the Frame member it reads. IsValid is defined
// here alongside the others.
TARQ_CSHARP_PROPERTY(Frame, Id, id)
TARQ_CSHARP_PROPERTY(Frame, Timestamp, timestamp)
TARQ_CSHARP_PROPERTY(Frame, CurrentFramesPerSecond, currentFramesPerSecond)
TARQ_CSHARP_PROPERTY(Frame, Pointables, pointables)
TARQ_CSHARP_PROPERTY(Frame, Fingers, fingers)
TARQ_CSHARP_PROPERTY(Frame, Tools, tools)
TARQ_CSHARP_PROPERTY(Frame, Hands, hands)
TARQ_CSHARP_PROPERTY(Frame, IsValid, isValid)
TARQ_CSHARP_PROPERTY(Frame, InteractionBox, interactionBox)
TARQ_CSHARP_PROPERTY(Frame, Images, images)
TARQ_CSHARP_PROPERTY(Frame, TrackedQuad, trackedQuad)
TARQ_CSHARP_MOTION(TARQ_CSHARP_DEFINE, Frame)
