#include "injectory/CoreContext.h"

#include <algorithm>
#include <ios>
#include <ostream>
#include <utility>

#include "injectory/AutoInjectable.h"
#include "injectory/Bolt.h"
#include "injectory/InjectoryEvents.h"
#include "injectory/JunctionBox.h"
#include "injectory/SteadyDeadline.h"

namespace {

// The object every outstanding-thread token points at; it is never used through the token.
CoreObject& TokenTarget() {
  static CoreObject target;
  return target;
}

thread_local std::shared_ptr<CoreContext> t_current;

bool IsShutDown(ContextState s) { return s == ContextState::Shutdown || s == ContextState::Abandoned; }

}  // namespace

// The deleter of a context's token: runs when the last copy of the token goes. It holds the
// context and the parent's token; both are released only after the context lock is released,
// since either release may run another context's bookkeeping or destroy this context.
struct CoreContext::TokenDeleter {
  CoreContext* context;
  std::shared_ptr<CoreContext> self;
  std::shared_ptr<CoreObject> parentToken;

  void operator()(CoreObject*) {
    std::shared_ptr<CoreContext> keepSelf = std::move(self);
    std::shared_ptr<CoreObject> keepParent = std::move(parentToken);
    {
      std::lock_guard<ContextLock> lk(context->lock_);
      // A newer token may already have replaced this one: leave it in place.
      if (context->TokenExpired())
        context->StoreToken(std::weak_ptr<CoreObject>());
      context->cond_.notify_all();
    }
    keepParent.reset();
    keepSelf.reset();
  }
};

CoreContext::CoreContext(const std::shared_ptr<CoreContext>& parent, ChildList::iterator backReference,
                         bool hasBackReference, const std::shared_ptr<CoreContext>& peer)
    : parent_(parent),
      backReference_(backReference),
      hasBackReference_(hasBackReference),
      junctionBoxes_(peer ? peer->junctionBoxes_ : std::make_shared<JunctionBoxManager>()) {}

CoreContext::~CoreContext() {
  if (parent_)
    if (auto box = GlobalInjectoryEvents())
      box->FireEvent(&InjectoryEvents::ContextRemoved, *this);
  if (parent_ && hasBackReference_) {
    std::lock_guard<ContextLock> lk(parent_->lock_);
    parent_->children_.erase(backReference_);
  }
  RunListeners();
  WithdrawReceivers();
  for (ContextMember* member : contextMembers_)
    member->OnContextTeardown();
  StoreToken(std::weak_ptr<CoreObject>());
  runnables_.clear();
  threads_.clear();
  junctionBoxes_.reset();
  waitingReceivers_.clear();
  receivers_.clear();
  filters_.clear();
  contextMembers_.clear();
  memos_.clear();
  // Members go in order of addition.
  while (!members_.empty())
    members_.pop_front();
  bolts_.clear();
}

// ---------------------------------------------------------------------------------------------
// Tree and lifecycle

std::shared_ptr<CoreContext> CoreContext::CreateChild(Factory factory, const std::shared_ptr<CoreContext>& peer) {
  return CreateChildImpl(factory, peer, nullptr);
}

std::shared_ptr<CoreContext> CoreContext::CreateChild(Factory factory, const std::shared_ptr<CoreContext>& peer,
                                                      const AutoInjectableChain& chain) {
  return CreateChildImpl(factory, peer, [&chain](CoreContext&) { chain.Perform(); });
}

