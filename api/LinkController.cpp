#include "api/LinkController.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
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

constexpr unsigned kFrameBit = 0x1;
constexpr unsigned kDeviceChangeBit = 0x2;
constexpr unsigned kConnectBit = 0x4;
constexpr unsigned kDisconnectBit = 0x8;
constexpr unsigned kFocusBit = 0x20;
constexpr unsigned kImagesBit = 0x80;

constexpr uint32_t kPolicyBackground = 0x1;
constexpr uint32_t kPolicyPauseResume = 0x8000;
constexpr uint32_t kPolicyRawImages = 0x800000;

const ControllerImplementation& implementationOfController(const Controller* controller) {
  return implementationOf<ControllerImplementation>(*controller);
}

bool SameVector(const Vec3d& a, const Vec3d& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

bool SameMatrix(const Mat3d& a, const Mat3d& b) { return std::equal(std::begin(a.m), std::end(a.m), std::begin(b.m)); }

// The fields whose change is a device change; the id, baseline, version text and the carried
// float are not among them.
bool SameDevice(const DeviceInfo& a, const DeviceInfo& b) {
  return a.vertical_view_angle == b.vertical_view_angle && a.horizontal_view_angle == b.horizontal_view_angle &&
         a.range == b.range && SameVector(a.position, b.position) && SameMatrix(a.orientation, b.orientation) &&
         a.device_class == b.device_class && a.uint32_13 == b.uint32_13 && a.type_code == b.type_code &&
         a.is_streaming == b.is_streaming && a.is_listed == b.is_listed && a.bool_10 == b.bool_10 &&
         a.is_flipped == b.is_flipped && a.bool_12 == b.bool_12;
}

void AppendDevices(const google::protobuf::RepeatedPtrField<Message::Device>& devices,
                   std::vector<DeviceInfo>& records) {
  for (const Message::Device& device : devices) {
    DeviceInfo record;
    DeviceFromMessage(device, record);
    records.push_back(std::move(record));
  }
}

// True on the link's worker threads, which a stop joins.
thread_local bool onWorkerThread = false;

// Calls one listener, dropping what it throws; false when it threw.
template <class Call>
bool CallListener(Call&& call) {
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
// time it could be destroyed no worker thread runs.
LinkController::~LinkController() { JoinWorkers(); }

// ---------------------------------------------------------------------------------------------
// Lifecycle

bool LinkController::AddController(Controller* controller) {
  if (controller == nullptr) {
    return false;
  }
  if (controllerMutex_.HeldByThisThread()) {
    AddControllerUnderM(controller);
  } else {
    std::lock_guard<std::mutex> startStop(startStopMutex_);
    bool first;
    bool stopOwed;
    {
      // The controller is in the set before the session starts: a connection made at once then
      // subscribes its resources and tells its listeners.
      std::lock_guard<ControllerMutex> controllers(controllerMutex_);
      stopOwed = stopOwed_;
      first = controllers_.empty();
      if (!stopOwed) {
        controllers_.insert(controller);
      }
    }
    if (stopOwed) {
      // The last controller left from a callback and the stop is not done yet: the link stops
      // for good before it starts again.
      CompleteStopLocked();
      std::lock_guard<ControllerMutex> controllers(controllerMutex_);
      controllers_.insert(controller);
    }
    if (first) {
      try {
        StartLocked();
      } catch (...) {
        std::lock_guard<ControllerMutex> controllers(controllerMutex_);
        controllers_.erase(controller);
        throw;
      }
    }
  }
  for (Listener* listener : implementationOfController(controller).Listeners()) {
    CallListener([&] { listener->onInit(*controller); });
  }
  return true;
}

void LinkController::AddControllerUnderM(Controller* controller) {
  std::lock_guard<ControllerMutex> controllers(controllerMutex_);
  if (controllers_.empty()) {
    throw std::logic_error(
        "Tarq::Controller: constructed inside a listener callback while no other controller is registered; "
        "starting the link there would wait for the thread running the callback");
  }
  controllers_.insert(controller);
}

void LinkController::StartLocked() {
  std::shared_ptr<CoreContext> context = GetContext();
  ContextScope scope(context);
  {
    std::lock_guard<std::mutex> handOff(handOffMutex_);
    pendingWork_ = false;
    gateArrivals_ = 0;
    gateOpen_ = false;
  }
  // Running before the session starts: the session may connect and announce it at once.
  generation_.fetch_add(1, std::memory_order_acq_rel);
  running_.store(true, std::memory_order_release);
  try {
    // The link's own dispatch thread, stopped with the last controller, runs again.
    context->StartRunnable(*this);
    session_->StartClientContext();
    protobufThread_ = MakeWorker("TarqLinkPb", &LinkController::ProtobufReceiveLoop);
    flatBuffersThread_ = MakeWorker("TarqLinkFb", &LinkController::FlatBuffersReceiveLoop);
    deliveryThread_ = MakeWorker("TarqDeliver", &LinkController::DeliveryLoop);
  } catch (...) {
    // Whatever started leaves at once: the gate opens on a link that is not running.
    running_.store(false, std::memory_order_release);
    {
      std::lock_guard<std::mutex> handOff(handOffMutex_);
      gateOpen_ = true;
    }
    gateCondition_.notify_all();
    session_->Interrupt();
    JoinWorkers();
    StopDispatchThread();
    session_->ShutdownClientContexts();
    ForgetConnection();
    throw;
  }
  std::unique_lock<std::mutex> handOff(handOffMutex_);
  gateCondition_.wait(handOff, [this] { return gateArrivals_ == 3; });
  gateOpen_ = true;
  gateCondition_.notify_all();
}

std::thread LinkController::MakeWorker(const char* name, void (LinkController::*body)()) {
  std::shared_ptr<CoreContext> context = GetContext();
  return std::thread([this, name, body, context] {
    pthread_setname_np(pthread_self(), name);
    onWorkerThread = true;
    // Frames are built here: the link must be reachable from this thread's context.
    ContextScope scope(context);
    ArriveAtGate();
    (this->*body)();
  });
}

void LinkController::ArriveAtGate() {
  std::unique_lock<std::mutex> handOff(handOffMutex_);
  ++gateArrivals_;
  gateCondition_.notify_all();
  gateCondition_.wait(handOff, [this] { return gateOpen_; });
}

void LinkController::JoinWorkers() {
  for (std::thread* thread : {&protobufThread_, &flatBuffersThread_, &deliveryThread_}) {
    if (thread->joinable()) {
      thread->join();
    }
  }
}

bool LinkController::RemoveController(Controller* controller) {
  if (controller == nullptr) {
    return false;
  }
  {
    // S is not needed while other controllers remain, and a callback (which holds M) must not
    // take it.
    std::lock_guard<ControllerMutex> controllers(controllerMutex_);
    if (controllers_.empty()) {
      return false;
    }
    if (controllers_.count(controller) != 0) {
      for (Listener* listener : implementationOfController(controller).Listeners()) {
        CallListener([&] { listener->onExit(*controller); });
      }
      controllers_.erase(controller);
    }
    // Under the same hold of M: a destructor waits for the delivery loop once.
    UpdateResourceNames();
    if (!controllers_.empty()) {
      return true;
    }
    BeginStopLocked();
  }
  FinishStop();
  return true;
}

void LinkController::BeginStopLocked() {
  running_.store(false, std::memory_order_release);
  subscribedNames_.clear();
  originalImagesSubscribed_.store(false, std::memory_order_release);
  stopOwed_ = true;
}

void LinkController::FinishStop() {
  if (controllerMutex_.HeldByThisThread() || onWorkerThread) {
    // A callback: S may not be taken under M, and the workers to join may include this thread.
    try {
      std::thread([this] {
        std::lock_guard<std::mutex> startStop(startStopMutex_);
        CompleteStopLocked();
      }).detach();
    } catch (...) {
      // No thread to spare: the next controller completes the stop before it starts the link.
    }
    return;
  }
  std::lock_guard<std::mutex> startStop(startStopMutex_);
  CompleteStopLocked();
}

void LinkController::CompleteStopLocked() {
  {
    std::lock_guard<ControllerMutex> controllers(controllerMutex_);
    if (!stopOwed_) {
      return;  // completed by another thread, or the link started again meanwhile
    }
    stopOwed_ = false;
  }
  configHandler_.SetLoaded(false);
  WakeDelivery();
  session_->Interrupt();
  JoinWorkers();
  // Emptied once the intake has ended: a frame it was still building when running_ fell would
  // otherwise wait here and be delivered as the next run's first frame.
  {
    std::lock_guard<std::recursive_mutex> history(historyMutex_);
    pending_.clear();
    history_.clear();
  }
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
  std::lock_guard<ControllerMutex> controllers(controllerMutex_);
  std::lock_guard<std::recursive_mutex> link(linkMutex_);
  sessionUp_.store(false, std::memory_order_release);
  serviceConnected_.store(false, std::memory_order_release);
  delivering_.store(false, std::memory_order_release);
  ForgetAttachedLocked();
  devices_.clear();
  deviceCount_.store(0, std::memory_order_release);
  streamingCount_.store(0, std::memory_order_release);
  deviceChanged_.store(false, std::memory_order_release);
  deviceConnected_.store(false, std::memory_order_release);
  deviceDisconnected_.store(false, std::memory_order_release);
  // A focus change of the stopped run is nobody's news: a controller of the next run never heard
  // focus gained, so it must not hear it lost.
  focusChanged_.store(false, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------
// Listeners, resources and requests

bool LinkController::IsRegisteredLocked(Controller* controller) const { return controllers_.count(controller) != 0; }

std::set<Listener*> LinkController::ListenersIfRegisteredLocked(Controller* controller) const {
  return IsRegisteredLocked(controller) ? implementationOfController(controller).Listeners() : std::set<Listener*>();
}

Controller* LinkController::FindControllerLocked(ControllerImplementation* implementation) const {
  for (Controller* controller : controllers_) {
    if (&implementationOfController(controller) == implementation) {
      return controller;
    }
  }
  return nullptr;
}

bool LinkController::AddListener(ControllerImplementation* implementation, Listener* listener) {
  std::lock_guard<ControllerMutex> controllers(controllerMutex_);
  if (listener == nullptr || !IsServiceConnected()) {
    return false;
  }
  for (Controller* controller : controllers_) {
    if (implementationOfController(controller).Listeners().count(listener) != 0) {
      return false;
    }
  }
  Controller* controller = FindControllerLocked(implementation);
  if (controller == nullptr) {
    return false;
  }
  return CallListener([&] {
    listener->onServiceConnect(*controller);
    if (IsRegisteredLocked(controller) && IsConnected()) {
      listener->onConnect(*controller);
    }
  });
}

bool LinkController::RemoveListener(ControllerImplementation* implementation, Listener* listener) {
  std::lock_guard<ControllerMutex> controllers(controllerMutex_);
  if (listener == nullptr) {
    return false;
  }
  Controller* controller = FindControllerLocked(implementation);
  if (controller == nullptr || implementation->Listeners().count(listener) == 0) {
    return false;
  }
  CallListener([&] { listener->onExit(*controller); });
  return true;
}

template <class Fn>
void LinkController::PostRequest(Fn&& request) {
  const uint64_t generation = generation_.load(std::memory_order_acquire);
  Post([this, generation, request = std::forward<Fn>(request)]() mutable {
    if (generation_.load(std::memory_order_acquire) != generation) {
      return;  // posted during an earlier run: the session it was meant for is gone
    }
    CallListener(request);
  });
}

bool LinkController::UpdateResourceNames() {
  std::lock_guard<ControllerMutex> controllers(controllerMutex_);
  if (!IsRunning()) {
    return false;
  }
  std::set<std::string> merged;
  for (Controller* controller : controllers_) {
    std::set<std::string> requested = implementationOfController(controller).Resources();
    merged.insert(requested.begin(), requested.end());
  }
  if (merged == subscribedNames_) {
    return false;
  }
  std::vector<std::string> added;
  std::vector<std::string> removed;
  std::set_difference(merged.begin(), merged.end(), subscribedNames_.begin(), subscribedNames_.end(),
                      std::back_inserter(added));
  std::set_difference(subscribedNames_.begin(), subscribedNames_.end(), merged.begin(), merged.end(),
                      std::back_inserter(removed));
  if (!added.empty()) {
    PostRequest([this, added = std::move(added)] { session_->UpdateResourceNames(added, true); });
  }
  if (!removed.empty()) {
    PostRequest([this, removed = std::move(removed)] { session_->UpdateResourceNames(removed, false); });
  }
  UpdateGestureMask(merged);
  originalImagesSubscribed_.store(merged.count("OriginalImages") != 0, std::memory_order_release);
  subscribedNames_ = std::move(merged);
  return true;
}

void LinkController::UpdateGestureMask(const std::set<std::string>& merged) {
  uint32_t mask = 0;
  for (const std::string& name : merged) {
    const int32_t type = GestureTypeFromResourceName(name);
    if (type >= 0 && type < 32) {
      mask |= uint32_t{1} << type;
    }
  }
  enabledGestureMask_.store(mask, std::memory_order_release);
}

void LinkController::SetPolicyFlags(uint32_t flags) {
  std::lock_guard<ControllerMutex> controllers(controllerMutex_);
  if (IsRunning()) {
    PostRequest([this, flags] { session_->SetPolicyFlags(flags); });
  }
}

bool LinkController::SetBugReport(bool start) {
  std::lock_guard<ControllerMutex> controllers(controllerMutex_);
  if (!IsRunning()) {
    return false;
  }
  PostRequest([this, start] { session_->SetBugReport(start); });
  return true;
}

bool LinkController::SendConfigSettings(const std::map<std::string, Value>& settings) {
  return settings.empty() || session_->SetConfig(settings);
}

// ---------------------------------------------------------------------------------------------
// Queries

bool LinkController::IsConnected() const {
  return IsServiceConnected() && deviceCount_.load(std::memory_order_acquire) != 0 &&
         streamingCount_.load(std::memory_order_acquire) != 0;
}

uint32_t LinkController::GetPolicyFlags() const { return session_->GetPolicyFlags(); }

Config LinkController::GetConfig() {
  configHandler_.Load();
  std::lock_guard<std::recursive_mutex> link(linkMutex_);
  return config_;
}

BugReport LinkController::GetBugReport() {
  std::shared_ptr<FlatBuffersMessage> message;
  {
    std::lock_guard<std::recursive_mutex> link(linkMutex_);
    message = bugReportMessage_;
  }
  const MessageTable* root = message ? message->GetRoot() : nullptr;
  return makeBugReport(root != nullptr && root->event() != nullptr ? root->event()->bug_report() : nullptr);
}

std::vector<Device> LinkController::GetDevices() {
  configHandler_.Load();
  std::lock_guard<std::recursive_mutex> link(linkMutex_);
  std::vector<Device> result;
  result.reserve(devices_.size());
  for (bool streaming : {true, false}) {
    for (const DeviceImplementation& device : devices_) {
      if (device.info().is_streaming == streaming) {
        result.push_back(makeDevice(device));
      }
    }
  }
  return result;
}

std::vector<Screen> LinkController::GetLocatedScreens() {
  configHandler_.Load();
  std::lock_guard<std::recursive_mutex> link(linkMutex_);
  std::vector<Screen> result;
  result.reserve(screens_.size());
  for (const ScreenImplementation& screen : screens_) {
    result.push_back(makeScreen(screen));
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// The service connection (the session's dispatch thread)

void LinkController::OnServiceConnected() {
  const uint64_t generation = generation_.load(std::memory_order_acquire);
  const auto sameRun = [&] { return IsRunning() && generation_.load(std::memory_order_acquire) == generation; };
  uint64_t connection = 0;
  {
    std::lock_guard<ControllerMutex> controllers(controllerMutex_);
    if (!sameRun()) {
      return;
    }
    sessionUp_.store(true, std::memory_order_release);
    connection = connectionSerial_.fetch_add(1, std::memory_order_acq_rel) + 1;
    // Every requested name is sent again on the new connection, and with them the policy asked
    // for: one asked for while no session was up failed then and is sent nowhere else. No policy
    // asked for is sent too while an earlier connection's grant is still held, which this
    // connection's answer then replaces.
    subscribedNames_.clear();
    UpdateResourceNames();
    PostRequest([this] {
      const uint32_t requested = session_->GetRequestedPolicyFlags();
      if (requested != 0 || session_->GetPolicyFlags() != 0) {
        session_->SetPolicyFlags(requested);
      }
    });
  }
  RefreshConfig();
  configHandler_.Load();
  {
    std::lock_guard<std::recursive_mutex> link(linkMutex_);
    std::vector<DeviceInfo> records;
    if (!session_->GetDevices(records)) {
      records.clear();
      // Frames are delivered only while a device streams, and the devices inside frames count
      // only once frames are delivered: without another answer this connection would stay
      // without frames however long the service streams.
      ScheduleDeviceRetry(generation, connection);
    }
    UpdateDevices(records);
  }
  {
    std::lock_guard<ControllerMutex> controllers(controllerMutex_);
    if (!sessionUp_.load(std::memory_order_acquire) || !sameRun()) {
      return;  // the service went away meanwhile, or the link stopped
    }
    serviceConnected_.store(true, std::memory_order_release);
    // Raised, never cleared here: a change not yet reported (the focus lost at the last
    // disconnection) waits for this connection's first delivery.
    if (delivering_.exchange(false, std::memory_order_acq_rel)) {
      focusChanged_.store(true, std::memory_order_release);
    }
    const std::set<Controller*> registered = controllers_;
    for (Controller* controller : registered) {
      for (Listener* listener : ListenersIfRegisteredLocked(controller)) {
        if (IsRegisteredLocked(controller)) {
          CallListener([&] { listener->onServiceConnect(*controller); });
        }
      }
    }
  }
  // The device notifications the connection raised are reported without waiting for a frame.
  WakeDelivery();
}

void LinkController::OnServiceDisconnected() {
  const uint64_t generation = generation_.load(std::memory_order_acquire);
  const auto sameRun = [&] { return IsRunning() && generation_.load(std::memory_order_acquire) == generation; };
  {
    std::lock_guard<ControllerMutex> controllers(controllerMutex_);
    if (!sameRun()) {
      return;
    }
    sessionUp_.store(false, std::memory_order_release);
  }
  bool disconnectDue;
  {
    std::lock_guard<std::recursive_mutex> link(linkMutex_);
    // Listeners that heard a device connect hear it go with the service; a connection not yet
    // reported is dropped instead, so that no listener hears a disconnection before its connection.
    const bool connectPending = deviceConnected_.exchange(false, std::memory_order_acq_rel);
    disconnectDue = streamingCount_.load(std::memory_order_acquire) != 0 && !connectPending;
    devices_.clear();
    deviceCount_.store(0, std::memory_order_release);
    streamingCount_.store(0, std::memory_order_release);
  }
  std::lock_guard<ControllerMutex> controllers(controllerMutex_);
  configHandler_.SetLoaded(false);
  if (!sameRun()) {
    return;
  }
  serviceConnected_.store(false, std::memory_order_release);
  {
    // The next connection's first frames must not pick up this connection's images.
    std::lock_guard<std::recursive_mutex> link(linkMutex_);
    ForgetAttachedLocked();
    if (delivering_.exchange(false, std::memory_order_acq_rel)) {
      focusChanged_.store(true, std::memory_order_release);
    }
  }
  if (disconnectDue) {
    deviceDisconnected_.store(false, std::memory_order_release);
  }
  const std::set<Controller*> registered = controllers_;
  for (Controller* controller : registered) {
    for (Listener* listener : ListenersIfRegisteredLocked(controller)) {
      if (disconnectDue && IsRegisteredLocked(controller)) {
        CallListener([&] { listener->onDisconnect(*controller); });
      }
      if (IsRegisteredLocked(controller)) {
        CallListener([&] { listener->onServiceDisconnect(*controller); });
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Devices and settings

bool LinkController::UpdateDevices(const std::vector<DeviceInfo>& records) {
  std::lock_guard<std::recursive_mutex> link(linkMutex_);
  bool changed = false;
  std::vector<DeviceImplementation> next;
  for (const DeviceInfo& record : records) {
    // A record the service does not list is neither kept nor compared, so that it cannot raise a
    // device change on every update.
    if (!record.is_listed) {
      continue;
    }
    const auto current = std::find_if(devices_.begin(), devices_.end(), [&](const DeviceImplementation& device) {
      return device.info().serial_number == record.serial_number;
    });
    if (current == devices_.end() || !SameDevice(current->info(), record)) {
      changed = true;
    }
    next.emplace_back(record);
  }
  if (!changed && next.size() == devices_.size()) {
    return deviceDisconnected_.load(std::memory_order_acquire) && !deviceConnected_.load(std::memory_order_acquire);
  }
  deviceChanged_.store(true, std::memory_order_release);
  devices_.swap(next);
  deviceCount_.store(devices_.size(), std::memory_order_release);
  const auto streaming = static_cast<uint32_t>(std::count_if(
      devices_.begin(), devices_.end(), [](const DeviceImplementation& device) { return device.info().is_streaming; }));
  const uint32_t before = streamingCount_.load(std::memory_order_acquire);
  if (devices_.empty() || (before != 0 && streaming == 0)) {
    if (before != 0) {
      deviceDisconnected_.store(true, std::memory_order_release);
    }
    streamingCount_.store(0, std::memory_order_release);
  } else {
    if (before == 0 && streaming > 0) {
      deviceConnected_.store(true, std::memory_order_release);
    }
    streamingCount_.store(streaming, std::memory_order_release);
  }
  return true;
}

void LinkController::ScheduleDeviceRetry(uint64_t generation, uint64_t connection) {
  DelayedDispatch(*this, SteadyDeadline(kDeviceRetryInterval)).Post([this, generation, connection] {
    CallListener([&] { RetryDevices(generation, connection); });
  });
}

void LinkController::RetryDevices(uint64_t generation, uint64_t connection) {
  // Still the connection whose answer failed, and still no device known. Read under M, which
  // the connection and its loss change sessionUp_ and connectionSerial_ under.
  const auto wanted = [&] {
    return IsRunning() && generation_.load(std::memory_order_acquire) == generation &&
           sessionUp_.load(std::memory_order_acquire) &&
           connectionSerial_.load(std::memory_order_acquire) == connection &&
           deviceCount_.load(std::memory_order_acquire) == 0;
  };
  {
    std::lock_guard<ControllerMutex> controllers(controllerMutex_);
    if (!wanted()) {
      return;
    }
  }
  // Asked without a link lock: frames keep flowing in while the service takes its time.
  std::vector<DeviceInfo> records;
  const bool answered = session_->GetDevices(records);
  {
    std::lock_guard<ControllerMutex> controllers(controllerMutex_);
    std::lock_guard<std::recursive_mutex> link(linkMutex_);
    if (!wanted()) {
      return;  // the connection ended, or a device event told the list meanwhile
    }
    if (answered) {
      if (UpdateDevices(records)) {
        WakeDelivery();
      }
      return;
    }
  }
  ScheduleDeviceRetry(generation, connection);
}

void LinkController::RefreshConfig() {
  std::lock_guard<std::recursive_mutex> link(linkMutex_);
  if (configHandler_.IsLoaded()) {
    return;
  }
  Message::ConfigSettings settings;
  if (session_->GetConfig(settings, {})) {
    configHandler_.SetLoaded(true);
    UpdateScreens(settings);
  }
}

void LinkController::UpdateScreens(const Message::ConfigSettings& settings) {
  std::lock_guard<std::recursive_mutex> link(linkMutex_);
  configHandler_.ApplyServiceSettings(ConfigSettingsFromMessage(settings));
  screens_ = locateScreens(configHandler_);
}

// ---------------------------------------------------------------------------------------------
// Frames

void LinkController::QueueFrame(const Frame& frame) {
  std::lock_guard<std::recursive_mutex> lock(historyMutex_);
  if (pending_.size() >= kHistorySize) {
    pending_.pop_front();
  }
  pending_.push_back(frame);
}

bool LinkController::MovePendingToHistory() {
  std::lock_guard<std::recursive_mutex> lock(historyMutex_);
  if (pending_.empty()) {
    return false;
  }
  // The pending buffer is oldest first: pushing each to the front leaves the newest at index 0.
  for (const Frame& frame : pending_) {
    history_.push_front(frame);
  }
  pending_.clear();
  while (history_.size() > kHistorySize) {
    history_.pop_back();
  }
  return true;
}

Frame LinkController::GetFrame(int history) const {
  std::lock_guard<std::recursive_mutex> lock(historyMutex_);
  if (history < 0 || static_cast<std::size_t>(history) >= history_.size()) {
    return Frame::invalid();
  }
  return history_[static_cast<std::size_t>(history)];
}

std::vector<Frame> LinkController::GetHistory() const {
  std::lock_guard<std::recursive_mutex> lock(historyMutex_);
  return std::vector<Frame>(history_.begin(), history_.end());
}

// ---------------------------------------------------------------------------------------------
// Worker loops. Each event is handled on its own: what a handler throws drops that event only.

void LinkController::WakeDelivery() {
  {
    std::lock_guard<std::mutex> handOff(handOffMutex_);
    pendingWork_ = true;
  }
  handOffCondition_.notify_all();
}

void LinkController::ProtobufReceiveLoop() {
  while (IsRunning()) {
    std::shared_ptr<Message::Message> message;
    if (!session_->PopEvent(message) || !message) {
      std::this_thread::yield();
      continue;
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
          OnConfigEvent(event);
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
    std::lock_guard<std::recursive_mutex> link(linkMutex_);
    // The frame's images and tracked quad are looked up whether or not it is delivered: the
    // lookup drops the messages of older frames, which no later frame can use.
    const auto sequenceId = static_cast<uint64_t>(frame.sequence_id());
    std::shared_ptr<FlatBuffersMessage> image =
        originalImagesSubscribed_.load(std::memory_order_acquire) ? images_.ForFrame(sequenceId) : nullptr;
    std::shared_ptr<FlatBuffersMessage> quad = quads_.ForFrame(sequenceId);
    const uint32_t granted = session_->GetPolicyFlags();
    bool deliverable = true;
    if (event.frontmost_pid() == 0) {
      // No frontmost application known: this process counts as in front, so that hasFocus()
      // agrees with the onFocusGained that the first delivered frame raises.
      focus_.store(true, std::memory_order_release);
    } else {
      const bool focus = frontmostOverride_ ? frontmostOverride_(event.frontmost_pid())
                                            : frontmost_.IsFrontmost(event.frontmost_pid());
      focus_.store(focus, std::memory_order_release);
      if ((granted & kPolicyBackground) == 0) {
        deliverable = focus;
      } else if ((granted & kPolicyPauseResume) == 0) {
        const bool background = focus ? false : event.pause_background();
        if (background != background_) {
          background_ = background;
          std::lock_guard<std::recursive_mutex> history(historyMutex_);
          pending_.clear();
        }
        deliverable = !background_;
      }
    }
    if (deliverable && IsConnected()) {
      if (frame.devices_size() != 0) {
        std::vector<DeviceInfo> records;
        AppendDevices(frame.devices(), records);
        UpdateDevices(records);
      }
      std::shared_ptr<FrameImplementation> built =
          FrameImplementation::Create(frame, std::move(image), std::move(quad));
      QueueFrame(MakeFrame(built.get()));
      if (!delivering_.exchange(true, std::memory_order_acq_rel)) {
        focusChanged_.store(true, std::memory_order_release);
        if ((granted & kPolicyRawImages) == 0) {
          // A synchronous request: sent from the link's own thread, never under the link mutex.
          PostRequest([this] { configHandler_.PushDefaults(); });
        }
      }
    } else if (delivering_.load(std::memory_order_acquire)) {
      // Any frame not delivered ends delivering, also one refused because no device streams:
      // listeners hear the focus lost, and gained again (with the defaults pushed again) when
      // frames come back.
      ForgetAttachedLocked();
      delivering_.store(false, std::memory_order_release);
      focusChanged_.store(true, std::memory_order_release);
    }
  }
  WakeDelivery();
}

void LinkController::ForgetAttachedLocked() {
  images_.clear();
  quads_.clear();
  newestImages_.reset();
  newestQuad_.reset();
  newestQuadId_ = 0;
}

void LinkController::OnImageEvent(const std::shared_ptr<FlatBuffersMessage>& message) {
  {
    std::lock_guard<std::recursive_mutex> link(linkMutex_);
    // Images are kept only while frames are delivered: no frame would take them otherwise.
    if (!delivering_.load(std::memory_order_acquire) || !KeepImageMessage(images_, message)) {
      return;
    }
  }
  WakeDelivery();
}

void LinkController::OnTrackedQuadEvent(const std::shared_ptr<FlatBuffersMessage>& message) {
  {
    std::lock_guard<std::recursive_mutex> link(linkMutex_);
    if (!delivering_.load(std::memory_order_acquire) || !KeepTrackedQuadMessage(quads_, message)) {
      return;
    }
  }
  WakeDelivery();
}

ImageList LinkController::GetImages() const {
  std::shared_ptr<FlatBuffersMessage> newest;
  {
    std::lock_guard<std::recursive_mutex> link(linkMutex_);
    newest = newestImages_;
  }
  return MakeImageList(newest);
}

TrackedQuad LinkController::GetTrackedQuad() const {
  std::shared_ptr<FlatBuffersMessage> quad;
  std::shared_ptr<FlatBuffersMessage> image;
  {
    std::lock_guard<std::recursive_mutex> link(linkMutex_);
    quad = newestQuad_;
    image = ImageMessageForQuad(images_, newestQuadId_);
  }
  return MakeTrackedQuad(std::move(quad), std::move(image));
}

void LinkController::SetFrontmostDetectorForTesting(std::function<bool(uint32_t)> detector) {
  std::lock_guard<std::recursive_mutex> link(linkMutex_);
  frontmostOverride_ = std::move(detector);
}

void LinkController::OnConfigEvent(Message::Event& event) {
  std::lock_guard<std::recursive_mutex> link(linkMutex_);
  if (configHandler_.IsLoaded() && event.has_config_settings()) {
    UpdateScreens(event.config_settings());
  }
}

void LinkController::OnDeviceEvent(Message::Event& event) {
  std::vector<DeviceInfo> records;
  if (event.has_devices()) {
    AppendDevices(event.devices().devices(), records);
  }
  if (event.has_devices_aux()) {
    AppendDevices(event.devices_aux().devices(), records);
  }
  std::lock_guard<std::recursive_mutex> link(linkMutex_);
  if (UpdateDevices(records)) {
    WakeDelivery();
  }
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
    std::lock_guard<std::recursive_mutex> link(linkMutex_);
    bugReportMessage_ = message;
  }
}

void LinkController::DeliveryLoop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> handOff(handOffMutex_);
      handOffCondition_.wait(handOff, [this] { return !IsRunning() || pendingWork_; });
      pendingWork_ = false;
      if (!IsRunning()) {
        return;
      }
    }
    unsigned bits = 0;
    // M is taken before the notifications are read and kept through the calls: the service's
    // connection and loss change their flags and call listeners under M, so a notification read
    // here while the service is connected is reported before a loss of the service that follows
    // it, never after its onServiceDisconnect. Application calls waiting for M go first, so that
    // none of them waits longer than one pass.
    const DeliveryPassLock controllers(controllerMutex_);
    {
      std::lock_guard<std::recursive_mutex> link(linkMutex_);
      // While the service is not connected, notifications wait for the next connection.
      if (IsServiceConnected()) {
        bits |= focusChanged_.exchange(false, std::memory_order_acq_rel) ? kFocusBit : 0;
        bits |= deviceChanged_.exchange(false, std::memory_order_acq_rel) ? kDeviceChangeBit : 0;
        bits |= deviceConnected_.exchange(false, std::memory_order_acq_rel) ? kConnectBit : 0;
        bits |= deviceDisconnected_.exchange(false, std::memory_order_acq_rel) ? kDisconnectBit : 0;
      }
      if (MovePendingToHistory()) {
        bits |= kFrameBit;
      }
      if (!images_.empty() && images_.Newest() != newestImages_) {
        newestImages_ = images_.Newest();
        bits |= kImagesBit;
      }
      if (!quads_.empty() && quads_.Newest() != newestQuad_) {
        newestQuad_ = quads_.Newest();
        newestQuadId_ = quads_.NewestSequenceId();
      }
    }
    if (bits == 0) {
      continue;
    }
    const std::set<Controller*> registered = controllers_;
    for (Controller* controller : registered) {
      for (Listener* listener : ListenersIfRegisteredLocked(controller)) {
        // Each call only while the controller is registered: a callback of this pass may have
        // destroyed it.
        const auto call = [&](void (Listener::*callback)(const Controller&)) {
          if (IsRegisteredLocked(controller)) {
            (listener->*callback)(*controller);
          }
        };
        const bool connectionCallsOk = CallListener([&] {
          if (bits & kDisconnectBit)
            call(&Listener::onDisconnect);
          if (bits & kDeviceChangeBit)
            call(&Listener::onDeviceChange);
          if (bits & kConnectBit)
            call(&Listener::onConnect);
        });
        if (!connectionCallsOk) {
          continue;
        }
        if (bits & kFocusBit) {
          CallListener([&] {
            call(delivering_.load(std::memory_order_acquire) ? &Listener::onFocusGained : &Listener::onFocusLost);
          });
        }
        CallListener([&] {
          if (bits & kImagesBit)
            call(&Listener::onImages);
          if (bits & kFrameBit)
            call(&Listener::onFrame);
        });
      }
    }
  }
}

}  // namespace Tarq
