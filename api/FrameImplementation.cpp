/*
 * Builds the records of one frame from its frame message, and keeps the message and record vectors
 * of ended frames for reuse. Create reads the enabled gesture mask from the link. The constructor
 * then takes spare parts from SpareFrameParts and swaps the caller's message in. It builds the
 * hands, then the fingers and tools (attaching each to its hand), then the interaction box and the
 * enabled gestures. The destructor empties the parts and hands them back to SpareFrameParts, which
 * holds up to kKept sets behind its own mutex.
 */
#include "api/FrameImplementation.h"

#include <array>
#include <utility>

#include "api/GestureTypes.h"
#include "api/LinkFrames.h"
#include "injectory/CoreContext.h"
#include "injectory/Mutex.h"
#include "protocol/FlatBuffersMessage.h"
#include "protocol/GeometryConversions.h"
#include "protocol/Tarq.pb.h"

namespace Tarq {

namespace {

Vector FromMessage(const Message::Vector& message) {
  Vector v;
  VectorFromMessage(message, v);
  return v;
}

// Each double component is narrowed to float.
Vector FromMessage(const Message::VectorD& message) {
  return Vector(static_cast<float>(message.x()), static_cast<float>(message.y()), static_cast<float>(message.z()));
}

// The basis vectors narrowed to float; the origin stays zero.
Matrix FromMessage(const Message::MatrixD& message) {
  return Matrix(FromMessage(message.x_basis()), FromMessage(message.y_basis()), FromMessage(message.z_basis()));
}

// All four bones share one validity and one frame; the index passed in becomes the bone type, 0
// through 3.
std::array<BoneImplementation, 4> FourBones(bool valid, FrameImplementation* frame) {
  return {BoneImplementation(0, valid, frame), BoneImplementation(1, valid, frame), BoneImplementation(2, valid, frame),
          BoneImplementation(3, valid, frame)};
}

}  // namespace

// The emptied message and record vectors of frames that have ended, for new frames to start with.
// Only a frame whose last reference has gone gives its parts back, so nothing an application can
// still reach is ever reused.
//
// Lock order: the mutex is a leaf.
class SpareFrameParts {
public:
  // At most eight sets of parts are held; any further frame's parts are freed with the frame.
  static constexpr std::size_t kKept = 8;
  // The parts of a message with a larger encoding are not kept, so the kept ones stay small.
  static constexpr std::size_t kKeptBytes = 64 * 1024;

  // Made on first use and never destroyed: frames may end while the process exits.
  static SpareFrameParts& Get() {
    // A function-local static is initialised once even when several threads make the first call
    // together.
    static SpareFrameParts* const spares = new SpareFrameParts();
    return *spares;
  }

  // Empties the frame's message and records and keeps them when there is room.
  void Give(FrameImplementation& frame) TARQ_EXCLUDES(mutex_) {
    // The size is measured before Clear, so it is the ended frame's encoded size; a message over
    // 64 KiB goes away with its frame.
    if (frame.message_.ByteSizeLong() > kKeptBytes)
      return;
    // Emptying happens before the mutex is taken, which keeps the locked step short; the cleared
    // containers keep their storage, and that storage is what a later frame reuses.
    frame.message_.Clear();
    frame.hands_.clear();
    frame.fingers_.clear();
    frame.tools_.clear();
    frame.gestures_.clear();
    MutexLock lock(mutex_);
    // Slots at and past count_ hold only empty parts (whatever a Take swapped out), so the frame
    // gets nothing back that needs freeing; when every slot is full, the frame keeps its parts and
    // frees them itself.
    if (count_ < kKept)
      Swap(slots_[count_++], frame);
  }

  // Hands kept parts to a frame under construction, whose message and records are still empty.
  void Take(FrameImplementation& frame) TARQ_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    // The slots work as a stack, so the last parts given are the first taken; with no spares, the
    // frame keeps its own empty parts.
    if (count_ > 0)
      Swap(slots_[--count_], frame);
  }

private:
  // One set of spare parts, matching the frame's message and its four record vectors.
  struct Parts {
    Message::Frame message;
    std::vector<HandImplementation> hands;
    std::vector<FingerImplementation> fingers;
    std::vector<ToolImplementation> tools;
    std::vector<GestureImplementation> gestures;
  };

  SpareFrameParts() = default;

  // Swapping in both directions means neither side copies or allocates.
  static void Swap(Parts& parts, FrameImplementation& frame) {
    parts.message.Swap(&frame.message_);
    parts.hands.swap(frame.hands_);
    parts.fingers.swap(frame.fingers_);
    parts.tools.swap(frame.tools_);
    parts.gestures.swap(frame.gestures_);
  }

