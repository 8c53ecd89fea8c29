#include <memory>
#include <mutex>
#include <utility>

#include "api/ControllerImplementation.h"
#include "api/FrontmostForTesting.h"
#include "api/GestureTypes.h"
#include "api/HandleModel.h"
#include "api/ListImplementation.h"
#include "injectory/CoreContext.h"

namespace Tarq {

namespace {

// Once per process: the link joins the global context, which then runs. The global context is
// never released, so that a process that exits with a live controller does not destroy the link
// under its own running threads. A failure propagates and the next controller tries again.
struct LinkBootstrap {
  LinkBootstrap() {
    std::shared_ptr<GlobalCoreContext> global = GlobalCoreContext::Instance();
    ContextScope scope(global);
    global->Inject<LinkController>();
    global->Start();
    // Held through a static that the compiler may not drop, so that leak checkers see the context
    // as still referenced.
    [[maybe_unused]] static std::shared_ptr<GlobalCoreContext>* volatile kept = nullptr;
    kept = new std::shared_ptr<GlobalCoreContext>(std::move(global));  // intentionally never freed
  }
};

std::shared_ptr<CoreContext> BootstrappedContext() {
  static LinkBootstrap bootstrap;
  return CoreContext::GetCurrent();
}

const ControllerImplementation& implementationOfController(const Controller& handle) {
  return implementationOf<ControllerImplementation>(handle);
}

ControllerImplementation& mutableImplementation(const Controller& handle) {
  return const_cast<ControllerImplementation&>(implementationOfController(handle));
}

// Marks a listener as being added or removed while its onInit or onExit runs (under M).
class Changing {
public:
  Changing(std::set<Listener*>& changing, Listener& listener) : changing_(changing), listener_(&listener) {
    changing_.insert(listener_);
  }
  ~Changing() { changing_.erase(listener_); }
  Changing(const Changing&) = delete;
  Changing& operator=(const Changing&) = delete;

private:
  std::set<Listener*>& changing_;
  Listener* listener_;
};

SharedObject* NewControllerObject() {
  auto implementation = std::make_shared<ControllerImplementation>();
  Interface::Implementation* raw = implementation.get();
  return new SharedObject(std::move(implementation), raw);
}

// Takes `implementation` over (also when this throws); a new one when null.
SharedObject* AdoptControllerObject(ControllerImplementation* implementation) {
  std::unique_ptr<ControllerImplementation> owned(implementation);
  if (!owned) {
    return NewControllerObject();
  }
  std::shared_ptr<ControllerImplementation> shared(std::move(owned));
  Interface::Implementation* raw = shared.get();
  return new SharedObject(std::move(shared), raw);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ControllerImplementation

const char* const ControllerImplementation::kDefaultResources[4] = {"FingerPoints", "PalmPoints", "Motions",
                                                                    "InteractionBox"};

ControllerImplementation::ControllerImplementation() : link_(BootstrappedContext()) {
  for (const char* name : kDefaultResources) {
    resources_.insert(name);
  }
}

ControllerImplementation::~ControllerImplementation() {
  // The registered handle keeps this implementation alive, so it is normally detached by now;
  // a listener set of a still attached implementation is told that it is leaving.
  // No handle is left to attach it meanwhile, so a detached one (the usual case) is let go of
  // without waiting for the link.
  if (!link_ || Attached() == nullptr) {
    WriterMutexLock guard(listenerGuard_);
    listeners_.clear();
    return;
  }
  ControllerMutexLock controllers(link_->controllerMutex());
  if (Attached()) {
    for (Listener* listener : Listeners()) {
      link_->RemoveListenerLocked(this, listener);
    }
  }
  WriterMutexLock guard(listenerGuard_);
  listeners_.clear();
}

void ControllerImplementation::Attach(Controller* handle) {
  Controller* expected = nullptr;
  if (Attached() != nullptr) {
    return;
  }
  if (link_->AddController(handle)) {
    attached_.compare_exchange_strong(expected, handle, std::memory_order_acq_rel);
  }
}

void ControllerImplementation::Detach(Controller* handle) {
  // Cleared first: a listener added through a copy meanwhile is no longer introduced to a
  // controller that is leaving.
  Controller* expected = handle;
  if (handle != nullptr && attached_.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) {
    link_->RemoveController(handle);
  }
}

bool ControllerImplementation::AddListener(Listener& listener) {
  // M first, then G: a listener that adds or removes listeners from a callback (which runs under
  // M) cannot deadlock with another thread doing the same.
  ControllerMutexLock controllers(link_->controllerMutex());
  {
    ReaderMutexLock guard(listenerGuard_);
    if (listeners_.count(&listener) != 0 || changing_.count(&listener) != 0) {
      return false;
    }
  }
  if (Controller* handle = Attached()) {
    const Changing changing(changing_, listener);
    listener.onInit(*handle);
    link_->AddListenerLocked(this, &listener);
  }
  WriterMutexLock guard(listenerGuard_);
  listeners_.insert(&listener);
  return true;
}

bool ControllerImplementation::RemoveListener(Listener& listener) {
  ControllerMutexLock controllers(link_->controllerMutex());
  {
    ReaderMutexLock guard(listenerGuard_);
    if (listeners_.count(&listener) == 0 || changing_.count(&listener) != 0) {
      return false;
    }
  }
  if (Attached() != nullptr) {
    const Changing changing(changing_, listener);
    link_->RemoveListenerLocked(this, &listener);
  }
  WriterMutexLock guard(listenerGuard_);
  listeners_.erase(&listener);
  return true;
}

std::set<Listener*> ControllerImplementation::Listeners() const {
  ReaderMutexLock guard(listenerGuard_);
  return listeners_;
}

std::set<std::string> ControllerImplementation::Resources() const {
  MutexLock lock(resourcesMutex_);
  return resources_;
}

bool ControllerImplementation::ChangeResource(const std::string& name, bool add) {
  MutexLock lock(resourcesMutex_);
  return add ? resources_.insert(name).second : resources_.erase(name) != 0;
}

void ControllerImplementation::EnableGesture(int32_t type, bool enable) {
  if (type < 0 || type >= 32) {
    return;  // no bit to change, and no resource name
  }
  const uint32_t bit = uint32_t{1} << type;
  const char* name = GestureResourceName(type);
  {
    MutexLock lock(resourcesMutex_);
    const uint32_t mask = gestures_.load(std::memory_order_acquire);
    if (((mask & bit) != 0) == enable) {
      return;
    }
    gestures_.store(enable ? (mask | bit) : (mask & ~bit), std::memory_order_release);
    if (name == nullptr) {
      return;
    }
    if (enable) {
      resources_.insert(name);
    } else {
      resources_.erase(name);
    }
  }
  link_->UpdateResourceNames();
}

bool ControllerImplementation::IsGestureEnabled(int32_t type) const {
  if (type < 0 || type >= 32) {
    return false;
  }
  return (gestures_.load(std::memory_order_acquire) & (uint32_t{1} << type)) != 0;
}

void ControllerImplementation::SetPolicy(uint32_t flags) {
  // The recorded flags change under the same hold of M as the requests that apply them, so that
  // calls on several threads apply their results in the order they recorded them.
  ControllerMutexLock controllers(link_->controllerMutex());
  policy_ |= flags;
  ApplyPolicyLocked(policy_);
}

void ControllerImplementation::ClearPolicy(uint32_t flags) {
  ControllerMutexLock controllers(link_->controllerMutex());
  policy_ &= ~flags;
  ApplyPolicyLocked(policy_);
}

void ControllerImplementation::ApplyPolicy(uint32_t flags) {
  ControllerMutexLock controllers(link_->controllerMutex());
  ApplyPolicyLocked(flags);
}

void ControllerImplementation::ApplyPolicyLocked(uint32_t flags) {
  // Held once for the three requests, so that the call waits for the delivery loop only once.
  ChangeResource("OriginalImages", (flags & Controller::POLICY_IMAGES) != 0);
  link_->UpdateResourceNamesLocked();
  ChangeResource("HeadMountedTracking", (flags & Controller::POLICY_OPTIMIZE_HMD) != 0);
  link_->UpdateResourceNamesLocked();
  link_->SetPolicyFlagsLocked(flags);
}

// ---------------------------------------------------------------------------------------------
// Listener

void Listener::onInit(const Controller&) {}
void Listener::onConnect(const Controller&) {}
void Listener::onDisconnect(const Controller&) {}
void Listener::onExit(const Controller&) {}
void Listener::onFrame(const Controller&) {}
void Listener::onFocusGained(const Controller&) {}
void Listener::onFocusLost(const Controller&) {}
void Listener::onServiceConnect(const Controller&) {}
void Listener::onServiceDisconnect(const Controller&) {}
void Listener::onDeviceChange(const Controller&) {}
void Listener::onImages(const Controller&) {}

// ---------------------------------------------------------------------------------------------
// Controller

Controller::Controller(SharedObject* adopted) : Interface(adopted) {}

Controller::Controller() : Interface(NewControllerObject()) { mutableImplementation(*this).Attach(this); }

Controller::Controller(Listener& listener) : Controller() {
  try {
    addListener(listener);
  } catch (...) {
    // The destructor will not run: leave no pointer to this handle with the link.
    mutableImplementation(*this).Detach(this);
    throw;
  }
}

Controller::Controller(ControllerImplementation* implementation) : Interface(AdoptControllerObject(implementation)) {
  mutableImplementation(*this).Attach(this);
}

Controller::Controller(std::nullptr_t) : Controller() {}

Controller::Controller(const Controller& other) : Interface(other) {}

Controller& Controller::operator=(const Controller& other) {
  if (this != &other) {
    mutableImplementation(*this).Detach(this);
    Interface::operator=(other);
  }
  return *this;
}

Controller::~Controller() { mutableImplementation(*this).Detach(this); }

bool Controller::addListener(Listener& listener) { return mutableImplementation(*this).AddListener(listener); }

bool Controller::removeListener(Listener& listener) { return mutableImplementation(*this).RemoveListener(listener); }

Frame Controller::frame(int history) const { return implementationOfController(*this).Link().GetFrame(history); }

Config Controller::config() const { return implementationOfController(*this).Link().GetConfig(); }

BugReport Controller::bugReport() const { return implementationOfController(*this).Link().GetBugReport(); }

void SetFrontmostDetectorForTesting(const Controller& controller, std::function<bool(uint32_t)> detector) {
  implementationOfController(controller).Link().SetFrontmostDetectorForTesting(std::move(detector));
}

ImageList Controller::images() const { return implementationOfController(*this).Link().GetImages(); }

TrackedQuad Controller::trackedQuad() const { return implementationOfController(*this).Link().GetTrackedQuad(); }

DeviceList Controller::devices() const {
  return MakeList<DeviceList>(implementationOfController(*this).Link().GetDevices());
}

ScreenList Controller::locatedScreens() const {
  return MakeList<ScreenList>(implementationOfController(*this).Link().GetLocatedScreens());
}

bool Controller::isConnected() const { return implementationOfController(*this).Link().IsConnected(); }

bool Controller::isServiceConnected() const { return implementationOfController(*this).Link().IsServiceConnected(); }

bool Controller::hasFocus() const { return implementationOfController(*this).Link().HasFocus(); }

void Controller::enableGesture(Gesture::Type type, bool enable) const {
  mutableImplementation(*this).EnableGesture(type, enable);
}

bool Controller::isGestureEnabled(Gesture::Type type) const {
  return implementationOfController(*this).IsGestureEnabled(type);
}

Controller::PolicyFlag Controller::policyFlags() const {
  return static_cast<PolicyFlag>(implementationOfController(*this).Link().GetPolicyFlags());
}

bool Controller::isPolicySet(PolicyFlag flags) const { return (policyFlags() & flags) != 0; }

void Controller::setPolicy(PolicyFlag flags) const { mutableImplementation(*this).SetPolicy(flags); }

void Controller::clearPolicy(PolicyFlag flags) const { mutableImplementation(*this).ClearPolicy(flags); }

void Controller::setPolicyFlags(PolicyFlag flags) const { mutableImplementation(*this).ApplyPolicy(flags); }

}  // namespace Tarq
