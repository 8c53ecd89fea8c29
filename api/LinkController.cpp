#include "api/LinkController.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <utility>

#include "api/BugReportImplementation.h"
#include "api/ConfigImplementation.h"
#include "api/ControllerImplementation.h"
#include "api/FrameHandles.h"
#include "api/FrameImplementation.h"
#include "api/GestureDefaults.h"
#include "api/GestureTypes.h"
#include "api/HandleModel.h"
#include "api/ImageImplementation.h"
#include "injectory/CoreContext.h"
#include "injectory/SteadyDeadline.h"
#include "ipc/ResourceClient.h"
#include "protocol/ConfigConversions.h"
#include "protocol/FlatBuffersMessage.h"
#include "protocol/GeometryConversions.h"
#include "protocol/Tarq.pb.h"
#include "protocol/Tarq_generated.h"

namespace Tarq {

namespace {

static_assert(std::size(kGestureDefaults) == LinkController::kGestureDefaultCount);

// What a delivery pass reports, by bit, besides the connection state's notifications.
constexpr unsigned kFrameBit = 0x1;
constexpr unsigned kImagesBit = 0x80;

constexpr uint32_t kPolicyRawImages = 0x800000;

// Calls one listener, dropping what it throws; false when it threw. Not analysed: it runs `call`
// at once on the caller's thread, so the locks `call` requires are the caller's, which the
// analysis checks where `call` is written (TARQ_REQUIRES on the lambda).
template <class Call>
bool CallListener(Call&& call) TARQ_NO_THREAD_SAFETY_ANALYSIS {
  try {
    call();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

const char* LinkController::GestureDefaultKey(std::size_t index) {
  return index < kGestureDefaultCount ? kGestureDefaults[index].key : "";
}

double LinkController::GestureDefaultValue(std::size_t index) {
  return index < kGestureDefaultCount ? kGestureDefaults[index].value : 0.0;
}

LinkController::LinkController()
    : CoreThread(), session_(CoreContext::GetCurrent()->Inject<ResourceClient>()), frontmost_(getpid()) {
  setConfigHandler(config_, &configHandler_);
  configHandler_.SetLink(this);
  for (const GestureDefault& row : kGestureDefaults) {
    configHandler_.SetDefault(row.key, Value(row.value));
  }
}

// The link lives in the global context, which is never released while the process runs; by the
// time it could be destroyed no worker thread runs. Joined before the parts they use go.
LinkController::~LinkController() { workers_.Join(); }

// ---------------------------------------------------------------------------------------------
// Lifecycle

bool LinkController::AddController(Controller* controller) {
  if (controller == nullptr) {
    return false;
  }
  if (registry_.mutex().HeldByThisThread()) {
    // A callback (or onInit, onExit): S may not be taken under M.
    ControllerMutexLock controllers(registry_.mutex());
    AddFromCallbackLocked(controller);
  } else {
    MutexLock startStop(startStopMutex_);
    bool first;
    bool stopOwed;
    {
      // The controller is in the set before the session starts: a connection made at once then
      // subscribes its resources and tells its listeners.
      ControllerMutexLock controllers(registry_.mutex());
      stopOwed = stopOwed_;
      first = registry_.EmptyLocked();
      if (!stopOwed) {
        registry_.AddLocked(controller);
      }
    }
    if (stopOwed) {
      // The last controller left from a callback and its stop is not done yet: the link stops
      // for good before it starts again.
      CompleteStopLocked();
      ControllerMutexLock controllers(registry_.mutex());
      registry_.AddLocked(controller);
    }
    if (first) {
      try {
        StartLocked();
      } catch (...) {
        ControllerMutexLock controllers(registry_.mutex());
        registry_.RemoveLocked(controller);
        throw;
      }
    }
  }
  for (Listener* listener : ControllerRegistry::ListenersOf(controller)) {
    CallListener([&] { listener->onInit(*controller); });
  }
  return true;
}

void LinkController::AddFromCallbackLocked(Controller* controller) {
  if (registry_.EmptyLocked()) {
    throw std::logic_error(
        "Tarq::Controller: constructed inside a listener callback while no other controller is registered; "
        "starting the link there would wait for the thread running the callback");
  }
  registry_.AddLocked(controller);
}

void LinkController::StartLocked() {
  std::shared_ptr<CoreContext> context = GetContext();
  ContextScope scope(context);
  workers_.BeginRun();
  try {
    // The link's own dispatch thread, stopped with the last controller, runs again.
    context->StartRunnable(*this);
    session_->StartClientContext();
    workers_.Spawn(
        context, {[this] { ProtobufReceiveLoop(); }, [this] { FlatBuffersReceiveLoop(); }, [this] { DeliveryLoop(); }});
  } catch (...) {
    // Whatever started leaves at once: the gate opens on a link that is not running.
    workers_.EndRun();
    session_->Interrupt();
    workers_.Join();
    StopDispatchThread();
    session_->ShutdownClientContexts();
    {
      MutexLock settings(settingsMutex_);
      ForgetSettingsLocked();
    }
    ForgetConnection();
    throw;
  }
  workers_.OpenGate();
}

bool LinkController::RemoveController(Controller* controller) {
  if (controller == nullptr) {
    return false;
  }
  {
    // S is not needed while other controllers remain, and a callback (which holds M) must not
    // take it.
    ControllerMutexLock controllers(registry_.mutex());
    if (registry_.EmptyLocked()) {
      return false;
    }
    if (registry_.ContainsLocked(controller)) {
      for (Listener* listener : registry_.ListenersLocked(controller)) {
        CallListener([&] { listener->onExit(*controller); });
      }
      registry_.RemoveLocked(controller);
    }
    // Under the same hold of M: a destructor waits for the delivery loop once.
    UpdateResourceNamesLocked();
    if (!registry_.EmptyLocked()) {
      return true;
    }
    BeginStopLocked();
  }
  FinishStop();
  return true;
}

void LinkController::BeginStopLocked() {
  // Under M: whoever holds it sees the run either whole or ended.
  workers_.EndRun();
  registry_.ResetLocked();
  stopOwed_ = true;
}

void LinkController::FinishStop() {
  if (registry_.mutex().HeldByThisThread() || LinkWorkers::OnWorkerThread()) {
    // A callback: S may not be taken under M, and the workers to join may include this thread.
    try {
      std::thread([this] {
        MutexLock startStop(startStopMutex_);
        CompleteStopLocked();
      }).detach();
    } catch (...) {
      // No thread to spare: the next controller completes the stop before it starts the link.
    }
    return;
  }
  MutexLock startStop(startStopMutex_);
  CompleteStopLocked();
}

void LinkController::CompleteStopLocked() {
  {
    ControllerMutexLock controllers(registry_.mutex());
    if (!stopOwed_) {
      return;  // completed by another thread, or the link started again meanwhile
    }
    stopOwed_ = false;
  }
  configHandler_.SetLoaded(false);
  session_->Interrupt();
  workers_.Join();
  // Emptied once the intake has ended: a frame it was still building when the run ended would
  // otherwise wait here and be delivered as the next run's first frame.
  frames_.Clear();
  // Every thread that ran the application's callbacks ends with the last controller (a runtime
  // that adopted such a thread may wait for it to end before its process can): the session's,
  // stopped with its client context, and this link's own dispatch thread, once the requests
  // posted so far have run. Both are waited for with S held; a stop begun in a callback is
  // completed on a thread of its own (FinishStop), never on a thread waited for here.
  StopDispatchThread();
  {
    ContextScope scope(GetContext());
    session_->ShutdownClientContexts();
  }
  // Again, now that no thread is left that reads the settings: one that was reading when the stop
  // began may have counted them as read since.
  {
    MutexLock settings(settingsMutex_);
    ForgetSettingsLocked();
  }
  ForgetConnection();
}

void LinkController::StopDispatchThread() {
  Stop(true);
  if (!IsCurrentThread()) {
    Wait();
  }
}

void LinkController::ForgetConnection() {
  // No disconnection is reported for the connection a stop closed: forget it here, so that a
  // controller made later does not report a connection that no longer exists.
  ControllerMutexLock controllers(registry_.mutex());
  MutexLock connection(connectionMutex_);
  connection_.Stop();
  frames_.ForgetAttached();
  PublishLocked();
}

void LinkController::PublishLocked() {
  serviceConnected_.store(connection_.serviceConnected(), std::memory_order_release);
  connected_.store(connection_.IsConnected(), std::memory_order_release);
  delivering_.store(connection_.delivering(), std::memory_order_release);
  focus_.store(connection_.focus(), std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------
// Listeners, resources and requests

bool LinkController::AddListenerLocked(ControllerImplementation* implementation, Listener* listener) {
  if (listener == nullptr || registry_.HasListenerLocked(listener)) {
    return false;
  }
  // It joins afresh: until it hears a connection it hears no frame, also none of a connection
  // lost before it joined whose frames still wait for delivery.
  registry_.ForgetHeardLocked(listener);
  if (!IsServiceConnected()) {
    return false;
  }
  Controller* controller = registry_.FindLocked(implementation);
  if (controller == nullptr) {
    return false;
  }
  {
    MutexLock connection(connectionMutex_);
    registry_.NoteHeardLocked(listener, connection_.connectionSerial());
  }
  return CallListener([&]() TARQ_REQUIRES(registry_.mutex()) {
    listener->onServiceConnect(*controller);
    if (registry_.ContainsLocked(controller) && IsConnected()) {
      listener->onConnect(*controller);
    }
  });
}

bool LinkController::RemoveListenerLocked(ControllerImplementation* implementation, Listener* listener) {
  if (listener == nullptr) {
    return false;
  }
  Controller* controller = registry_.FindLocked(implementation);
  if (controller == nullptr || implementation->Listeners().count(listener) == 0) {
    return false;
  }
  CallListener([&] { listener->onExit(*controller); });
  registry_.LeavingLocked(controller, listener);
  return true;
}

bool LinkController::UpdateResourceNames() {
  ControllerMutexLock controllers(registry_.mutex());
  return UpdateResourceNamesLocked();
}

void LinkController::SetPolicyFlagsLocked(uint32_t flags) {
  if (IsRunning()) {
    PostRequest([this, flags] { session_->SetPolicyFlags(flags); });
  }
}

bool LinkController::UpdateResourceNamesLocked() {
  if (!IsRunning()) {
    return false;
  }
  std::optional<ControllerRegistry::SubscriptionChange> change = registry_.MergeLocked();
  if (!change) {
    return false;
  }
  // Posted under M: the requests leave in the order of the merges.
  if (!change->added.empty()) {
    PostRequest([this, added = std::move(change->added)] { session_->UpdateResourceNames(added, true); });
  }
  if (!change->removed.empty()) {
    PostRequest([this, removed = std::move(change->removed)] { session_->UpdateResourceNames(removed, false); });
  }
  return true;
}

void LinkController::SetPolicyFlags(uint32_t flags) {
  ControllerMutexLock controllers(registry_.mutex());
  SetPolicyFlagsLocked(flags);
}

bool LinkController::SetBugReport(bool start) {
  ControllerMutexLock controllers(registry_.mutex());
  if (!IsRunning()) {
    return false;
  }
  PostRequest([this, start] { session_->SetBugReport(start); });
  return true;
}

SaveOutcome LinkController::SendConfigSettings(const std::map<std::string, Value>& settings) {
  if (settings.empty()) {
    return SaveOutcome::kAccepted;
  }
  uint64_t serial = 0;
  {
    // From here a change that repeats the save may be the service announcing it.
    MutexLock settingsLock(settingsMutex_);
    serial = reads_.Saving(session_->Stamp(), settings);
  }
  NewestWord::Ticket asked;
  bool answered = false;
  const bool accepted = session_->SetConfig(settings, &asked, &answered);
  const SaveOutcome outcome = accepted                      ? SaveOutcome::kAccepted
                              : answered || asked.sent == 0 ? SaveOutcome::kRefused
                                                            : SaveOutcome::kUnanswered;
  // Taken, or maybe taken, the save counts from when it went out (the application sends it again
  // unless accepted): an answer to a read sent before it, coming after it, gets the saved values on
  // top, and a change that arrived before it does not undo it. Refused, it is no word.
  MutexLock settingsLock(settingsMutex_);
  const std::map<std::string, Value> newest = reads_.Saved(serial, asked.sent, outcome, session_->Stamp(), settings);
  if (accepted && !newest.empty()) {
    // Such a change may have been taken in while the save was on its way.
    UpdateScreensLocked(newest, EditsStand::kAlways);
  }
  return outcome;
}

// ---------------------------------------------------------------------------------------------
// Queries

uint32_t LinkController::GetPolicyFlags() const { return session_->GetPolicyFlags(); }

// ---------------------------------------------------------------------------------------------
// The service connection (the session's dispatch thread)

void LinkController::OnServiceConnected() {
  const uint64_t generation = workers_.generation();
  const auto sameRun = [&] { return IsRunning() && workers_.generation() == generation; };
  uint64_t serial = 0;
  {
    ControllerMutexLock controllers(registry_.mutex());
    if (!sameRun()) {
      return;
    }
    {
      MutexLock connection(connectionMutex_);
      serial = connection_.SessionUp();
    }
    // Every requested name is sent again on the new connection, and with them the policy asked
    // for: one asked for while no session was up failed then and is sent nowhere else. No policy
    // asked for is sent too while an earlier connection's grant is still held, which this
    // connection's answer then replaces.
    registry_.ForgetSubscriptionLocked();
    UpdateResourceNamesLocked();
    PostRequest([this] {
      const uint32_t requested = session_->GetRequestedPolicyFlags();
      if (requested != 0 || session_->GetPolicyFlags() != 0) {
        session_->SetPolicyFlags(requested);
      }
    });
  }
  ReadConfig();
  configHandler_.Load();
  uint64_t lists = 0;
  {
    MutexLock connection(connectionMutex_);
    lists = connection_.deviceLists();
  }
  // Frames are delivered only while a device streams, and the devices inside frames count only
  // once frames are delivered: without an answer this connection could stay without frames however
  // long the service streams. Unless an answer is applied, the request is repeated (the answer may
  // still come late, or an event tell the list, or neither). A list told before stays meanwhile:
  // no answer is no word.
  AskDevices(generation, serial, lists);
  {
    ControllerMutexLock controllers(registry_.mutex());
    if (!sameRun()) {
      return;  // the link stopped meanwhile
    }
    {
      MutexLock connection(connectionMutex_);
      if (!connection_.ServiceConnected()) {
        return;  // the service went away meanwhile
      }
      PublishLocked();
    }
    for (Controller* controller : registry_.ControllersLocked()) {
      for (Listener* listener : registry_.ListenersLocked(controller)) {
        if (registry_.ContainsLocked(controller)) {
          // Noted before the call, which may remove the listener again (and so forget it).
          if (registry_.HasListenerLocked(listener)) {
            registry_.NoteHeardLocked(listener, serial);
          }
          CallListener([&] { listener->onServiceConnect(*controller); });
        }
      }
    }
  }
  // The device notifications the connection raised are reported without waiting for a frame.
  workers_.Wake();
}

void LinkController::OnServiceDisconnected() {
  const uint64_t generation = workers_.generation();
  // One step under M: a run that is the same here stays the same until M is released (a stop
  // ends it under M).
  ControllerMutexLock controllers(registry_.mutex());
  if (!IsRunning() || workers_.generation() != generation) {
    return;
  }
  {
    // Under T, under which an answer is judged and counted as the read: one judged before the
    // session let the connection go counts no more after this.
    MutexLock settings(settingsMutex_);
    ForgetSettingsLocked();
  }
  bool disconnectNow;
  {
    MutexLock connection(connectionMutex_);
    disconnectNow = connection_.ServiceDisconnected();
    // The next connection's first frames must not pick up this connection's images.
    frames_.ForgetAttached();
    PublishLocked();
  }
  for (Controller* controller : registry_.ControllersLocked()) {
    for (Listener* listener : registry_.ListenersLocked(controller)) {
      if (disconnectNow && registry_.ContainsLocked(controller)) {
        CallListener([&] { listener->onDisconnect(*controller); });
      }
      if (registry_.ContainsLocked(controller)) {
        CallListener([&] { listener->onServiceDisconnect(*controller); });
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Event intake. Each event is handled on its own: what a handler throws drops that event only.

void LinkController::ProtobufReceiveLoop() {
  // From 0: a change lost before this loop began counts too (an older one changes nothing).
  uint64_t lostSeen = 0;
  while (IsRunning()) {
    std::shared_ptr<Message::Message> message;
    uint64_t told = 0;
    if (!session_->PopEvent(message, told) || !message) {
      std::this_thread::yield();
      continue;
    }
    // A settings change pushed out of the full ring is read again rather than missed.
    if (const uint64_t lost = session_->LostSettingsChange(); lost > lostSeen) {
      lostSeen = lost;
      try {
        OnSettingsChangeLost(lost);
      } catch (...) {
        // No read owed: the next lost change tries again.
      }
    }
    try {
      if (message->type() != Message::Message::EVENT || !message->has_event()) {
        continue;
      }
      Message::Event& event = *message->mutable_event();
      switch (event.type()) {
        case Message::Event::FRAME:
          OnFrameEvent(event, *event.mutable_frame());
          break;
        case Message::Event::CONFIG_CHANGED:
          OnConfigEvent(event, told);
          break;
        case Message::Event::POLICY_CHANGED:
          // The service announces a change of policy: answer with the client's own again.
          SetPolicyFlags(session_->GetRequestedPolicyFlags());
          break;
        case Message::Event::DEVICES_CHANGED:
          OnDeviceEvent(event);
          break;
        default:
          break;
      }
    } catch (...) {
      // The event is dropped; the loop goes on with the next.
    }
  }
}

void LinkController::OnFrameEvent(Message::Event& event, Message::Frame& frame) {
  if (IsRunning()) {
    MutexLock connection(connectionMutex_);
    // The frame's images and tracked quad are looked up whether or not it is delivered: the
    // lookup drops the messages of older frames, which no later frame can use.
    FrameHistory::Attachments attached =
        frames_.AttachmentsFor(static_cast<uint64_t>(frame.sequence_id()), registry_.ImagesSubscribed());
    ConnectionState::FrameEvent arrived;
    arrived.frontmostPid = event.frontmost_pid();
    arrived.granted = session_->GetPolicyFlags();
    arrived.pauseBackground = event.pause_background();
    if (arrived.frontmostPid != 0) {
      arrived.frontmost =
          frontmostOverride_ ? frontmostOverride_(arrived.frontmostPid) : frontmost_.IsFrontmost(arrived.frontmostPid);
    }
    const ConnectionState::FrameVerdict verdict = connection_.FrameArrived(arrived);
    if (verdict.dropPending) {
      frames_.DropPending();
    }
    if (verdict.deliver) {
      FrameDevicesLocked(frame);
      std::shared_ptr<FrameImplementation> built =
          FrameImplementation::Create(frame, std::move(attached.image), std::move(attached.quad));
      frames_.Queue(MakeFrame(built.get()), connection_.connectionSerial());
      if (verdict.started && (arrived.granted & kPolicyRawImages) == 0) {
        // A synchronous request: sent from the link's own thread, never under a link mutex.
        PostRequest([this] { configHandler_.PushDefaults(); });
      }
    } else if (verdict.stopped) {
      frames_.ForgetAttached();
    }
    PublishLocked();
  }
  workers_.Wake();
}

void LinkController::SetFrontmostDetectorForTesting(std::function<bool(uint32_t)> detector) {
  MutexLock connection(connectionMutex_);
  frontmostOverride_ = std::move(detector);
}

void LinkController::FlatBuffersReceiveLoop() {
  while (IsRunning()) {
    std::shared_ptr<FlatBuffersMessage> message;
    if (!session_->PopFlatBuffersEvent(message) || !message) {
      std::this_thread::yield();
      continue;
    }
    try {
      OnFlatBuffersEvent(message);
    } catch (...) {
      // The message is dropped; the loop goes on with the next.
    }
  }
}

void LinkController::OnFlatBuffersEvent(const std::shared_ptr<FlatBuffersMessage>& message) {
  constexpr int16_t kEvent = 102;
  constexpr int16_t kBugReportState = 418;
  const MessageTable* root = message->GetRoot();
  if (root == nullptr || root->type() != kEvent || root->event() == nullptr) {
    return;
  }
  const EventTable* event = root->event();
  constexpr int16_t kImages = 416;
  constexpr int16_t kTrackedQuad = 417;
  if (event->type() == kImages) {
    OnImageEvent(message);
    return;
  }
  if (event->type() == kTrackedQuad) {
    OnTrackedQuadEvent(message);
    return;
  }
  if (event->type() == kBugReportState && event->bug_report() != nullptr) {
    MutexLock settings(settingsMutex_);
    bugReportMessage_ = message;
  }
}

void LinkController::OnImageEvent(const std::shared_ptr<FlatBuffersMessage>& message) {
  {
    // Images are kept only while frames are delivered: no frame would take them otherwise.
    MutexLock connection(connectionMutex_);
    if (!connection_.delivering() || !frames_.KeepImage(message)) {
      return;
    }
  }
  workers_.Wake();
}

void LinkController::OnTrackedQuadEvent(const std::shared_ptr<FlatBuffersMessage>& message) {
  {
    MutexLock connection(connectionMutex_);
    if (!connection_.delivering() || !frames_.KeepTrackedQuad(message)) {
      return;
    }
  }
  workers_.Wake();
}

// ---------------------------------------------------------------------------------------------
// Delivery

void LinkController::DeliveryLoop() {
  // The frames that leave the history in a pass, released at its end, when no lock the intake
  // needs is held; kept between passes so that its storage is reused.
  std::vector<Frame> ended;
  ended.reserve(FrameHistory::kCapacity);
  while (workers_.WaitForWork()) {
    // M is taken before the notifications are read and kept through the calls: the service's
    // connection and loss change the connection state and call listeners under M, so a
    // notification read here while the service is connected is reported before a loss of the
    // service that follows it, never after its onServiceDisconnect. Application calls waiting
    // for M go first, so that none of them waits longer than one pass.
    const DeliveryPassLock controllers(registry_.mutex());
    unsigned bits = 0;
    uint64_t framesConnection = 0;  // the connection of the newest frame that entered the history
    {
      // C across both: the intake raises a notification and queues its frame in one step.
      MutexLock connection(connectionMutex_);
      bits = connection_.TakeNotices();
      const FrameHistory::Pass pass = frames_.Collect(ended);
      bits |= (pass.frames ? kFrameBit : 0) | (pass.images ? kImagesBit : 0);
      framesConnection = pass.connection;
    }
    if (bits == 0) {
      continue;
    }
    for (Controller* controller : registry_.ControllersLocked()) {
      for (Listener* listener : registry_.ListenersLocked(controller)) {
        // Each call only while the controller is registered: a callback of this pass may have
        // destroyed it.
        const auto call = [&](void (Listener::*callback)(const Controller&)) TARQ_REQUIRES(registry_.mutex()) {
          if (registry_.ContainsLocked(controller)) {
            (listener->*callback)(*controller);
          }
        };
        const bool connectionCallsOk = CallListener([&]() TARQ_REQUIRES(registry_.mutex()) {
          if (bits & ConnectionState::kDisconnect)
            call(&Listener::onDisconnect);
          if (bits & ConnectionState::kDeviceChange)
            call(&Listener::onDeviceChange);
          if (bits & ConnectionState::kConnect)
            call(&Listener::onConnect);
        });
        if (!connectionCallsOk) {
          continue;
        }
        if (bits & ConnectionState::kFocusChange) {
          CallListener([&]() TARQ_REQUIRES(registry_.mutex()) {
            call(delivering_.load(std::memory_order_acquire) ? &Listener::onFocusGained : &Listener::onFocusLost);
          });
        }
        CallListener([&]() TARQ_REQUIRES(registry_.mutex()) {
          // Frames and images only of a connection the listener heard: one that joined while the
          // service was away hears none of the frames the lost connection left pending (the images
          // kept are always the current connection's: a loss drops them).
          const std::optional<uint64_t> heardSince = registry_.HeardSinceLocked(listener);
          if ((bits & kImagesBit) && heardSince)
            call(&Listener::onImages);
          if ((bits & kFrameBit) && heardSince && *heardSince <= framesConnection)
            call(&Listener::onFrame);
        });
      }
    }
    ended.clear();
  }
}

}  // namespace Tarq