  Mutex mutex_;
  std::array<Parts, kKept> slots_ TARQ_GUARDED_BY(mutex_);
  // The first count_ slots hold kept parts; count_ never exceeds kKept.
  std::size_t count_ TARQ_GUARDED_BY(mutex_) = 0;
};

BoneImplementation::~BoneImplementation() = default;

HandImplementation::HandImplementation(const Message::Hand& message, FrameImplementation* frame)
    : id_(message.id()),
      palmPosition_(FromMessage(message.movement().position())),
      stabilizedPalmPosition_(FromMessage(message.stabilized_palm_position())),
      palmVelocity_(FromMessage(message.movement().velocity())),
      palmNormal_(FromMessage(message.palm_normal())),
      elbowPosition_(FromMessage(message.elbow_position())),
      wristPosition_(FromMessage(message.wrist_position())),
      palmWidth_(message.palm_width()),
      armWidth_(message.arm_width()),
      direction_(FromMessage(message.movement().direction())),
      sphereCenter_(FromMessage(message.sphere().center())),
      sphereRadius_(message.sphere().radius()),
      timeVisible_(message.time_visible()),
      confidence_(message.confidence()),
      left_(message.is_left()),
      armBasis_(FromMessage(message.arm_basis())),
      translation_{message.translation().x(), message.translation().y(), message.translation().z()},
      scale_(message.scale()),
      pinchStrength_(message.pinch_strength()),
      grabStrength_(message.grab_strength()),
      frame_(frame) {
  // Each basis vector of the message becomes a column, so rotation_[row][column] is component
  // `row` of basis `column`; for example, y_basis().z() lands in rotation_[2][1].
  const Message::MatrixD& rotation = message.rotation();
  const Message::VectorD* columns[3] = {&rotation.x_basis(), &rotation.y_basis(), &rotation.z_basis()};
  for (int column = 0; column < 3; ++column) {
    rotation_[0][column] = columns[column]->x();
    rotation_[1][column] = columns[column]->y();
    rotation_[2][column] = columns[column]->z();
  }
}

HandImplementation::~HandImplementation() = default;

void HandImplementation::AttachFinger(FingerImplementation* finger) {
  // Negative ids are skipped because % of a negative value would give a negative index. An id of
  // 12 goes to slot 2, and a later finger with id 7 also maps to slot 2 and replaces it.
  if (finger->id_ >= 0) {
    fingerSlots_[static_cast<std::size_t>(finger->id_ % kFingerSlots)] = finger;
  }
}

// Tools are kept in the order they are attached, with no limit.
void HandImplementation::AttachTool(ToolImplementation* tool) { tools_.push_back(tool); }

// Absent optional fields fall back to defaults: a hand id of -1, touch zone 0, touch distance 0,
// and for the stabilized tip the raw tip position. tipPosition_ is declared earlier in the class,
// so it is already set when the fallback reads it.
PointableImplementation::PointableImplementation(const Message::Pointable& message, FrameImplementation* frame)
    : id_(message.id()),
      handId_(message.has_hand_id() ? message.hand_id() : -1),
      width_(message.width()),
      length_(message.length()),
      tipPosition_(FromMessage(message.movement().position())),
      tipVelocity_(FromMessage(message.movement().velocity())),
      direction_(FromMessage(message.movement().direction())),
      touchZone_(message.has_touch_zone() ? static_cast<int32_t>(message.touch_zone()) : 0),
      touchDistance_(message.has_touch_distance() ? message.touch_distance() : 0.0f),
      stabilizedTipPosition_(message.has_stabilized_tip_position() ? FromMessage(message.stabilized_tip_position())
                                                                   : tipPosition_),
      timeVisible_(message.time_visible()),
      extended_(message.is_extended()),
      kind_(static_cast<int32_t>(message.pointable_kind())),
      frame_(frame) {}

PointableImplementation::~PointableImplementation() = default;

// An id of -1 marks the invalid pointable.
std::string PointableImplementation::TextForm() const {
  return id_ == -1 ? "Invalid Pointable" : "Pointable Id:" + std::to_string(id_);
}