std::shared_ptr<CoreContext> CoreContext::CreateChildImpl(Factory factory, const std::shared_ptr<CoreContext>& peer,
                                                          const std::function<void(CoreContext&)>& equip) {
  if (IsShutDown(GetState()))
    throw injectory_error("Cannot create a child context; this context is already shut down");
  std::shared_ptr<CoreContext> self = shared_from_this();

  ChildList::iterator entry;
  {
    std::lock_guard<ContextLock> lk(lock_);
    entry = children_.insert(children_.end(), std::weak_ptr<CoreContext>());
  }
  std::shared_ptr<CoreContext> child = factory(self, entry, peer);
  if (auto box = GlobalInjectoryEvents())
    box->FireEvent(&InjectoryEvents::ContextAdded, *child);

  ContextScope scope(child);
  if (GetState() == ContextState::Running) {
    ContextState expected = ContextState::NotStarted;
    child->state_.compare_exchange_strong(expected, ContextState::CanRun);
  }
  if (equip)
    equip(*child);
  NotifyBolts(child->GetMarkerType());

  // Link the child, and decide under this lock what the parent's state means for it; act on the
  // decision after unlocking. A parent that became Running while the child was being made did
  // not see it, so the child is told here instead of being stranded.
  ContextState parentState;
  {
    std::lock_guard<ContextLock> lk(lock_);
    *entry = child;
    parentState = GetState();
  }
  if (IsShutDown(parentState))
    child->Shutdown(false, StopMode::Graceful);
  else if (parentState == ContextState::Running)
    child->OnParentRunning();
  return child;
}

void CoreContext::Start() {
  ContextState s = GetState();
  if (s == ContextState::Initiated || s == ContextState::Running || s == ContextState::Shutdown)
    return;
  // Taken before any change: both branches need it, and failing here leaves nothing half done.
  std::shared_ptr<CoreContext> self = shared_from_this();

  std::vector<CoreRunnable*> runnables;
  {
    std::unique_lock<ContextLock> lk(lock_);
    s = GetState();
    if (s == ContextState::NotStarted)
      s = parent_ ? ContextState::Initiated : ContextState::Running;
    else if (s == ContextState::CanRun)
      s = ContextState::Running;
    else
      return;
    state_.store(s, std::memory_order_release);
    cond_.notify_all();
    PublishReceivers(waitingReceivers_);
    waitingReceivers_.clear();
    junctionBoxes_->Initiate();
    if (s == ContextState::Running)
      runnables.assign(runnables_.begin(), runnables_.end());
  }

  if (s == ContextState::Running) {
    StartRunnables(runnables);
    StartChildren();
  } else {
    // Through the hold the context owns itself until its parent runs or it is shut down.
    Inject<DelayedContextHold>(self);
  }
}

void CoreContext::StartRunnables(const std::vector<CoreRunnable*>& runnables) {
  if (runnables.empty())
    return;
  std::shared_ptr<CoreObject> token = IncrementOutstandingThreadCount();
  for (CoreRunnable* r : runnables)
    r->Start(token);
}

std::vector<std::shared_ptr<CoreContext>> CoreContext::LiveChildren() const {
  std::vector<std::shared_ptr<CoreContext>> children;
  std::lock_guard<ContextLock> lk(lock_);
  for (const auto& weak : children_)
    if (auto child = weak.lock())
      children.push_back(std::move(child));
  return children;
}

void CoreContext::StartChildren() {
  // A snapshot, visited and released with no lock held: a child whose last owner was its own
  // hold is destroyed as the hold lets go, and its destructor takes this context's lock.
  for (const auto& child : LiveChildren())
    child->OnParentRunning();
}

void CoreContext::OnParentRunning() {
  std::shared_ptr<CoreContext> keepAlive = weak_from_this().lock();
  std::vector<CoreRunnable*> runnables;
  {
    std::lock_guard<ContextLock> lk(lock_);
    ContextState s = GetState();
    if (s == ContextState::NotStarted) {
      state_.store(ContextState::CanRun, std::memory_order_release);
      cond_.notify_all();
      return;
    }
    if (s != ContextState::Initiated)
      return;
    state_.store(ContextState::Running, std::memory_order_release);
    cond_.notify_all();
    runnables.assign(runnables_.begin(), runnables_.end());
  }
  StartRunnables(runnables);
  StartChildren();
}

