#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/AttachedMessages.h"
#include "api/ConfigHandler.h"
#include "api/ControllerMutex.h"
#include "api/DeviceImplementation.h"
#include "api/LinkOperations.h"
#include "api/ScreenImplementation.h"
#include "api/Tarq.h"
#include "injectory/CoreThread.h"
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
// of the global context. It keeps the registered controllers, merges their requested resources
// into one subscription, starts the session and three worker threads when the first controller
// arrives and stops them when the last one leaves, turns the session's events into frames and
// shared state (devices, settings, screens, bug report) and calls the listeners. Its own dispatch
// thread (the CoreThread part) sends the requests that controllers trigger, so that controller
// members never wait for the service. That thread and the session's own end with the last
// controller too, and run again with the next: no thread of the library outlives the controllers.
//
// Threads that enter it: application threads; the session's dispatch thread (connect and
// disconnect); the link's dispatch thread (posted requests); the worker threads "TarqLinkPb"
// (protocol-buffer events), "TarqLinkFb" (FlatBuffers events) and "TarqDeliver" (delivery).
//
// Lock order, outermost first:
//   startStopMutex_ (S: starting and stopping the workers; never requested while M is held, so a
//     callback that constructs or destroys a controller goes without it, see FinishStop)
//   controllerMutex_ (M, recursive: controller set, subscribed names, listener callbacks; fair
//     to application threads: the delivery loop lets those waiting for it in between passes)
//   a controller's listener guard (G) and its resource mutex (leaves of M, never nested)
//   linkMutex_ (L, recursive: devices, screens, bug-report event, focus and background state)
//   historyMutex_ (H, recursive: history and pending frames)
//   the session's request mutex (R), then the session's own mutexes
//   the configuration handler's mutex
//   handOffMutex_ (the delivery loop's wake-up; innermost)
// The dispatch queue's lock (a leaf) may be taken under M or L. Listener callbacks run with M
// held (and no other link lock), except onInit from AddController, which runs with no link lock.
// Flags that queries read (running, session up, service connected, delivering, focus, streaming
// count, device count, gesture mask) are atomics and are read without a lock.
class LinkController : public CoreThread, public ServiceConnectionListener, public LinkOperations {
public:
  // Capacity of the history and of the pending buffer.
  static constexpr std::size_t kHistorySize = 60;
  // Settings the link gives defaults for, in index order.
  static constexpr std::size_t kGestureDefaultCount = 10;
  // How long after a failed device request at connection it is tried again.
  static constexpr std::chrono::seconds kDeviceRetryInterval{1};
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
  bool AddController(Controller* controller);
  // Unregisters `controller` (its listeners get onExit); the last one stops the link and joins
  // its threads, on a thread of its own when called from a callback. False for null or when
  // nothing is registered.
  bool RemoveController(Controller* controller);
  // Tells a listener just added to an attached controller about the connection that exists.
  // The caller holds controllerMutex().
  bool AddListener(ControllerImplementation* implementation, Listener* listener);
  // Sends onExit to a listener being removed. The caller holds controllerMutex().
  bool RemoveListener(ControllerImplementation* implementation, Listener* listener);
  // Re-merges every controller's requested resources and posts the differences to the service.
  bool UpdateResourceNames();
  void SetPolicyFlags(uint32_t flags);

  bool IsRunning() const { return running_.load(std::memory_order_acquire); }
  bool IsServiceConnected() const { return serviceConnected_.load(std::memory_order_acquire); }
  // Service connected, devices listed and one of them streaming.
  bool IsConnected() const;
  uint32_t GetPolicyFlags() const;
  Config GetConfig();
  BugReport GetBugReport();
  std::vector<Device> GetDevices();
  std::vector<Screen> GetLocatedScreens();

  // The controller mutex, which Controller members hold while they change listener sets.
  ControllerMutex& controllerMutex() { return controllerMutex_; }

  // --- LinkOperations ---
  bool HasFocus() const override { return focus_.load(std::memory_order_acquire); }
  bool SendConfigSettings(const std::map<std::string, Value>& settings) override;
  bool SetBugReport(bool start) override;

