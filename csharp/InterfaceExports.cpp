// The bare implementation object of the handle model, for callers that make and free one.

#include "csharp/InterfaceExports.h"

TARQ_CSHARP_INTERFACE_EXPORTS(TARQ_CSHARP_DEFINE)

// Deletion through the virtual destructor; null does nothing.
TARQ_CSHARP_EXPORT void CSharp_delete_Interface_Implementation(void* self) {
  ::Tarq::CSharp::Guarded<void>([&] { delete static_cast<::Tarq::Interface::Implementation*>(self); });
}