void CoreContext::AddRunnable(CoreRunnable* runnable) { AddRunnableImpl(runnable, nullptr, nullptr); }

void CoreContext::AddRunnableImpl(CoreRunnable* runnable, const std::shared_ptr<BasicThread>& thread,
                                  ContextMember* member) {
  ContextState s;
  {
    std::lock_guard<ContextLock> lk(lock_);
    runnables_.push_front(runnable);
    if (thread)
      threads_.push_front(ThreadEntry{thread, member});
    runnablesBeingAdded_.push_back(runnable);
    s = GetState();
  }
  auto done = [&] {
    std::lock_guard<ContextLock> lk(lock_);
    auto it = std::find(runnablesBeingAdded_.begin(), runnablesBeingAdded_.end(), runnable);
    if (it != runnablesBeingAdded_.end())
      runnablesBeingAdded_.erase(it);
    return GetState();
  };
  try {
    if (s == ContextState::Running) {
      // Take the token first, then make sure the context still runs: a shutdown that finished
      // (and a Wait that returned) in between must not see work start afterwards, and one that
      // comes later waits for this token.
      std::shared_ptr<CoreObject> token = IncrementOutstandingThreadCount();
      if (GetState() == ContextState::Running)
        runnable->Start(token);
    }
  } catch (...) {
    done();
    throw;
  }
  // A shutdown that began meanwhile left this runnable to us.
  if (IsShutDown(done()))
    runnable->Stop(false);
}

bool CoreContext::StartRunnable(CoreRunnable& runnable) {
  if (GetState() != ContextState::Running)
    return false;
  // As for a runnable added to a running context: the token first, then the state again, so that
  // a shutdown that has finished waiting never sees work begin after it.
  std::shared_ptr<CoreObject> token = IncrementOutstandingThreadCount();
  if (GetState() != ContextState::Running)
    return false;
  runnable.Start(std::move(token));
  // A shutdown whose stops came before this start's run began has left it to us.
  if (IsShutDown(GetState())) {
    runnable.Stop(false);
    return false;
  }
  return true;
}

void CoreContext::Shutdown(bool wait, StopMode mode) {
  if (IsShutDown(GetState()))
    return;
  // Stopping a runnable may release the last outside reference (an Initiated context's hold).
  std::shared_ptr<CoreContext> keepAlive = weak_from_this().lock();

  std::vector<CoreRunnable*> runnables;
  {
    std::lock_guard<ContextLock> lk(lock_);
    ContextState s = GetState();
    if (IsShutDown(s))
      return;
    state_.store(
        s == ContextState::Initiated || s == ContextState::Running ? ContextState::Shutdown : ContextState::Abandoned,
        std::memory_order_release);
    WithdrawReceivers();
    // Runnables still being added are stopped by their adder once it sees the new state.
    for (CoreRunnable* r : runnables_)
      if (std::find(runnablesBeingAdded_.begin(), runnablesBeingAdded_.end(), r) == runnablesBeingAdded_.end())
        runnables.push_back(r);
    cond_.notify_all();
  }

  std::vector<std::shared_ptr<CoreContext>> children = LiveChildren();
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    (*it)->Shutdown(false, mode);

  const bool graceful = mode == StopMode::Graceful;
  for (CoreRunnable* r : runnables)
    r->Stop(graceful);

  if (wait)
    Wait();
}

bool CoreContext::DoneWaiting() const { return IsShutDown(GetState()) && TokenExpired(); }

void CoreContext::Wait() {
  std::unique_lock<ContextLock> lk(lock_);
  cond_.wait(lk, [this] { return DoneWaiting(); });
}

bool CoreContext::WaitFor(std::chrono::nanoseconds timeout) {
  std::unique_lock<ContextLock> lk(lock_);
  return cond_.wait_until(lk, SteadyDeadline(timeout), [this] { return DoneWaiting(); });
}

