#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "injectory/AnySharedPointer.h"
#include "injectory/ContextLock.h"
#include "injectory/ContextMember.h"
#include "injectory/CoreRunnable.h"
#include "injectory/DeferrableInjectory.h"
#include "injectory/InjectoryError.h"
#include "injectory/JunctionBoxManager.h"
#include "injectory/MemberDescriptor.h"
#include "injectory/TypeRegistry.h"
#include "injectory/TypeUnifier.h"

class AutoInjectableChain;
class BasicThread;
class BoltBase;
class CoreContext;
class GlobalCoreContext;

namespace injectory_detail {
template <class T, class Void, class... Args>
struct HasCreateImpl : std::false_type {};
template <class T, class... Args>
struct HasCreateImpl<T, std::void_t<decltype(T::Create(std::declval<Args>()...))>, Args...> : std::true_type {};
// Whether T constructs itself through a static Create(args...).
template <class T, class... Args>
using HasCreate = HasCreateImpl<T, void, Args...>;
}  // namespace injectory_detail

enum class ContextState : uint32_t {
  NotStarted = 0,  // created, not started
  CanRun = 1,      // not started itself, but its parent is running
  Initiated = 2,   // started while its parent was not running; waits for the parent
  Running = 3,     // its runnables have been started
  Shutdown = 4,    // shut down after it had been started
  Abandoned = 5,   // shut down before it was ever started
};

// Any value other than Graceful behaves as Immediate.
enum class StopMode : uint32_t { Graceful = 0, Immediate = 1 };

// The callback of an upward search, called once where the search ended.
class AutoSearchLambda {
public:
  virtual ~AutoSearchLambda() = default;
  virtual void operator()() = 0;
};

class AutoSearchLambdaDefault : public AutoSearchLambda {
public:
  void operator()() override {}
};

// The container in which every long-lived object lives. Contexts form a tree rooted at the
// global context; a child owns its parent, a parent only knows its children weakly. Lock order
// is child before parent wherever two context locks are held at once (shared or exclusive), and
// no strong context reference or token is ever released while a context lock is held. The
// context lock (a ContextLock) is taken exclusively for every change and shared only by lookups
// that the memos already answer; tokenLock_ is a leaf taken after any context lock.
class CoreContext : public TeardownNotifier, public std::enable_shared_from_this<CoreContext> {
public:
  using ChildList = std::list<std::weak_ptr<CoreContext>>;
  using Factory = std::shared_ptr<CoreContext> (*)(const std::shared_ptr<CoreContext>& parent,
                                                   ChildList::iterator backReference,
                                                   const std::shared_ptr<CoreContext>& peer);

  ~CoreContext() override;

  virtual const std::type_info& GetMarkerType() const = 0;

  // --- tree and lifecycle ---
  std::shared_ptr<CoreContext> CreateChild(Factory factory, const std::shared_ptr<CoreContext>& peer);
  // The chain's expressions are performed in the new child, with the child current, before the
  // bolts are told of it.
  std::shared_ptr<CoreContext> CreateChild(Factory factory, const std::shared_ptr<CoreContext>& peer,
                                           const AutoInjectableChain& chain);
  template <class Marker>
  std::shared_ptr<CoreContext> Create();

  void Start();
  void Shutdown(bool wait = true, StopMode mode = StopMode::Graceful);
  void Wait();
  bool WaitFor(std::chrono::nanoseconds timeout);
  // Until Initiated or Running (true) or shut down (false, Abandoned included).
  bool AwaitInitiation();
  ContextState GetState() const { return state_.load(std::memory_order_acquire); }

  std::shared_ptr<CoreObject> IncrementOutstandingThreadCount();

  static std::shared_ptr<CoreContext> GlobalContext();
  std::shared_ptr<CoreContext> GetParentContext() const { return parent_; }
  std::shared_ptr<CoreContext> FirstChild() const;
  std::shared_ptr<CoreContext> NextSibling() const;
  size_t ChildCount() const;
  std::vector<CoreRunnable*> RunnableList() const;
  std::vector<std::shared_ptr<BasicThread>> ThreadList() const;
  void AddRunnable(CoreRunnable* runnable);
  // Starts one of this context's runnables again (after its owner stopped it) with the context's
  // token. False, and nothing started, when the context is not running; a shutdown that begins
  // meanwhile stops it again.
  bool StartRunnable(CoreRunnable& runnable);

