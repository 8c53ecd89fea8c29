#pragma once
#include <memory>
#include <type_traits>

#include "injectory/SharedPointerSlot.h"

class CoreContext;
struct MemberDescriptor;
template <class T>
class JunctionBox;

// The framework's own events, fired in the global context's junction box.
class InjectoryEvents {
public:
  virtual ~InjectoryEvents() = default;
  virtual void ContextAdded(CoreContext& child) = 0;
  virtual void ContextRemoved(CoreContext& context) = 0;
  virtual void MemberAdded(CoreContext& context, const MemberDescriptor& member) = 0;
};

// An event interface is never matched against members by conversion.
template <>
struct NoCoreObjectCasts<InjectoryEvents> : std::true_type {};

class InjectoryEvents;
// The junction box of the framework's events in the global context, or null while there is no
// global context or nobody has subscribed yet.
std::shared_ptr<JunctionBox<InjectoryEvents>> GlobalInjectoryEvents();