bool CoreContext::AwaitInitiation() {
  std::unique_lock<ContextLock> lk(lock_);
  cond_.wait(lk, [this] {
    ContextState s = GetState();
    return s == ContextState::Initiated || s == ContextState::Running || IsShutDown(s);
  });
  return !IsShutDown(GetState());
}

std::shared_ptr<CoreObject> CoreContext::IncrementOutstandingThreadCount() {
  if (auto token = LockToken())
    return token;

  // Everything that can fail or lock is done before this context's lock is taken: the parent's
  // token, the self reference and the token's allocation. A candidate that loses the race below
  // is released after unlocking and only broadcasts.
  std::shared_ptr<CoreObject> parentToken = parent_ ? parent_->IncrementOutstandingThreadCount() : nullptr;
  std::shared_ptr<CoreContext> self = shared_from_this();
  std::shared_ptr<CoreObject> candidate(&TokenTarget(), TokenDeleter{this, std::move(self), std::move(parentToken)});

  std::lock_guard<ContextLock> lk(lock_);
  if (auto token = LockToken())
    return token;  // candidate released after the lock (declared before it)
  StoreToken(candidate);
  return candidate;
}

std::shared_ptr<CoreContext> CoreContext::GlobalContext() { return GlobalCoreContext::Instance(); }

std::shared_ptr<CoreContext> CoreContext::FirstChild() const {
  std::lock_guard<ContextLock> lk(lock_);
  for (const auto& weak : children_)
    if (auto child = weak.lock())
      return child;
  return nullptr;
}

std::shared_ptr<CoreContext> CoreContext::NextSibling() const {
  if (!parent_ || !hasBackReference_)
    return nullptr;
  std::lock_guard<ContextLock> lk(parent_->lock_);
  for (auto it = std::next(backReference_); it != parent_->children_.end(); ++it)
    if (auto sibling = it->lock())
      return sibling;
  return nullptr;
}

size_t CoreContext::ChildCount() const {
  std::lock_guard<ContextLock> lk(lock_);
  return children_.size();
}

std::vector<CoreRunnable*> CoreContext::RunnableList() const {
  std::lock_guard<ContextLock> lk(lock_);
  return {runnables_.begin(), runnables_.end()};
}

std::vector<std::shared_ptr<BasicThread>> CoreContext::ThreadList() const {
  std::vector<std::shared_ptr<BasicThread>> threads;
  std::lock_guard<ContextLock> lk(lock_);
  for (const auto& t : threads_)
    threads.push_back(t.thread);
  return threads;
}

void CoreContext::OfferException() {
  std::vector<ExceptionFilter*> filters;
  {
    std::lock_guard<ContextLock> lk(lock_);
    filters = filters_;
  }
  for (ExceptionFilter* f : filters) {
    try {
      f->OnThreadException();
    } catch (...) {
    }
  }
  if (parent_) {
    try {
      parent_->OfferException();
      return;
    } catch (...) {
    }
  }
  if (!filters.empty())
    return;
  throw;
}

void CoreContext::OfferFiringException(const JunctionBoxBase* box, CoreObject* receiver) {
  for (CoreContext* ctx = this; ctx; ctx = ctx->parent_.get()) {
    std::vector<ExceptionFilter*> filters;
    {
      std::lock_guard<ContextLock> lk(ctx->lock_);
      filters = ctx->filters_;
    }
    for (ExceptionFilter* f : filters) {
      try {
        f->OnFiringException(box, receiver);
      } catch (...) {
      }
    }
  }
}

void CoreContext::ShutdownCurrent() { GetCurrent()->Shutdown(false, StopMode::Graceful); }

std::shared_ptr<JunctionBoxBase> CoreContext::GetJunctionBox(const std::type_info& event) {
  auto box = junctionBoxes_->Get(std::type_index(event));
  if (!box)
    throw injectory_error("Attempted to obtain a junction box which has not been declared");
  return box;
}