  // Offers the exception being handled to the filters here and up the tree; rethrows it when
  // no filter exists on the whole path. Call only from inside a handler.
  void OfferException();
  void OfferFiringException(const JunctionBoxBase* box, CoreObject* receiver);
  static void ShutdownCurrent();
  std::shared_ptr<JunctionBoxBase> GetJunctionBox(const std::type_info& event);
  const std::shared_ptr<JunctionBoxManager>& GetJunctionBoxManager() const { return junctionBoxes_; }

  // --- current context ---
  static std::shared_ptr<CoreContext> GetCurrent();
  std::shared_ptr<CoreContext> SetCurrent();
  static void ClearCurrent();

  // --- members ---
  template <class T>
  class AutoSearchLambdaAutowire;

  template <class T, class... Args>
  std::shared_ptr<StoredClass<T>> Inject(Args&&... args);

  void AddMember(const MemberDescriptor& d);
  void Find(AnySharedPointer& slot, bool localOnly);
  void FindUpward(AnySharedPointer& slot, AutoSearchLambda& callback);
  template <class T>
  void FindByType(std::shared_ptr<T>& out, bool localOnly = false) {
    AnySharedPointer slot{SharedPointerSlotT<T, true>()};
    Find(slot, localOnly);
    out = slot.TakeAs<T>();
  }
  template <class T>
  std::shared_ptr<T> FindUpwardByType() {
    AnySharedPointer slot{SharedPointerSlotT<T, true>()};
    AutoSearchLambdaDefault none;
    FindUpward(slot, none);
    return slot.TakeAs<T>();
  }
  const std::type_info& FindTrueType(const AnySharedPointer& slot);
  void AddInterface(const AnySharedPointer& value);

  // Pending fields. AddDeferred requires this context's lock to be held (it is, inside the
  // callback of FindUpward); RemoveDeferred takes it.
  void AddDeferred(DeferrableInjectory* field);
  void RemoveDeferred(DeferrableInjectory* field);

  // Replays ContextAdded and MemberAdded for this context and its descendants.
  void AnnounceTree();

  void Dump(std::ostream& os) const;

protected:
  CoreContext(const std::shared_ptr<CoreContext>& parent, ChildList::iterator backReference, bool hasBackReference,
              const std::shared_ptr<CoreContext>& peer);

  // The child creation steps, with `equip` run on the new child while it is current and before
  // its bolts are told (chained injection hooks in here).
  std::shared_ptr<CoreContext> CreateChildImpl(Factory factory, const std::shared_ptr<CoreContext>& peer,
                                               const std::function<void(CoreContext&)>& equip);
  // Bolts of this context and its ancestors are told of a new child of `marker`.
  void NotifyBolts(const std::type_info& marker);
  void AddBolt(const std::shared_ptr<BoltBase>& bolt);

private:
  // A memo of one type key in one context.
  struct MemoEntry {
    DeferrableInjectory* pending = nullptr;  // chain of fields waiting for this type, newest first
    const MemberDescriptor* satisfier = nullptr;
    AnySharedPointer value;
    bool local = true;  // false when the value was inherited from an ancestor
  };
  struct ThreadEntry {
    std::shared_ptr<BasicThread> thread;
    ContextMember* member;
  };
  struct TokenDeleter;
  friend struct TokenDeleter;

  void AddMemberImpl(const MemberDescriptor& d, AnySharedPointer* existing);
  // The lookup proper; the caller holds this context's lock exclusively.
  MemoEntry& FindUnlocked(AnySharedPointer& slot, bool localOnly);
  // An upward search answered by the memos alone, under shared locks held child first; false
  // when a context on the way has no memo of the type yet (the exclusive search makes one).
  bool FindUpwardMemoised(AnySharedPointer& slot) const;
  // Event receivers of this context's members, published here and up the tree.
  void EnlistReceiver(const ReceiverEntry& entry);
  void WithdrawReceivers();
  void AddRunnableImpl(CoreRunnable* runnable, const std::shared_ptr<BasicThread>& thread, ContextMember* member);
  // This context's parent has become Running: NotStarted gives CanRun, Initiated starts now.
  void OnParentRunning();
  void StartRunnables(const std::vector<CoreRunnable*>& runnables);
  void StartChildren();
  std::vector<std::shared_ptr<CoreContext>> LiveChildren() const;
  bool DoneWaiting() const;
  std::shared_ptr<CoreObject> LockToken() const {
    std::lock_guard<std::mutex> lk(tokenLock_);
    return outstanding_.lock();
  }
  bool TokenExpired() const {
    std::lock_guard<std::mutex> lk(tokenLock_);
    return outstanding_.expired();
  }
  void StoreToken(std::weak_ptr<CoreObject> token) {
    std::lock_guard<std::mutex> lk(tokenLock_);
    outstanding_.swap(token);
  }

