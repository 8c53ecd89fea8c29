/*
 * Implements the public Frame handle on top of a shared FrameImplementation. It provides lookups
 * by id, lists of the frame's hands, pointables, fingers, tools and gestures, the interaction box,
 * and conversion to and from packed bytes. Each child handle made here shares ownership of its
 * frame, so a Hand or Gesture stays readable after the Frame handle that produced it is gone.
 * gestures(since) reads the link's frame history to collect the gestures of the frames between two
 * frames.
 */
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/FrameHandles.h"
#include "api/InteractionBoxImplementation.h"
#include "api/LinkFrames.h"
#include "injectory/CoreContext.h"
#include "protocol/Tarq.pb.h"
#include "support/PackedMessage.h"

namespace Tarq {

namespace {

const FrameImplementation& FrameOf(const Frame& frame) { return implementationOf<FrameImplementation>(frame); }

// The packed header: two tag bytes and a varint of at most five bytes.
constexpr std::size_t kPackedHeaderRoom = 6;

}  // namespace

template <>
struct HandleTraits<Frame> {
  // The invalid frame is also a shared implementation, so its handle shares ownership like any
  // other.
  static Frame makeInvalid() { return MakeFrame(FrameImplementation::Invalid().get()); }
  static bool isValid(const Frame& frame) { return FrameOf(frame).IsValid(); }
  static std::string text(const Frame& frame) {
    const FrameImplementation& implementation = FrameOf(frame);
    return implementation.IsValid() ? "Frame Id:" + std::to_string(implementation.Id()) : "Invalid Frame";
  }
};

TARQ_DEFINE_VALUE_HANDLE(Frame, Interface)

int64_t Frame::id() const { return FrameOf(*this).Id(); }
int64_t Frame::timestamp() const { return FrameOf(*this).message().timestamp(); }
float Frame::currentFramesPerSecond() const { return FrameOf(*this).message().current_frames_per_second(); }

Hand Frame::hand(int32_t id) const { return MakeHand(FrameOf(*this).FindHand(id)); }
Finger Frame::finger(int32_t id) const { return MakeFinger(FrameOf(*this).FindFinger(id)); }
Tool Frame::tool(int32_t id) const { return MakeTool(FrameOf(*this).FindTool(id)); }
Pointable Frame::pointable(int32_t id) const { return MakePointable(FrameOf(*this).FindPointable(id)); }

Gesture Frame::gesture(int32_t id) const {
  // Negative ids never match a gesture, so the scan is skipped.
  if (id >= 0) {
    for (const GestureImplementation& gesture : FrameOf(*this).gestures()) {
      // A linear scan in which the first gesture with a matching id wins.
      if (gesture.id_ == id)
        return MakeGesture(&gesture);
    }
  }
  return Gesture::invalid();
}

HandList Frame::hands() const {
  const FrameImplementation& frame = FrameOf(*this);
  std::vector<Hand> hands;
  hands.reserve(frame.hands().size());
  for (const HandImplementation& hand : frame.hands()) {
    // Each child handle keeps the frame alive, so the list stays usable after this Frame handle is
    // gone.
    hands.push_back(MakeFrameChild<Hand>(&hand, &frame));
  }
  return MakeList<HandList>(std::move(hands));
}

PointableList Frame::pointables() const {
  const FrameImplementation& frame = FrameOf(*this);
  std::vector<Pointable> pointables;
  // Fingers come before tools, each in the frame's stored order.
  pointables.reserve(frame.fingers().size() + frame.tools().size());
  for (const FingerImplementation& finger : frame.fingers()) {
    pointables.push_back(MakeFrameChild<Pointable>(&finger, &frame));
  }
  for (const ToolImplementation& tool : frame.tools()) {
    pointables.push_back(MakeFrameChild<Pointable>(&tool, &frame));
  }
  return MakeList<PointableList>(std::move(pointables));
}

FingerList Frame::fingers() const {
  const FrameImplementation& frame = FrameOf(*this);
  std::vector<Finger> fingers;
  fingers.reserve(frame.fingers().size());
  for (const FingerImplementation& finger : frame.fingers()) {
    fingers.push_back(MakeFrameChild<Finger>(&finger, &frame));
  }
  return MakeList<FingerList>(std::move(fingers));
}

ToolList Frame::tools() const {
  const FrameImplementation& frame = FrameOf(*this);
  std::vector<Tool> tools;
  tools.reserve(frame.tools().size());
  for (const ToolImplementation& tool : frame.tools()) {
    tools.push_back(MakeFrameChild<Tool>(&tool, &frame));
  }
  return MakeList<ToolList>(std::move(tools));
}

GestureList Frame::gestures() const {
  const FrameImplementation& frame = FrameOf(*this);
  std::vector<Gesture> gestures;
  gestures.reserve(frame.gestures().size());
  for (const GestureImplementation& gesture : frame.gestures()) {
    gestures.push_back(MakeFrameChild<Gesture>(&gesture, &frame));
  }
  return MakeList<GestureList>(std::move(gestures));
}

GestureList Frame::gestures(const Frame& since) const {
  // Either frame invalid, or the same frame twice, gives an empty list rather than the frame's own
  // gestures.
  if (!isValid() || !since.isValid() || reference() == since.reference()) {
    return GestureList();
  }
  const int64_t thisId = id();
  const int64_t sinceId = since.id();
  // The arguments are swapped when given in reverse, so the result is the same whichever frame is
  // the receiver.
  if (thisId < sinceId) {
    return since.gestures(*this);
  }
  // thisId >= sinceId here, so the unsigned difference is exact and cannot overflow.
  if (static_cast<uint64_t>(thisId) - static_cast<uint64_t>(sinceId) == 1) {
    // For adjacent frames, the newer frame's own gestures are exactly those since the older one,
    // so the history is not read.
    return gestures();
  }
  // One consistent copy of the history, newest first.
  InjectedRef<LinkFrames> link;
  const std::vector<Frame> history = link->GetHistory();
  std::size_t index = 0;
  // The scan searches newest first for this frame, and an invalid entry stops it just as the end
  // of the history does.
  while (index < history.size() && history[index].isValid() && history[index].id() != thisId) {
    ++index;
  }
  // A frame that is not in the copied history falls back to its own gestures.
  if (index == history.size() || !history[index].isValid()) {
    return gestures();
  }
  std::size_t end = index;
  // end stops at the first frame whose id is at most sinceId, so the gestures of that frame and of
  // older ones are left out.
  while (end < history.size() && history[end].isValid() && history[end].id() > sinceId) {
    ++end;
  }
  std::vector<Gesture> collected;
  // Walks from end - 1 down to index, so gestures come oldest frame first; e.g. history ids 10, 9,
  // 8, 7 with this 10 and since 7 give index 0, end 3, and the gestures of 8, 9 then 10.
  for (std::size_t i = end; i-- > index;) {
    const FrameImplementation& frame = FrameOf(history[i]);
    for (const GestureImplementation& gesture : frame.gestures()) {
      collected.push_back(MakeFrameChild<Gesture>(&gesture, &frame));
    }
  }
  return MakeList<GestureList>(std::move(collected));
}

InteractionBox Frame::interactionBox() const {
  const FrameImplementation& frame = FrameOf(*this);
  // A frame without box data yields the invalid box rather than one built from empty fields.
  if (!frame.HasInteractionBox()) {
    return InteractionBox::invalid();
  }
  return makeInteractionBox(InteractionBoxImplementation(frame.BoxCenter(), frame.BoxSize()));
}

const char* Frame::serializeCString(unsigned int& length) const {
  const Message::Frame& message = FrameOf(*this).message();
  const std::size_t size = message.ByteSizeLong();
  // length stays 0 on every failure path.
  length = 0;
  // The guard keeps the size plus the header room within int, which is the capacity type
  // WriteMessageToArray takes.
  if (size <= static_cast<std::size_t>(INT_MAX) - kPackedHeaderRoom) {
    const int room = static_cast<int>(size + kPackedHeaderRoom);
    // One extra byte holds the terminating NUL after the written bytes; on success the new[]
    // buffer is released from the unique_ptr to the caller.
    std::unique_ptr<char[]> buffer(new char[static_cast<std::size_t>(room) + 1]);
    const int written = WriteMessageToArray(buffer.get(), room, message);
    // A result of zero or less counts as failure, and the unique_ptr then frees the buffer.
    if (written > 0) {
      buffer[static_cast<std::size_t>(written)] = '\0';
      length = static_cast<unsigned int>(written);
      return buffer.release();
    }
  }
  // A frame read from damaged bytes may lack required fields and cannot be written: an empty
  // text rather than a partial or null one.
  return newCString(std::string());
}

void Frame::deserializeCString(const char* data, unsigned int length) {
  // When nothing could be read, the empty message is still built into a frame.
  Message::Frame message;
  // More bytes than the reader can count parse nothing; otherwise whatever could be read is
  // kept, as a damaged frame still yields the fields before the damage.
  if (length <= static_cast<unsigned int>(INT_MAX) && (data != nullptr || length == 0)) {
    (void)ReadMessageFromArray(data, static_cast<int>(length), message);
  }
  // Building throws when no link is reachable; this handle is then left as it was.
  const std::shared_ptr<FrameImplementation> frame = FrameImplementation::Create(message);
  *this = MakeFrame(frame.get());
}

}  // namespace Tarq
