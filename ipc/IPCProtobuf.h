#pragma once
#include <memory>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "ipc/BlockInputStream.h"
#include "ipc/IPCMessageHandler.h"
#include "ipc/IPCMessenger.h"

namespace Tarq::Message {
class Message;
}

// The pump of channel 0: one serialised envelope (Tarq::Message::Message) per transport message,
// written as data frames of at most kBlockSize bytes followed by the end frame.
//
// The receive thread ("IPCProtobuf") parses each message with the checking parse (whole input
// consumed, every required field present, at most 64 MiB) and hands it to OnMessage. A message
// that fails the parse is never delivered: it is counted and ends the connection, as do a closed
// endpoint and any exception while handling a message.
//
// Lock order: as IPCMessenger.
class IPCProtobuf : public IPCMessenger,
                    public google::protobuf::io::CopyingInputStream,
                    public google::protobuf::io::CopyingOutputStream {
public:
  static constexpr int kBlockSize = 8192;

  ~IPCProtobuf() override;

  // Queues `message` for sending (see IPCMessenger::MessageSender for the bound). A message lacking
  // a required field is dropped unsent on the sender thread.
  void SendMessage(const std::shared_ptr<Tarq::Message::Message>& message);

  // The copying-stream hooks over the channel: -1, 0 and false without a channel.
  int Read(void* buffer, int size) override;
  int Skip(int count) override;
  bool Write(const void* buffer, int size) override;

protected:
  IPCProtobuf();

  void Run() override;
  virtual void OnMessage(const std::shared_ptr<Tarq::Message::Message>& message) = 0;

private:
  // Sender thread only.
  void WriteQueued(const Tarq::Message::Message& message);

  // Receive thread only; a negative read leaves it failed for good. Its block is kept from one
  // message to the next.
  BlockInputStream input_;
  // Sender thread only.
  google::protobuf::io::CopyingOutputStreamAdaptor output_;
  // Set by the receive thread when the channel reported the endpoint closed.
  bool readFailed_ = false;
};

// The protocol-buffer pump of a connection context: delivers every envelope to the
// IPCMessageHandler found from the context upward (the session). Without one, delivering throws
// injectory_error "Attempted to dereference a null autowired field", which ends the connection.
class IPCProtobufClient : public IPCProtobuf {
public:
  IPCProtobufClient();

protected:
  void OnMessage(const std::shared_ptr<Tarq::Message::Message>& message) override;

private:
  Autowired<IPCMessageHandler> handler_;
};
