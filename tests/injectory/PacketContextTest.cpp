#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "tests/injectory/ContextTestUtil.h"
#include "tests/injectory/PacketContextFaces.h"

using namespace std::chrono_literals;

// A packet factory living in a context: started and stopped with it, and its packets keep the
// context's shutdown from completing until the last one is gone.
TEST(PacketContext, PacketsHoldTheContextUntilReleased) {
  auto ctx = ctxtest::NewRoot();
  PacketFactoryFaces factory;
  {
    ContextScope scope(ctx);
    factory = MakePacketFactory();
  }
  MemberDescriptor d;
  d.type = factory.type;
  d.key = factory.key;
  d.record = factory.record;
  d.value = factory.value;
  d.coreObject = factory.coreObject;
  d.contextMember = factory.contextMember;
  d.runnable = factory.runnable;
  ctx->AddMember(d);

  std::string refusal;
  EXPECT_EQ(nullptr, IssuePacket(factory, &refusal));
  EXPECT_EQ("Cannot create a packet until the AutoPacketFactory is started", refusal);

  ctx->Start();
  std::shared_ptr<void> packet = IssuePacket(factory, &refusal);
  ASSERT_NE(nullptr, packet);
  EXPECT_EQ(ctx, PacketFactoryContext(packet));

  ctx->Shutdown(false);
  EXPECT_EQ(nullptr, IssuePacket(factory, &refusal));
  EXPECT_EQ("Attempted to create a packet on an AutoPacketFactory that was already terminated", refusal);
  EXPECT_FALSE(ctx->WaitFor(50ms));
  packet.reset();
  EXPECT_TRUE(ctx->WaitFor(5s));
}
