#include "tools/emulator/ServiceEmulator.h"

namespace tarq_emulator {

class ServiceEmulator::Impl {};

std::string DefaultSocketDirectory() { return "/run/tarqd/"; }

ServiceEmulator::ServiceEmulator(EmulatorOptions) {}
ServiceEmulator::~ServiceEmulator() = default;
bool ServiceEmulator::Start(std::string*) { return false; }
void ServiceEmulator::Stop() {}
void ServiceEmulator::StopListening() {}
bool ServiceEmulator::IsListening() const { return false; }
std::string ServiceEmulator::SocketPath() const { return {}; }
int ServiceEmulator::ConnectionCount() const { return {}; }
bool ServiceEmulator::WaitForConnections(int, Milliseconds) const { return false; }
bool ServiceEmulator::IsOpen(int) const { return false; }
bool ServiceEmulator::WaitForClosed(int, Milliseconds) const { return false; }
bool ServiceEmulator::WaitForSession(int, Milliseconds) const { return false; }
uint32_t ServiceEmulator::SessionId(int) const { return {}; }
uint32_t ServiceEmulator::GrantedPolicy(int) const { return {}; }
std::vector<std::string> ServiceEmulator::Subscriptions(int) const { return {}; }
uint64_t ServiceEmulator::MalformedCount() const { return {}; }
std::vector<LoggedRequest> ServiceEmulator::Requests(const RequestMatch&) const { return {}; }
uint64_t ServiceEmulator::RequestLogMark() const { return {}; }
std::optional<LoggedRequest> ServiceEmulator::WaitForRequest(const RequestMatch&, Milliseconds) const { return {}; }
std::optional<LoggedRequest> ServiceEmulator::WaitForRequest(::Tarq::Message::Request::Type, Milliseconds) const {
  return {};
}
bool ServiceEmulator::WaitForRequestCount(const RequestMatch&, std::size_t, Milliseconds) const { return false; }
void ServiceEmulator::ClearRequestLog() {}
void ServiceEmulator::OverrideReply(::Tarq::Message::Request::Type, ReplyOverride) {}
void ServiceEmulator::ClearReplyOverrides() {}
void ServiceEmulator::SetGrantedPolicyMask(uint32_t) {}
void ServiceEmulator::SetDevices(std::vector<::Tarq::Message::Device>, std::vector<::Tarq::Message::Device>) {}
void ServiceEmulator::SetSettings(const ::Tarq::Message::ConfigSettings&) {}
::Tarq::Message::ConfigSettings ServiceEmulator::Settings() const { return {}; }
bool ServiceEmulator::SendEvent(const ::Tarq::Message::Event&, int) { return false; }
bool ServiceEmulator::SendEnvelope(const ::Tarq::Message::Message&, int) { return false; }
bool ServiceEmulator::SendFrame(const ::Tarq::Message::Frame&, int) { return false; }
bool ServiceEmulator::SendConfigChanged(const ::Tarq::Message::ConfigSettings&, int) { return false; }
bool ServiceEmulator::SendPolicyChanged(int) { return false; }
bool ServiceEmulator::SendDevicesChanged(const std::vector<::Tarq::Message::Device>&,
                                         const std::vector<::Tarq::Message::Device>&, int) {
  return false;
}
bool ServiceEmulator::SendFlatBuffers(const FlatBuffersMessage::BufferList&, int) { return false; }
bool ServiceEmulator::SendImages(int64_t, const std::vector<CameraImage>&, int) { return false; }
bool ServiceEmulator::SendTrackedQuad(const TrackedQuadUpdate&, int) { return false; }
bool ServiceEmulator::SendBugReportState(bool, float, float, int) { return false; }
bool ServiceEmulator::SendMessageBytes(int, const std::string&, std::size_t, int) { return false; }
bool ServiceEmulator::SendRaw(const std::string&, int) { return false; }
bool ServiceEmulator::CloseConnection(int) { return false; }
void ServiceEmulator::StartStreaming(const StreamOptions&) {}
void ServiceEmulator::StopStreaming() {}
bool ServiceEmulator::IsStreaming() const { return false; }
uint64_t ServiceEmulator::FramesStreamed() const { return {}; }

}  // namespace tarq_emulator
