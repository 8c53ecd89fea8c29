#include "ipc/IPCFlatBuffers.h"

#include "protocol/FlatBuffersMessage.h"

IPCFlatBuffers::IPCFlatBuffers() : IPCMessenger("IPCFlatBuffers") {
  channel_ = endpoint_->OpenChannel(static_cast<int>(IPCChannel::FlatBuffers), IPCChannelMode::ReadWrite);
}

IPCFlatBuffers::~IPCFlatBuffers() = default;

void IPCFlatBuffers::SendMessage(const std::shared_ptr<FlatBuffersMessage>& message) {
  if (!message)
    return;
  // Held weakly for the reason IPCProtobuf::SendMessage gives.
  std::weak_ptr<IPCFlatBuffers> self = std::static_pointer_cast<IPCFlatBuffers>(shared_from_this());
  sender_->Post([self, message] {
    std::shared_ptr<IPCFlatBuffers> pump = self.lock();
    if (!pump || pump->ShouldStop() || !pump->channel_)
      return;
    pump->channel_->WriteMessage(message->GetBuffers());
  });
}

void IPCFlatBuffers::Run() {
  if (ShouldStop() || !channel_)
    return;
  try {
    while (!endpoint_->IsClosed()) {
      IPCEndpoint::BufferList buffers = channel_->ReadMessage();
      // A whole message is never empty of buffers here unless it was a lone end frame; an empty
      // list from a closed endpoint is a message cut short, which goes nowhere.
      if (buffers.empty() && endpoint_->IsClosed())
        return;
      auto message = std::make_shared<FlatBuffersMessage>(std::move(buffers));
      if (!message->GetRoot()) {
        // The framing around it is intact: only this message is lost, the next one is read as
        // usual.
        CountRejectedMessage();
        continue;
      }
      OnMessage(message);
      message.reset();
      if (ShouldStop())
        return;
    }
    return;
  } catch (...) {
    // Handling a message failed: the connection can no longer be trusted.
  }
  EndConnection();
}

IPCFlatBuffersClient::IPCFlatBuffersClient() = default;

void IPCFlatBuffersClient::OnMessage(const std::shared_ptr<FlatBuffersMessage>& message) {
  handler_->HandleFlatBuffersMessage(message);
}