// Called with this context's lock held (member addition).
void CoreContext::AddBolt(const std::shared_ptr<BoltBase>& bolt) {
  const std::type_info* const* types = bolt->GetMarkerTypes();
  if (!types[0]) {
    bolts_[std::type_index(typeid(void))].push_back(bolt);
    return;
  }
  for (; *types; ++types)
    bolts_[std::type_index(**types)].push_back(bolt);
}

void CoreContext::NotifyBolts(const std::type_info& marker) {
  const std::type_index key(marker), all(typeid(void));
  for (CoreContext* ctx = this; ctx; ctx = ctx->parent_.get()) {
    // Copied under the lock, told without it: a bolt injects into the new child and takes locks.
    std::vector<std::shared_ptr<BoltBase>> bolts;
    {
      std::lock_guard<ContextLock> lk(ctx->lock_);
      auto it = ctx->bolts_.find(key);
      if (it != ctx->bolts_.end())
        bolts = it->second;
      if (key != all) {
        auto any = ctx->bolts_.find(all);
        if (any != ctx->bolts_.end())
          bolts.insert(bolts.end(), any->second.begin(), any->second.end());
      }
    }
    for (const auto& bolt : bolts)
      bolt->ContextCreated();
  }
}

// ---------------------------------------------------------------------------------------------
// Current context

std::shared_ptr<CoreContext> CoreContext::GetCurrent() {
  if (t_current)
    return t_current;
  return GlobalCoreContext::Instance();
}

std::shared_ptr<CoreContext> CoreContext::SetCurrent() {
  // Inside its own constructor a context has no owner yet.
  std::shared_ptr<CoreContext> self = weak_from_this().lock();
  if (!self)
    throw std::bad_weak_ptr();
  std::shared_ptr<CoreContext> previous = GetCurrent();
  std::shared_ptr<CoreContext> old = std::exchange(t_current, std::move(self));
  return previous;
}

void CoreContext::ClearCurrent() {
  std::shared_ptr<CoreContext> old = std::move(t_current);
  t_current.reset();
}

namespace {
// Serialises creation and release of the global context.
std::mutex& GlobalMutex() {
  static std::mutex m;
  return m;
}
// The holder is read by every GetCurrent of a thread without a context: a leaf lock of its own
// guards it, separate from the creation lock, so reading it never waits for a creation.
struct GlobalHolder {
  std::mutex lock;
  std::shared_ptr<GlobalCoreContext> ptr;
  std::shared_ptr<GlobalCoreContext> Load() {
    std::lock_guard<std::mutex> lk(lock);
    return ptr;
  }
  std::shared_ptr<GlobalCoreContext> Exchange(std::shared_ptr<GlobalCoreContext> p) {
    std::lock_guard<std::mutex> lk(lock);
    ptr.swap(p);
    return p;
  }
};
GlobalHolder& Holder() {
  static GlobalHolder holder;
  return holder;
}
}  // namespace

GlobalCoreContext::GlobalCoreContext() : CoreContextT<GlobalCoreContext>(nullptr, {}, false, nullptr) {}

std::shared_ptr<GlobalCoreContext> GlobalCoreContext::Instance() {
  if (auto g = Holder().Load())
    return g;
  std::shared_ptr<GlobalCoreContext> created;
  {
    std::lock_guard<std::mutex> lk(GlobalMutex());
    if (auto g = Holder().Load())
      return g;
    created.reset(new GlobalCoreContext());
    // Publish first: making it current asks GetCurrent, which must find the holder set.
    Holder().Exchange(created);
  }
  created->SetCurrent();
  return created;
}

