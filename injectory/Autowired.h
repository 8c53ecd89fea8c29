#pragma once
#include <atomic>
#include <memory>

#include "injectory/CoreContext.h"
#include "injectory/DeferrableInjectory.h"
#include "injectory/InjectoryError.h"

template <class T>
class AutowirableSlot : public DeferrableInjectory {
public:
  explicit AutowirableSlot(const std::shared_ptr<CoreContext>& ctxt)
      : DeferrableInjectory(AnySharedPointer{SharedPointerSlotT<T, true>()}, ctxt) {}
  ~AutowirableSlot() override { CancelDeferred(); }
};

// A field filled with the member of type T of its context or of the nearest ancestor that has
// one, at construction or, when none exists yet, as soon as such a member is added. It holds the
// member strongly and its context weakly.
template <class T>
class Autowired : public AutowirableSlot<T> {
public:
  explicit Autowired(const std::shared_ptr<CoreContext>& ctxt = CoreContext::GetCurrent()) : AutowirableSlot<T>(ctxt) {
    if (!ctxt)
      return;  // unbound: never filled
    CoreContext::AutoSearchLambdaAutowire<T> callback(ctxt.get(), this);
    ctxt->FindUpward(this->slot_, callback);
  }

  // Always withdraws through the context lock, even when already filled: the thread that filled
  // the field may still be finishing its pass over it, and nothing of the field may be torn down
  // before that pass releases the lock.
  ~Autowired() override { this->CancelDeferred(); }

  // The member, possibly empty, without a check.
  std::shared_ptr<T> get() const {
    if (!published_.load(std::memory_order_acquire))
      return nullptr;
    return this->slot_.template As<T>();
  }
  T* operator->() const {
    T* p = published_.load(std::memory_order_acquire);
    if (!p)
      throw injectory_error("Attempted to dereference a null autowired field");
    return p;
  }
  T& operator*() const { return *operator->(); }
  explicit operator bool() const { return published_.load(std::memory_order_acquire) != nullptr; }

  // Called by the context, under the field's context lock.
  void Satisfy(const AnySharedPointer& value) override {
    DeferrableInjectory::Satisfy(value);
    Publish();
  }

  // Publishes what the slot holds; the slot is never written again once a member is published,
  // so readers that saw the pointer may read the slot.
  void Publish() { published_.store(this->slot_.template As<T>().get(), std::memory_order_release); }

private:
  std::atomic<T*> published_{nullptr};
};

// The upward search's callback for an autowired field: registers the field as pending in the
// context where the search began when nothing was found, and publishes what was found otherwise.
template <class T>
class CoreContext::AutoSearchLambdaAutowire : public AutoSearchLambda {
public:
  AutoSearchLambdaAutowire(CoreContext* start, Autowired<T>* field) : start_(start), field_(field) {}
  void operator()() override {
    if (field_->GetSlot().empty())
      start_->AddDeferred(field_);
    else
      field_->Publish();
  }

private:
  CoreContext* start_;
  Autowired<T>* field_;
};
