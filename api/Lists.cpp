/*
 * Defines the members of the pointable, finger, tool, hand, gesture, screen and device list
 * classes through the shared list macros. It adds the selection of extreme elements by position
 * and filters by extension and finger type. Each filter copies the matching element handles into a
 * new list record through MakeList and leaves the source list unchanged.
 */
#include <cfloat>
#include <vector>

#include "api/FrameHandles.h"

namespace Tarq {

namespace {

// The element with the smallest key, the first of equal ones; the invalid element when the list
// is empty or no key is below the largest finite float (NaN keys never are).
template <class T, class Key>
T Select(const std::vector<T>& elements, Key key) {
  float best = FLT_MAX;
  const T* selected = nullptr;
  for (const T& element : elements) {
    const float value = key(element);
    // For rightmost the key is the negated x, so the largest x wins: x values 3, -2 and 5 give
    // keys -3, 2 and -5, which selects the element at 5.
    if (value < best) {
      best = value;
      selected = &element;
    }
  }
  return selected != nullptr ? *selected : T::invalid();
}

template <class T>
std::vector<T> Extended(const std::vector<T>& elements) {
  std::vector<T> result;
  for (const T& element : elements) {
    if (element.isExtended())
      result.push_back(element);
  }
  return result;
}

}  // namespace

// `position` names the member whose coordinates give the key: tipPosition for pointables, fingers
// and tools, palmPosition for hands; frontmost takes the smallest z.
#define TARQ_DEFINE_LIST_SELECTION(X, T, position)                                                     \
  T X::leftmost() const {                                                                              \
    return Select(ListOf<T>(*this).elements_, [](const T& element) { return element.position().x; });  \
  }                                                                                                    \
  T X::rightmost() const {                                                                             \
    return Select(ListOf<T>(*this).elements_, [](const T& element) { return -element.position().x; }); \
  }                                                                                                    \
  T X::frontmost() const {                                                                             \
    return Select(ListOf<T>(*this).elements_, [](const T& element) { return element.position().z; });  \
  }

// Finger and Tool elements appended from the other list classes are converted to Pointable handles
// by AppendElements' push_back.
TARQ_DEFINE_LIST(PointableList, Pointable)
TARQ_DEFINE_LIST_SELECTION(PointableList, Pointable, tipPosition)
TARQ_DEFINE_LIST_APPEND(PointableList, Pointable, PointableList, Pointable)
TARQ_DEFINE_LIST_APPEND(PointableList, Pointable, FingerList, Finger)
TARQ_DEFINE_LIST_APPEND(PointableList, Pointable, ToolList, Tool)
PointableList PointableList::extended() const {
  return MakeList<PointableList>(Extended(ListOf<Pointable>(*this).elements_));
}

TARQ_DEFINE_LIST(FingerList, Finger)
TARQ_DEFINE_LIST_SELECTION(FingerList, Finger, tipPosition)
TARQ_DEFINE_LIST_APPEND(FingerList, Finger, FingerList, Finger)
FingerList FingerList::extended() const { return MakeList<FingerList>(Extended(ListOf<Finger>(*this).elements_)); }

FingerList FingerList::fingerType(Finger::Type type) const {
  std::vector<Finger> result;
  // A type outside 0 to 4 gives an empty list without a scan: type 7 returns a list whose count is
  // 0.
  if (type >= 0 && type <= 4) {
    for (const Finger& finger : ListOf<Finger>(*this).elements_) {
      if (finger.type() == type)
        result.push_back(finger);
    }
  }
  return MakeList<FingerList>(std::move(result));
}

// Gesture, screen and device lists get no selection members, and the screen list has no append.
TARQ_DEFINE_LIST(ToolList, Tool)
TARQ_DEFINE_LIST_SELECTION(ToolList, Tool, tipPosition)
TARQ_DEFINE_LIST_APPEND(ToolList, Tool, ToolList, Tool)

TARQ_DEFINE_LIST(HandList, Hand)
TARQ_DEFINE_LIST_SELECTION(HandList, Hand, palmPosition)
TARQ_DEFINE_LIST_APPEND(HandList, Hand, HandList, Hand)

TARQ_DEFINE_LIST(GestureList, Gesture)
TARQ_DEFINE_LIST_APPEND(GestureList, Gesture, GestureList, Gesture)

TARQ_DEFINE_LIST(ScreenList, Screen)

TARQ_DEFINE_LIST(DeviceList, Device)
TARQ_DEFINE_LIST_APPEND(DeviceList, Device, DeviceList, Device)

}  // namespace Tarq