  // --- ServiceConnectionListener (the session's dispatch thread) ---
  void OnServiceConnected() override;
  void OnServiceDisconnected() override;

  // --- devices and settings (the caller holds linkMutex_ where noted) ---

  // Replaces the device list when it changed and raises the device notifications; caller holds
  // L. True when the list was replaced, or a disconnection waits without a connection.
  bool UpdateDevices(const std::vector<DeviceInfo>& records);
  // Reads every setting once per connection.
  void RefreshConfig();
  // Asks the service for its devices again, on the dispatch thread, kDeviceRetryInterval from
  // now, and so on until an answer comes, a device becomes known otherwise, or connection
  // `connection` of run `generation` ends.
  void ScheduleDeviceRetry(uint64_t generation, uint64_t connection);
  // Stores the service's settings and rebuilds the located screens; caller holds L.
  void UpdateScreens(const Message::ConfigSettings& settings);

  // --- frames ---

  // Bit t is set when some registered controller has gesture type t enabled.
  uint32_t GetEnabledGestureMask() const { return enabledGestureMask_.load(std::memory_order_acquire); }
  // Recomputes the mask from the merged requested resource names: bit t for every name that
  // names gesture type t (0 to 31); all other bits clear.
  void UpdateGestureMask(const std::set<std::string>& merged);

  // Appends a built frame to the pending buffer; when it already holds kHistorySize frames the
  // oldest is dropped.
  void QueueFrame(const Frame& frame);
  // Moves every pending frame to the front of the history, the newest first, and drops the
  // oldest history entries beyond kHistorySize. True when any frame moved.
  bool MovePendingToHistory();

  // History entry `history`, 0 the newest; the invalid frame when out of range.
  Frame GetFrame(int history) const;
  // The whole history, newest first, as one consistent copy.
  std::vector<Frame> GetHistory() const;
  // The camera images of the newest image message a delivery pass reported; empty when none.
  ImageList GetImages() const;
  // The newest delivered tracked quad, with the image message held under its sequence id (else
  // the newest held); the invalid tracked quad when none was delivered.
  TrackedQuad GetTrackedQuad() const;

  // Replaces the frontmost detector (tests; see FrontmostForTesting.h).
  void SetFrontmostDetectorForTesting(std::function<bool(uint32_t)> detector);

private:
  // Starts the session and the worker threads; caller holds S.
  void StartLocked();
  // AddController on a thread that holds M (a callback): registers beside the controllers there
  // are, without S; throws std::logic_error when none is, since the link would have to start.
  void AddControllerUnderM(Controller* controller);
  // The last controller left (caller holds M): running ends and the rest of the stop is owed.
  void BeginStopLocked();
  // Completes the owed stop: on this thread, under S, unless this thread holds M or is a worker
  // (a callback: it must not take S, and the stop joins the workers), in which case a thread of
  // its own does it.
  void FinishStop();
  // Stops and joins everything StartLocked started, when a stop is owed; caller holds S, not M.
  void CompleteStopLocked();
  void JoinWorkers();
  // Stops the link's own dispatch thread and waits for it (unless called on it).
  void StopDispatchThread();
  // Clears the connection flags, the device list and the device notifications.
  void ForgetConnection();
  // Under M: whether `controller` is still registered. A callback may destroy controllers, so a
  // loop over a copy of the set checks each one before it touches it (and before every call).
  bool IsRegisteredLocked(Controller* controller) const;
  // Under M: a copy of the controller's listener set, empty when it is no longer registered.
  std::set<Listener*> ListenersIfRegisteredLocked(Controller* controller) const;
  // Under M: the controller set's entries whose implementation is `implementation`.
  Controller* FindControllerLocked(ControllerImplementation* implementation) const;
  // Runs `body` on a new named thread with the global context current; the thread first waits
  // at the start gate.
  std::thread MakeWorker(const char* name, void (LinkController::*body)());
  // Posts `request` to the dispatch thread; it runs only while the link's run is the same.
  template <class Fn>
  void PostRequest(Fn&& request);
  // The start gate: every worker reaches it before looking at running_.
  void ArriveAtGate();
  // One try of ScheduleDeviceRetry (the dispatch thread).
  void RetryDevices(uint64_t generation, uint64_t connection);

