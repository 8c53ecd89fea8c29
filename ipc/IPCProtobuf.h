#pragma once
#include <memory>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "ipc/BlockInputStream.h"
#include "ipc/IPCMessageHandler.h"
#include "ipc/IPCMessenger.h"
#include "ipc/ObjectPool.h"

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
// Received envelopes are reused: one whose last reference has gone returns to the pump, and the
// next message is parsed into it, into the parts the earlier one left (a parse starts by clearing
// every field, so nothing of the earlier message shows). An envelope whose encoding was larger
// than kReusedEnvelopeBytes is not kept, so the kept ones stay small.
//
// Lock order: as IPCMessenger; the envelope pool's own lock is a leaf.
class IPCProtobuf : public IPCMessenger,
                    public google::protobuf::io::CopyingInputStream,
                    public google::protobuf::io::CopyingOutputStream {
public:
  static constexpr int kBlockSize = 8192;
  // Envelopes kept for reuse, and the largest encoding whose parts are kept.
  static constexpr uint32_t kReusedEnvelopes = 4;
  static constexpr int64_t kReusedEnvelopeBytes = 64 * 1024;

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
  // Envelopes for the receive thread to parse into.
  ObjectPool<Tarq::Message::Message> envelopes_;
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
