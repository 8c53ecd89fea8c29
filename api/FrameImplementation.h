#pragma once
// The records behind a frame and its parts. A FrameImplementation is built once from one frame
// message, always inside a shared owner, and holds every hand, finger, tool and gesture record of
// the frame by value; handles on those parts share ownership of the whole frame. Records point
// back at their frame, and hands at their fingers and tools, with plain pointers: the vectors
// holding the records are reserved to their final size before the first record is added and are
// never touched again, so the pointers stay valid for the frame's life.
//
// When a frame ends (its last reference gone), its message and record vectors are emptied and kept
// for a later frame, which starts with them and hands the message's parts on to whoever gave it
// its message (see Create), so that frame after frame neither the parse nor the build allocates.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/Tarq.h"
#include "injectory/Mutex.h"
#include "protocol/Tarq.pb.h"

class FlatBuffersMessage;

namespace Tarq {

class FrameImplementation;
class FingerImplementation;
class ToolImplementation;

// One of the four segments of a finger.
class BoneImplementation : public Interface::Implementation {
public:
  BoneImplementation(int32_t type, bool valid, FrameImplementation* frame)
      : valid_(valid), type_(type), frame_(frame) {}
  ~BoneImplementation() override;
  BoneImplementation(const BoneImplementation&) = default;
  BoneImplementation& operator=(const BoneImplementation&) = default;

  Vector prevJoint_;
  Vector nextJoint_;
  Matrix basis_;  // identity until the message gives one
  float width_ = 0.0f;
  bool valid_;
  int32_t type_;
  FrameImplementation* frame_;
};

// One hand, which is also the record behind the hand's arm.
class HandImplementation : public Interface::Implementation {
public:
  static constexpr int kFingerSlots = 5;

  HandImplementation(const Message::Hand& message, FrameImplementation* frame);
  ~HandImplementation() override;
  HandImplementation(const HandImplementation&) = default;
  HandImplementation& operator=(const HandImplementation&) = default;

  // Places a finger in slot (id mod 5); a finger with a negative id has no slot and stays
  // reachable through its frame only.
  void AttachFinger(FingerImplementation* finger);
  void AttachTool(ToolImplementation* tool);

  int32_t id_;
  Vector palmPosition_;
  Vector stabilizedPalmPosition_;
  Vector palmVelocity_;
  Vector palmNormal_;
  Vector elbowPosition_;
  Vector wristPosition_;
  float palmWidth_;
  float armWidth_;
  Vector direction_;
  Vector sphereCenter_;
  float sphereRadius_;
  float timeVisible_;
  float confidence_;
  bool left_;
  Matrix armBasis_;
  // Accumulated motion: translation, rotation (basis vectors as columns) and log scale.
  std::array<double, 3> translation_;
  std::array<std::array<double, 3>, 3> rotation_;
  double scale_;
  float pinchStrength_;
  float grabStrength_;
  std::array<FingerImplementation*, kFingerSlots> fingerSlots_{};  // null: empty slot
  std::vector<ToolImplementation*> tools_;
  FrameImplementation* frame_;
  // Guards every hand's motion probabilities: a leaf, taken alone around one cache lookup or one
  // cache store (Motion.cpp), by any thread that reads motion from a frame.
  static inline Mutex probabilitiesMutex_;
  // Motion probabilities by the id of the earlier frame.
  mutable std::map<int64_t, std::array<float, 3>> probabilities_ TARQ_GUARDED_BY(probabilitiesMutex_);
};

// A finger or tool, or neither (the invalid pointable).
class PointableImplementation : public Interface::Implementation {
public:
  PointableImplementation(const Message::Pointable& message, FrameImplementation* frame);
  ~PointableImplementation() override;
  PointableImplementation(const PointableImplementation&) = default;
  PointableImplementation& operator=(const PointableImplementation&) = default;

  // The text behind toCString.
  virtual std::string TextForm() const;

  int32_t id_;
  int32_t handId_;  // -1: no hand
  float width_;
  float length_;
  Vector tipPosition_;
  Vector tipVelocity_;
  Vector direction_;
  int32_t touchZone_;
  float touchDistance_;
  Vector stabilizedTipPosition_;
  float timeVisible_;
  bool extended_;
  int32_t kind_;  // -1 neither, 0 finger, 1 tool
  FrameImplementation* frame_;
};

class FingerImplementation : public PointableImplementation {
public:
  // `hand` is the frame's first hand with the finger's hand id, or null; the bones are valid
  // only when there is one (with an id other than -1).
  FingerImplementation(const Message::Pointable& message, FrameImplementation* frame, const HandImplementation* hand);
  ~FingerImplementation() override;
  FingerImplementation(const FingerImplementation&) = default;
  FingerImplementation& operator=(const FingerImplementation&) = default;

