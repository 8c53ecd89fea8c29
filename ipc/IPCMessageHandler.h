#pragma once
#include <memory>

namespace Tarq::Message {
class Message;
}
class FlatBuffersMessage;

// What the pumps of a connection deliver to. The session implements it and lives in an ancestor of
// every connection context; the client pumps find it there by this interface.
//
// Both calls come from the connection's receive threads (one thread per channel, so the two may run
// at once) and must not block for long: the other channel cannot make progress while a frame of
// this channel waits to be read.
class IPCMessageHandler {
public:
  virtual ~IPCMessageHandler() = default;
  // A whole envelope that passed the checking parse.
  virtual void HandleMessage(const std::shared_ptr<Tarq::Message::Message>& message) = 0;
  // A whole FlatBuffers message whose root table verified.
  virtual void HandleFlatBuffersMessage(const std::shared_ptr<FlatBuffersMessage>& message) = 0;
};