  void ResolvePending(std::unique_lock<ContextLock>& lk, const MemberDescriptor* added, bool local,
                      const std::vector<CoreContext*>& between);
  void ResolvePendingFromAncestor(const MemberDescriptor* added, std::vector<CoreContext*> between);
  bool HoldsOwnMember(const AnySharedPointer& witness);
  void SatisfyEntry(MemoEntry& entry, std::vector<std::function<void()>>& actions);
  void PublishReceivers(std::set<ReceiverEntry>& set);
  static void WithdrawReceiversUpward(CoreContext* ctx, const std::set<ReceiverEntry>& set);

  const std::shared_ptr<CoreContext> parent_;
  const ChildList::iterator backReference_;
  const bool hasBackReference_;
  mutable ContextLock lock_;
  mutable std::condition_variable_any cond_;
  std::atomic<ContextState> state_{ContextState::NotStarted};
  std::vector<CoreRunnable*> runnablesBeingAdded_;
  ChildList children_;
  std::unordered_map<std::type_index, std::vector<std::shared_ptr<BoltBase>>> bolts_;
  std::list<MemberDescriptor> members_;
  std::unordered_map<std::type_index, MemoEntry> memos_;
  std::vector<ContextMember*> contextMembers_;
  std::vector<ExceptionFilter*> filters_;
  std::set<ReceiverEntry> receivers_;
  std::set<ReceiverEntry> waitingReceivers_;
  std::shared_ptr<JunctionBoxManager> junctionBoxes_;
  std::deque<CoreRunnable*> runnables_;  // newest first
  std::deque<ThreadEntry> threads_;      // newest first
  // The token's fast path reads the reference without the context lock: a leaf lock of its own
  // guards it (nothing is taken or released while it is held).
  mutable std::mutex tokenLock_;
  std::weak_ptr<CoreObject> outstanding_;
};

// A context typed by a marker class.
template <class Marker>
class CoreContextT : public CoreContext {
public:
  CoreContextT(const std::shared_ptr<CoreContext>& parent, ChildList::iterator backReference, bool hasBackReference,
               const std::shared_ptr<CoreContext>& peer)
      : CoreContext(parent, backReference, hasBackReference, peer) {}

  const std::type_info& GetMarkerType() const override { return typeid(Marker); }

  // The context factory of this marker.
  static std::shared_ptr<CoreContext> Factory(const std::shared_ptr<CoreContext>& parent,
                                              ChildList::iterator backReference,
                                              const std::shared_ptr<CoreContext>& peer) {
    return std::make_shared<CoreContextT<Marker>>(parent, backReference, true, peer);
  }
};

template <class Marker>
std::shared_ptr<CoreContext> CoreContext::Create() {
  return CreateChild(&CoreContextT<Marker>::Factory, nullptr);
}

// The process-wide root context, created on first use.
class GlobalCoreContext : public CoreContextT<GlobalCoreContext> {
public:
  static std::shared_ptr<GlobalCoreContext> Instance();
  // Empties the global holder; the context goes when nothing else holds it.
  static void Release();

private:
  GlobalCoreContext();
};

// Makes a context current for a stretch of code and restores the previous one.
class ContextScope {
public:
  ContextScope();
  explicit ContextScope(const std::shared_ptr<CoreContext>& ctx);
  explicit ContextScope(const std::shared_ptr<GlobalCoreContext>& ctx);
  explicit ContextScope(CoreContext* ctx);
  ContextScope(ContextScope&& other) noexcept;
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;
  ~ContextScope();