  std::string TextForm() const override;

  std::array<BoneImplementation, 4> bones_;  // by bone type
};

class ToolImplementation : public PointableImplementation {
public:
  ToolImplementation(const Message::Pointable& message, FrameImplementation* frame);
  ~ToolImplementation() override;
  ToolImplementation(const ToolImplementation&) = default;
  ToolImplementation& operator=(const ToolImplementation&) = default;

  std::string TextForm() const override;
};

class GestureImplementation : public Interface::Implementation {
public:
  GestureImplementation(const Message::Gesture& message, FrameImplementation* frame);
  ~GestureImplementation() override;
  GestureImplementation(const GestureImplementation&) = default;
  GestureImplementation& operator=(const GestureImplementation&) = default;

  virtual std::string TextForm() const;

  int32_t type_;
  int32_t state_;
  int32_t id_;
  float progress_;
  int64_t duration_;  // microseconds
  float speedOrRadius_;
  Vector startPosition_;
  Vector position_;
  Vector direction_;
  std::vector<int32_t> handIds_;
  std::vector<int32_t> pointableIds_;
  FrameImplementation* frame_;
};

class FrameImplementation : public std::enable_shared_from_this<FrameImplementation>, public Interface::Implementation {
  struct Key {};
  friend class SpareFrameParts;

public:
  // Builds a frame from `message`, which is taken over by swapping (the caller's message is left
  // empty, possibly holding the parts of an ended frame's message for its next parse), with the
  // image and tracked-quad messages of the same frame (either may be empty).
  // Looks up the link controller from the calling thread's context first and throws
  // injectory_error "Attempted to dereference a null autowired field" when there is none; the
  // message is then left as it was.
  static std::shared_ptr<FrameImplementation> Create(Message::Frame& message,
                                                     std::shared_ptr<FlatBuffersMessage> imageMessage = nullptr,
                                                     std::shared_ptr<FlatBuffersMessage> trackedQuadMessage = nullptr);

  // The process-wide invalid frame (id -1, no parts), made on first use and never freed.
  static const std::shared_ptr<FrameImplementation>& Invalid();

  FrameImplementation(Key, Message::Frame& message, std::shared_ptr<FlatBuffersMessage> imageMessage,
                      std::shared_ptr<FlatBuffersMessage> trackedQuadMessage, uint32_t gestureMask);
  ~FrameImplementation() override;
  FrameImplementation(const FrameImplementation&) = delete;
  FrameImplementation& operator=(const FrameImplementation&) = delete;

  int64_t Id() const { return message_.id(); }
  bool IsValid() const { return message_.id() != -1; }

  // First record with the id in stored order, or null.
  const HandImplementation* FindHand(int32_t id) const;
  const FingerImplementation* FindFinger(int32_t id) const;
  const ToolImplementation* FindTool(int32_t id) const;
  // The finger with the id, else the tool with the id, else null.
  const PointableImplementation* FindPointable(int32_t id) const;

  const Message::Frame& message() const { return message_; }
  const std::vector<HandImplementation>& hands() const { return hands_; }
  const std::vector<FingerImplementation>& fingers() const { return fingers_; }
  const std::vector<ToolImplementation>& tools() const { return tools_; }
  const std::vector<GestureImplementation>& gestures() const { return gestures_; }
  bool HasInteractionBox() const { return hasBox_; }
  const Vector& BoxCenter() const { return boxCenter_; }
  const Vector& BoxSize() const { return boxSize_; }
  const std::shared_ptr<FlatBuffersMessage>& ImageMessage() const { return imageMessage_; }
  const std::shared_ptr<FlatBuffersMessage>& TrackedQuadMessage() const { return trackedQuadMessage_; }

  // Guards every frame's motion probabilities: a leaf, taken alone around one cache lookup or one
  // cache store (Motion.cpp), by any thread that reads motion from a frame; never held with the
  // hands' probabilities mutex or while the link's history is read.
  static inline Mutex probabilitiesMutex_;
  // Motion probabilities by the id of the earlier frame, the only part of a frame that changes
  // after building.
  mutable std::map<int64_t, std::array<float, 3>> probabilities_ TARQ_GUARDED_BY(probabilitiesMutex_);

private:
  Message::Frame message_;
  std::shared_ptr<FlatBuffersMessage> imageMessage_;
  std::shared_ptr<FlatBuffersMessage> trackedQuadMessage_;
  std::vector<HandImplementation> hands_;
  std::vector<FingerImplementation> fingers_;
  std::vector<ToolImplementation> tools_;
  std::vector<GestureImplementation> gestures_;
  bool hasBox_ = false;
  Vector boxCenter_;
  Vector boxSize_;
};

}  // namespace Tarq
