#include "ipc/IPCProtobuf.h"

#include "protocol/EnvelopeCodec.h"
#include "protocol/Tarq.pb.h"

IPCProtobuf::IPCProtobuf()
    : IPCMessenger("IPCProtobuf"),
      input_(this, kBlockSize),
      output_(this, kBlockSize),
      envelopes_([] { return new Tarq::Message::Message(); }, [](Tarq::Message::Message*) {},
                 [](Tarq::Message::Message*) {}, kReusedEnvelopes) {
  EnvelopeCodec::SilenceRuntimeLog();
  channel_ = endpoint_->OpenChannel(static_cast<int>(IPCChannel::Protobuf), IPCChannelMode::ReadWrite);
}

IPCProtobuf::~IPCProtobuf() = default;

void IPCProtobuf::SendMessage(const std::shared_ptr<Tarq::Message::Message>& message) {
  if (!message)
    return;
  // The closure holds the pump weakly: the pump lives in the connection context, which outlives
  // the sender's thread, and a queued closure must never keep a torn-down connection alive.
  std::weak_ptr<IPCProtobuf> self = std::static_pointer_cast<IPCProtobuf>(shared_from_this());
  sender_->Post([self, message] {
    if (std::shared_ptr<IPCProtobuf> pump = self.lock())
      pump->WriteQueued(*message);
  });
}

void IPCProtobuf::WriteQueued(const Tarq::Message::Message& message) {
  if (ShouldStop() || !channel_)
    return;
  // Nothing is written for a message lacking a required field, nor after a refused write: the
  // end frame goes out only behind a whole message.
  if (!EnvelopeCodec::Serialize(message, output_))
    return;
  if (!output_.Flush())
    return;
  channel_->EndMessage();
}

// The hooks run inside the protocol-buffer library's parser and serialiser: nothing may be thrown
// through them. A transport failure (an invalid header closes the endpoint before it is thrown)
// reads as the end of the connection.

int IPCProtobuf::Read(void* buffer, int size) {
  int got = -1;
  try {
    if (channel_)
      got = channel_->Read(buffer, size);
  } catch (...) {
    got = -1;
  }
  if (got < 0)
    readFailed_ = true;
  return got;
}

int IPCProtobuf::Skip(int count) {
  try {
    return channel_ ? channel_->Skip(count) : 0;
  } catch (...) {
    readFailed_ = true;
    return 0;
  }
}

bool IPCProtobuf::Write(const void* buffer, int size) {
  try {
    return channel_ && channel_->Write(buffer, size);
  } catch (...) {
    return false;
  }
}

void IPCProtobuf::Run() {
  if (ShouldStop())
    return;
  try {
    for (;;) {
      std::shared_ptr<Tarq::Message::Message> message = envelopes_.Acquire();
      const int64_t start = input_.ByteCount();
      if (!EnvelopeCodec::Parse(input_, *message)) {
        // A parse that failed because the connection ended is no refused message.
        if (!readFailed_ && !ShouldStop())
          CountRejectedMessage();
        break;
      }
      channel_->ReadyForNextMessage();
      if (input_.ByteCount() - start > kReusedEnvelopeBytes) {
        // A large envelope leaves the pool: its parts go with it, and the pooled one, emptied,
        // returns.
        auto large = std::make_shared<Tarq::Message::Message>();
        large->Swap(message.get());
        message = std::move(large);
      }
      OnMessage(message);
      message.reset();
      if (ShouldStop())
        return;
    }
  } catch (...) {
    // Whatever went wrong, the connection cannot be trusted to be at a message boundary.
  }
  EndConnection();
}

IPCProtobufClient::IPCProtobufClient() = default;

void IPCProtobufClient::OnMessage(const std::shared_ptr<Tarq::Message::Message>& message) {
  handler_->HandleMessage(message);
}
