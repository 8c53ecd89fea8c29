/*
 * Gives value handles for pointables, fingers, tools and bones that read their data from
 * implementation records held by a frame. Each handle is built by MakeFrameChild from a record
 * pointer and that record's frame_, and each accessor reaches the record through implementationOf
 * and returns a field or a value computed from fields. Invalid handles point at function-local
 * records that are made on first use, never freed, and tied to FrameImplementation::Invalid().
 * Building a Finger or Tool from a Pointable checks the record's kind and falls back to the
 * invalid handle.
 */
#include <cstdint>
#include <string>

#include "api/FrameHandles.h"
#include "protocol/Tarq.pb.h"

namespace Tarq {

namespace {

// Returns the typed record behind any handle. Finger and Tool handles are also read through it for
// the fields they share with Pointable, such as their text.
const PointableImplementation& PointableOf(const Interface& handle) {
  return implementationOf<PointableImplementation>(handle);
}

const FingerImplementation& FingerOf(const Finger& finger) { return implementationOf<FingerImplementation>(finger); }

const BoneImplementation& BoneOf(const Bone& bone) { return implementationOf<BoneImplementation>(bone); }

// Builds a record with id -1, which is exactly what HandleTraits<Pointable>::isValid treats as
// invalid. The three invalid pointable records differ only in kind.
Message::Pointable InvalidPointableMessage(Message::Pointable::Kind kind) {
  Message::Pointable message;
  message.set_id(-1);
  message.set_pointable_kind(kind);
  return message;
}

}  // namespace

// The record is made on the first call and never deleted, so the returned reference stays usable
// until the process ends, and later calls return the same record.
const PointableImplementation& InvalidPointableImplementation() {
  static const PointableImplementation* const pointable = new PointableImplementation(
      InvalidPointableMessage(Message::Pointable::KIND_NONE), FrameImplementation::Invalid().get());
  return *pointable;
}

const FingerImplementation& InvalidFingerImplementation() {
  // No hand: its four bones are invalid.
  static const FingerImplementation* const finger = new FingerImplementation(
      InvalidPointableMessage(Message::Pointable::FINGER), FrameImplementation::Invalid().get(), nullptr);
  return *finger;
}

const ToolImplementation& InvalidToolImplementation() {
  static const ToolImplementation* const tool =
      new ToolImplementation(InvalidPointableMessage(Message::Pointable::TOOL), FrameImplementation::Invalid().get());
  return *tool;
}

const BoneImplementation& InvalidBoneImplementation() {
  static const BoneImplementation* const bone = new BoneImplementation(0, false, FrameImplementation::Invalid().get());
  return *bone;
}

// A null record gives the invalid handle rather than a handle to nothing. MakeFinger and MakeTool
// follow the same rule.
Pointable MakePointable(const PointableImplementation* pointable) {
  return pointable != nullptr ? MakeFrameChild<Pointable>(pointable, pointable->frame_) : Pointable::invalid();
}

Finger MakeFinger(const FingerImplementation* finger) {
  return finger != nullptr ? MakeFrameChild<Finger>(finger, finger->frame_) : Finger::invalid();
}

Tool MakeTool(const ToolImplementation* tool) {
  return tool != nullptr ? MakeFrameChild<Tool>(tool, tool->frame_) : Tool::invalid();
}

template <>
struct HandleTraits<Pointable> {
  static Pointable makeInvalid() {
    const PointableImplementation& pointable = InvalidPointableImplementation();
    return MakeFrameChild<Pointable>(&pointable, pointable.frame_);
  }
  // Validity rests on the id alone: a record whose id is -1 counts as invalid, whatever its kind.
  static bool isValid(const Pointable& pointable) { return PointableOf(pointable).id_ != -1; }
  // The record's own words: a Pointable handle on a finger prints the finger text.
  static std::string text(const Pointable& pointable) { return PointableOf(pointable).TextForm(); }
};

template <>
struct HandleTraits<Finger> {
  static Finger makeInvalid() {
    const FingerImplementation& finger = InvalidFingerImplementation();
    return MakeFrameChild<Finger>(&finger, finger.frame_);
  }
  static std::string text(const Finger& finger) { return PointableOf(finger).TextForm(); }
};

template <>
struct HandleTraits<Tool> {
  static Tool makeInvalid() {
    const ToolImplementation& tool = InvalidToolImplementation();
    return MakeFrameChild<Tool>(&tool, tool.frame_);
  }
  static std::string text(const Tool& tool) { return PointableOf(tool).TextForm(); }
};

TARQ_DEFINE_VALUE_HANDLE(Pointable, Interface)
TARQ_DEFINE_HANDLE_CORE(Finger, Pointable)
TARQ_DEFINE_HANDLE_CORE(Tool, Pointable)

int32_t Pointable::id() const { return PointableOf(*this).id_; }
Frame Pointable::frame() const { return MakeFrame(PointableOf(*this).frame_); }

// The hand is looked up by id in the record's own frame on each call, so it is the hand from the
// frame this pointable came from.
Hand Pointable::hand() const {
  const PointableImplementation& pointable = PointableOf(*this);
  // -1 (no hand) matches no hand of a frame.
  return pointable.handId_ != -1 ? MakeHand(pointable.frame_->FindHand(pointable.handId_)) : Hand::invalid();
}

Vector Pointable::tipPosition() const { return PointableOf(*this).tipPosition_; }
Vector Pointable::tipVelocity() const { return PointableOf(*this).tipVelocity_; }
Vector Pointable::direction() const { return PointableOf(*this).direction_; }
Vector Pointable::stabilizedTipPosition() const { return PointableOf(*this).stabilizedTipPosition_; }
float Pointable::width() const { return PointableOf(*this).width_; }
float Pointable::length() const { return PointableOf(*this).length_; }
float Pointable::touchDistance() const { return PointableOf(*this).touchDistance_; }
float Pointable::timeVisible() const { return PointableOf(*this).timeVisible_; }
Pointable::Zone Pointable::touchZone() const { return static_cast<Zone>(PointableOf(*this).touchZone_); }
bool Pointable::isExtended() const { return PointableOf(*this).extended_; }
// Kind 0 is a finger and kind 1 a tool; a record of any other kind answers false to both.
bool Pointable::isFinger() const { return PointableOf(*this).kind_ == 0; }
bool Pointable::isTool() const { return PointableOf(*this).kind_ == 1; }

// Every record of kind 0 is a finger record with its four bones.
Finger::Finger(const Pointable& pointable) : Pointable(pointable.isFinger() ? pointable : Finger::invalid()) {}

// A negative id gives type 0. Otherwise the last decimal digit of the id is the type, so id 23
// gives 3 and id 40 gives 0.
Finger::Type Finger::type() const {
  const int32_t id = PointableOf(*this).id_;
  return static_cast<Type>(id < 0 ? 0 : id % 10);
}

// Casting to unsigned turns a negative type into a huge index, so only 0 to 3 pass the test and
// reach bones_. The bone handle shares the finger's frame.
Bone Finger::bone(Bone::Type type) const {
  const FingerImplementation& finger = FingerOf(*this);
  const auto index = static_cast<uint32_t>(type);
  return index <= 3 ? MakeFrameChild<Bone>(&finger.bones_[index], finger.frame_) : Bone::invalid();
}

// The joint is clamped into 0 to 3, so 5 reads as 3 and -1 as 0. The position returned is the next
// joint of the bone at that index.
Vector Finger::jointPosition(Joint joint) const {
  const int32_t index = joint < 0 ? 0 : (joint > 3 ? 3 : static_cast<int32_t>(joint));
  return FingerOf(*this).bones_[static_cast<std::size_t>(index)].nextJoint_;
}

// A pointable that is not a tool becomes the invalid Tool, not a Tool over a non-tool record.
Tool::Tool(const Pointable& pointable) : Pointable(pointable.isTool() ? pointable : Tool::invalid()) {}

template <>
struct HandleTraits<Bone> {
  static Bone makeInvalid() {
    const BoneImplementation& bone = InvalidBoneImplementation();
    return MakeFrameChild<Bone>(&bone, bone.frame_);
  }
  static bool isValid(const Bone& bone) { return BoneOf(bone).valid_; }
  static std::string text(const Bone& bone) {
    const BoneImplementation& record = BoneOf(bone);
    return record.valid_ ? "Bone index:" + std::to_string(record.type_) : "Invalid Bone";
  }
};

TARQ_DEFINE_VALUE_HANDLE(Bone, Interface)

Vector Bone::prevJoint() const { return BoneOf(*this).prevJoint_; }
Vector Bone::nextJoint() const { return BoneOf(*this).nextJoint_; }

// Returns the midpoint of the two joints: prevJoint (0,0,0) and nextJoint (2,4,6) give (1,2,3).
Vector Bone::center() const {
  const BoneImplementation& bone = BoneOf(*this);
  const Vector& p = bone.prevJoint_;
  const Vector& n = bone.nextJoint_;
  return Vector((p.x + n.x) * 0.5f, (p.y + n.y) * 0.5f, (p.z + n.z) * 0.5f);
}

// Returns a unit vector pointing from the next joint toward the previous joint.
Vector Bone::direction() const {
  const BoneImplementation& bone = BoneOf(*this);
  return (bone.prevJoint_ - bone.nextJoint_).normalized();
}

// Returns the straight distance between the joints. For the joints above, this is sqrt(4+16+36) =
// sqrt(56), about 7.48.
float Bone::length() const {
  const BoneImplementation& bone = BoneOf(*this);
  return (bone.prevJoint_ - bone.nextJoint_).magnitude();
}

float Bone::width() const { return BoneOf(*this).width_; }
Bone::Type Bone::type() const { return static_cast<Type>(BoneOf(*this).type_); }
Matrix Bone::basis() const { return BoneOf(*this).basis_; }

}  // namespace Tarq
