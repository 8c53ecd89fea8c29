// How handles are bound to implementations inside the library, and the definitions that
// every handle class shares. Not part of the public interface.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "api/Tarq.h"

namespace Tarq {

// The reference state of one handle; each handle owns its own and never shares it.
class SharedObject {
public:
  SharedObject(std::shared_ptr<void> owner, Interface::Implementation* implementation)
      : owner_(std::move(owner)), implementation_(implementation) {}

  // Keeps the implementation alive: the implementation itself for a top-level handle, the
  // frame for a part of a frame.
  std::shared_ptr<void> owner_;
  // What the handle reads; not owning.
  Interface::Implementation* implementation_;
};

// The only way the library makes handles.
struct HandleAccess {
  // A handle sharing `implementation`.
  template <class X>
  static X share(std::shared_ptr<Interface::Implementation> implementation) {
    Interface::Implementation* raw = implementation.get();
    return adopt<X>(std::move(implementation), raw);
  }

  // A handle on `implementation`, which lives as long as `owner` does (a part of a frame and
  // the frame).
  template <class X>
  static X adopt(std::shared_ptr<void> owner, Interface::Implementation* implementation) {
    return X(new SharedObject(std::move(owner), implementation));
  }
};

// The implementation behind a handle, as the class's own implementation type.
template <class Implementation>
const Implementation& implementationOf(const Interface& handle) {
  return *static_cast<const Implementation*>(handle.reference());
}

// A fresh, zero-terminated copy of `text` (embedded zero bytes included), released with
// Interface::deleteCString.
const char* newCString(const std::string& text);

// What each value handle class X supplies to the shared definitions below:
//   static X makeInvalid();                 // a handle on the class's invalid implementation
//   static bool isValid(const X& handle);
//   static std::string text(const X& handle);
template <class X>
struct HandleTraits;

// Releases C strings made by newCString.
struct CStringDeleter {
  void operator()(const char* text) const { Interface::deleteCString(text); }
};

}  // namespace Tarq

// The invalid instance is made once, on first use from any thread, and never freed, so
// borrowed references stay valid through static destruction.
#define TARQ_DEFINE_HANDLE_CORE(X, Base)                                            \
  const X& X::invalid() {                                                           \
    static const X* const instance = new X(::Tarq::HandleTraits<X>::makeInvalid()); \
    return *instance;                                                               \
  }                                                                                 \
  X::X() : X(invalid()) {}                                                          \
  X::~X() = default;                                                                \
  X::X(::Tarq::SharedObject* adopted) : Base(adopted) {}                            \
  const char* X::toCString() const { return ::Tarq::newCString(::Tarq::HandleTraits<X>::text(*this)); }

#define TARQ_DEFINE_HANDLE_COMPARE(X)                                                                \
  bool X::isValid() const { return ::Tarq::HandleTraits<X>::isValid(*this); }                        \
  bool X::operator==(const X& other) const { return reference() == other.reference() && isValid(); } \
  bool X::operator!=(const X& other) const { return !(*this == other); }

// Defines operator<< in the enclosing namespace, where the header declares it.
#define TARQ_DEFINE_HANDLE_STREAM(X)                                                     \
  std::ostream& operator<<(std::ostream& out, const X& value) {                          \
    const std::unique_ptr<const char[], ::Tarq::CStringDeleter> text(value.toCString()); \
    return out << text.get();                                                            \
  }

#define TARQ_DEFINE_VALUE_HANDLE(X, Base) \
  TARQ_DEFINE_HANDLE_CORE(X, Base)        \
  TARQ_DEFINE_HANDLE_COMPARE(X)           \
  TARQ_DEFINE_HANDLE_STREAM(X)

#define TARQ_DEFINE_HANDLE_BINDING(X, Base) \
  X::~X() = default;                        \
  X::X(::Tarq::SharedObject* adopted) : Base(adopted) {}
