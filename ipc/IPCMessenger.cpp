#include "ipc/IPCMessenger.h"

#include "injectory/CoreContext.h"

namespace {
std::atomic<uint64_t> rejectedMessages{0};
}  // namespace

IPCMessenger::MessageSender::MessageSender() { SetDispatchLimit(kPendingLimit); }

IPCMessenger::IPCMessenger(const char* name)
    : BasicThread(name ? name : "IPCMessenger"), sender_(CoreContext::GetCurrent()->Inject<MessageSender>()) {}

IPCMessenger::~IPCMessenger() = default;

void IPCMessenger::OnStopRequested() {
  if (std::shared_ptr<IPCEndpoint> endpoint = endpoint_.get())
    endpoint->Close();
}

void IPCMessenger::EndConnection() {
  // Closing first wakes the other pump's reader even before the shutdown reaches it.
  if (std::shared_ptr<IPCEndpoint> endpoint = endpoint_.get())
    endpoint->Close();
  if (std::shared_ptr<CoreContext> context = GetContext()) {
    try {
      context->Shutdown(false, StopMode::Graceful);
    } catch (...) {
      // A shutdown that fails leaves nothing for this thread to do but end.
    }
  }
}

uint64_t IPCMessenger::GetRejectedMessageCount() { return rejectedMessages.load(std::memory_order_relaxed); }

void IPCMessenger::CountRejectedMessage() { rejectedMessages.fetch_add(1, std::memory_order_relaxed); }
