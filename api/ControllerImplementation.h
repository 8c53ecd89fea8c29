#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>

#include "api/LinkController.h"
#include "api/Tarq.h"
#include "injectory/Autowired.h"
#include "injectory/Mutex.h"

namespace Tarq {

// What a Controller handle shares: its listeners, the resources it asks the service for, its
// enabled gestures and recorded policy flags, and the handle through which it is registered with
// the link.
//
// Lock order: the link's controller mutex (M) before listenerGuard_ (G); resourcesMutex_ is a
// leaf taken under M or alone. Listener sets change only with M and G held (exclusive G), so a
// set copied under M alone, or under shared G, is consistent; no callback runs with G held. M
// belongs to the link and is named through link_ (always link_->controllerMutex(), so that the
// analysis sees one lock).
//
// Threads that enter: application threads through the Controller handles that share it (any
// number, each member may be called from inside a listener callback too), the link's delivery
// thread and the session's dispatch thread (its listener set and resources, read under M when
// listeners are called or the subscription is merged).
class ControllerImplementation : public Interface::Implementation {
public:
  // The names every controller requests.
  static const char* const kDefaultResources[4];

  // Injects the process-wide link into the global context (once per process) and starts it.
  ControllerImplementation();
  ~ControllerImplementation() override;
  ControllerImplementation(const ControllerImplementation&) = delete;
  ControllerImplementation& operator=(const ControllerImplementation&) = delete;

  LinkController& Link() const { return *link_; }

  // Registers `handle` with the link unless another handle is registered.
  void Attach(Controller* handle);
  // Unregisters `handle` when it is the registered one.
  void Detach(Controller* handle);
  Controller* Attached() const { return attached_.load(std::memory_order_acquire); }

  bool AddListener(Listener& listener);
  bool RemoveListener(Listener& listener);
  // A copy of the listener set (shared G).
  std::set<Listener*> Listeners() const TARQ_EXCLUDES(listenerGuard_);
  // A copy of the requested resources.
  std::set<std::string> Resources() const;

  void EnableGesture(int32_t type, bool enable);
  bool IsGestureEnabled(int32_t type) const;
  void SetPolicy(uint32_t flags);
  void ClearPolicy(uint32_t flags);
  void ApplyPolicy(uint32_t flags);

private:
  // Adds or removes one name; true when the set changed.
  bool ChangeResource(const std::string& name, bool add);
  // Requests the resources `flags` imply and the flags themselves.
  void ApplyPolicyLocked(uint32_t flags) TARQ_REQUIRES(link_->controllerMutex());

  // Listeners whose addListener or removeListener is calling them: the same call made again from
  // their own onInit or onExit returns false instead of recursing.
  std::set<Listener*> changing_ TARQ_GUARDED_BY(link_->controllerMutex());
  mutable SharedMutex listenerGuard_ TARQ_ACQUIRED_AFTER(link_->controllerMutex());
  Autowired<LinkController> link_;
  std::set<Listener*> listeners_ TARQ_GUARDED_BY(listenerGuard_);
  mutable Mutex resourcesMutex_ TARQ_ACQUIRED_AFTER(link_->controllerMutex());
  std::set<std::string> resources_ TARQ_GUARDED_BY(resourcesMutex_);
  std::atomic<Controller*> attached_{nullptr};
  std::atomic<uint32_t> gestures_{0};
  // The flags setPolicy and clearPolicy recorded.
  uint32_t policy_ TARQ_GUARDED_BY(link_->controllerMutex()) = 0;
};

}  // namespace Tarq