FingerImplementation::FingerImplementation(const Message::Pointable& message, FrameImplementation* frame,
                                           const HandImplementation* hand)
    : PointableImplementation(message, frame), bones_(FourBones(hand != nullptr && hand->id_ != -1, frame)) {
  // All four bones were made with the same validity, so bone 0 stands for them all.
  const bool valid = bones_[0].valid_;
  // The service sends four bases or none. With fewer than four, the joints and widths are still
  // filled and only the bases present are taken; nothing past them is read.
  if (!valid || message.bone_bases_size() == 0) {
    return;
  }
  // The joints form a chain: bone 0 runs from joint 3 to joint 2, bone 1 from 2 to 1, bone 2 from
  // 1 to 0, and bone 3 from 0 to 4. Each bone starts where the previous one ended.
  const Message::Vector* nextJoints[4] = {&message.joint_position_2(), &message.joint_position_1(),
                                          &message.joint_position_0(), &message.joint_position_4()};
  Vector previous = FromMessage(message.joint_position_3());
  for (int type = 0; type < 4; ++type) {
    BoneImplementation& bone = bones_[static_cast<std::size_t>(type)];
    bone.prevJoint_ = previous;
    bone.nextJoint_ = FromMessage(*nextJoints[type]);
    // Every bone takes the finger's width.
    bone.width_ = width_;
    // Bases are indexed by bone type; a bone without one keeps its default basis.
    if (type < message.bone_bases_size()) {
      bone.basis_ = FromMessage(message.bone_bases(type));
    }
    previous = bone.nextJoint_;
  }
}

FingerImplementation::~FingerImplementation() = default;

std::string FingerImplementation::TextForm() const {
  return id_ == -1 ? "Invalid Finger" : "Finger Id:" + std::to_string(id_);
}

ToolImplementation::ToolImplementation(const Message::Pointable& message, FrameImplementation* frame)
    : PointableImplementation(message, frame) {}

ToolImplementation::~ToolImplementation() = default;

std::string ToolImplementation::TextForm() const {
  return id_ == -1 ? "Invalid Tool" : "Tool Id:" + std::to_string(id_);
}

GestureImplementation::GestureImplementation(const Message::Gesture& message, FrameImplementation* frame)
    : type_(GestureTypeFromWire(static_cast<int32_t>(message.type()))),
      state_(GestureStateFromWire(static_cast<int32_t>(message.state()))),
      id_(message.id()),
      progress_(message.progress()),
      duration_(message.duration()),
      speedOrRadius_(message.speed_or_radius()),
      startPosition_(FromMessage(message.start_position())),
      position_(FromMessage(message.position())),
      direction_(FromMessage(message.direction())),
      handIds_(message.hand_ids().begin(), message.hand_ids().end()),
      pointableIds_(message.pointable_ids().begin(), message.pointable_ids().end()),
      frame_(frame) {}

GestureImplementation::~GestureImplementation() = default;

// Invalidity is judged by type, not by id.
std::string GestureImplementation::TextForm() const {
  return type_ == -1 ? "Invalid Gesture" : "Gesture Id:" + std::to_string(id_);
}

std::shared_ptr<FrameImplementation> FrameImplementation::Create(
    Message::Frame& message, std::shared_ptr<FlatBuffersMessage> imageMessage,
    std::shared_ptr<FlatBuffersMessage> trackedQuadMessage) {
  // One upward search from the calling thread's context, never waiting for a link to appear.
  InjectedRef<LinkFrames> link;
  // The mask is read before the constructor touches the message, which is why a failed lookup
  // leaves the caller's message as it was.
  const uint32_t gestureMask = link->GetEnabledGestureMask();
  return std::make_shared<FrameImplementation>(Key{}, message, std::move(imageMessage), std::move(trackedQuadMessage),
                                               gestureMask);
}

const std::shared_ptr<FrameImplementation>& FrameImplementation::Invalid() {
  // The instance is allocated on the heap and never freed, so handles to it stay usable during
  // static destruction. Its zero gesture mask builds no gestures, but it still takes spare parts
  // like any other frame.
  static const std::shared_ptr<FrameImplementation>* const invalid = [] {
    Message::Frame message;
    message.set_id(-1);
    return new std::shared_ptr<FrameImplementation>(
        std::make_shared<FrameImplementation>(Key{}, message, nullptr, nullptr, 0));
  }();
  return *invalid;
}

