/*
 * Keeps a context's member list and its per-type memo table, answering type lookups locally or up
 * the parent chain and satisfying fields that wait for a type. Adding a member records its
 * descriptor, takes over or fills memo entries, then lets ResolvePending satisfy waiting entries
 * here and in descendants before starting runnables, enlisting event receivers and subscribing
 * auto-filters. memos_, members_ and the pending chains are shared state guarded by lock_.
 * Follow-up actions, child recursion and event firing run after that lock is released. Receiver
 * entries travel from a context to each ancestor's junction box, or wait in waitingReceivers_
 * while the context is not yet active.
 */
#include <algorithm>
#include <ios>
#include <ostream>
#include <shared_mutex>

#include "injectory/AutoPacketFactory.h"
#include "injectory/Bolt.h"
#include "injectory/CoreContext.h"
#include "injectory/InjectoryEvents.h"
#include "injectory/JunctionBox.h"

// ---------------------------------------------------------------------------------------------
// Adding members

void CoreContext::AddMember(const MemberDescriptor& d) { AddMemberImpl(d, nullptr); }

// When existing is non-null, a duplicate type hands back the member already present through
// *existing instead of throwing.
void CoreContext::AddMemberImpl(const MemberDescriptor& d, AnySharedPointer* existing) {
  std::unique_lock<ContextLock> lk(lock_);
  auto memo = memos_.find(std::type_index(*d.key));
  if (memo != memos_.end()) {
    MemoEntry& entry = memo->second;
    if (entry.local) {
      // Adding the very same core object twice throws even when existing is given.
      if (d.coreObject && entry.value->AsCoreObject() == d.coreObject)
        throw std::runtime_error("An attempt was made to add the same value to the same context more than once");
      if (!entry.value.empty()) {
        // Injection is find-or-create: a racing injector of the same type gets the winner's member.
        if (existing) {
          *existing = entry.value;
          return;
        }
        throw std::runtime_error("An attempt was made to add the same type to the same context more than once");
      }
    } else {
      // An entry that is not local, for example one answered by an ancestor, is taken over by this
      // member.
      entry.value = d.value;
      entry.local = true;
    }
  }

  members_.push_back(d);
  const MemberDescriptor* mine = &members_.back();
  // The descriptor becomes the satisfier only when the memo holds exactly this member's value.
  if (memo != memos_.end() && memo->second.local && memo->second.value == d.value)
    memo->second.satisfier = mine;
  if (mine->contextMember)
    contextMembers_.push_back(mine->contextMember.get());
  if (mine->exceptionFilter)
    filters_.push_back(mine->exceptionFilter.get());
  if (mine->bolt)
    AddBolt(mine->bolt);

  // ResolvePending expects lk locked; it unlocks internally and relocks before returning, so the
  // unlock below is still needed.
  ResolvePending(lk, mine, true, {});
  lk.unlock();

  // Runnables are added with no context lock held.
  if (mine->runnable)
    AddRunnableImpl(mine->runnable.get(), mine->thread, mine->contextMember.get());

  if (mine->receivesEvents) {
    // The entry goes into receivers_ under the lock, and EnlistReceiver runs after the guard is
    // released because it locks this context itself.
    ReceiverEntry entry{this, mine->coreObject};
    {
      std::lock_guard<ContextLock> guard(lock_);
      receivers_.insert(entry);
    }
    EnlistReceiver(entry);
  }
  // A member with an auto-filter is subscribed to this context's packet factory, made on first
  // need; a class that registers filters without an auto-filter of its own is refused here, after
  // the member has been added.
  static const std::vector<AutoFilterDescriptor> kNoFilters;
  const std::vector<AutoFilterDescriptor>& registered =
      mine->record && mine->record->filters ? *mine->record->filters : kNoFilters;
  SubscribeMemberAutoFilter(*this, mine->autoFilter, registered);

  // MemberAdded fires only once every other registration step has completed.
  if (auto box = GlobalInjectoryEvents())
    box->FireEvent(&InjectoryEvents::MemberAdded, *this, *mine);
}

// ---------------------------------------------------------------------------------------------
// Finding members

