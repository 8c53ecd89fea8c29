/*
 * Implements the Hand and Arm handles, which both read one HandImplementation record through
 * HandOf, so an arm is a second view of its hand's record. Handles are made by MakeFrameChild from
 * a record and its frame. A null record or id -1 leads to the shared invalid record, which is
 * built once on the invalid frame. Fingers sit in fixed slots that may be empty, and tools in a
 * plain list.
 */
#include <string>
#include <vector>

#include "api/FrameHandles.h"
#include "protocol/Tarq.pb.h"

namespace Tarq {

namespace {

// Unchecked cast that is only right for handles made from a HandImplementation, which holds for
// both Hand and Arm here.
const HandImplementation& HandOf(const Interface& handle) { return implementationOf<HandImplementation>(handle); }

}  // namespace

const HandImplementation& InvalidHandImplementation() {
  // Built on first use and never deleted, so references handed out by invalid() outlive static
  // destruction. The identity arm basis makes an invalid arm report identity as its basis and the
  // negated z axis as its direction.
  static const HandImplementation* const hand = [] {
    Message::Hand message;
    message.set_id(-1);
    auto* record = new HandImplementation(message, FrameImplementation::Invalid().get());
    record->armBasis_ = Matrix::identity();
    return record;
  }();
  return *hand;
}

Hand MakeHand(const HandImplementation* hand) {
  // A null record yields the shared invalid hand rather than a handle on nothing.
  return hand != nullptr ? MakeFrameChild<Hand>(hand, hand->frame_) : Hand::invalid();
}

template <>
struct HandleTraits<Hand> {
  static Hand makeInvalid() {
    const HandImplementation& hand = InvalidHandImplementation();
    return MakeFrameChild<Hand>(&hand, hand.frame_);
  }
  static bool isValid(const Hand& hand) { return HandOf(hand).id_ != -1; }
  static std::string text(const Hand& hand) {
    const HandImplementation& record = HandOf(hand);
    return record.id_ != -1 ? "Hand Id:" + std::to_string(record.id_) : "Invalid Hand";
  }
};

TARQ_DEFINE_VALUE_HANDLE(Hand, Interface)

int32_t Hand::id() const { return HandOf(*this).id_; }
Frame Hand::frame() const { return MakeFrame(HandOf(*this).frame_); }
Vector Hand::palmPosition() const { return HandOf(*this).palmPosition_; }
Vector Hand::stabilizedPalmPosition() const { return HandOf(*this).stabilizedPalmPosition_; }
Vector Hand::palmVelocity() const { return HandOf(*this).palmVelocity_; }
Vector Hand::palmNormal() const { return HandOf(*this).palmNormal_; }
Vector Hand::direction() const { return HandOf(*this).direction_; }
Vector Hand::wristPosition() const { return HandOf(*this).wristPosition_; }
Vector Hand::sphereCenter() const { return HandOf(*this).sphereCenter_; }
float Hand::palmWidth() const { return HandOf(*this).palmWidth_; }
float Hand::sphereRadius() const { return HandOf(*this).sphereRadius_; }
float Hand::pinchStrength() const { return HandOf(*this).pinchStrength_; }
float Hand::grabStrength() const { return HandOf(*this).grabStrength_; }
float Hand::timeVisible() const { return HandOf(*this).timeVisible_; }
float Hand::confidence() const { return HandOf(*this).confidence_; }
bool Hand::isLeft() const { return HandOf(*this).left_; }
bool Hand::isRight() const { return !HandOf(*this).left_; }

Matrix Hand::basis() const {
  const HandImplementation& hand = HandOf(*this);
  if (hand.id_ == -1) {
    return Matrix::identity();
  }
  // The axes are n × d, -n and -d, with the first flipped for a left hand. For n = (0, -1, 0) and
  // d = (0, 0, -1), n × d = (1, 0, 0), which gives the identity for a right hand and a negated x
  // axis for a left one.
  const Vector& n = hand.palmNormal_;
  const Vector& d = hand.direction_;
  const Vector x = n.cross(d);
  return Matrix(hand.left_ ? -x : x, -n, -d);
}

Arm Hand::arm() const {
  const HandImplementation& hand = HandOf(*this);
  // The arm reuses the hand's record, and an invalid hand gives the shared invalid arm.
  return hand.id_ == -1 ? Arm::invalid() : MakeFrameChild<Arm>(&hand, hand.frame_);
}

Finger Hand::finger(int32_t id) const {
  // Empty slots are null and skipped, and the first slot with a matching id wins.
  for (const FingerImplementation* finger : HandOf(*this).fingerSlots_) {
    if (finger != nullptr && finger->id_ == id)
      return MakeFinger(finger);
  }
  return Finger::invalid();
}

Tool Hand::tool(int32_t id) const {
  for (const ToolImplementation* tool : HandOf(*this).tools_) {
    if (tool->id_ == id)
      return MakeTool(tool);
  }
  return Tool::invalid();
}

// Fingers are searched before tools, so an id held by both resolves to the finger.
Pointable Hand::pointable(int32_t id) const {
  const HandImplementation& hand = HandOf(*this);
  for (const FingerImplementation* finger : hand.fingerSlots_) {
    if (finger != nullptr && finger->id_ == id)
      return MakePointable(finger);
  }
  for (const ToolImplementation* tool : hand.tools_) {
    if (tool->id_ == id)
      return MakePointable(tool);
  }
  return Pointable::invalid();
}

FingerList Hand::fingers() const {
  const HandImplementation& hand = HandOf(*this);
  std::vector<Finger> fingers;
  // One finger per type, in type order, whatever order the slots were filled in. Slot fingers
  // never have a negative id.
  for (int32_t type = 0; type < HandImplementation::kFingerSlots; ++type) {
    for (const FingerImplementation* finger : hand.fingerSlots_) {
      // A finger's type is its id modulo 10, so id 23 is type 3. A type with no finger is skipped,
      // so the list can be shorter than kFingerSlots. Of two fingers with one type, only the first
      // in slot order is kept.
      if (finger != nullptr && finger->id_ % 10 == type) {
        fingers.push_back(MakeFinger(finger));
        break;
      }
    }
  }
  return MakeList<FingerList>(std::move(fingers));
}

ToolList Hand::tools() const {
  const HandImplementation& hand = HandOf(*this);
  std::vector<Tool> tools;
  tools.reserve(hand.tools_.size());
  for (const ToolImplementation* tool : hand.tools_) {
    tools.push_back(MakeTool(tool));
  }
  return MakeList<ToolList>(std::move(tools));
}

PointableList Hand::pointables() const {
  const HandImplementation& hand = HandOf(*this);
  std::vector<Pointable> pointables;
  // Unlike fingers(), this lists fingers in slot order, followed by all tools.
  for (const FingerImplementation* finger : hand.fingerSlots_) {
    if (finger != nullptr)
      pointables.push_back(MakePointable(finger));
  }
  for (const ToolImplementation* tool : hand.tools_) {
    pointables.push_back(MakePointable(tool));
  }
  return MakeList<PointableList>(std::move(pointables));
}

template <>
struct HandleTraits<Arm> {
  static Arm makeInvalid() {
    const HandImplementation& hand = InvalidHandImplementation();
    return MakeFrameChild<Arm>(&hand, hand.frame_);
  }
  static bool isValid(const Arm& arm) { return HandOf(arm).id_ != -1; }
  static std::string text(const Arm& arm) { return isValid(arm) ? "Valid Arm" : "Invalid Arm"; }
};

TARQ_DEFINE_VALUE_HANDLE(Arm, Interface)

float Arm::width() const { return HandOf(*this).armWidth_; }
Vector Arm::elbowPosition() const { return HandOf(*this).elbowPosition_; }
Vector Arm::wristPosition() const { return HandOf(*this).wristPosition_; }

Vector Arm::center() const {
  const HandImplementation& hand = HandOf(*this);
  const Vector& e = hand.elbowPosition_;
  const Vector& w = hand.wristPosition_;
  // Midpoint of elbow and wrist: an elbow at (0, 0, 0) and a wrist at (10, 20, 30) give (5, 10,
  // 15).
  return Vector((e.x + w.x) * 0.5f, (e.y + w.y) * 0.5f, (e.z + w.z) * 0.5f);
}

Matrix Arm::basis() const { return HandOf(*this).armBasis_; }
// The arm points along the negated z axis of its basis.
Vector Arm::direction() const { return -HandOf(*this).armBasis_.zBasis; }

}  // namespace Tarq
