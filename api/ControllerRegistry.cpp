/*
 * Keeps the registered controllers, their merged subscription and each listener's heard record
 * consistent, and every Locked member runs with the controller mutex already held by its caller.
 * AddLocked and RemoveLocked edit heardSince_ around each change to controllers_, so a listener
 * keeps its record only while some registered controller still has it. MergeLocked joins every
 * controller's requested resources, compares the result with subscribed_, and refreshes the
 * gesture mask and images flag that frame builders read without the lock.
 */
#include "api/ControllerRegistry.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "api/ControllerImplementation.h"
#include "api/GestureTypes.h"
#include "api/HandleModel.h"

namespace Tarq {

namespace {

// The pointer is dereferenced, so a null controller must never reach here.
const ControllerImplementation& ImplementationOf(const Controller* controller) {
  return implementationOf<ControllerImplementation>(*controller);
}

}  // namespace

bool ControllerRegistry::AddLocked(Controller* controller) {
  // Read before the insert, because the set is never empty after it.
  const bool first = controllers_.empty();
  for (Listener* listener : ImplementationOf(controller).Listeners()) {
    // This check runs before the insert, so only the other registered controllers count. A
    // listener already on one of them keeps its record, and one new to the registry starts with
    // none, even if an old entry remains for its address. Adding a controller that is already
    // registered finds its own listeners and clears nothing.
    if (!HasListenerLocked(listener)) {
      heardSince_.erase(listener);
    }
  }
  controllers_.insert(controller);
  return first;
}

bool ControllerRegistry::RemoveLocked(Controller* controller) {
  // An unregistered controller changes nothing, not even the heard records.
  if (controllers_.erase(controller) == 0) {
    return false;
  }
  for (Listener* listener : ImplementationOf(controller).Listeners()) {
    // The controller is already out of the set, so only the listener's other controllers can keep
    // its record.
    LeavingLocked(controller, listener);
  }
  return true;
}

Controller* ControllerRegistry::FindLocked(const ControllerImplementation* implementation) const {
  // A linear scan, since the set is keyed by handle pointer, not by implementation.
  for (Controller* controller : controllers_) {
    if (&ImplementationOf(controller) == implementation) {
      return controller;
    }
  }
  return nullptr;
}

bool ControllerRegistry::HasListenerLocked(Listener* listener, const Controller* except) const {
  return std::any_of(controllers_.begin(), controllers_.end(), [&](Controller* controller) {
    return controller != except && ImplementationOf(controller).Listeners().count(listener);
  });
}

std::optional<uint64_t> ControllerRegistry::HeardSinceLocked(Listener* listener) const {
  const auto heard = heardSince_.find(listener);
  if (heard == heardSince_.end()) {
    return std::nullopt;
  }
  return heard->second;
}

void ControllerRegistry::LeavingLocked(const Controller* controller, Listener* listener) {
  if (!HasListenerLocked(listener, controller)) {
    heardSince_.erase(listener);
  }
}

std::set<Listener*> ControllerRegistry::ListenersOf(const Controller* controller) {
  return ImplementationOf(controller).Listeners();
}

std::set<Listener*> ControllerRegistry::ListenersLocked(const Controller* controller) const {
  // The set's count takes a Controller*, so the const is cast away only for the lookup; nothing is
  // modified through it.
  if (controllers_.count(const_cast<Controller*>(controller)) == 0) {
    return {};
  }
  return ImplementationOf(controller).Listeners();
}

std::optional<ControllerRegistry::SubscriptionChange> ControllerRegistry::MergeLocked() {
  std::set<std::string> merged;
  for (Controller* controller : controllers_) {
    std::set<std::string> requested = ImplementationOf(controller).Resources();
    merged.insert(requested.begin(), requested.end());
  }
  // An unchanged merge returns here and leaves the mask and the images flag as they were.
  if (merged == subscribed_) {
    return std::nullopt;
  }
  SubscriptionChange change;
  // Both sets iterate in name order, as set_difference requires, so each vector comes out sorted;
  // e.g. subscribed {A, B} and merged {B, C} give added [C] and removed [A].
  std::set_difference(merged.begin(), merged.end(), subscribed_.begin(), subscribed_.end(),
                      std::back_inserter(change.added));
  std::set_difference(subscribed_.begin(), subscribed_.end(), merged.begin(), merged.end(),
                      std::back_inserter(change.removed));
  SetGestureMask(merged);
  imagesSubscribed_.store(merged.count("OriginalImages") != 0, std::memory_order_release);
  subscribed_ = std::move(merged);
  return change;
}

void ControllerRegistry::ResetLocked() {
  // The controller set is kept, so the next MergeLocked rebuilds the subscription from the
  // controllers still registered.
  subscribed_.clear();
  heardSince_.clear();
  imagesSubscribed_.store(false, std::memory_order_release);
}

void ControllerRegistry::SetGestureMask(const std::set<std::string>& names) {
  uint32_t mask = 0;
  for (const std::string& name : names) {
    const int32_t type = GestureTypeFromResourceName(name);
    // Negative types and types of 32 or more are skipped, which also keeps the shift defined; e.g.
    // type 3 sets the bit of value 8.
    if (type >= 0 && type < 32) {
      mask |= uint32_t{1} << type;
    }
  }
  gestureMask_.store(mask, std::memory_order_release);
}

}  // namespace Tarq
