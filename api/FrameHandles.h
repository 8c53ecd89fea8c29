#pragma once
// Making handles on a frame and its parts, and the lists that carry them. Not part of the public
// interface.

#include <memory>
#include <utility>
#include <vector>

#include "api/FrameImplementation.h"
#include "api/HandleModel.h"

namespace Tarq {

// The record behind every list: the element handles, in order.
template <class T>
class ListBaseImplementation : public Interface::Implementation {
public:
  ListBaseImplementation() = default;
  explicit ListBaseImplementation(std::vector<T> elements) : elements_(std::move(elements)) {}

  std::vector<T> elements_;
};

// A new list of class L holding `elements`.
template <class L, class T>
L MakeList(std::vector<T> elements) {
  return HandleAccess::share<L>(std::make_shared<ListBaseImplementation<T>>(std::move(elements)));
}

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

namespace Tarq {

template <class T>
const ListBaseImplementation<T>& ListOf(const Interface& list) {
  return implementationOf<ListBaseImplementation<T>>(list);
}

// Lists are changed only by append, which the public interface leaves unguarded.
template <class T>
ListBaseImplementation<T>& MutableListOf(const Interface& list) {
  return const_cast<ListBaseImplementation<T>&>(ListOf<T>(list));
}

// The reference state of a new, empty list.
template <class T>
SharedObject* NewListObject() {
  auto list = std::make_shared<ListBaseImplementation<T>>();
  Interface::Implementation* raw = list.get();
  return new SharedObject(std::move(list), raw);
}

// Adds copies of `from`'s elements to `to`; safe when both are the same list.
template <class T, class U>
void AppendElements(ListBaseImplementation<T>& to, const ListBaseImplementation<U>& from) {
  const std::size_t count = from.elements_.size();
  to.elements_.reserve(to.elements_.size() + count);
  for (std::size_t i = 0; i < count; ++i) {
    to.elements_.push_back(from.elements_[i]);
  }
}

}  // namespace Tarq

// The members every list class X of elements T shares (T::invalid() must exist).
#define TARQ_DEFINE_LIST(X, T)                                                                              \
  TARQ_DEFINE_HANDLE_BINDING(X, Interface)                                                                  \
  X::X() : Interface(::Tarq::NewListObject<T>()) {}                                                         \
  int X::count() const { return static_cast<int>(::Tarq::ListOf<T>(*this).elements_.size()); }              \
  bool X::isEmpty() const { return ::Tarq::ListOf<T>(*this).elements_.empty(); }                            \
  T X::operator[](int index) const {                                                                        \
    const auto& elements = ::Tarq::ListOf<T>(*this).elements_;                                              \
    const auto count = static_cast<long long>(elements.size());                                             \
    long long position = index;                                                                             \
    if (position < 0)                                                                                       \
      position += count;                                                                                    \
    return position >= 0 && position < count ? elements[static_cast<std::size_t>(position)] : T::invalid(); \
  }                                                                                                         \
  X::const_iterator X::begin() const { return const_iterator(*this, 0); }                                   \
  X::const_iterator X::end() const { return const_iterator(*this, count()); }

// append(const X&) of a list class X of elements T.
#define TARQ_DEFINE_LIST_APPEND(X, T, Other, U)                                        \
  X& X::append(const Other& other) {                                                   \
    ::Tarq::AppendElements(::Tarq::MutableListOf<T>(*this), ::Tarq::ListOf<U>(other)); \
    return *this;                                                                      \
  }
