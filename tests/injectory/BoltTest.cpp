/*
 * Checks bolts, which are members told when a child context with a matching marker is created, and
 * auto-injectable chains, which build members inside a new child. Recording bolts append their
 * name and the new child's marker to one shared log. The tables check which bolts hear which
 * child, and in what order. The MicroBolt test checks which contexts gain a Thing. The chain tests
 * follow who owns a socket descriptor, and in what order links are performed and destroyed.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

#include "injectory/AutoInjectable.h"
#include "injectory/Autowired.h"
#include "injectory/Bolt.h"
#include "injectory/JunctionBox.h"
#include "injectory/UniqueFd.h"
#include "tests/injectory/ContextTestUtil.h"

using namespace tarq_test;

namespace {

struct MarkerA {};
struct MarkerB {};
struct DerivedA : MarkerA {};

// Each test must point this at its own Log before creating any child, since ContextCreated takes
// no arguments and writes here.
Log* g_log = nullptr;

// A bolt that records which child contexts it was told of.
template <class... Markers>
struct Recording : CoreObject, Bolt<Markers...> {
  explicit Recording(std::string name) : name(std::move(name)) {}
  // The new child is the current context during this call, so its marker is read from GetCurrent;
  // a DerivedA child, for example, logs "other" because only exact type matches are mapped.
  void ContextCreated() override {
    g_log->Add(name + " " +
               (CoreContext::GetCurrent()->GetMarkerType() == typeid(MarkerA)   ? "A"
                : CoreContext::GetCurrent()->GetMarkerType() == typeid(MarkerB) ? "B"
                : CoreContext::GetCurrent()->GetMarkerType() == typeid(void)    ? "void"
                                                                                : "other"));
  }
  std::string name;
};

TEST(Bolts, MarkerMatchingTable) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<CoreContext>(const std::shared_ptr<CoreContext>&)> make;
    std::vector<std::string> want;
  };
  // Recording<MarkerA> hears only children whose marker is exactly MarkerA, while Recording<>
  // hears every child; the void case expects a single entry, so the catch-all is told once, not
  // twice.
  const Case cases[] = {
      {"marker A", [](auto& p) { return NewChild<MarkerA>(p); }, {"forA A", "all A"}},
      {"marker B", [](auto& p) { return NewChild<MarkerB>(p); }, {"all B"}},
      {"derived marker is not its base", [](auto& p) { return NewChild<DerivedA>(p); }, {"all other"}},
      {"void marker consults the catch-all once", [](auto& p) { return NewChild<void>(p); }, {"all void"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    g_log = &log;
    auto root = NewRoot();
    AddAsMember(root, std::make_shared<Recording<MarkerA>>("forA"));
    AddAsMember(root, std::make_shared<Recording<>>("all"));
    c.make(root);
    EXPECT_EQ(log.Entries(), c.want);
  }
}

TEST(Bolts, NearerContextsFirstSiblingBranchesNever) {
  Log log;
  g_log = &log;
  auto root = NewRoot();
  AddAsMember(root, std::make_shared<Recording<MarkerA>>("root"));
  auto mid = NewChild<MarkerB>(root);
  auto sibling = NewChild<MarkerB>(root);
  AddAsMember(mid, std::make_shared<Recording<MarkerA>>("mid1"));
  AddAsMember(mid, std::make_shared<Recording<MarkerA>>("mid2"));
  AddAsMember(sibling, std::make_shared<Recording<MarkerA>>("sibling"));
  // Expected order: mid's two bolts in the order they were added, then root's; the sibling's bolt
  // is never told, because sibling is not an ancestor of the new child.
  NewChild<MarkerA>(mid);
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"mid1 A", "mid2 A", "root A"}));
}

struct Thing : CoreObject {
  int origin = 0;
};

TEST(Bolts, MicroBoltReachesExistingAndLaterContexts) {
  auto r = NewRoot();
  auto target = NewChild<MarkerA>(r);  // R itself is of the marker type in the Part's example
  auto d1 = NewChild<MarkerA>(target);
  auto d2 = NewChild<MarkerA>(d1);
  auto other = NewChild<MarkerB>(target);
  auto own = d2->Inject<Thing>();
  own->origin = 7;

  // Equips target, d1 and d2, the MarkerA contexts at and below target; d2 keeps its own Thing,
  // and other, a MarkerB context, gets none.
  target->Inject<MicroBolt<Thing, MarkerA>>();
  std::shared_ptr<Thing> t;
  for (auto& ctx : {target, d1, d2}) {
    ctx->FindByType(t, true);
    EXPECT_NE(t, nullptr);
  }
  d2->FindByType(t, true);
  EXPECT_EQ(t, own) << "a descendant that already holds one keeps it";
  other->FindByType(t, true);
  EXPECT_EQ(t, nullptr);

  auto later = NewChild<MarkerA>(other);
  later->FindByType(t, true);
  EXPECT_NE(t, nullptr) << "contexts created later are equipped when created";

  // A fresh root has no MarkerA context at or below it, so the MicroBolt has nothing to equip.
  auto lonely = NewRoot();
  lonely->Inject<MicroBolt<Thing, MarkerA>>();
  lonely->FindByType(t, true);
  EXPECT_EQ(t, nullptr) << "nothing to equip yet";
}

struct Refuser : CoreObject, Bolt<MarkerA> {
  void ContextCreated() override { throw std::logic_error("refused"); }
};

TEST(Bolts, ThrowingBoltReachesTheCreatorWithTheCurrentContextRestored) {
  auto root = NewRoot();
  AddAsMember(root, std::make_shared<Refuser>());
  auto other = NewRoot();
  ContextScope scope(other);
  // The bolt's exception propagates out of child creation, and the current context is set back to
  // other before it does.
  EXPECT_THROW(NewChild<MarkerA>(root), std::logic_error);
  EXPECT_EQ(CoreContext::GetCurrent(), other);
  EXPECT_EQ(root->FirstChild(), nullptr) << "the failed child was never linked";
}

// F_GETFD fails with EBADF only for a closed descriptor; any other result counts as open.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// An object built from an owned descriptor, as a connection endpoint is.
class FdHolder {
public:
  explicit FdHolder(UniqueFd fd) : fd(std::move(fd)) {}
  virtual ~FdHolder() = default;
  UniqueFd fd;
};

TEST(AutoInjectable, UnperformedChainClosesItsDescriptorOnce) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  UniqueFd peer(fds[1]);
  auto root = NewRoot();
  // A shut-down context refuses CreateChild with injectory_error, so the chain below is never
  // performed.
  root->Shutdown(false);
  {
    // The expression owns fds[0] until it is performed; destroying the chain unperformed closes it
    // exactly once.
    AutoInjectableChain chain(new AutoInjectableExpression<FdHolder, UniqueFd>(UniqueFd(fds[0])));
    EXPECT_THROW(root->CreateChild(&CoreContextT<MarkerA>::Factory, nullptr, chain), injectory_error);
    EXPECT_TRUE(IsOpen(fds[0])) << "still owned by the expression";
  }
  EXPECT_FALSE(IsOpen(fds[0])) << "closed when the chain goes";
}

TEST(AutoInjectable, PerformedChainHandsTheDescriptorToTheObject) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  UniqueFd peer(fds[1]);
  auto root = NewRoot();
  std::shared_ptr<CoreContext> child;
  {
    // Performing the chain moves the descriptor into the new FdHolder, so the chain's later
    // destruction leaves it open.
    AutoInjectableChain chain(new AutoInjectableExpression<FdHolder, UniqueFd>(UniqueFd(fds[0])));
    child = root->CreateChild(&CoreContextT<MarkerA>::Factory, nullptr, chain);
  }
  std::shared_ptr<FdHolder> holder;
  child->FindByType(holder, true);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->fd.get(), fds[0]);
  EXPECT_TRUE(IsOpen(fds[0])) << "the chain's destruction did not close what the object owns";
  holder.reset();
  child.reset();
  EXPECT_FALSE(IsOpen(fds[0])) << "closed once, with its object";
}

struct CountedExpression : AutoInjectableExpressionBase {
  CountedExpression(std::vector<int>* destroyed, std::vector<int>* performed, int id)
      : destroyed(destroyed), performed(performed), id(id) {}
  ~CountedExpression() override { destroyed->push_back(id); }
  void Perform(std::vector<std::shared_ptr<CoreObject>>*) override { performed->push_back(id); }
  std::vector<int>* destroyed;
  std::vector<int>* performed;
  int id;
};

TEST(AutoInjectable, ThreeLinkChain) {
  std::vector<int> destroyed, performed;
  auto root = NewRoot();
  {
    // Three links, the middle one holding no expression: performing runs 1 and then 3, skipping
    // the empty link.
    auto third = std::make_unique<AutoInjectableChain>(new CountedExpression(&destroyed, &performed, 3));
    auto second = std::make_unique<AutoInjectableChain>(nullptr, std::move(third));
    AutoInjectableChain first(new CountedExpression(&destroyed, &performed, 1), std::move(second));
    root->CreateChild(&CoreContextT<MarkerA>::Factory, nullptr, first);
    EXPECT_EQ(performed, (std::vector<int>{1, 3}));
    EXPECT_TRUE(destroyed.empty());
  }
  // first's destructor destroys the links it owns before its own expression, giving 3 then 1.
  EXPECT_EQ(destroyed, (std::vector<int>{3, 1})) << "later links first, each once";
}

}  // namespace
