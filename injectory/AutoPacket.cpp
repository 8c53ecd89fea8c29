/*
 * Keeps one packet's decorations. Each key (type, required or optional form, shift) maps to an
 * entry holding its values, its producing and consuming satisfaction counters and a state, and
 * each counter counts the inputs its filter still lacks. Decorating, immediate decoration and
 * unsatisfiable marks change entries under the packet's lock, gather the counters that reach zero,
 * and call their filters only after the lock is released. DecorateChain carries a value forward
 * along GetNext, which makes successors lazily through the factory, so consumers that ask for it
 * with a shift find it in later packets. The destructor and the first packet's Initialize mark
 * values that can never arrive as unsatisfiable on successors, and Wait attaches a stub filter and
 * sleeps until it is called or the packet is torn down.
 */
#include "injectory/AutoPacket.h"

#include <stdexcept>

#include "injectory/AutoPacketFactory.h"
#include "injectory/DeadlineWait.h"
#include "injectory/DemangleTypeName.h"
#include "injectory/InjectoryError.h"

namespace {
// Steady clock, so the duration sample taken at destruction is not disturbed by wall-clock
// changes; only differences of these values are used.
int64_t SteadyNowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Refuses a further value on an entry that is complete or was given up.
void ThrowIfClosed(const DecorationEntry& entry, const AnySharedPointer& value) {
  // Empty and Pending entries pass; a Pending entry still awaits values from other declared
  // producers.
  switch (entry.state) {
    case DecorationState::Satisfied:
      throw std::runtime_error("Cannot decorate this packet with type " + DemangleTypeName(value) +
                               ", the requested decoration is already satisfied");
    case DecorationState::Unsatisfiable:
    case DecorationState::UnsatisfiableOptional:
      throw std::runtime_error("Cannot check out decoration of type " + DemangleTypeName(value) +
                               ", it has been marked unsatisfiable");
    default:
      break;
  }
}

// Does some consumer of the entry under `key` take that input only once?
bool AnySubscriberTakesOne(const DecorationEntry& entry, const DecorationKey& key) {
  // Matches type, form and shift exactly, and consumers marked acceptsMany never count;
  // ConnectCounter uses this to refuse a second producer once a single-value consumer exists.
  for (const SatisfactionCounter* s : entry.subscribers)
    for (const AutoFilterDescriptorInput* in = s->inputs; in && in->type; ++in)
      if (in->isInput && in->type == key.type && in->optional == key.optional && in->shift == key.shift &&
          !in->acceptsMany)
        return true;
  return false;
}
// Runs `fn` under `lock` when the scope ends, however it ends.
template <class Fn>
class LockedOnExit {
public:
  LockedOnExit(std::mutex& lock, Fn fn) : lock_(lock), fn_(std::move(fn)) {}
  LockedOnExit(const LockedOnExit&) = delete;
  LockedOnExit& operator=(const LockedOnExit&) = delete;
  // The lock is taken only here, so the owning scope must have released `lock` before it ends,
  // since std::mutex is not recursive.
  ~LockedOnExit() {
    std::lock_guard<std::mutex> lk(lock_);
    fn_();
  }

private:
  std::mutex& lock_;
  Fn fn_;
};
}  // namespace

// ---------------------------------------------------------------------------------------------
// Life

AutoPacket::AutoPacket(AutoPacketFactory& factory, std::shared_ptr<void> outstanding)
    : factory_(std::static_pointer_cast<AutoPacketFactory>(factory.shared_from_this())),
      outstanding_(std::move(outstanding)) {
  // Buckets for about ten keys at one key per bucket, so a packet's first decorations insert
  // without rehashing.
  entries_.max_load_factor(1.0f);
  entries_.rehash(10);
}

AutoPacketInternal::AutoPacketInternal(AutoPacketFactory& factory, std::shared_ptr<void> outstanding)
    : AutoPacket(factory, std::move(outstanding)) {}

