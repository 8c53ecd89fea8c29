// The bare implementation object of the handle model, for callers that make and free one.
#include "csharp/ExportTable.h"
#include "csharp/ExportsB.h"

TARQ_CSHARP_EXPORT void* CSharp_new_Interface_Implementation() {
  return ::Tarq::CSharp::Guarded<void*>([] { return static_cast<void*>(new ::Tarq::Interface::Implementation()); });
}

// Deletion through the virtual destructor; null does nothing.
TARQ_CSHARP_EXPORT void CSharp_delete_Interface_Implementation(void* self) {
  ::Tarq::CSharp::Guarded<void>([&] { delete static_cast<::Tarq::Interface::Implementation*>(self); });
}