FrameImplementation::FrameImplementation(Key, Message::Frame& message, std::shared_ptr<FlatBuffersMessage> imageMessage,
                                         std::shared_ptr<FlatBuffersMessage> trackedQuadMessage, uint32_t gestureMask)
    : imageMessage_(std::move(imageMessage)), trackedQuadMessage_(std::move(trackedQuadMessage)) {
  // The caller's message is left with the parts of an ended frame's message, when there are any:
  // empty, but ready to be parsed into.
  SpareFrameParts::Get().Take(*this);
  // The swap follows Take, so the spare or empty message goes back to the caller and the caller's
  // parsed content comes in.
  message_.Swap(&message);

  hands_.reserve(static_cast<std::size_t>(message_.hands_size()));
  for (const Message::Hand& hand : message_.hands()) {
    hands_.emplace_back(hand, this);
  }

  // Every record a hand will point at exists before the first pointer is taken, and the
  // vectors never grow past their reserved size.
  // A pointable without a hand (-1) matches no hand.
  const auto findHand = [this](int32_t id) -> HandImplementation* {
    // Returns the first hand with the id, matching the order FindHand uses.
    if (id == -1)
      return nullptr;
    for (HandImplementation& hand : hands_) {
      if (hand.id_ == id)
        return &hand;
    }
    return nullptr;
  };
  // Tools are counted first so that both vectors can be reserved exactly. The fingers are every
  // non-tool pointable plus each additional finger; for example, 7 pointables including 2 tools
  // plus 3 additional fingers reserve 2 tools and 8 fingers.
  std::size_t toolCount = 0;
  for (const Message::Pointable& pointable : message_.pointables()) {
    toolCount += pointable.pointable_kind() == Message::Pointable::TOOL ? 1 : 0;
  }
  tools_.reserve(toolCount);
  fingers_.reserve(static_cast<std::size_t>(message_.pointables_size()) - toolCount +
                   static_cast<std::size_t>(message_.additional_fingers_size()));
  const auto addFinger = [&](const Message::Pointable& pointable) {
    // The hand is found before the finger is built, because it decides whether the bones are
    // valid; attaching after emplace_back points the hand at the stored element.
    HandImplementation* hand = pointable.has_hand_id() ? findHand(pointable.hand_id()) : nullptr;
    fingers_.emplace_back(pointable, this, hand);
    if (hand != nullptr)
      hand->AttachFinger(&fingers_.back());
  };
  for (const Message::Pointable& pointable : message_.pointables()) {
    if (pointable.pointable_kind() == Message::Pointable::TOOL) {
      tools_.emplace_back(pointable, this);
      if (HandImplementation* hand = pointable.has_hand_id() ? findHand(pointable.hand_id()) : nullptr) {
        hand->AttachTool(&tools_.back());
      }
    } else {
      addFinger(pointable);
    }
  }
  // Additional fingers come after the ones from pointables, so FindFinger prefers the earlier
  // entry when ids repeat.
  for (const Message::Pointable& pointable : message_.additional_fingers()) {
    addFinger(pointable);
  }

  // The box needs both a centre and a size; with either missing, hasBox_ stays false and both
  // vectors keep their defaults.
  if (message_.has_interaction_box_center() && message_.has_interaction_box_size()) {
    hasBox_ = true;
    boxCenter_ = FromMessage(message_.interaction_box_center());
    boxSize_ = FromMessage(message_.interaction_box_size());
  }

  // A zero mask skips the gestures entirely, without even reserving space.
  if (gestureMask != 0) {
    gestures_.reserve(static_cast<std::size_t>(message_.gestures_size()));
    for (const Message::Gesture& gesture : message_.gestures()) {
      const int32_t type = GestureTypeFromWire(static_cast<int32_t>(gesture.type()));
      // A type is kept when its bit is set; a mask of 0b0100 keeps only type 2. Types outside
      // 0..31, including -1, are dropped, which also keeps the shift in range.
      if (type >= 0 && type < 32 && (gestureMask >> type & 1u) != 0) {
        gestures_.emplace_back(gesture, this);
      }
    }
  }
}

// The destructor runs once the last shared owner lets go; the image and tracked-quad messages are
// released after the body runs, when members are destroyed.
FrameImplementation::~FrameImplementation() { SpareFrameParts::Get().Give(*this); }

const HandImplementation* FrameImplementation::FindHand(int32_t id) const {
  for (const HandImplementation& hand : hands_) {
    if (hand.id_ == id)
      return &hand;
  }
  return nullptr;
}

const FingerImplementation* FrameImplementation::FindFinger(int32_t id) const {
  for (const FingerImplementation& finger : fingers_) {
    if (finger.id_ == id)
      return &finger;
  }
  return nullptr;
}

const ToolImplementation* FrameImplementation::FindTool(int32_t id) const {
  for (const ToolImplementation& tool : tools_) {
    if (tool.id_ == id)
      return &tool;
  }
  return nullptr;
}

const PointableImplementation* FrameImplementation::FindPointable(int32_t id) const {
  if (const FingerImplementation* finger = FindFinger(id))
    return finger;
  return FindTool(id);
}

}  // namespace Tarq
