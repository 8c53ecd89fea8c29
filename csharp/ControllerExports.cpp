// Controller exports: construction, deletion and its listeners.

#include "csharp/Exports.h"

using namespace Tarq::CSharp;

TARQ_CSHARP_EXPORT void* CSharp_new_Controller__SWIG_0() {
  return Guarded<void*>([] { return new Tarq::Controller(); });
}

// When the listener's onInit throws, the constructor lets the exception through: the guard reports
// it and the new-expression has already released the block.
TARQ_CSHARP_EXPORT void* CSharp_new_Controller__SWIG_1(void* listener) {
  return Guarded<void*>([&]() -> void* {
    if (!Present<Tarq::Listener>(listener)) {
      return nullptr;
    }
    return new Tarq::Controller(Object<Tarq::Listener>(listener));
  });
}

TARQ_CSHARP_EXPORT void CSharp_delete_Controller(void* controller) {
  Guarded<void>([&] { delete static_cast<Tarq::Controller*>(controller); });
}

TARQ_CSHARP_EXPORT uint32_t CSharp_Controller_AddListener(void* controller, void* listener) {
  return Guarded<uint32_t>([&]() -> uint32_t {
    if (!Present<Tarq::Listener>(listener)) {
      return 0;
    }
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