  void ProtobufReceiveLoop();
  void FlatBuffersReceiveLoop();
  void DeliveryLoop();
  void OnFrameEvent(Message::Event& event, Message::Frame& frame);
  void OnConfigEvent(Message::Event& event);
  void OnDeviceEvent(Message::Event& event);
  void OnFlatBuffersEvent(const std::shared_ptr<FlatBuffersMessage>& message);
  void OnImageEvent(const std::shared_ptr<FlatBuffersMessage>& message);
  void OnTrackedQuadEvent(const std::shared_ptr<FlatBuffersMessage>& message);
  // Empties the kept image and tracked-quad messages and forgets the newest delivered ones;
  // caller holds L.
  void ForgetAttachedLocked();
  // Sets pending work and wakes the delivery loop.
  void WakeDelivery();

  std::shared_ptr<ResourceClient> session_;
  FrontmostAppDetector frontmost_;                   // the protobuf event thread only, under L
  std::function<bool(uint32_t)> frontmostOverride_;  // tests; set while the link is stopped

  // Guarded by L.
  std::vector<ScreenImplementation> screens_;
  std::vector<DeviceImplementation> devices_;
  // The last bug-report event. Handles are made from it on request rather than kept here: a
  // bug-report implementation refers to the link, and one kept by the link would keep it alive.
  std::shared_ptr<FlatBuffersMessage> bugReportMessage_;
  Config config_;
  bool background_ = false;
  // Images and tracked quads waiting for their frames, and the newest ones a pass reported.
  AttachedMessages images_;
  AttachedMessages quads_;
  std::shared_ptr<FlatBuffersMessage> newestImages_;
  std::shared_ptr<FlatBuffersMessage> newestQuad_;
  uint64_t newestQuadId_ = 0;

  // Guarded by M.
  std::set<Controller*> controllers_;
  std::set<std::string> subscribedNames_;
  // The last controller left and the workers are not joined yet; set with running_ cleared, and
  // claimed under S by the thread that completes the stop (or by the next first controller).
  bool stopOwed_ = false;

  // Guarded by H.
  std::deque<Frame> history_;  // newest first
  std::deque<Frame> pending_;  // oldest first

  ConfigMessageHandler configHandler_;

  std::mutex startStopMutex_;
  ControllerMutex controllerMutex_;
  mutable std::recursive_mutex linkMutex_;
  mutable std::recursive_mutex historyMutex_;
  std::mutex handOffMutex_;
  std::condition_variable handOffCondition_;
  bool pendingWork_ = false;  // guarded by handOffMutex_

  // The start gate (guarded by handOffMutex_): workers count in, the starter opens it.
  int gateArrivals_ = 0;
  bool gateOpen_ = false;
  std::condition_variable gateCondition_;

  std::thread protobufThread_;
  std::thread flatBuffersThread_;
  std::thread deliveryThread_;

  std::atomic<bool> running_{false};
  // Counts starts; requests posted during one run are dropped when they run in a later one.
  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> sessionUp_{false};
  // Counts the connections the session announced (written under M); a device retry belongs to one.
  std::atomic<uint64_t> connectionSerial_{0};
  std::atomic<bool> serviceConnected_{false};
  std::atomic<bool> delivering_{false};
  std::atomic<bool> focus_{false};
  std::atomic<uint32_t> streamingCount_{0};
  std::atomic<std::size_t> deviceCount_{0};
  std::atomic<uint32_t> enabledGestureMask_{0};
  // "OriginalImages" is among the subscribed names (written under M, read by the frame intake).
  std::atomic<bool> originalImagesSubscribed_{false};
  // Notifications raised for the delivery loop.
  std::atomic<bool> focusChanged_{false};
  std::atomic<bool> deviceChanged_{false};
  std::atomic<bool> deviceConnected_{false};
  std::atomic<bool> deviceDisconnected_{false};
};

}  // namespace Tarq