CoreContext::MemoEntry& CoreContext::FindUnlocked(AnySharedPointer& slot, bool localOnly) {
  // The caller must hold lock_ exclusively, since a miss inserts into memos_.
  const std::type_index key(slot->TypeKey());
  auto memo = memos_.find(key);
  if (memo != memos_.end()) {
    // A memo hit always returns its entry, but copies the value only when non-local values are
    // accepted or the entry is local.
    if (!localOnly || memo->second.local)
      slot = memo->second.value;
    return memo->second;
  }

  const MemberDescriptor* satisfier = nullptr;
  for (const MemberDescriptor& m : members_) {
    // Every member is tried. If both A and B implement an interface being looked up, the second
    // match throws.
    if (slot->TryAssign(m.coreObject)) {
      if (satisfier)
        throw injectory_error("An attempt was made to resolve a type which has multiple possible clients");
      satisfier = &m;
    }
  }
  // The result is memoised even when no member matched, leaving an empty local entry with no
  // satisfier, so later lookups stop at the memo.
  MemoEntry& entry = memos_[key];
  entry.value = slot;
  entry.satisfier = satisfier;
  entry.local = true;
  return entry;
}

void CoreContext::Find(AnySharedPointer& slot, bool localOnly) {
  {
    // A type looked up before is answered by its memo, under the shared lock.
    std::shared_lock<ContextLock> lk(lock_);
    auto memo = memos_.find(std::type_index(slot->TypeKey()));
    if (memo != memos_.end()) {
      if (!localOnly || memo->second.local)
        slot = memo->second.value;
      return;
    }
  }
  // Between the two locks another thread may have memoised the type, and FindUnlocked checks the
  // memo again.
  std::lock_guard<ContextLock> lk(lock_);
  FindUnlocked(slot, localOnly);
}

// Returns false as soon as any context on the path has no memo for the type; an empty memo defers
// to the parent while this shared lock is still held.
bool CoreContext::FindUpwardMemoised(AnySharedPointer& slot) const {
  std::shared_lock<ContextLock> lk(lock_);
  auto memo = memos_.find(std::type_index(slot->TypeKey()));
  if (memo == memos_.end())
    return false;
  slot = memo->second.value;
  if (slot.empty() && parent_)
    return parent_->FindUpwardMemoised(slot);
  return true;
}

void CoreContext::FindUpward(AnySharedPointer& slot, AutoSearchLambda& callback) {
  // A search whose callback does nothing needs no exclusive locks once the memos of its path
  // know the type: frames and hands look members up this way all the time, from many threads.
  if (typeid(callback) == typeid(AutoSearchLambdaDefault) && FindUpwardMemoised(slot))
    return;
  // The locks of the whole searched path are held, child first, until the callback has run.
  std::lock_guard<ContextLock> lk(lock_);
  // The lock stays held while the search continues into the parent, so the whole path is locked
  // child first.
  FindUnlocked(slot, false);
  if (slot.empty() && parent_)
    parent_->FindUpward(slot, callback);
  else
    callback();
}

// Entries filled by AddInterface carry no satisfier, so asking for their true type throws.
const std::type_info& CoreContext::FindTrueType(const AnySharedPointer& slot) {
  std::lock_guard<ContextLock> lk(lock_);
  auto memo = memos_.find(std::type_index(slot->TypeKey()));
  if (memo == memos_.end() || !memo->second.satisfier)
    throw injectory_error(
        "Attempted to obtain the true type of a shared pointer that was not a member of this context");
  return *memo->second.satisfier->type;
}

void CoreContext::AddInterface(const AnySharedPointer& value) {
  std::vector<std::function<void()>> actions;
  {
    std::lock_guard<ContextLock> lk(lock_);
    // operator[] creates the entry if absent; an entry that only holds pending fields and no value
    // is accepted.
    MemoEntry& entry = memos_[std::type_index(value->TypeKey())];
    if (!entry.value.empty())
      throw injectory_error("This interface is already present in the context");
    entry.value = value;
    SatisfyEntry(entry, actions);
  }
  // Satisfied fields' follow-up actions run after the lock is released.
  for (auto& action : actions)
    action();
}

// ---------------------------------------------------------------------------------------------
// Pending fields

void CoreContext::AddDeferred(DeferrableInjectory* field) {
  // Takes no lock itself.
  const std::type_index key(field->GetSlot()->TypeKey());
  auto memo = memos_.find(key);
  if (memo == memos_.end()) {
    memo = memos_.emplace(key, MemoEntry()).first;
    memo->second.value = field->GetSlot();
  }
  // The field is pushed onto the front of the entry's singly linked pending chain.
  field->nextPending = memo->second.pending;
  memo->second.pending = field;
}

