#pragma once
#include <functional>
#include <memory>

#include "injectory/AnySharedPointer.h"

class CoreContext;

// Base of every field that may wait, in its context's pending table, for a member of its type.
// The context satisfies it under the field's context lock on the thread that adds the member.
class DeferrableInjectory {
public:
  DeferrableInjectory(const AnySharedPointer& witness, const std::shared_ptr<CoreContext>& context);
  DeferrableInjectory(const DeferrableInjectory&) = delete;
  DeferrableInjectory& operator=(const DeferrableInjectory&) = delete;
  virtual ~DeferrableInjectory();

  // Work for the context to run after it has released its lock, or none.
  virtual std::function<void()> GetFollowUpAction() { return {}; }
  // Further pending fields to satisfy in the same pass, or none.
  virtual DeferrableInjectory* ReleaseDependents() { return nullptr; }
  // The field now holds `value`.
  virtual void Satisfy(const AnySharedPointer& value) { slot_ = value; }

  // Withdraws a pending field from its context (nothing when the context is gone).
  void CancelDeferred();

  AnySharedPointer& GetSlot() { return slot_; }
  const AnySharedPointer& GetSlot() const { return slot_; }

  DeferrableInjectory* nextPending = nullptr;

protected:
  AnySharedPointer slot_;
  std::weak_ptr<CoreContext> context_;
};
