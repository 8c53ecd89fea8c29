// Arbitrary bytes as a serialised frame: building the frame must never crash or read outside the
// bytes, and every part of it must stay readable. Bytes that read cleanly must write back and read
// again to the same bytes; a frame kept from damaged bytes must still write out without harm.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "api/LinkController.h"
#include "api/Tarq.h"
#include "injectory/CoreContext.h"
#include "protocol/Tarq.pb.h"
#include "support/PackedMessage.h"

namespace {

struct FuzzContext {};

// A link with every gesture type enabled, current on the fuzzing thread.
const std::shared_ptr<CoreContext>& LinkContext() {
  static const std::shared_ptr<CoreContext>* const context = [] {
    auto* created = new std::shared_ptr<CoreContext>(GlobalCoreContext::Instance()->Create<FuzzContext>());
    (*created)->Inject<Tarq::LinkController>()->UpdateGestureMask(
        {"Gestures:Swipe", "Gestures:Circle", "Gestures:ScreenTap", "Gestures:KeyTap"});
    return created;
  }();
  return *context;
}

std::string Serialize(const Tarq::Frame& frame) {
  unsigned int length = 0;
  const char* text = frame.serializeCString(length);
  std::string bytes(text, length);
  Tarq::Interface::deleteCString(text);
  return bytes;
}

float Touch(const Tarq::Frame& frame) {
  float sum = 0;
  for (const Tarq::Hand hand : frame.hands()) {
    sum += hand.basis().xBasis.x + hand.arm().center().y + static_cast<float>(hand.fingers().count());
    for (const Tarq::Pointable pointable : hand.pointables())
      sum += pointable.tipPosition().z;
  }
  for (const Tarq::Finger finger : frame.fingers()) {
    sum += finger.hand().palmWidth() + finger.jointPosition(Tarq::Finger::JOINT_TIP).x;
    for (int type = 0; type < 4; ++type)
      sum += finger.bone(static_cast<Tarq::Bone::Type>(type)).length();
  }
  for (const Tarq::Gesture gesture : frame.gestures()) {
    sum += static_cast<float>(gesture.hands().count() + gesture.pointables().count());
    sum += Tarq::SwipeGesture(gesture).pointable().width();
  }
  sum += frame.pointables().frontmost().tipPosition().x + frame.interactionBox().normalizePoint(Tarq::Vector()).x;
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1u << 20)
    return 0;
  ContextScope scope(LinkContext());
  // An exact-size copy, so that any read past the end is caught.
  const std::unique_ptr<char[]> bytes(new char[size]);
  std::copy(data, data + size, bytes.get());
  Tarq::Frame frame;
  frame.deserializeCString(size == 0 ? nullptr : bytes.get(), static_cast<unsigned int>(size));
  if (!frame.isValid() && frame.id() != -1)
    __builtin_trap();
  volatile float sink = Touch(frame);
  (void)sink;
  const std::string first = Serialize(frame);
  Tarq::Frame again;
  again.deserializeCString(first.data(), static_cast<unsigned int>(first.size()));
  (void)Serialize(again);
  // What a damaged read kept (a half-read unknown field, say) need not read back whole.
  Tarq::Message::Frame check;
  const bool clean = ReadMessageFromArray(bytes.get(), static_cast<int>(size), check) >= 0;
  if (clean && (first.empty() || again.id() != frame.id() || Serialize(again) != first))
    __builtin_trap();
  return 0;
}
