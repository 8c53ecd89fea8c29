#include "ipc/IPCEndpoint.h"

#include <stdexcept>

IPCEndpoint::Channel::Channel(int channel, IPCChannelMode mode, std::weak_ptr<IPCEndpoint> endpoint)
    : channel_(channel), mode_(mode), endpoint_(std::move(endpoint)) {}
IPCEndpoint::Channel::~Channel() {}
int IPCEndpoint::Channel::Read(void*, int) { return -1; }
bool IPCEndpoint::Channel::Write(const void*, int) { return false; }
bool IPCEndpoint::Channel::WriteMessage(const BufferList&) { return false; }
bool IPCEndpoint::Channel::EndMessage() { return false; }
IPCEndpoint::BufferList IPCEndpoint::Channel::ReadMessage() { return {}; }
int IPCEndpoint::Channel::Skip(int) { return 0; }
void IPCEndpoint::Channel::ReadyForNextMessage() {}

IPCEndpoint::IPCEndpoint() : scratch_(new unsigned char[kScratchSize], kScratchSize, kScratchSize, true) {}
IPCEndpoint::~IPCEndpoint() = default;
int IPCEndpoint::ReadLimit() const { return 2147483647; }
std::unique_ptr<IPCEndpoint::Channel> IPCEndpoint::OpenChannel(int, IPCChannelMode) { return nullptr; }
bool IPCEndpoint::SendFrame(int, const void*, int) { return false; }
bool IPCEndpoint::WriteMessage(int, const BufferList&) { return false; }
bool IPCEndpoint::EndMessage(int) { return false; }
int IPCEndpoint::Receive(int, void*, int, std::shared_ptr<Buffer>*) { return -1; }
IPCEndpoint::BufferList IPCEndpoint::ReadMessage(int) { return {}; }
int IPCEndpoint::Skip(int, int) { return 0; }
void IPCEndpoint::ReadyForNextMessage(int) {}
void IPCEndpoint::ReleaseChannel(int, IPCChannelMode) {}
void IPCEndpoint::ActivatePendingReaders() {}
void IPCEndpoint::SetClosed() { closed_ = true; }
