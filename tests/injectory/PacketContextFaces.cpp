/*
 * Makes an AutoPacketFactory and hands it out as several views of one object, then issues packets
 * through its ContextMember view and reads a packet's factory context back, so callers work only
 * through the returned struct.
 */
#include "tests/injectory/PacketContextFaces.h"

#include "injectory/AutoPacketFactory.h"

PacketFactoryFaces MakePacketFactory() {
  auto factory = std::make_shared<AutoPacketFactory>();
  PacketFactoryFaces faces;
  faces.type = &typeid(AutoPacketFactory);
  faces.key = &TypeKeyOf<AutoPacketFactory>();
  faces.record = &auto_id<AutoPacketFactory>::record;
  faces.value = AnySharedPointer(factory);
  faces.coreObject = factory;
  faces.contextMember = factory;
  faces.runnable = factory;
  return faces;
}

std::shared_ptr<void> IssuePacket(const PacketFactoryFaces& factory, std::string* refusal) {
  try {
    // Casting back is valid only because MakePacketFactory stored the factory itself in this
    // field.
    return std::static_pointer_cast<AutoPacketFactory>(factory.contextMember)->CreatePacket();
  } catch (const std::exception& e) {
    *refusal = e.what();
    return nullptr;
  }
}

std::shared_ptr<CoreContext> PacketFactoryContext(const std::shared_ptr<void>& packet) {
  return static_cast<AutoPacket*>(packet.get())->GetFactoryContext();
}
