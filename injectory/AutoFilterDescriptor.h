#pragma once
#include <cstdint>
#include <functional>
#include <typeinfo>

#include "injectory/AnySharedPointer.h"

class AutoPacket;

// One declared argument of a filter. Arrays of these end with an entry whose type is null.
struct AutoFilterDescriptorInput {
  bool isInput = false;      // the filter consumes this decoration
  bool isOutput = false;     // the filter produces this decoration
  bool optional = false;     // also satisfied when the decoration is marked unsatisfiable
  bool acceptsMany = false;  // accepts one decoration per producer
  const std::type_info* type = nullptr;
  int32_t shift = 0;  // 0: this packet; k: the packet issued k places earlier
};

// The routine through which a filter is called: the filter object and the packet.
using AutoFilterCall = void (*)(const AnySharedPointer& object, AutoPacket& packet);

// A subscriber of a context's packets: what it consumes and produces and how to call it. The
// default descriptor (no call routine) means "no auto-filter".
struct AutoFilterDescriptor {
  const std::type_info* identity = nullptr;
  int32_t priority = 0x4000;  // higher values are called first
  const AutoFilterDescriptorInput* inputs = nullptr;
  bool excludedFromImmediate = false;
  uint32_t arity = 0;          // entries of `inputs` before the terminator
  uint32_t requiredCount = 0;  // entries with isInput set
  AutoFilterCall call = nullptr;
  AnySharedPointer object;

  AutoFilterDescriptor() = default;
  // Counts arity and inputs from the terminated array.
  AutoFilterDescriptor(const std::type_info* identity, AutoFilterCall call, AnySharedPointer object,
                       const AutoFilterDescriptorInput* inputs, int32_t priority = 0x4000,
                       bool excludedFromImmediate = false)
      : identity(identity),
        priority(priority),
        inputs(inputs),
        excludedFromImmediate(excludedFromImmediate),
        call(call),
        object(std::move(object)) {
    for (const AutoFilterDescriptorInput* in = inputs; in && in->type; ++in) {
      ++arity;
      if (in->isInput)
        ++requiredCount;
    }
  }

  bool HasCall() const { return call != nullptr; }
  // The same filter routine and inputs on another object.
  AutoFilterDescriptor WithObject(const AnySharedPointer& obj) const {
    AutoFilterDescriptor d = *this;
    d.object = obj;
    return d;
  }
};

// Subscriber order: priority ascending, then the call routine's address, then the object. Two
// descriptors equal under this order are the same subscriber.
inline bool operator<(const AutoFilterDescriptor& a, const AutoFilterDescriptor& b) {
  if (a.priority != b.priority)
    return a.priority < b.priority;
  auto ca = reinterpret_cast<uintptr_t>(a.call), cb = reinterpret_cast<uintptr_t>(b.call);
  if (ca != cb)
    return ca < cb;
  return a.object < b.object;
}
