#include "injectory/TypeRegistry.h"

const TypeRegistryEntry* TypeRegistryHead = nullptr;
size_t TypeRegistryCount = 0;

// Runs during static initialisation, single-threaded, before any context exists.
TypeRegistryEntry::TypeRegistryEntry(const std::type_info& ti) : pFlink(TypeRegistryHead), ti(ti) {
  TypeRegistryHead = this;
  ++TypeRegistryCount;
}