// The global context is never created for this; the box counts once it is initiated.
std::shared_ptr<JunctionBox<InjectoryEvents>> GlobalInjectoryEvents() {
  std::shared_ptr<GlobalCoreContext> global = Holder().Load();
  if (!global)
    return nullptr;
  auto box = std::static_pointer_cast<JunctionBox<InjectoryEvents>>(
      global->GetJunctionBoxManager()->Get(std::type_index(typeid(InjectoryEvents))));
  if (!box || !box->initiated.load(std::memory_order_acquire))
    return nullptr;
  return box;
}

void GlobalCoreContext::Release() {
  std::shared_ptr<GlobalCoreContext> old;
  {
    std::lock_guard<std::mutex> lk(GlobalMutex());
    old = Holder().Exchange(nullptr);
  }
}

// ---------------------------------------------------------------------------------------------
// Scopes and walks

ContextScope::ContextScope() : prior_(CoreContext::GetCurrent()) {}
ContextScope::ContextScope(const std::shared_ptr<CoreContext>& ctx) : prior_(ctx->SetCurrent()) {}
ContextScope::ContextScope(const std::shared_ptr<GlobalCoreContext>& ctx) : prior_(ctx->SetCurrent()) {}
ContextScope::ContextScope(CoreContext* ctx) : prior_(ctx->SetCurrent()) {}
ContextScope::ContextScope(ContextScope&& other) noexcept : prior_(std::move(other.prior_)) {}

ContextScope::~ContextScope() {
  if (prior_)
    prior_->SetCurrent();
}

std::shared_ptr<CoreContext> ContextScope::Pop() {
  if (!prior_)
    return nullptr;
  std::shared_ptr<CoreContext> prior = std::move(prior_);
  prior_.reset();
  return prior->SetCurrent();
}

ContextTreeWalk::ContextTreeWalk() : root_(CoreContext::GetCurrent()) {}
ContextTreeWalk::ContextTreeWalk(const std::shared_ptr<CoreContext>& root) : root_(root) {}

ContextTreeWalk::iterator ContextTreeWalk::begin() const {
  return iterator(root_ ? root_->GetParentContext() : nullptr, root_, root_);
}
ContextTreeWalk::iterator ContextTreeWalk::end() const {
  return iterator(root_ ? root_->GetParentContext() : nullptr, root_, nullptr);
}

ContextTreeWalk::iterator::iterator(std::shared_ptr<CoreContext> endMarker, std::shared_ptr<CoreContext> root,
                                    std::shared_ptr<CoreContext> current)
    : end_(std::move(endMarker)), root_(std::move(root)), current_(std::move(current)) {}

void ContextTreeWalk::iterator::Advance(bool intoChildren) {
  if (!current_)
    return;
  std::shared_ptr<CoreContext> x = current_;
  std::shared_ptr<CoreContext> next = intoChildren ? x->FirstChild() : nullptr;
  while (!next) {
    if (x == root_) {
      current_.reset();
      return;
    }
    next = x->NextSibling();
    if (!next)
      x = x->GetParentContext();
  }
  current_ = std::move(next);
}

ContextTreeWalk::iterator& ContextTreeWalk::iterator::operator++() {
  Advance(true);
  return *this;
}

ContextTreeWalk::iterator ContextTreeWalk::iterator::operator++(int) {
  iterator before = *this;
  Advance(true);
  return before;
}

ContextTreeWalk::iterator& ContextTreeWalk::iterator::SkipSubtree() {
  Advance(false);
  return *this;
}

// ---------------------------------------------------------------------------------------------
// The hold of an Initiated context

DelayedContextHold::~DelayedContextHold() = default;

bool DelayedContextHold::OnStart() {
  std::shared_ptr<CoreContext> drop;
  {
    std::lock_guard<std::mutex> lk(holdLock_);
    drop = std::move(context_);
  }
  return false;
}

void DelayedContextHold::OnStop(bool graceful) {
  std::shared_ptr<CoreContext> drop;
  {
    std::lock_guard<std::mutex> lk(holdLock_);
    drop = std::move(context_);
  }
}