AutoPacket::~AutoPacket() {
  // Nothing may escape a destructor: failures of the steps below (a subscriber that throws, an
  // allocation) end that step only.
  if (issued_) {
    try {
      // Only packets that went through Initialize have a start time; the factory gets the
      // nanoseconds from Initialize to destruction.
      factory_->AddDurationSample(SteadyNowNanoseconds() - startTime_);
    } catch (...) {
    }
  }

  // The successors learn that this packet's missing values will not come.
  std::vector<DecorationKey> missing;
  {
    std::lock_guard<std::mutex> lk(lock_);
    // Only shift-0 keys are values this packet was to receive itself. Keys are gathered under the
    // lock and propagated after it, since PropagateUnsatisfiable takes this lock and calls
    // subscribers.
    for (const auto& [key, entry] : entries_)
      if (key.shift == 0 && entry.state != DecorationState::Satisfied)
        missing.push_back(key);
  }
  for (const DecorationKey& key : missing) {
    try {
      PropagateUnsatisfiable(key);
    } catch (...) {
    }
  }

  RunListeners();

  // Released one link at a time: holding the link after `cur` keeps cur's destructor from
  // descending further, so a long chain never nests destructors.
  std::shared_ptr<AutoPacketInternal> cur = std::move(next_);
  // A use count of 1 means this destructor holds the only reference. Example: with A→B→C and
  // nothing else holding B, `after` takes C, and resetting B runs B's destructor, which finds C
  // held twice and stops; the loop then continues with C. A successor still owned elsewhere ends
  // the walk.
  while (cur && cur.use_count() == 1) {
    std::shared_ptr<AutoPacketInternal> after = static_cast<AutoPacket&>(*cur).next_;
    cur.reset();
    cur = std::move(after);
  }
}

// Must run once after construction: stamps the start time, takes ownership of the factory's
// counter list, splices it in front of counters attached earlier and connects each one to its
// entries.
void AutoPacketInternal::Initialize(bool firstPacket) {
  startTime_ = SteadyNowNanoseconds();
  issued_ = true;

  SatisfactionCounter* head = factory_->MakeSatisfactionCounters();
  std::vector<SatisfactionCounter*> ready;
  {
    std::lock_guard<std::mutex> lk(lock_);
    SatisfactionCounter* tail = nullptr;
    for (SatisfactionCounter* c = head; c; c = c->next) {
      Adopt(c);
      tail = c;
    }
    // An empty factory list leaves counters_ as it was.
    if (tail) {
      tail->next = counters_;
      if (counters_)
        counters_->previous = tail;
      counters_ = head;
    }
    // Stops at tail: past it lie the counters attached earlier, which are already connected.
    for (SatisfactionCounter* c = head; c; c = c == tail ? nullptr : c->next) {
      ConnectCounter(*c);
      // A counter left at zero after connection is called once the lock is released.
      if (c->remaining == 0)
        ready.push_back(c);
    }
  }

  // No packet comes before the first one: every value asked of an earlier packet is missing.
  if (firstPacket) {
    std::vector<DecorationKey> shifted;
    {
      std::lock_guard<std::mutex> lk(lock_);
      for (const auto& [key, entry] : entries_)
        if (key.shift != 0)
          shifted.push_back(key);
    }
    // Marking the key completes this packet's entry, and propagating covers successor i, which
    // asks for shift+i and so looks back to the same place before the first packet. Example: shift
    // 1 on the first packet and shift 2 on the second both point one place before the first.
    for (const DecorationKey& key : shifted) {
      TryMarkUnsatisfiable(key, false);
      PropagateUnsatisfiable(key);
    }
  }

  CallAll(ready);

  // A filter that takes the packet itself has that input now.
  for (bool optional : {false, true}) {
    // A fresh lock for each form, because CompleteEntry releases it when it calls subscribers.
    std::unique_lock<std::mutex> lk(lock_);
    if (DecorationEntry* entry = FindEntry(DecorationKey(&typeid(AutoPacket), optional))) {
      entry->state = DecorationState::Satisfied;
      CompleteEntry(lk, *entry);
    }
  }
}

std::shared_ptr<AutoPacketInternal> AutoPacket::GetNext() {
  std::lock_guard<std::mutex> lk(lock_);
  return GetNextUnlocked();
}

// Caller holds lock_. The successor is made once, on first request, so every caller sees the same
// next packet.
std::shared_ptr<AutoPacketInternal> AutoPacket::GetNextUnlocked() {
  if (!next_)
    next_ = factory_->MakePacket();
  return next_;
}

