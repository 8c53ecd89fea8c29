#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/ConfigHandler.h"
#include "api/ConnectionState.h"
#include "api/ControllerRegistry.h"
#include "api/FrameHistory.h"
#include "api/LinkFrames.h"
#include "api/LinkOperations.h"
#include "api/LinkWorkers.h"
#include "api/ScreenImplementation.h"
#include "api/SettingsReads.h"
#include "api/Tarq.h"
#include "injectory/CoreThread.h"
#include "injectory/Mutex.h"
#include "ipc/ServiceConnectionListener.h"
#include "protocol/WireRecords.h"
#include "support/ProcessIdentity.h"

class ResourceClient;
class FlatBuffersMessage;
namespace Tarq::Message {
class ConfigSettings;
class Event;
class Frame;
}  // namespace Tarq::Message

namespace Tarq {

class ControllerImplementation;

// The process-wide link between the application's controllers and the tracking service, a member
// of the global context. It is the front of four parts, each owning its state and its one lock:
//   ControllerRegistry  the controllers, their merged subscription and gesture mask
//   ConnectionState     the connection, devices, focus and delivery state, with the notifications
//                       its transitions raise (a plain value, kept here under connectionMutex_)
//   FrameHistory        pending frames, the history, and the images and tracked quads kept for them
//   LinkWorkers         the three worker threads, the start gate and the delivery loop's wake-up
// The front starts and stops them when the first controller arrives and the last one leaves,
// turns the session's events into frames and state, keeps the settings (configuration, located
// screens, bug report; the settings are read once per connection, and the changes that arrive
// after the read went out are laid over its answer, so that the answer counts while the settings
// keep changing; an answer read again leaves the application's unsaved edits alone and gets the
// saves sent after its read on top, see SettingsReads), calls the listeners, and posts the requests that controllers
// trigger to its own dispatch thread (the CoreThread part), so that controller members never wait for the service. That
// thread and the session's own end with the last controller too, and run again with the next: no thread of the library
// outlives the controllers.
//
// Threads that enter it: application threads; the session's dispatch thread (connect and
// disconnect); the link's dispatch thread (posted requests); the worker threads "TarqLinkPb"
// (protocol-buffer events), "TarqLinkFb" (FlatBuffers events) and "TarqDeliver" (delivery); and
// a short-lived thread that completes the stop when the last controller left inside a callback.
//
// Lock order, outermost first:
//   startStopMutex_ (S: starting and stopping the workers; never requested while M is held, so a
//     callback that constructs or destroys a controller goes without it, see FinishStop)
//   the registry's controller mutex (M, recursive: listener callbacks run under it; fair to
//     application threads: the delivery loop lets those waiting for it in between passes)
//   a controller's listener guard and its resource mutex (leaves of M, never nested)
//   connectionMutex_ (C: the connection state, the frontmost detector)
//   the frame history's mutex (H)
//   the session's connection mutex (judging an answer, counting word told)
//   the workers' hand-off mutex (innermost)
// No request to the service is made under C or H (nor under T, below): the session's request
// mutex, held by a request until its answer or its deadline, is never taken under them, so frame
// intake and delivery never wait for the service.
// settingsMutex_ (T: configuration, screens, bug report) is taken alone, under M (a listener
// reading the configuration) or under S (the end of a stop), never with C or H held, and holds
// the session's connection mutex and the configuration handler's mutex inside; no request to the
// service is made under it.
// The dispatch queue's lock may be taken under M, C and T. Listener callbacks run with M held (and
// no other link lock), except onInit from AddController, which runs with no link lock. What the
// queries read (running, service connected, connected, delivering, focus, gesture mask) are
// atomics, published under C after each transition and read without a lock.
// The order among S, M, C, H, T and the hand-off mutex is declared on the members below
// (TARQ_ACQUIRED_BEFORE/AFTER) and checked by clang's lock analysis, as is what each guards.
//
// M is the link's only recursive mutex, and stays one: a callback runs holding it and may call
// every Controller member, each of which takes it. Every other lock of the link is plain: no
// function takes one of them while it already holds it (such functions are named ...Locked and
// require the lock instead).
class LinkController : public CoreThread,
                       public ServiceConnectionListener,
                       public LateAnswerListener,
                       public LinkOperations,
                       public LinkFrames {
public:
  // Capacity of the history and of the pending buffer.
  static constexpr std::size_t kHistorySize = FrameHistory::kCapacity;
  // Settings the link gives defaults for, in index order.
  static constexpr std::size_t kGestureDefaultCount = 10;
  // How long after a device request at connection that got no usable answer it is tried again,
  // counted from when it was sent; after a try whose answer did not come in time, the next waits
  // twice as long, up to kDeviceRetryMax (a refusal in time is an answer: the first pace again).
  static constexpr std::chrono::seconds kDeviceRetryFirst{1};
  static constexpr std::chrono::seconds kDeviceRetryMax{16};
  static const char* GestureDefaultKey(std::size_t index);
  static double GestureDefaultValue(std::size_t index);

  LinkController();
  ~LinkController() override;
  LinkController(const LinkController&) = delete;
  LinkController& operator=(const LinkController&) = delete;

  // --- controllers (the Controller class) ---

  // Registers `controller`; the first one starts the link. False only for null. Throws when the
  // worker threads cannot be created (what was started is stopped again), and when called from a
  // callback while no controller is registered.
  bool AddController(Controller* controller) TARQ_EXCLUDES(startStopMutex_);
  // Unregisters `controller` (its listeners get onExit); the last one stops the link and joins
  // its threads, on a thread of its own when called from a callback. False for null or when
  // nothing is registered.
  bool RemoveController(Controller* controller) TARQ_EXCLUDES(startStopMutex_);
  // Tells a listener just added to an attached controller about the connection that exists.
  bool AddListenerLocked(ControllerImplementation* implementation, Listener* listener) TARQ_REQUIRES(registry_.mutex());
  // Sends onExit to a listener being removed.
  bool RemoveListenerLocked(ControllerImplementation* implementation, Listener* listener)
      TARQ_REQUIRES(registry_.mutex());
  // Re-merges every controller's requested resources and posts the differences to the service.
  bool UpdateResourceNames();
  bool UpdateResourceNamesLocked() TARQ_REQUIRES(registry_.mutex());
  void SetPolicyFlags(uint32_t flags);
  void SetPolicyFlagsLocked(uint32_t flags) TARQ_REQUIRES(registry_.mutex());

  bool IsRunning() const { return workers_.running(); }
  bool IsServiceConnected() const { return serviceConnected_.load(std::memory_order_acquire); }
  // Service connected, devices listed and one of them streaming.
  bool IsConnected() const { return connected_.load(std::memory_order_acquire); }
  uint32_t GetPolicyFlags() const;
  Config GetConfig() TARQ_EXCLUDES(settingsMutex_);
  BugReport GetBugReport() TARQ_EXCLUDES(settingsMutex_);
  std::vector<Device> GetDevices() TARQ_EXCLUDES(connectionMutex_);
  std::vector<Screen> GetLocatedScreens() TARQ_EXCLUDES(settingsMutex_);

  // The controller mutex, which Controller members hold while they change listener sets.
  ControllerMutex& controllerMutex() const TARQ_RETURN_CAPABILITY(registry_.mutex()) { return registry_.mutex(); }

  // --- LinkOperations ---
  bool HasFocus() const override { return focus_.load(std::memory_order_acquire); }
  // A save the service took, or may have taken (no answer in time), counts under T as word on its
  // keys from when it went out; until the service announces it, a change repeating it is that save.
  SaveOutcome SendConfigSettings(const std::map<std::string, Value>& settings) override TARQ_EXCLUDES(settingsMutex_);
  bool SetBugReport(bool start) override;

  // --- ServiceConnectionListener (the session's dispatch thread) ---
  void OnServiceConnected() override;
  void OnServiceDisconnected() override;

  // --- LateAnswerListener (the session's dispatch thread) ---
  // A device list or the settings that came after the request had given up: applied as the
  // answer in time would have been, when it is still the newest word of its kind.
  void OnLateDevices(const std::vector<DeviceInfo>& devices, const NewestWord::Ticket& asked) override;
  void OnLateConfig(const Message::ConfigSettings& settings, const NewestWord::Ticket& asked) override;

  // --- frames (LinkFrames) ---

  uint32_t GetEnabledGestureMask() const override { return registry_.GestureMask(); }
  // Sets the mask from resource names: bit t for every name that names gesture type t (0 to
  // 31); all other bits clear.
  void UpdateGestureMask(const std::set<std::string>& merged) { registry_.SetGestureMask(merged); }

  // Appends a built frame to the pending buffer, as of no connection (tests); when it already
  // holds kHistorySize frames the oldest is dropped.
  void QueueFrame(const Frame& frame) { frames_.Queue(frame, 0); }
  // Moves every pending frame to the front of the history, the newest first, and drops the
  // oldest history entries beyond kHistorySize. True when any frame moved.
  bool MovePendingToHistory() { return frames_.MovePendingToHistory(); }

  Frame GetFrame(int history) const override { return frames_.GetFrame(history); }
  std::vector<Frame> GetHistory() const override { return frames_.GetHistory(); }
  // The camera images of the newest image message a delivery pass reported; empty when none.
  ImageList GetImages() const { return frames_.GetImages(); }
  // The newest delivered tracked quad, with the image message held under its sequence id (else
  // the newest held); the invalid tracked quad when none was delivered.
  TrackedQuad GetTrackedQuad() const { return frames_.GetTrackedQuad(); }

  // Replaces the frontmost detector (tests; see FrontmostForTesting.h).
  void SetFrontmostDetectorForTesting(std::function<bool(uint32_t)> detector) TARQ_EXCLUDES(connectionMutex_);

private:
  // Starts the session and the worker threads.
  void StartLocked() TARQ_REQUIRES(startStopMutex_);
  // AddController on a thread that holds M (a callback): registers beside the controllers there
  // are, without S; throws std::logic_error when none is, since the link would have to start.
  void AddFromCallbackLocked(Controller* controller) TARQ_REQUIRES(registry_.mutex());
  // The last controller left: the run ends and the rest of the stop is owed.
  void BeginStopLocked() TARQ_REQUIRES(registry_.mutex());
  // Completes the owed stop: on this thread, under S, unless this thread holds M or is a worker
  // (a callback: it must not take S, and the stop joins the workers), in which case a thread of
  // its own does it.
  void FinishStop() TARQ_EXCLUDES(startStopMutex_);
  // Stops and joins everything StartLocked started, when a stop is owed.
  void CompleteStopLocked() TARQ_REQUIRES(startStopMutex_) TARQ_EXCLUDES(registry_.mutex());
  // Stops the link's own dispatch thread and waits for it (unless called on it).
  void StopDispatchThread();
  // Forgets the connection: a stop reports no disconnection.
  void ForgetConnection() TARQ_EXCLUDES(connectionMutex_);
  // Copies the connection state's query flags into the atomics the queries read.
  void PublishLocked() TARQ_REQUIRES(connectionMutex_);
  // Posts `request` to the dispatch thread; it runs only while the link's run is the same.
  template <class Fn>
  void PostRequest(Fn&& request);

  // Asks the service for its devices again, on the dispatch thread, at `due` (`attempt`: how many
  // tries in a row went unanswered), and so on: kDeviceRetryFirst after a try was sent, and after
  // each unanswered try twice as long as after the one before (up to kDeviceRetryMax), so that a
  // slow service's tries never outnumber the requests remembered for their late answers and the
  // first answer to come still counts; a try answered in time (a refusal, or a list outdated by
  // newer word) comes back to the first pace, so a service that refuses while it starts gives its
  // devices within a second of being ready. Until an answer of a try is taken, a device list is
  // told otherwise after the failed request went out (when ConnectionState's count of device lists
  // had the value `lists`), or connection `connection` of run `generation` ends. Only what was
  // applied stops it: an event that outdated an answer and then was lost from a full event ring
  // does not.
  void ScheduleDeviceRetry(uint64_t generation, uint64_t connection, uint64_t lists, unsigned attempt,
                           std::chrono::steady_clock::time_point due);
  // One try of ScheduleDeviceRetry (the dispatch thread), or the request at connection (the
  // session's thread). The request is made without a link lock: frames keep flowing in while the
  // service takes its time.
  void AskDevices(uint64_t generation, uint64_t connection, uint64_t lists, unsigned attempt = 0)
      TARQ_EXCLUDES(connectionMutex_);
  // Replaces the device list with `records` when they differ from it; what changed is published
  // to the queries and the delivery loop woken to report it.
  void DevicesUpdatedLocked(const std::vector<DeviceInfo>& records) TARQ_REQUIRES(connectionMutex_);
  // The device list answered to request `asked`, applied when it is still the newest word; true
  // when it was.
  bool DevicesAnsweredLocked(const std::vector<DeviceInfo>& records, const NewestWord::Ticket& asked)
      TARQ_REQUIRES(connectionMutex_);
  // The devices a delivered frame carries, when it carries any.
  void FrameDevicesLocked(const Message::Frame& frame) TARQ_REQUIRES(connectionMutex_);

  // Reads every setting: once per connection (not when they are loaded), or again because a change
  // was lost, as owed in settings epoch `owedIn`. The request is made without T: answers of two
  // reads are told apart by their tickets, and readers of the settings do not wait for the service.
  void ReadConfig(std::optional<uint64_t> owedIn = std::nullopt) TARQ_EXCLUDES(settingsMutex_);
  // The settings answered to request `asked`, in time or late, as SettingsReads decides.
  void SettingsAnsweredLocked(const Message::ConfigSettings& settings, const NewestWord::Ticket& asked)
      TARQ_REQUIRES(settingsMutex_);
  // The settings count as unread, and the connection's word on them is forgotten.
  void ForgetSettingsLocked() TARQ_REQUIRES(settingsMutex_);
  // Posts a read of the settings unless one is owed already.
  void ReadAgainLocked() TARQ_REQUIRES(settingsMutex_);
  // A settings change that arrived at `told` was lost from the event ring before it was taken in.
  void OnSettingsChangeLost(uint64_t told) TARQ_EXCLUDES(settingsMutex_);
  // Stores the service's settings and rebuilds the located screens; the keys the application set
  // and has not saved keep its values as `edits` says. A change's word: the service's own replaces
  // the application's edits, its saves coming back leave them.
  void UpdateScreensLocked(const std::map<std::string, Value>& settings, EditsStand edits = EditsStand::kNever)
      TARQ_REQUIRES(settingsMutex_);
  void UpdateScreensLocked(const SettingsReads::Word& word) TARQ_REQUIRES(settingsMutex_);

  void ProtobufReceiveLoop();
  void FlatBuffersReceiveLoop();
  void DeliveryLoop();
  void OnFrameEvent(Message::Event& event, Message::Frame& frame) TARQ_EXCLUDES(connectionMutex_);
  // A settings change, counted as told at `told` when it arrived (ResourceClient::PopEvent).
  void OnConfigEvent(Message::Event& event, uint64_t told) TARQ_EXCLUDES(settingsMutex_);
  void OnDeviceEvent(Message::Event& event) TARQ_EXCLUDES(connectionMutex_);
  void OnFlatBuffersEvent(const std::shared_ptr<FlatBuffersMessage>& message);
  void OnImageEvent(const std::shared_ptr<FlatBuffersMessage>& message) TARQ_EXCLUDES(connectionMutex_);
  void OnTrackedQuadEvent(const std::shared_ptr<FlatBuffersMessage>& message) TARQ_EXCLUDES(connectionMutex_);

  std::shared_ptr<ResourceClient> session_;

  Mutex startStopMutex_ TARQ_ACQUIRED_BEFORE(registry_.mutex());
  ControllerRegistry registry_;
  // The last controller left and the workers are not joined yet: set as the run ends, claimed
  // under S by the thread that completes the stop (or by the next first controller).
  bool stopOwed_ TARQ_GUARDED_BY(registry_.mutex()) = false;
  LinkWorkers workers_;
  FrameHistory frames_;

  Mutex connectionMutex_ TARQ_ACQUIRED_AFTER(registry_.mutex()) TARQ_ACQUIRED_BEFORE(frames_.mutex(), workers_.mutex());
  ConnectionState connection_ TARQ_GUARDED_BY(connectionMutex_);
  FrontmostAppDetector frontmost_ TARQ_GUARDED_BY(connectionMutex_);
  std::function<bool(uint32_t)> frontmostOverride_ TARQ_GUARDED_BY(connectionMutex_);  // tests
  // Published from connection_ for the queries.
  std::atomic<bool> serviceConnected_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> delivering_{false};
  std::atomic<bool> focus_{false};

  mutable Mutex settingsMutex_ TARQ_ACQUIRED_AFTER(registry_.mutex()) TARQ_ACQUIRED_BEFORE(workers_.mutex());
  std::vector<ScreenImplementation> screens_ TARQ_GUARDED_BY(settingsMutex_);
  // The last bug-report event. Handles are made from it on request rather than kept here: a
  // bug-report implementation refers to the link, and one kept by the link would keep it alive.
  std::shared_ptr<FlatBuffersMessage> bugReportMessage_ TARQ_GUARDED_BY(settingsMutex_);
  Config config_ TARQ_GUARDED_BY(settingsMutex_);
  ConfigMessageHandler configHandler_;
  // What the connection's answers and changes do to the settings held; forgotten at a
  // disconnection and at a stop.
  SettingsReads reads_ TARQ_GUARDED_BY(settingsMutex_);
  // A read of the settings is posted and has not begun: at most one is owed besides the one in flight.
  bool readOwed_ TARQ_GUARDED_BY(settingsMutex_) = false;
  // Counts the times the settings were forgotten: a read owed before is not made after.
  uint64_t settingsEpoch_ TARQ_GUARDED_BY(settingsMutex_) = 0;
};

template <class Fn>
void LinkController::PostRequest(Fn&& request) {
  const uint64_t generation = workers_.generation();
  Post([this, generation, request = std::forward<Fn>(request)]() mutable {
    if (workers_.generation() != generation) {
      return;  // posted during an earlier run: the session it was meant for is gone
    }
    try {
      request();
    } catch (...) {
      // A request reports failure by its result; nothing else may leave the dispatch thread.
    }
  });
}

}  // namespace Tarq
