#pragma once
#include <memory>

#include "ipc/IPCMessageHandler.h"
#include "ipc/IPCMessenger.h"

class FlatBuffersMessage;

// The pump of channel 1: one FlatBuffers message per transport message, one data frame per
// buffer of the message (pixel buffers first, the tables last), written as they are.
//
// The receive thread ("IPCFlatBuffers") reads each whole message (bounded by the endpoint's caps),
// verifies its root table and hands it to OnMessage. A message that does not verify is never
// delivered: it is counted and dropped, and the connection goes on. A message cut short by the
// end of the connection is dropped, and the loop ends. An exception while handling a message
// ends the connection.
//
// Lock order: as IPCMessenger.
class IPCFlatBuffers : public IPCMessenger {
public:
  ~IPCFlatBuffers() override;

  // Queues the message's buffers for sending (see IPCMessenger::MessageSender for the bound); an
  // absent message sends nothing.
  void SendMessage(const std::shared_ptr<FlatBuffersMessage>& message);

protected:
  IPCFlatBuffers();

  void Run() override;
  virtual void OnMessage(const std::shared_ptr<FlatBuffersMessage>& message) = 0;
};

// The FlatBuffers pump of a connection context: delivers every verified message to the
// IPCMessageHandler found from the context upward (the session). Without one, delivering throws
// injectory_error "Attempted to dereference a null autowired field", which ends the connection.
class IPCFlatBuffersClient : public IPCFlatBuffers {
public:
  IPCFlatBuffersClient();

protected:
  void OnMessage(const std::shared_ptr<FlatBuffersMessage>& message) override;

private:
  Autowired<IPCMessageHandler> handler_;
};
