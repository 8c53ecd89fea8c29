#pragma once
#include <atomic>
#include <utility>

// A lock-free list of callables, run once (newest first) when the owning object is torn down.
// Listeners must not throw: every caller runs them from a destructor or the end of a thread body.
class TeardownNotifier {
public:
  class EntryBase {
  public:
    virtual ~EntryBase() = default;
    virtual void operator()() = 0;
    EntryBase* next = nullptr;
  };

  template <class Fn>
  class Entry : public EntryBase {
  public:
    explicit Entry(Fn&& fn) : fn_(std::forward<Fn>(fn)) {}
    void operator()() override { fn_(); }

  private:
    std::decay_t<Fn> fn_;
  };

  TeardownNotifier() = default;
  TeardownNotifier(const TeardownNotifier&) = delete;
  TeardownNotifier& operator=(const TeardownNotifier&) = delete;
  virtual ~TeardownNotifier() { RunListeners(); }

  template <class Fn>
  void AddTeardownListener(Fn&& fn) {
    PushListener(new Entry<Fn>(std::forward<Fn>(fn)));
  }

  // Prepends without a lock; concurrent pushes are ordered by the compare-and-swap.
  void PushListener(EntryBase* entry) {
    entry->next = head_.load(std::memory_order_relaxed);
    while (!head_.compare_exchange_weak(entry->next, entry, std::memory_order_release, std::memory_order_relaxed)) {
    }
  }

  // Detaches the whole list in one exchange, so a push racing with teardown is either run by this
  // call or left for the next one, never lost and never run twice.
  void RunListeners() {
    EntryBase* cur = head_.exchange(nullptr, std::memory_order_acq_rel);
    while (cur) {
      EntryBase* next = cur->next;
      (*cur)();
      delete cur;
      cur = next;
    }
  }

private:
  std::atomic<EntryBase*> head_{nullptr};
};