void CoreContext::RemoveDeferred(DeferrableInjectory* field) {
  if (!field)
    return;
  std::function<void()> followUp;
  {
    std::lock_guard<ContextLock> lk(lock_);
    auto memo = memos_.find(std::type_index(field->GetSlot()->TypeKey()));
    if (memo == memos_.end())
      return;
    // The follow-up action is taken even when the field is not found in the chain.
    followUp = field->GetFollowUpAction();
    // Walking a pointer to each link lets the head and inner links be unlinked the same way.
    for (DeferrableInjectory** link = &memo->second.pending; *link; link = &(*link)->nextPending) {
      if (*link == field) {
        *link = field->nextPending;
        field->nextPending = nullptr;
        break;
      }
    }
  }
  // Follow-up work runs with no context lock held.
  if (followUp)
    followUp();
}

// Satisfies the whole pending chain of an entry whose value has just been filled.
void CoreContext::SatisfyEntry(MemoEntry& entry, std::vector<std::function<void()>>& actions) {
  // An explicit stack of chains is used instead of recursion: dependents released by a satisfied
  // field become another chain, satisfied with the same value.
  std::vector<DeferrableInjectory*> chains;
  if (entry.pending)
    chains.push_back(entry.pending);
  // The chain is detached first so the entry keeps no links to fields being satisfied.
  entry.pending = nullptr;
  while (!chains.empty()) {
    DeferrableInjectory* field = chains.back();
    chains.pop_back();
    while (field) {
      // next is saved before the field's own link is cleared and the field is satisfied.
      DeferrableInjectory* next = field->nextPending;
      field->nextPending = nullptr;
      field->Satisfy(entry.value);
      if (DeferrableInjectory* dependents = field->ReleaseDependents())
        chains.push_back(dependents);
      if (auto action = field->GetFollowUpAction())
        actions.push_back(std::move(action));
      field = next;
    }
  }
}

// Does this context hold, as its own member, something of the witness's type?
bool CoreContext::HoldsOwnMember(const AnySharedPointer& witness) {
  std::lock_guard<ContextLock> lk(lock_);
  auto memo = memos_.find(std::type_index(witness->TypeKey()));
  if (memo != memos_.end() && memo->second.local && !memo->second.value.empty())
    return true;
  for (const MemberDescriptor& m : members_) {
    // A fresh probe is made for each member, so a failed TryAssign on one member does not affect
    // the next.
    AnySharedPointer probe(witness);
    if (probe->TryAssign(m.coreObject))
      return true;
  }
  return false;
}

void CoreContext::ResolvePending(std::unique_lock<ContextLock>& lk, const MemberDescriptor* added, bool local,
                                 const std::vector<CoreContext*>& between) {
  std::vector<std::function<void()>> actions;
  // Only entries without a local value are candidates: empty ones or ones answered from an
  // ancestor.
  for (auto& [key, entry] : memos_) {
    if (!entry.value.empty() && entry.local)
      continue;
    // Assignment goes into a copy, so a shadowed entry stays unchanged.
    AnySharedPointer probe(entry.value);
    if (!probe->TryAssign(added->coreObject))
      continue;
    // A nearer ancestor's own member wins over the one being added farther up.
    bool shadowed = false;
    for (CoreContext* nearer : between)
      if ((shadowed = nearer->HoldsOwnMember(entry.value)))
        break;
    if (shadowed)
      continue;
    entry.value = probe;
    entry.satisfier = added;
    entry.local = local;
    SatisfyEntry(entry, actions);
  }

  // Actions and descendants run unlocked, and lk is relocked on both the normal and the exception
  // path so the caller gets it back locked.
  lk.unlock();
  try {
    for (auto& action : actions)
      action();
    // Contexts strictly between the adding context and a descendant can shadow the new member.
    std::vector<CoreContext*> below = between;
    // Example: a grandparent adds a member, so its child is called with between empty and the
    // grandchild with between holding the child; if the child has its own member of that type, the
    // grandchild's entry is left alone.
    if (!local)
      below.push_back(this);
    // Children visited from a snapshot, each under its own lock only, and released unlocked.
    std::vector<std::shared_ptr<CoreContext>> children = LiveChildren();
    for (const auto& child : children)
      child->ResolvePendingFromAncestor(added, below);
  } catch (...) {
    lk.lock();
    throw;
  }
  lk.lock();
}

void CoreContext::ResolvePendingFromAncestor(const MemberDescriptor* added, std::vector<CoreContext*> between) {
  std::unique_lock<ContextLock> lk(lock_);
  ResolvePending(lk, added, false, between);
}

