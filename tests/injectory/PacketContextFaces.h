#pragma once
#include <memory>
#include <string>
#include <typeinfo>

#include "injectory/AnySharedPointer.h"
#include "injectory/ContextMember.h"
#include "injectory/CoreRunnable.h"

class CoreContext;

// A packet factory seen through the faces a context keeps of a member, so that tests of the
// factory inside a context need only the context's headers.
struct PacketFactoryFaces {
  const std::type_info* type = nullptr;
  const std::type_info* key = nullptr;
  SlotInformationRecord* record = nullptr;
  AnySharedPointer value;
  std::shared_ptr<CoreObject> coreObject;
  std::shared_ptr<ContextMember> contextMember;
  std::shared_ptr<CoreRunnable> runnable;
};

// A new factory; its context is the calling thread's current one.
PacketFactoryFaces MakePacketFactory();
// A packet issued by the factory (type-erased), or the text of the refusal.
std::shared_ptr<void> IssuePacket(const PacketFactoryFaces& factory, std::string* refusal);
std::shared_ptr<CoreContext> PacketFactoryContext(const std::shared_ptr<void>& packet);
