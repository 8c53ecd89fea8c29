#pragma once
#include <cstddef>
#include <memory>
#include <typeinfo>

#include "injectory/TypeIdentifierBase.h"

class JunctionBoxBase;

// One entry per event interface, made once at load time; the list runs newest first.
class EventRegistryEntry : public TypeIdentifierBase {
public:
  explicit EventRegistryEntry(const std::type_info& ti);
  virtual std::shared_ptr<JunctionBoxBase> NewJunctionBox() const = 0;

  const EventRegistryEntry* const pFlink;
  const std::type_info& ti;

protected:
  virtual ~EventRegistryEntry() = default;
};

extern const EventRegistryEntry* EventRegistryHead;
extern size_t EventRegistryCount;

// True when some registered event interface accepts the object.
bool IsEventReceiver(const CoreObject* p);
