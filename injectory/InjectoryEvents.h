#pragma once
#include <type_traits>

#include "injectory/SharedPointerSlot.h"

class CoreContext;
struct MemberDescriptor;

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
