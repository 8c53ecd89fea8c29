#pragma once
// The record behind every list class and the definitions the list classes share. A list class X
// of elements T is defined in the source file of T with TARQ_DEFINE_LIST(X, T) and, where it has
// one, TARQ_DEFINE_LIST_APPEND. Not part of the public interface.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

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

// X::append(const Other&) of a list class X of elements T, adding the U elements of Other.
#define TARQ_DEFINE_LIST_APPEND(X, T, Other, U)                                        \
  X& X::append(const Other& other) {                                                   \
    ::Tarq::AppendElements(::Tarq::MutableListOf<T>(*this), ::Tarq::ListOf<U>(other)); \
    return *this;                                                                      \
  }