  // Ends the scope early; returns the context that was current until then, or empty when
  // already popped.
  std::shared_ptr<CoreContext> Pop();

private:
  std::shared_ptr<CoreContext> prior_;
};

// Pre-order walk over a context and its live descendants, older children first.
class ContextTreeWalk {
public:
  class iterator {
  public:
    iterator(std::shared_ptr<CoreContext> endMarker, std::shared_ptr<CoreContext> root,
             std::shared_ptr<CoreContext> current);
    const std::shared_ptr<CoreContext>& operator*() const { return current_; }
    CoreContext* operator->() const { return current_.get(); }
    iterator& operator++();
    iterator operator++(int);
    bool operator==(const iterator& rhs) const { return end_ == rhs.end_ && current_ == rhs.current_; }
    bool operator!=(const iterator& rhs) const { return !(*this == rhs); }
    iterator& SkipSubtree();
    template <class Marker>
    iterator& SkipToMarker() {
      while (current_ && current_->GetMarkerType() != typeid(Marker))
        ++*this;
      return *this;
    }

  private:
    void Advance(bool intoChildren);
    std::shared_ptr<CoreContext> end_;
    std::shared_ptr<CoreContext> root_;
    std::shared_ptr<CoreContext> current_;
  };

  ContextTreeWalk();
  explicit ContextTreeWalk(const std::shared_ptr<CoreContext>& root);
  iterator begin() const;
  iterator end() const;

private:
  std::shared_ptr<CoreContext> root_;
};

// Keeps an Initiated context alive until its parent runs or it is shut down.
class DelayedContextHold : public CoreRunnable {
public:
  explicit DelayedContextHold(std::shared_ptr<CoreContext> context) : context_(std::move(context)) {}
  ~DelayedContextHold() override;
  bool OnStart() override;
  void OnStop(bool graceful) override;

private:
  std::mutex holdLock_;
  std::shared_ptr<CoreContext> context_;
};

std::ostream& operator<<(std::ostream& os, const CoreContext& ctx);

// One-shot lookup of a member up the tree; never deferred.
template <class T>
class InjectedRef {
public:
  explicit InjectedRef(const std::shared_ptr<CoreContext>& ctxt = CoreContext::GetCurrent()) {
    if (ctxt)
      ptr_ = ctxt->FindUpwardByType<T>();
  }
  T* operator->() const {
    if (!ptr_)
      throw injectory_error("Attempted to dereference a null autowired field");
    return ptr_.get();
  }
  T& operator*() const { return *operator->(); }
  const std::shared_ptr<T>& get() const { return ptr_; }
  explicit operator bool() const { return static_cast<bool>(ptr_); }

private:
  std::shared_ptr<T> ptr_;
};

template <class T, class... Args>
std::shared_ptr<StoredClass<T>> CoreContext::Inject(Args&&... args) {
  using X = StoredClass<T>;
  // Registration of the class happens at load time through this reference.
  (void)&TypeRegistryEntryT<T>::entry;

  AnySharedPointer slot{SharedPointerSlotT<X, true>()};
  Find(slot, true);
  if (auto found = slot.As<X>())
    return found;

  ContextScope scope(shared_from_this());
  std::shared_ptr<X> obj;
  if constexpr (injectory_detail::HasCreate<T, Args...>::value)
    obj = std::shared_ptr<X>(T::Create(std::forward<Args>(args)...));  // a class with its own factory
  else
    obj = std::shared_ptr<X>(new X(std::forward<Args>(args)...));
  auto_id<X>::record.complete.store(true, std::memory_order_release);

  MemberDescriptor d = MemberDescriptor::Make<T>(obj);
  AnySharedPointer existing;
  try {
    AddMemberImpl(d, &existing);
  } catch (const injectory_error&) {
    std::shared_ptr<X> result;
    FindByType<X>(result, false);
    return result;
  }
  // Another thread added a member of this type first: hand out that one.
  if (!existing.empty())
    return existing.As<X>();
  return obj;
}

template <class T>
bool TypeRegistryEntryT<T>::IsInjectable() const {
  return kInjectable;
}

template <class T>
void TypeRegistryEntryT<T>::Inject() const {
  if constexpr (!kInjectable)
    throw injectory_error("Attempted to inject a non-injectable type");
  else
    CoreContext::GetCurrent()->Inject<T>();
}
