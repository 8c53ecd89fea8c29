#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/ControllerMutex.h"
#include "api/Tarq.h"

namespace Tarq {

class ControllerImplementation;

// The controllers registered with the link and what they ask of the service together: the
// merge of their requested resources (the subscription), the gestures that merge enables and
// whether it includes the camera images; and which connection each of their listeners heard.
//
// Lock: mutex_ (the controller mutex, M), a ControllerMutex: recursive, since listener callbacks
// run under it and may call every Controller member, which takes it again (the one recursive
// mutex of the link, and it must stay one), and fair, so that an application call waits for at
// most one delivery pass. It guards the controller set, the subscription and the connection each
// listener heard; the link also holds it across its connection transitions and listener calls,
// so that listeners hear them in one order. Taken after the link's start/stop mutex (never that
// one under it) and before every other lock of the link; a controller's listener guard and
// resource mutex are taken under it, never the other way round.
//
// Threads that enter: application threads (controllers come and go, listeners, resources,
// policy), the session's dispatch thread (connection and loss), the protobuf event thread
// (policy changes) and the delivery thread (passes). The gesture mask and the images flag are
// atomics, read without the lock (frames are built on the event threads).
class ControllerRegistry {
public:
  // What a merge changed: names to subscribe and names to withdraw, each in name order.
  struct SubscriptionChange {
    std::vector<std::string> added;
    std::vector<std::string> removed;
  };

  ControllerMutex& mutex() const TARQ_RETURN_CAPABILITY(mutex_) { return mutex_; }

  // Registers `controller`; true when no controller was registered before. Its listeners that no
  // registered controller has join afresh: they have heard no connection.
  bool AddLocked(Controller* controller) TARQ_REQUIRES(mutex_);
  // Unregisters `controller`; false when it was not registered. Its listeners that no other
  // registered controller has forget the connection they heard.
  bool RemoveLocked(Controller* controller) TARQ_REQUIRES(mutex_);
  bool EmptyLocked() const TARQ_REQUIRES(mutex_) { return controllers_.empty(); }
  bool ContainsLocked(Controller* controller) const TARQ_REQUIRES(mutex_) {
    return controllers_.count(controller) != 0;
  }
  // The registered controller whose implementation is `implementation`, or null.
  Controller* FindLocked(const ControllerImplementation* implementation) const TARQ_REQUIRES(mutex_);
  // Whether some registered controller (other than `except`) has `listener`.
  bool HasListenerLocked(Listener* listener, const Controller* except = nullptr) const TARQ_REQUIRES(mutex_);
  // A copy of the controller set: listeners called in turn may change the set.
  std::set<Controller*> ControllersLocked() const TARQ_REQUIRES(mutex_) { return controllers_; }
  // A copy of `controller`'s listener set, empty when it is not registered. A callback may
  // destroy controllers: a loop over a copy of the set looks each one up here, and checks
  // ContainsLocked again before every call it makes to one of its listeners.
  std::set<Listener*> ListenersLocked(const Controller* controller) const TARQ_REQUIRES(mutex_);
  // A copy of `controller`'s listener set, for the thread that registers or unregisters it.
  static std::set<Listener*> ListenersOf(const Controller* controller);

  // Merges every registered controller's requested resources; when the merge differs from the
  // subscription, it becomes the subscription, the gesture mask and the images flag follow it,
  // and the difference is returned.
  std::optional<SubscriptionChange> MergeLocked() TARQ_REQUIRES(mutex_);
  // Forgets the subscription, so that the next merge asks for every requested name again (a new
  // connection).
  void ForgetSubscriptionLocked() TARQ_REQUIRES(mutex_) { subscribed_.clear(); }
  // Forgets the subscription and what listeners heard, and clears the images flag (the link
  // stopped).
  void ResetLocked() TARQ_REQUIRES(mutex_);

  // --- the connection each listener heard ---
  //
  // A listener hears the frames and images of a connection only once it heard that connection's
  // onServiceConnect: one that joins while the service is away hears nothing of the connection that
  // was lost (its frames may still wait for delivery) and begins with the next. Kept per listener,
  // not per controller, so that a listener shared by several controllers hears frames through each
  // of them. A record lasts while the listener is registered: it goes when the listener leaves its
  // last registered controller, when it joins afresh and when the link stops, so that no listener
  // inherits the record of an earlier one at the same address.

  // `listener` hears the onServiceConnect of connection `connection` (a serial; serials only
  // grow). Kept unless it heard an earlier connection since it was registered: it heard every
  // connection from that one on.
  void NoteHeardLocked(Listener* listener, uint64_t connection) TARQ_REQUIRES(mutex_) {
    heardSince_.emplace(listener, connection);
  }
  // The first connection `listener` heard since it was registered; none when it heard none.
  std::optional<uint64_t> HeardSinceLocked(Listener* listener) const TARQ_REQUIRES(mutex_);
  // `listener` joins afresh: it heard nothing.
  void ForgetHeardLocked(Listener* listener) TARQ_REQUIRES(mutex_) { heardSince_.erase(listener); }
  // `listener` leaves `controller`: unless another registered controller has it, it forgets what
  // it heard.
  void LeavingLocked(const Controller* controller, Listener* listener) TARQ_REQUIRES(mutex_);

  // Bit t is set when the merged names enable gesture type t.
  uint32_t GestureMask() const { return gestureMask_.load(std::memory_order_acquire); }
  // Sets the mask from `names`: bit t for every name that names gesture type t (0 to 31).
  void SetGestureMask(const std::set<std::string>& names);
  // "OriginalImages" is among the subscribed names.
  bool ImagesSubscribed() const { return imagesSubscribed_.load(std::memory_order_acquire); }

private:
  mutable ControllerMutex mutex_;
  std::set<Controller*> controllers_ TARQ_GUARDED_BY(mutex_);
  std::set<std::string> subscribed_ TARQ_GUARDED_BY(mutex_);
  // Per registered listener that heard a connection: the first one it heard since it registered.
  std::map<Listener*, uint64_t> heardSince_ TARQ_GUARDED_BY(mutex_);
  std::atomic<uint32_t> gestureMask_{0};
  std::atomic<bool> imagesSubscribed_{false};
};

}  // namespace Tarq
