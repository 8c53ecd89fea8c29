#pragma once
#include <type_traits>

#include <vector>

#include "injectory/JunctionBox.h"
#include "injectory/SharedPointerSlot.h"
#include "ipc/NewestWord.h"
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
// list and settings that came after their requester had stopped waiting (and so reported failure).
// Such an answer is applied as a timely one would have been when it is still the newest word of
// its kind on the connection it was asked on: the receiver asks ResourceClient::ClaimAnswer with
// the request's ticket, under the lock under which it applies that kind of word. The default
// bodies do nothing.
class LateAnswerListener {
public:
  virtual ~LateAnswerListener() = default;
  // The devices of both lists of a GET_DEVICES answer, in order.
  virtual void OnLateDevices(const std::vector<DeviceInfo>&, const NewestWord::Ticket&) {}
  // The settings of a GET_CONFIG answer.
  virtual void OnLateConfig(const Tarq::Message::ConfigSettings&, const NewestWord::Ticket&) {}
};

template <>
struct NoCoreObjectCasts<LateAnswerListener> : std::true_type {};

inline const EventRegistryEntry& kLateAnswerListenerEvents = EventRegistryEntryT<LateAnswerListener>::entry;
