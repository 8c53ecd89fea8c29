#pragma once
// Making handles on a frame and its parts. Not part of the public interface.

#include <memory>
#include <utility>
#include <vector>

#include "api/FrameImplementation.h"
#include "api/HandleModel.h"
#include "api/ListImplementation.h"

namespace Tarq {

// A handle on `part` of `frame`, sharing ownership of the frame. Throws std::bad_weak_ptr when no
// shared owner holds the frame.
template <class X>
X MakeFrameChild(const Interface::Implementation* part, const FrameImplementation* frame) {
  return HandleAccess::adopt<X>(std::const_pointer_cast<FrameImplementation>(frame->shared_from_this()),
                                const_cast<Interface::Implementation*>(part));
}

inline Frame MakeFrame(const FrameImplementation* frame) { return MakeFrameChild<Frame>(frame, frame); }

// Handles on the parts of a frame; each is the class's invalid instance for a null record.
Hand MakeHand(const HandImplementation* hand);
Finger MakeFinger(const FingerImplementation* finger);
Tool MakeTool(const ToolImplementation* tool);
Pointable MakePointable(const PointableImplementation* pointable);
Gesture MakeGesture(const GestureImplementation* gesture);

// The invalid records, made on first use and never freed; their frame is the invalid frame.
const HandImplementation& InvalidHandImplementation();
const PointableImplementation& InvalidPointableImplementation();
const FingerImplementation& InvalidFingerImplementation();
const ToolImplementation& InvalidToolImplementation();
const GestureImplementation& InvalidGestureImplementation();
const BoneImplementation& InvalidBoneImplementation();

}  // namespace Tarq
