#pragma once
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "injectory/CoreContext.h"
#include "injectory/EventRegistry.h"
#include "injectory/JunctionBoxManager.h"

// The registry entry of event interface T, registered once at load time by any program that
// fires or receives T.
template <class T>
class EventRegistryEntryT : public EventRegistryEntry {
public:
  EventRegistryEntryT() : EventRegistryEntry(typeid(T)) {}
  const std::type_info& GetType() const override { return typeid(T); }
  bool IsSameAs(const CoreObject* p) const override { return p && dynamic_cast<const T*>(p) != nullptr; }
  std::shared_ptr<JunctionBoxBase> NewJunctionBox() const override;

  static inline EventRegistryEntryT<T> entry;
};

// Offers an exception thrown by a receiver to the filters of the firing thread's current context.
void FilterFiringException(const JunctionBoxBase* box, const std::shared_ptr<CoreObject>& receiver);
// Shuts down, immediately and without waiting, every listed context that still exists.
void TerminateAll(const std::vector<std::weak_ptr<CoreContext>>& contexts);

// Calls on event interface T fan out to every receiver of the box, on the firing thread. The box
// lock is never held during a call, so handlers may add or remove receivers or fire again.
template <class T>
class JunctionBox : public JunctionBoxBase {
public:
  JunctionBox() { (void)&EventRegistryEntryT<T>::entry; }

  bool HasListeners() const override {
    std::lock_guard<std::mutex> lk(lock_);
    return !receivers_.empty();
  }

  void AddReceiver(const ReceiverEntry& entry) override {
    std::shared_ptr<T> receiver = std::dynamic_pointer_cast<T>(entry.object);
    if (!receiver)
      return;
    // The receiver's context is kept weakly, taken now: when it is gone at firing time its
    // shutdown is simply skipped.
    std::weak_ptr<CoreContext> context = entry.context ? entry.context->weak_from_this() : std::weak_ptr<CoreContext>();
    std::lock_guard<std::mutex> lk(lock_);
    receivers_.insert(Element{std::move(context), std::move(receiver)});
  }

  void RemoveReceiver(const ReceiverEntry& entry) override {
    std::shared_ptr<T> receiver = std::dynamic_pointer_cast<T>(entry.object);
    if (!receiver)
      return;
    Element gone;
    {
      std::lock_guard<std::mutex> lk(lock_);
      ++removals_;
      auto it = receivers_.find(Element{{}, receiver});
      if (it == receivers_.end())
        return;
      gone = *it;
      receivers_.erase(it);
    }
    // `gone` (possibly the last reference to the receiver) is released unlocked.
  }

  // Calls `handler` with `args` on every receiver; false when at least one receiver threw. The
  // arguments are passed to each call as lvalues, so every receiver gets them intact.
  template <class Handler, class... Args>
  bool FireEvent(Handler handler, Args&&... args) {
    std::vector<std::weak_ptr<CoreContext>> teardown;
    std::unique_lock<std::mutex> lk(lock_);
    unsigned removals = removals_;
    auto it = receivers_.begin();
    while (it != receivers_.end()) {
      Element current = *it;  // keeps the receiver alive for the call
      lk.unlock();
      try {
        ((*current.receiver).*handler)(args...);
      } catch (...) {
        teardown.push_back(current.context);
        FilterFiringException(this, std::dynamic_pointer_cast<CoreObject>(current.receiver));
      }
      // Released before relocking: it may be the receiver's last owner.
      const Element position{{}, std::shared_ptr<T>(std::shared_ptr<T>(), current.receiver.get())};
      current = Element();
      lk.lock();
      if (removals_ != removals) {
        // The iterator may be gone: resume after the receiver just called.
        removals = removals_;
        it = receivers_.upper_bound(position);
      } else {
        ++it;
      }
    }
    lk.unlock();
    if (teardown.empty())
      return true;
    TerminateAll(teardown);
    return false;
  }

  // Firing from outside: events fired before the box is initiated are dropped.
  template <class Handler, class... Args>
  bool Fire(Handler handler, Args&&... args) {
    if (!initiated.load(std::memory_order_acquire))
      return true;
    return FireEvent(handler, args...);
  }

private:
  struct Element {
    std::weak_ptr<CoreContext> context;
    std::shared_ptr<T> receiver;
    bool operator<(const Element& rhs) const { return receiver.get() < rhs.receiver.get(); }
  };

  mutable std::mutex lock_;
  std::set<Element> receivers_;
  unsigned removals_ = 0;
};

template <class T>
std::shared_ptr<JunctionBoxBase> EventRegistryEntryT<T>::NewJunctionBox() const {
  return std::make_shared<JunctionBox<T>>();
}

// The box of event interface T in a context's manager.
template <class T>
std::shared_ptr<JunctionBox<T>> GetJunctionBox(CoreContext& ctx) {
  (void)&EventRegistryEntryT<T>::entry;
  return std::static_pointer_cast<JunctionBox<T>>(ctx.GetJunctionBox(typeid(T)));
}
