// Controller exports: its listeners, policies, frames and gestures have bodies of their own.

#include "csharp/ControllerExports.h"

using namespace Tarq::CSharp;

TARQ_CSHARP_CONTROLLER_EXPORTS(TARQ_CSHARP_DEFINE)

TARQ_CSHARP_EXPORT uint32_t CSharp_Controller_AddListener(void* controller, void* listener) {
  return Guarded<uint32_t>([&]() -> uint32_t {
    // A null listener returns 0 before the controller member is called.
    if (!Present<Tarq::Listener>(listener)) {
      return 0;
    }
    // The same listener object is passed by reference to addListener.
    return ToCSharpBool(Object<Tarq::Controller>(controller).addListener(Object<Tarq::Listener>(listener)));
  });
}

TARQ_CSHARP_EXPORT uint32_t CSharp_Controller_RemoveListener(void* controller, void* listener) {
  return Guarded<uint32_t>([&]() -> uint32_t {
    if (!Present<Tarq::Listener>(listener)) {
      return 0;
    }
    return ToCSharpBool(Object<Tarq::Controller>(controller).removeListener(Object<Tarq::Listener>(listener)));
  });
}

namespace {

// Policy flags cross as int; the bits are taken as they are.
Tarq::Controller::PolicyFlag ToPolicyFlag(int flags) {
  // Going through uint32_t keeps every bit pattern; for example -1 becomes 0xFFFFFFFF, with all
  // flags set.
  return static_cast<Tarq::Controller::PolicyFlag>(static_cast<uint32_t>(flags));
}

}  // namespace

TARQ_CSHARP_EXPORT void CSharp_Controller_SetPolicyFlags(void* controller, int flags) {
  // The whole flag word is replaced, whereas SetPolicy and ClearPolicy change only the bits given.
  Guarded<void>([&] { Object<Tarq::Controller>(controller).setPolicyFlags(ToPolicyFlag(flags)); });
}

TARQ_CSHARP_EXPORT void CSharp_Controller_SetPolicy(void* controller, int flag) {
  Guarded<void>([&] { Object<Tarq::Controller>(controller).setPolicy(ToPolicyFlag(flag)); });
}

TARQ_CSHARP_EXPORT void CSharp_Controller_ClearPolicy(void* controller, int flag) {
  Guarded<void>([&] { Object<Tarq::Controller>(controller).clearPolicy(ToPolicyFlag(flag)); });
}

TARQ_CSHARP_EXPORT uint32_t CSharp_Controller_IsPolicySet(void* controller, int flag) {
  return Guarded<uint32_t>(
      [&] { return ToCSharpBool(Object<Tarq::Controller>(controller).isPolicySet(ToPolicyFlag(flag))); });
}

// The history value is passed on unchanged. The frame is built inside NewResult, and the resulting
// handle is returned as void*.
TARQ_CSHARP_EXPORT void* CSharp_Controller_Frame__SWIG_0(void* controller, int history) {
  return Guarded<void*>([&]() -> void* {
    const auto& self = Object<Tarq::Controller>(controller);
    return NewResult([&] { return self.frame(history); });
  });
}

TARQ_CSHARP_EXPORT void* CSharp_Controller_Frame__SWIG_1(void* controller) {
  // History 0 is the default used by the short overload.
  return CSharp_Controller_Frame__SWIG_0(controller, 0);
}

// Every int is a valid Gesture::Type value; the controller ignores types without a mask bit.
TARQ_CSHARP_EXPORT void CSharp_Controller_EnableGesture__SWIG_0(void* controller, int type, uint32_t enable) {
  Guarded<void>([&] {
    Object<Tarq::Controller>(controller).enableGesture(static_cast<Tarq::Gesture::Type>(type), FromCSharpBool(enable));
  });
}

TARQ_CSHARP_EXPORT void CSharp_Controller_EnableGesture__SWIG_1(void* controller, int type) {
  // The short overload enables the gesture, passing 1 for true.
  CSharp_Controller_EnableGesture__SWIG_0(controller, type, 1);
}

// The type is cast with no range check, as with EnableGesture.
TARQ_CSHARP_EXPORT uint32_t CSharp_Controller_IsGestureEnabled(void* controller, int type) {
  return Guarded<uint32_t>([&] {
    return ToCSharpBool(Object<Tarq::Controller>(controller).isGestureEnabled(static_cast<Tarq::Gesture::Type>(type)));
  });
}
