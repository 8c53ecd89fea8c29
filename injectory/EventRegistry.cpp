/*
 * Entry constructors, run at load time, build a singly linked list of event interfaces, newest
 * first.
 */
#include "injectory/EventRegistry.h"

const EventRegistryEntry* EventRegistryHead = nullptr;
size_t EventRegistryCount = 0;

EventRegistryEntry::EventRegistryEntry(const std::type_info& ti) : pFlink(EventRegistryHead), ti(ti) {
  EventRegistryHead = this;
  ++EventRegistryCount;
}

// Walks the whole list, stopping at the first entry that accepts the object.
bool IsEventReceiver(const CoreObject* p) {
  for (auto* e = EventRegistryHead; e; e = e->pFlink)
    if (e->IsSameAs(p))
      return true;
  return false;
}
