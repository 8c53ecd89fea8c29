#pragma once
#include <type_traits>

#include <vector>

#include "injectory/JunctionBox.h"
#include "injectory/SharedPointerSlot.h"
#include "protocol/WireRecords.h"

namespace Tarq::Message {
class ConfigSettings;
}  // namespace Tarq::Message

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

// Told by the session, on the session's own dispatch thread, of answers to the service's device
// list and settings that came after their requester had stopped waiting (and so reported failure),
// on the connection that holds the session: the answer is still the service's, and is applied
// as a timely one would have been. An answer that a later one of the same kind replaced is not
// told. The default bodies do nothing.
class LateAnswerListener {
public:
  virtual ~LateAnswerListener() = default;
  // The devices of both lists of a GET_DEVICES answer, in order.
  virtual void OnLateDevices(const std::vector<DeviceInfo>&) {}
  // The settings of a GET_CONFIG answer.
  virtual void OnLateConfig(const Tarq::Message::ConfigSettings&) {}
};

template <>
struct NoCoreObjectCasts<LateAnswerListener> : std::true_type {};

inline const EventRegistryEntry& kLateAnswerListenerEvents = EventRegistryEntryT<LateAnswerListener>::entry;
