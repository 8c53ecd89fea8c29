// The session's side of the connection machinery: the client context it starts and stops, the
// connection contexts it is told of, and sending through a connection's pumps.
#include <typeinfo>
#include <vector>

#include "injectory/SteadyDeadline.h"
#include "ipc/IPCClient.h"
#include "ipc/IPCContext.h"
#include "ipc/IPCFlatBuffers.h"
#include "ipc/IPCProtobuf.h"
#include "ipc/RawBufferPool.h"
#include "ipc/ResourceClient.h"

namespace {

// The session's own context, or the calling thread's when the session has none.
std::shared_ptr<CoreContext> HomeContext(const ResourceClient& session) {
  if (auto context = session.GetContext())
    return context;
  return CoreContext::GetCurrent();
}

// Hands a message to the connection's pump of its kind; a missing connection or pump, or a pump
// that throws, reads as a failed send and never reaches the caller.
template <class Pump, class Message>
bool SendThroughPump(const std::shared_ptr<CoreContext>& connection, const std::shared_ptr<Message>& message) {
  if (!connection)
    return false;
  try {
    InjectedRef<Pump> pump(connection);
    if (!pump)
      return false;
    pump->SendMessage(message);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

void ResourceClient::StartClientContext() {
  // The session's own thread first (again, after a stop), so that it is there for the first
  // connection's handshake. Outside the request mutex: a start waits for the run before to end,
  // and that run's closures take the mutex.
  if (auto home = GetContext())
    home->StartRunnable(*this);
  MutexLock lk(requestMutex_);
  // The policy asked for and granted in an earlier run was its controllers'; the next connection
  // sends what this run asks for.
  requestedPolicyFlags_.store(0, std::memory_order_release);
  grantedPolicyFlags_.store(0, std::memory_order_release);
  stopping_.store(false, std::memory_order_release);
  running_.store(true, std::memory_order_release);
  // Below the session's own context, so that the session's bolt hears of its connections.
  auto client = HomeContext(*this)->Create<IPCContext>();
  client->Inject<IPCClient>(kServiceName);
  client->Inject<MicroBolt<MessageBuffers::RawBufferPool<unsigned char>, IPCContextClient>>();
  client->Inject<MicroBolt<IPCProtobufClient, IPCContextClient>>();
  client->Inject<MicroBolt<IPCFlatBuffersClient, IPCContextClient>>();
  client->Start();
}

void ResourceClient::ShutdownClientContexts() {
  std::vector<std::shared_ptr<CoreContext>> clients;
  for (const auto& context : ContextTreeWalk(HomeContext(*this)))
    if (context->GetMarkerType() == typeid(IPCContext))
      clients.push_back(context);
  for (const auto& client : clients)
    client->Shutdown(true, StopMode::Graceful);
  clients.clear();

  {
    MutexLock lk(requestMutex_);
    MutexLock lc(connectionMutex_);
    sessionId_.store(0, std::memory_order_release);
    sessionSerial_ = 0;
    announcedSerial_ = 0;
    // The connections have ended, whether or not their end was told: no answer of theirs counts.
    connection_.reset();
    word_.Disconnected(word_.current());
  }

  // The session's own thread ends too, once the work queued so far has run (a process whose
  // threads ran the application's callbacks may wait for them to end). Not waited for from that
  // thread itself: it ends once the closure that called this returns.
  Stop(true);
  if (!IsCurrentThread())
    Wait();
}

void ResourceClient::ContextCreated() {
  std::shared_ptr<CoreContext> context = CoreContext::GetCurrent();
  if (context->GetMarkerType() != typeid(IPCContextClient) || ShouldStop())
    return;
  const std::weak_ptr<ResourceClient> weak = WeakSelf();

  MutexLock lk(requestMutex_);
  uint64_t serial;
  {
    MutexLock lc(connectionMutex_);
    connection_ = context;
    serial = word_.Connected();
  }
  if (ShouldStop())
    return;
  DelayedDispatch(*this, SteadyDeadline(kAuthenticateDelay)).Post([weak, serial] {
    if (auto self = weak.lock())
      self->AuthenticationStep(serial, 0);
  });
  // Runs on whichever thread destroys the connection context: it only posts.
  context->AddTeardownListener([weak, serial] {
    auto self = weak.lock();
    if (!self || self->ShouldStop())
      return;
    self->Post([weak, serial] {
      if (auto session = weak.lock())
        session->ConnectionEnded(serial);
    });
  });
}

bool ResourceClient::SendMessage(const std::shared_ptr<Tarq::Message::Message>& message) {
  return SendOn(CurrentConnection(), message);
}

bool ResourceClient::SendOn(const std::shared_ptr<CoreContext>& connection, const EnvelopePtr& message) {
  return message && SendThroughPump<IPCProtobufClient>(connection, message);
}

bool ResourceClient::SendMessage(const std::shared_ptr<FlatBuffersMessage>& message) {
  return message && SendThroughPump<IPCFlatBuffersClient>(CurrentConnection(), message);
}
