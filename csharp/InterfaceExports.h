#pragma once

// The exports of the bare implementation object of the handle model, in the form of
// csharp/ExportTable.h.

#include "csharp/ExportTable.h"

#define TARQ_CSHARP_INTERFACE_EXPORTS(X)                                 \
  X(NEW, Interface::Implementation, CSharp_new_Interface_Implementation) \
  X(FUNCTION, void, CSharp_delete_Interface_Implementation, (void* self))

TARQ_CSHARP_INTERFACE_EXPORTS(TARQ_CSHARP_DECLARE)
