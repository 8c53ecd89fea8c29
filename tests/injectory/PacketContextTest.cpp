#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "injectory/AutoPacket.h"
#include "injectory/AutoPacketFactory.h"
#include "tests/injectory/ContextTestUtil.h"

using namespace std::chrono_literals;

namespace {

// The packet the factory issues, or the text of its refusal.
std::shared_ptr<AutoPacket> Issue(AutoPacketFactory& factory, std::string* refusal) {
  try {
    return factory.CreatePacket();
  } catch (const std::exception& e) {
    *refusal = e.what();
    return nullptr;
  }
}

}  // namespace

// A packet factory living in a context: started and stopped with it, and its packets keep the
// context's shutdown from completing until the last one is gone.
TEST(PacketContext, PacketsHoldTheContextUntilReleased) {
  auto ctx = tarq_test::NewRoot();
  auto factory = ctx->Inject<AutoPacketFactory>();

  std::string refusal;
  EXPECT_EQ(nullptr, Issue(*factory, &refusal));
  EXPECT_EQ("Cannot create a packet until the AutoPacketFactory is started", refusal);

  ctx->Start();
  std::shared_ptr<AutoPacket> packet = Issue(*factory, &refusal);
  ASSERT_NE(nullptr, packet);
  EXPECT_EQ(ctx, packet->GetFactoryContext());

  ctx->Shutdown(false);
  EXPECT_EQ(nullptr, Issue(*factory, &refusal));
  EXPECT_EQ("Attempted to create a packet on an AutoPacketFactory that was already terminated", refusal);
  EXPECT_FALSE(ctx->WaitFor(50ms));
  packet.reset();
  EXPECT_TRUE(ctx->WaitFor(5s));
}
