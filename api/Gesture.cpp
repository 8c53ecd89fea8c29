/*
 * Implements the Gesture handle and its four typed views over a frame's gesture records. Each
 * accessor reads the GestureImplementation behind the handle. Hand and pointable ids are resolved
 * through the gesture's own frame, so the results belong to that same frame. A typed constructor
 * falls back to the invalid gesture when the type differs. The invalid gesture is one record,
 * built once against the process-wide invalid frame.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "api/FrameHandles.h"
#include "protocol/Tarq.pb.h"

namespace Tarq {

namespace {

const GestureImplementation& GestureOf(const Gesture& gesture) {
  return implementationOf<GestureImplementation>(gesture);
}

// The gesture itself when it has the kind's type, else the invalid gesture.
const Gesture& OfType(const Gesture& gesture, Gesture::Type type) {
  return gesture.type() == type ? gesture : Gesture::invalid();
}

// Only the first pointable id names the gesture's pointable.
Pointable FirstPointable(const GestureImplementation& gesture) {
  // An empty id list, or a first id of -1, gives the invalid pointable without searching.
  if (gesture.pointableIds_.empty() || gesture.pointableIds_.front() == -1) {
    return Pointable::invalid();
  }
  return MakePointable(gesture.frame_->FindPointable(gesture.pointableIds_.front()));
}

}  // namespace

const GestureImplementation& InvalidGestureImplementation() {
  // The record is built once and never freed; its frame_ points at the invalid frame, which is
  // also never freed.
  static const GestureImplementation* const gesture = [] {
    Message::Gesture message;  // type and state 0: both map to -1
    message.set_id(-1);
    return new GestureImplementation(message, FrameImplementation::Invalid().get());
  }();
  return *gesture;
}

Gesture MakeGesture(const GestureImplementation* gesture) {
  // A null record gives the invalid gesture; any other record is wrapped together with its frame.
  return gesture != nullptr ? MakeFrameChild<Gesture>(gesture, gesture->frame_) : Gesture::invalid();
}

template <>
struct HandleTraits<Gesture> {
  // Every invalid handle wraps the same shared record.
  static Gesture makeInvalid() {
    const GestureImplementation& gesture = InvalidGestureImplementation();
    return MakeFrameChild<Gesture>(&gesture, gesture.frame_);
  }
  static std::string text(const Gesture& gesture) { return GestureOf(gesture).TextForm(); }
};

TARQ_DEFINE_HANDLE_CORE(Gesture, Interface)
TARQ_DEFINE_HANDLE_STREAM(Gesture)

Gesture::Type Gesture::type() const { return static_cast<Type>(GestureOf(*this).type_); }
Gesture::State Gesture::state() const { return static_cast<State>(GestureOf(*this).state_); }
int32_t Gesture::id() const { return GestureOf(*this).id_; }
int64_t Gesture::duration() const { return GestureOf(*this).duration_; }
// The microseconds are converted to float before scaling, so 2,500,000 gives 2.5 seconds.
float Gesture::durationSeconds() const { return static_cast<float>(GestureOf(*this).duration_) * 1e-6f; }
Frame Gesture::frame() const { return MakeFrame(GestureOf(*this).frame_); }

HandList Gesture::hands() const {
  const GestureImplementation& gesture = GestureOf(*this);
  std::vector<Hand> hands;
  for (const int32_t id : gesture.handIds_) {
    // Ids with no matching hand, or whose hand has id -1, are skipped, so the list can be shorter
    // than handIds_.
    if (const HandImplementation* hand = gesture.frame_->FindHand(id); hand != nullptr && hand->id_ != -1) {
      hands.push_back(MakeHand(hand));
    }
  }
  return MakeList<HandList>(std::move(hands));
}

PointableList Gesture::pointables() const {
  const GestureImplementation& gesture = GestureOf(*this);
  std::vector<Pointable> pointables;
  for (const int32_t id : gesture.pointableIds_) {
    const PointableImplementation* pointable = gesture.frame_->FindPointable(id);
    // Ids with no matching finger or tool are skipped, as are records with id -1.
    if (pointable != nullptr && pointable->id_ != -1) {
      pointables.push_back(MakePointable(pointable));
    }
  }
  return MakeList<PointableList>(std::move(pointables));
}

// A gesture whose type did not map counts as invalid, whatever its id.
bool Gesture::isValid() const { return GestureOf(*this).type_ != -1; }

bool Gesture::operator==(const Gesture& other) const {
  const GestureImplementation& a = GestureOf(*this);
  const GestureImplementation& b = GestureOf(other);
  // An invalid gesture never equals anything, not even itself. Valid gestures are equal when their
  // ids and states match and their frames have the same id, even if those are different frame
  // objects; progress and positions are not compared.
  return a.type_ != -1 && b.type_ != -1 && a.id_ == b.id_ && a.state_ == b.state_ && a.frame_->Id() == b.frame_->Id();
}

bool Gesture::operator!=(const Gesture& other) const { return !(*this == other); }

SwipeGesture::SwipeGesture() : Gesture() {}
// A gesture of another type becomes the invalid gesture, so the accessors below then read the
// invalid record.
SwipeGesture::SwipeGesture(const Gesture& gesture) : Gesture(OfType(gesture, TYPE_SWIPE)) {}
SwipeGesture::~SwipeGesture() = default;
Vector SwipeGesture::startPosition() const { return GestureOf(*this).startPosition_; }
Vector SwipeGesture::position() const { return GestureOf(*this).position_; }
Vector SwipeGesture::direction() const { return GestureOf(*this).direction_; }
// A swipe stores its speed in the field a circle uses for its radius.
float SwipeGesture::speed() const { return GestureOf(*this).speedOrRadius_; }
Pointable SwipeGesture::pointable() const { return FirstPointable(GestureOf(*this)); }

CircleGesture::CircleGesture() : Gesture() {}
CircleGesture::CircleGesture(const Gesture& gesture) : Gesture(OfType(gesture, TYPE_CIRCLE)) {}
CircleGesture::~CircleGesture() = default;
// A circle keeps its centre in position_ and its normal in direction_.
Vector CircleGesture::center() const { return GestureOf(*this).position_; }
Vector CircleGesture::normal() const { return GestureOf(*this).direction_; }
float CircleGesture::progress() const { return GestureOf(*this).progress_; }
float CircleGesture::radius() const { return GestureOf(*this).speedOrRadius_; }
Pointable CircleGesture::pointable() const { return FirstPointable(GestureOf(*this)); }

ScreenTapGesture::ScreenTapGesture() : Gesture() {}
ScreenTapGesture::ScreenTapGesture(const Gesture& gesture) : Gesture(OfType(gesture, TYPE_SCREEN_TAP)) {}
ScreenTapGesture::~ScreenTapGesture() = default;
Vector ScreenTapGesture::position() const { return GestureOf(*this).position_; }
Vector ScreenTapGesture::direction() const { return GestureOf(*this).direction_; }
float ScreenTapGesture::progress() const { return GestureOf(*this).progress_; }
Pointable ScreenTapGesture::pointable() const { return FirstPointable(GestureOf(*this)); }

KeyTapGesture::KeyTapGesture() : Gesture() {}
KeyTapGesture::KeyTapGesture(const Gesture& gesture) : Gesture(OfType(gesture, TYPE_KEY_TAP)) {}
KeyTapGesture::~KeyTapGesture() = default;
Vector KeyTapGesture::position() const { return GestureOf(*this).position_; }
Vector KeyTapGesture::direction() const { return GestureOf(*this).direction_; }
float KeyTapGesture::progress() const { return GestureOf(*this).progress_; }
Pointable KeyTapGesture::pointable() const { return FirstPointable(GestureOf(*this)); }

}  // namespace Tarq
