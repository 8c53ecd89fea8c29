#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/Tarq.pb.h"
#include "tools/emulator/ServiceEmulator.h"

// The service's answer to one request, worked out from the service's state and the request
// alone: no sockets, no threads, no locks. The emulator calls DefaultReply under its state lock,
// FinishReply with no lock held (an override's edit is user code), and applies the reply's
// effect under the state lock just before the reply is written.
namespace tarq_emulator {

// What the service remembers of a connection; kept after it ends so that tests can look.
struct ConnectionState {
  bool open = true;
  // The session a success reply names, or, for a service that starts a session at every handshake
  // it reads (freshSessions), the session of the last handshake read.
  uint32_t sessionId = 0;
  bool freshSessions = false;
  bool events = false;  // the session's grant has been written: events may follow
  uint32_t granted = 0;
  uint32_t clientPid = 0;
  std::vector<std::string> subscriptions;

  bool Subscribes(const std::string& name) const;
};

// A change of service state: of the answered connection, and of the service's settings.
using ReplyEffect = std::function<void(ConnectionState& connection, ::Tarq::Message::ConfigSettings& settings)>;

// A reply ready to go, and the change of service state it stands for once it is written.
struct Reply {
  std::string bytes;
  ReplyEffect effect;          // empty: the reply changes nothing
  bool grantsSession = false;  // events may follow once it is written
  std::string announcement;    // a settings-change event that goes out with it (SaveAnnouncement)
  bool announceFirst = false;  // ... before it
};

// The reply to `request` from connection `index`, whose state is `connection`, as the service
// gives it when nothing is overridden (unset `service.devices` lists none). Every request but AUTHENTICATE must name
// the session the connection was granted, else the status is 1 and no payload is given.
::Tarq::Message::Message DefaultReply(const EmulatorOptions& service, int index, const ConnectionState& connection,
                                      const ::Tarq::Message::Request& request);

// Applies `overrideReply` (none when null) to `reply`, its edit last, and returns the bytes that
// go out with the change they stand for: state changes only with a success reply that the client
// can match to `request`.
Reply FinishReply(const ::Tarq::Message::Request& request, const ReplyOverride* overrideReply,
                  ::Tarq::Message::Message& reply);

}  // namespace tarq_emulator
