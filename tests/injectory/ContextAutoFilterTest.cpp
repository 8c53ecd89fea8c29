// Members with an auto-filter, added to a real context: the context's packet factory is made on
// first need and calls them with its packets; a class that registers filters without an
// auto-filter of its own is refused after it has been added.
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "injectory/AutoPacketFactory.h"
#include "tests/injectory/ContextTestUtil.h"
#include "tests/injectory/PacketTestUtil.h"

using namespace tarq_test;
using tarq_test::Alpha;
using tarq_test::Beta;
using tarq_test::In;

namespace {

// A member whose auto-filter consumes Alpha; the filter its class registers consumes Beta.
struct Listener : CoreObject {
  std::atomic<int> alphas{0}, betas{0};
  std::atomic<int> lastAlpha{0};
  // The call routines of class Self (the object is held under its own class's key).
  template <class Self>
  static void OnAlpha(const AnySharedPointer& object, AutoPacket& packet) {
    Self& self = *object.As<Self>();
    self.lastAlpha = packet.Get<Alpha>().v;
    ++self.alphas;
  }
  template <class Self>
  static void OnBeta(const AnySharedPointer& object, AutoPacket&) {
    ++object.As<Self>()->betas;
  }
};

struct Second : Listener {};

// A class that registers a filter but declares no auto-filter.
struct Unfiltered : CoreObject {};

const AutoFilterDescriptorInput kWantsAlpha[] = {In(typeid(Alpha)), {}};
const AutoFilterDescriptorInput kWantsBeta[] = {In(typeid(Beta)), {}};

MemberDescriptor WithAutoFilter(const std::shared_ptr<Listener>& listener) {
  MemberDescriptor d = MemberDescriptor::Make<Listener>(listener);
  d.autoFilter = AutoFilterDescriptor(&typeid(Listener), &Listener::OnAlpha<Listener>, d.value, kWantsAlpha);
  return d;
}

// Sets a class's registered filters for the length of a test.
class RegisteredFilters {
public:
  RegisteredFilters(SlotInformationRecord& record, std::vector<AutoFilterDescriptor> filters)
      : record_(record), filters_(std::move(filters)) {
    record_.filters = &filters_;
  }
  ~RegisteredFilters() { record_.filters = nullptr; }

private:
  SlotInformationRecord& record_;
  std::vector<AutoFilterDescriptor> filters_;
};

}  // namespace

TEST(ContextAutoFilter, MembersWithAnAutoFilterReceiveTheContextsPackets) {
  RegisteredFilters registered(auto_id<Listener>::record,
                               {AutoFilterDescriptor(&typeid(Listener), &Listener::OnBeta<Listener>, {}, kWantsBeta)});
  auto ctx = NewRoot();
  std::shared_ptr<AutoPacketFactory> factory;

  // A member without an auto-filter makes no factory.
  AddAsMember(ctx, std::make_shared<Recorder>(nullptr, "plain"));
  ctx->FindByType(factory, true);
  EXPECT_EQ(nullptr, factory);

  // The first member with one makes it, before the context starts; the factory starts with it.
  auto first = std::make_shared<Listener>();
  ctx->AddMember(WithAutoFilter(first));
  ctx->FindByType(factory, true);
  ASSERT_NE(nullptr, factory);
  EXPECT_EQ(2u, factory->SubscriberCount());               // its auto-filter and its class's registered filter
  EXPECT_THROW(factory->CreatePacket(), injectory_error);  // not started yet

  // A second member shares the factory.
  auto second = std::make_shared<Second>();
  MemberDescriptor d = MemberDescriptor::Make<Second>(second);
  d.autoFilter = AutoFilterDescriptor(&typeid(Second), &Listener::OnAlpha<Second>, d.value, kWantsAlpha);
  ctx->AddMember(d);
  std::shared_ptr<AutoPacketFactory> again;
  ctx->FindByType(again, true);
  EXPECT_EQ(factory, again);
  EXPECT_EQ(3u, factory->SubscriberCount());

  ctx->Start();
  {
    std::shared_ptr<AutoPacket> packet = factory->CreatePacket();
    EXPECT_EQ(0, first->alphas.load());
    packet->Decorate(Alpha{7});
    packet->Decorate(Beta{1});
  }
  EXPECT_EQ(1, first->alphas.load());
  EXPECT_EQ(7, first->lastAlpha.load());
  EXPECT_EQ(1, first->betas.load());  // the registered filter is called on the member's object
  EXPECT_EQ(1, second->alphas.load());
  EXPECT_EQ(7, second->lastAlpha.load());

  WithWatchdog([&] { ctx->Shutdown(true); });
}

TEST(ContextAutoFilter, RegisteredFiltersWithoutAnAutoFilterAreRefusedAfterTheAdd) {
  RegisteredFilters registered(
      auto_id<Unfiltered>::record,
      {AutoFilterDescriptor(&typeid(Unfiltered), &Listener::OnBeta<Listener>, {}, kWantsBeta)});
  auto ctx = NewRoot();
  auto member = std::make_shared<Unfiltered>();
  try {
    AddAsMember(ctx, member);
    ADD_FAILURE() << "a class with registered filters and no auto-filter was accepted";
  } catch (const injectory_error& e) {
    EXPECT_STREQ(
        "It is an error to make use of NewAutoFilter in a type which does not have an AutoFilter member; please "
        "provide an AutoFilter method on this type",
        e.what());
  }
  std::shared_ptr<Unfiltered> found;
  ctx->FindByType(found, true);
  EXPECT_EQ(member, found);  // refused only after it was added
  std::shared_ptr<AutoPacketFactory> factory;
  ctx->FindByType(factory, true);
  EXPECT_EQ(nullptr, factory);
}
