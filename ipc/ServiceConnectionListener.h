#pragma once
#include <type_traits>

#include "injectory/JunctionBox.h"
#include "injectory/SharedPointerSlot.h"

// Told by the session, on the session's own dispatch thread, when a session with the service has
// been granted (after a successful handshake) and when the connection that held it has ended.
// Every member of the session's context that implements it is told; the default bodies do
// nothing.
class ServiceConnectionListener {
public:
  virtual ~ServiceConnectionListener() = default;
  virtual void OnServiceConnected() {}
  virtual void OnServiceDisconnected() {}
};

// An event interface: contexts must never hand a listener out as a member, nor match members
// against it by conversion.
template <>
struct NoCoreObjectCasts<ServiceConnectionListener> : std::true_type {};

// Registers the interface with the event registry in every program that sees this header, so
// that a junction box exists for it before the first member is added.
inline const EventRegistryEntry& kServiceConnectionListenerEvents =
    EventRegistryEntryT<ServiceConnectionListener>::entry;