// Fires ContextAdded, then MemberAdded for each member, then repeats the same for each live child.
// Member pointers are copied under the lock and the events are fired without it.
void CoreContext::AnnounceTree() {
  auto box = GlobalInjectoryEvents();
  if (!box)
    return;
  box->FireEvent(&InjectoryEvents::ContextAdded, *this);
  std::vector<const MemberDescriptor*> members;
  {
    std::lock_guard<ContextLock> lk(lock_);
    for (const MemberDescriptor& m : members_)
      members.push_back(&m);
  }
  for (const MemberDescriptor* m : members)
    box->FireEvent(&InjectoryEvents::MemberAdded, *this, *m);
  // Children from a snapshot, with no lock held (members are never removed, so the descriptors
  // stay valid while this context lives).
  for (const auto& child : LiveChildren())
    child->AnnounceTree();
}

// ---------------------------------------------------------------------------------------------
// Event receivers

void CoreContext::EnlistReceiver(const ReceiverEntry& entry) {
  {
    std::lock_guard<ContextLock> lk(lock_);
    ContextState s = GetState();
    // Outside the Initiated, Running and Shutdown states the entry is parked in waitingReceivers_
    // and is not passed on to ancestors.
    if (s != ContextState::Initiated && s != ContextState::Running && s != ContextState::Shutdown) {
      waitingReceivers_.insert(entry);
      return;
    }
  }
  // An active context adds the entry to its own junction box and then repeats the check in each
  // ancestor in turn.
  junctionBoxes_->AddEventReceiver(entry);
  if (parent_)
    parent_->EnlistReceiver(entry);
}

// Takes no lock on this context; each parent is locked before the recursion into it.
void CoreContext::PublishReceivers(std::set<ReceiverEntry>& set) {
  ContextState s = GetState();
  if (s == ContextState::Initiated || s == ContextState::Running || s == ContextState::Shutdown) {
    for (const auto& entry : set)
      junctionBoxes_->AddEventReceiver(entry);
    if (parent_) {
      std::lock_guard<ContextLock> lk(parent_->lock_);
      parent_->PublishReceivers(set);
    }
  } else {
    waitingReceivers_.insert(set.begin(), set.end());
  }
}

// Removes the receivers from this context and every ancestor, then forgets them.
void CoreContext::WithdrawReceivers() {
  for (const auto& entry : receivers_)
    junctionBoxes_->RemoveEventReceiver(entry);
  if (parent_)
    WithdrawReceiversUpward(parent_.get(), receivers_);
  receivers_.clear();
}

void CoreContext::WithdrawReceiversUpward(CoreContext* ctx, const std::set<ReceiverEntry>& set) {
  for (; ctx; ctx = ctx->parent_.get())
    for (const auto& entry : set)
      ctx->junctionBoxes_->RemoveEventReceiver(entry);
}

// ---------------------------------------------------------------------------------------------
// Dump

void CoreContext::Dump(std::ostream& os) const {
  // The format flags are saved because std::hex is sticky, and they are restored after output.
  const std::ios_base::fmtflags flags = os.flags();
  std::lock_guard<ContextLock> lk(lock_);
  for (const auto& [key, entry] : memos_) {
    os << DemangleTypeName(key);
    // An address is printed only for entries holding a non-null pointer.
    if (const void* p = entry.value->ConstPtr())
      os << " 0x" << std::hex << p;
    os << std::endl;
  }
  for (const auto& t : threads_) {
    const char* name = t.member ? t.member->GetName() : nullptr;
    os << "Thread " << static_cast<const void*>(t.thread.get()) << " " << (name ? name : "(no name)") << std::endl;
  }
  os.flags(flags);
}

std::ostream& operator<<(std::ostream& os, const CoreContext& ctx) {
  ctx.Dump(os);
  return os;
}

// ---------------------------------------------------------------------------------------------
// Deferrable fields

DeferrableInjectory::DeferrableInjectory(const AnySharedPointer& witness, const std::shared_ptr<CoreContext>& context)
    : slot_(witness), context_(context) {}

// Cancelling on destruction removes this field from its context's pending chain.
DeferrableInjectory::~DeferrableInjectory() { CancelDeferred(); }

void DeferrableInjectory::CancelDeferred() {
  // If the context is already gone there is no chain to leave.
  std::shared_ptr<CoreContext> ctx = context_.lock();
  if (!ctx)
    return;
  // The reference is cleared before removal, so a later call such as the destructor's does
  // nothing.
  context_.reset();
  ctx->RemoveDeferred(this);
}