std::shared_ptr<CoreContext> AutoPacket::GetFactoryContext() const {
  return factory_ ? factory_->GetContext() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Subscribers

void AutoPacket::Adopt(SatisfactionCounter* counter) { ownedCounters_.emplace_back(counter); }

// New counters go to the head of the list. When every input is already available the filter is
// called at once, outside the lock; the returned counter stays owned by the packet.
SatisfactionCounter* AutoPacket::AttachFilter(const AutoFilterDescriptor& descriptor) {
  auto* counter = new SatisfactionCounter(descriptor);
  bool ready;
  {
    std::lock_guard<std::mutex> lk(lock_);
    Adopt(counter);
    counter->next = counters_;
    if (counters_)
      counters_->previous = counter;
    counters_ = counter;
    ConnectCounter(*counter);
    ready = counter->remaining == 0;
  }
  if (ready)
    counter->CallOn(*this);
  return counter;
}

// Caller holds lock_. Each declared input registers the counter as subscriber, producer or both on
// the entry of its exact key, creating entries as needed. For a shift of k, entries for shifts 0
// to k-1 are created too, so DecorateChain, which stops at the first missing shift, can carry the
// value that far.
void AutoPacket::ConnectCounter(SatisfactionCounter& counter) {
  for (const AutoFilterDescriptorInput* in = counter.inputs; in && in->type; ++in) {
    const DecorationKey key(in->type, in->optional, in->shift);
    DecorationEntry& entry = EntryOf(key);
    if (in->isInput) {
      // A single-value consumer cannot join an entry that already has two or more producers.
      if (entry.publishers.size() >= 2 && !in->acceptsMany)
        throw std::runtime_error("Cannot add listener for multi-broadcast type " + DemangleTypeName(in->type));
      entry.subscribers.push_back(&counter);
      // An optional input given up counts as available; a required input marked Unsatisfiable is
      // never counted, so its filter is never called.
      if (entry.state == DecorationState::Satisfied || entry.state == DecorationState::UnsatisfiableOptional)
        --counter.remaining;
    }
    if (in->isOutput) {
      if (!entry.publishers.empty() && AnySubscriberTakesOne(entry, key))
        throw std::runtime_error("Added identical data broadcasts of type " + DemangleTypeName(in->type) +
                                 " with existing subscriber.");
      entry.publishers.push_back(&counter);
    }
    // The value is carried forward one packet at a time, so every step of the way needs a place.
    for (int32_t s = 0; s < in->shift; ++s)
      EntryOf(key.WithShift(s));
  }
}

// Searches from the head, so the most recently attached counter with this identity wins.
SatisfactionCounter* AutoPacket::FindSatisfactionCounter(const std::type_info* identity) {
  std::lock_guard<std::mutex> lk(lock_);
  for (SatisfactionCounter* c = counters_; c; c = c->next)
    if (c->identity == identity)
      return c;
  throw injectory_error("Attempted to get the satisfaction counter for an unavailable subscriber");
}

// Only unlinks from the counter list; the counter stays owned by the packet in ownedCounters_.
void AutoPacket::DetachCounter(SatisfactionCounter& counter) {
  std::lock_guard<std::mutex> lk(lock_);
  if (counter.previous)
    counter.previous->next = counter.next;
  if (counter.next)
    counter.next->previous = counter.previous;
  if (counters_ == &counter)
    counters_ = counter.next;
  counter.next = counter.previous = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Decorations

DecorationEntry& AutoPacket::EntryOf(const DecorationKey& key) { return entries_[key]; }

// Caller holds lock_. This runs once per completed entry, since each run lowers every subscriber's
// count again.
void AutoPacket::Collect(DecorationEntry& entry, std::vector<SatisfactionCounter*>& ready) {
  for (SatisfactionCounter* s : entry.subscribers)
    if (--s->remaining == 0)
      ready.push_back(s);
}

void AutoPacket::CallAll(const std::vector<SatisfactionCounter*>& ready) {
  for (SatisfactionCounter* c : ready)
    c->CallOn(*this);
}

// Appends without changing the state; the caller decides completion.
DecorationEntry& AutoPacket::Checkout(const DecorationKey& key, const AnySharedPointer& value) {
  DecorationEntry& entry = EntryOf(key);
  ThrowIfClosed(entry, value);
  entry.decorations.push_back(value);
  return entry;
}

// Every value lands in both the required and the optional form of its key. Both forms are checked
// before either is touched, so a refused value changes neither. Example: with two declared
// producers the first value leaves the entries Pending (1 < 2) and the second satisfies them (2 ≥
// 2); with no declared producer one value satisfies them at once.
void AutoPacket::Decorate(const AnySharedPointer& value, const DecorationKey& key) {
  std::vector<SatisfactionCounter*> ready;
  {
    // Checking out and deciding completion happen in one locked section: of two producers
    // racing on one entry, exactly one completes it and the other is refused or left pending.
    std::lock_guard<std::mutex> lk(lock_);
    DecorationEntry& required = EntryOf(key.WithForm(false));
    DecorationEntry& optional = EntryOf(key.WithForm(true));
    ThrowIfClosed(required, value);
    ThrowIfClosed(optional, value);
    Checkout(key.WithForm(false), value);
    Checkout(key.WithForm(true), value);
    if (required.decorations.size() >= required.publishers.size() &&
        optional.decorations.size() >= optional.publishers.size()) {
      required.state = optional.state = DecorationState::Satisfied;
      Collect(required, ready);
      Collect(optional, ready);
    } else {
      required.state = optional.state = DecorationState::Pending;
    }
  }
  CallAll(ready);
}

// Decorates this packet under `key`, then each successor under one more shift, for as long as this
// packet has an entry for that shift. Example: with entries for shifts 1 and 2 but not 3, this
// packet gets shift 0, the next gets 1 and the one after gets 2. The successor after that is still
// created by GetNext before the check.
void AutoPacket::DecorateChain(const AnySharedPointer& value, const DecorationKey& key) {
  std::shared_ptr<AutoPacket> self = shared_from_this();
  std::shared_ptr<AutoPacket> recipient = self;
  DecorationKey k = key;
  for (;;) {
    recipient->Decorate(value, k);
    std::shared_ptr<AutoPacket> next = recipient->GetNext();
    k = k.WithShift(k.shift + 1);
    if (!HasEntry(k))
      break;
    recipient = std::move(next);
  }
}

// Caller holds lock_. Only an Empty entry takes an immediate value: one never decorated, pending
// or marked.
DecorationEntry& AutoPacket::PlaceImmediate(const DecorationKey& key, const void* value) {
  DecorationEntry& entry = EntryOf(key);
  if (entry.state != DecorationState::Empty)
    throw std::runtime_error("Cannot perform immediate decoration with type " + DemangleTypeName(key.type) +
                             ", the requested decoration already exists");
  entry.immediate = value;
  entry.state = DecorationState::Satisfied;
  return entry;
}

// Counts drop only for the length of the call, so a filter is called here only when the immediate
// values supply all of its missing inputs. Filters excluded from immediate calls keep their
// counts.
void AutoPacket::RunImmediate(DecorationEntry* const* entries, size_t count) {
  std::vector<SatisfactionCounter*> ready, decremented;
  {
    std::lock_guard<std::mutex> lk(lock_);
    for (size_t i = count; i-- > 0;)
      for (SatisfactionCounter* s : entries[i]->subscribers) {
        if (s->excludedFromImmediate)
          continue;
        decremented.push_back(s);
        if (--s->remaining == 0)
          ready.push_back(s);
      }
  }
  // The counts go back to what they were even when a subscriber throws.
  LockedOnExit restore(lock_, [&] {
    for (SatisfactionCounter* s : decremented)
      ++s->remaining;
  });
  CallAll(ready);
}

// Both forms of each value are placed. If one is refused, the entries this call placed go back to
// Empty, which each of them was before.
void AutoPacket::DecorateImmediateOf(std::initializer_list<ImmediateValue> values) {
  std::vector<DecorationEntry*> entries;
  {
    std::lock_guard<std::mutex> lk(lock_);
    try {
      for (const ImmediateValue& v : values)
        for (bool optional : {false, true})
          entries.push_back(&PlaceImmediate(DecorationKey(v.type, optional), v.value));
    } catch (...) {
      for (DecorationEntry* e : entries) {
        e->immediate = nullptr;
        e->state = DecorationState::Empty;
      }
      throw;
    }
  }
  // The lent values live on the caller's stack: once this call returns the entries stay
  // satisfied (a second decoration is refused) but no longer refer to them.
  LockedOnExit forget(lock_, [&] {
    for (DecorationEntry* e : entries)
      e->immediate = nullptr;
  });
  RunImmediate(entries.data(), entries.size());
}

// Only an Empty entry is marked, and the result tells whether this call marked it; a Pending entry
// counts as present.
bool AutoPacket::TryMarkUnsatisfiable(const DecorationKey& key, bool refuse) {
  std::unique_lock<std::mutex> lk(lock_);
  DecorationEntry& entry = EntryOf(key);
  switch (entry.state) {
    case DecorationState::Pending:
    case DecorationState::Satisfied:
      if (refuse)
        throw std::runtime_error(
            "Cannot mark a decoration as unsatisfiable when that decoration is already present on this packet");
      return false;
    case DecorationState::Unsatisfiable:
    case DecorationState::UnsatisfiableOptional:
      // Already given up: completing it again would call its subscribers a second time.
      return false;
    default:
      break;
  }
  // An optional key's subscribers are called now, since the input counts as available. A required
  // key's are not: CompleteEntry returns without unlocking and lk releases the lock.
  entry.state = key.optional ? DecorationState::UnsatisfiableOptional : DecorationState::Unsatisfiable;
  CompleteEntry(lk, entry);
  return true;
}

void AutoPacket::MarkUnsatisfiable(const DecorationKey& key) { TryMarkUnsatisfiable(key, true); }

// Example: key shift 0 with entries for shifts 1 and 2 but not 3 gives depth 2, so the next packet
// is marked under shift 1 and the one after under shift 2.
void AutoPacket::PropagateUnsatisfiable(const DecorationKey& key) {
  // How far later packets look back for this key is read under this packet's lock; the marks,
  // which call subscribers, are made with no lock of this packet held.
  int32_t depth = 0;
  {
    std::lock_guard<std::mutex> lk(lock_);
    while (entries_.count(key.WithShift(key.shift + depth + 1)))
      ++depth;
  }
  if (!depth)
    return;
  std::shared_ptr<AutoPacket> successor = GetNext();
  for (int32_t i = 1;; ++i) {
    // A successor that already has the value (it came another way) is left as it is.
    successor->TryMarkUnsatisfiable(key.WithShift(key.shift + i), false);
    if (i == depth)
      break;
    successor = successor->GetNext();
  }
}

// Caller holds the lock through `lock`. It is released only when the entry is complete and
// subscribers are called, and stays held otherwise.
void AutoPacket::CompleteEntry(std::unique_lock<std::mutex>& lock, DecorationEntry& entry) {
  if (entry.state != DecorationState::Satisfied && entry.state != DecorationState::UnsatisfiableOptional)
    return;
  std::vector<SatisfactionCounter*> ready;
  Collect(entry, ready);
  lock.unlock();
  CallAll(ready);
}

// Only the optional form is copied: each Decorate writes both forms, so copying one sends each
// value once, and DecorateChain rewrites both forms on the recipient. Immediate values have no
// decorations and are not copied.
void AutoPacket::CopyDecorationsTo(const std::shared_ptr<AutoPacket>& recipient) {
  std::vector<std::pair<DecorationKey, std::vector<AnySharedPointer>>> copied;
  {
    std::lock_guard<std::mutex> lk(lock_);
    for (const auto& [key, entry] : entries_)
      if (key.optional && entry.state == DecorationState::Satisfied)
        copied.emplace_back(key, entry.decorations);
  }
  for (const auto& [key, values] : copied)
    for (const AnySharedPointer& value : values)
      recipient->DecorateChain(value, key);
}

// ---------------------------------------------------------------------------------------------
// Queries

bool AutoPacket::HasEntry(const DecorationKey& key) const {
  std::lock_guard<std::mutex> lk(lock_);
  return entries_.count(key) != 0;
}

// No lock is taken here; the caller holds lock_.
bool AutoPacket::IsSatisfied(const DecorationKey& key) const {
  auto it = entries_.find(key);
  return it != entries_.end() && it->second.state == DecorationState::Satisfied;
}

const DecorationEntry* AutoPacket::GetSatisfiedEntry(const DecorationKey& key) const {
  std::lock_guard<std::mutex> lk(lock_);
  auto it = entries_.find(key);
  return it != entries_.end() && it->second.state == DecorationState::Satisfied ? &it->second : nullptr;
}

// No lock is taken here; the caller holds lock_.
DecorationEntry* AutoPacket::FindEntry(const DecorationKey& key) {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

AutoPacket::EntryMap AutoPacket::SnapshotEntries() const {
  std::lock_guard<std::mutex> lk(lock_);
  return entries_;
}

size_t AutoPacket::EntryCount() const {
  std::lock_guard<std::mutex> lk(lock_);
  return entries_.size();
}

void AutoPacket::ThrowNotDecorated(const std::type_info& type) {
  throw std::runtime_error("Attempted to obtain a type " + DemangleTypeName(type) +
                           " which was not decorated on this packet");
}

void AutoPacket::ThrowDecoratedTwice(const std::type_info& type) {
  throw std::runtime_error("Attempted to obtain a type " + DemangleTypeName(type) +
                           " which was decorated more than once on this packet");
}

// Reads only the required form at the given shift. An immediate value is returned first; otherwise
// exactly one value whose type key matches `key` is needed.
const void* AutoPacket::GetSingle(const std::type_info& type, const std::type_info& key, int32_t shift) const {
  std::lock_guard<std::mutex> lk(lock_);
  auto it = entries_.find(DecorationKey(&type, false, shift));
  if (it == entries_.end() || it->second.state != DecorationState::Satisfied)
    ThrowNotDecorated(type);
  const DecorationEntry& entry = it->second;
  if (entry.immediate)
    return entry.immediate;
  if (entry.decorations.empty() || entry.decorations.front()->TypeKey() != key)
    ThrowNotDecorated(type);
  // Example: two producers that each decorated once leave two values, so the read is refused as
  // ambiguous.
  if (entry.decorations.size() > 1)
    ThrowDecoratedTwice(type);
  return entry.decorations.front()->ConstPtr();
}

// ---------------------------------------------------------------------------------------------
// Waiting

void AutoPacket::SignalStubCall(const AnySharedPointer& object, AutoPacket& packet) {
  // As<SignalStub> throws if the object holds another type.
  const std::shared_ptr<SignalStub>& stub = object.As<SignalStub>();
  // Flag and wake-up under the lock the waiter sleeps on: the waiter cannot miss it, and once
  // the waiter has cleared `condition` (under the same lock) it is never touched again.
  std::lock_guard<std::mutex> lk(packet.lock_);
  stub->signaled = true;
  if (stub->condition)
    stub->condition->notify_all();
}

// Returns true once the stub's inputs are all available, and throws when the wait ends any other
// way, by timeout or by teardown.
bool AutoPacket::Wait(std::condition_variable& condition, const AutoFilterDescriptorInput* inputs,
                      std::chrono::nanoseconds timeout) {
  // The packet stays alive for the length of the wait.
  std::shared_ptr<AutoPacket> keep = weak_from_this().lock();

  auto stub = std::make_shared<SignalStub>();
  stub->packet = this;
  stub->condition = &condition;
  // If all inputs are already there, AttachFilter calls the stub at once and `signaled` is set
  // before the wait begins.
  AttachFilter(
      AutoFilterDescriptor(&typeid(AutoPacketFactory), &SignalStubCall, AnySharedPointer(stub), inputs, 0x7000, false));
  // The listener holds the stub by shared pointer, so it may run after Wait has returned; by then
  // the condition is null and only the flag changes.
  AddTeardownListener([stub] {
    std::lock_guard<std::mutex> lk(stub->packet->lock_);
    stub->tornDown = true;
    if (stub->condition)
      stub->condition->notify_all();
  });

  std::unique_lock<std::mutex> lk(lock_);
  WaitWithDeadline(condition, lk, timeout, [&] { return stub->signaled || stub->tornDown; });
  // Cleared under lock_, so no later signal or teardown touches the caller's condition variable
  // after return.
  stub->condition = nullptr;
  if (stub->signaled)
    return true;
  throw injectory_error("Not all of the requested decorations were available on a packet at the conclusion of Call");
}
