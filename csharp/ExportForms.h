#pragma once

// The shapes most exports of the value types, frame parts and lists take, written once: a
// property or argument-free method, a method with one number argument, equality, text, the
// invalid instance, construction, deletion and the upcast. Each runs inside the guard of
// csharp/Export.h and converts its result the same way.

#include <cstdint>
#include <type_traits>
#include <utility>

#include "csharp/Export.h"

namespace Tarq::CSharp {

// A member's result as it crosses the boundary: bool as 0 or 1, an enumeration as its int, a
// number unchanged, an object as a new heap copy of its declared class that the caller frees.
template <typename T>
auto ToCSharp(T&& value) {
  using Value = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<Value, bool>) {
    return ToCSharpBool(value);
  } else if constexpr (std::is_enum_v<Value>) {
    return static_cast<int>(value);
  } else if constexpr (std::is_arithmetic_v<Value>) {
    return value;
  } else {
    return static_cast<void*>(new Value(std::forward<T>(value)));
  }
}

}  // namespace Tarq::CSharp

// The exported result type of `object.member(args...)` on a constant Tarq::Class.
#define TARQ_CSHARP_RESULT(Class, ...) \
  decltype(::Tarq::CSharp::ToCSharp(std::declval<const Tarq::Class&>().__VA_ARGS__))

// CSharp_<Class>_<Name>_get(object): the argument-free member `member`.
#define TARQ_CSHARP_PROPERTY(Class, Name, member)                                                              \
  TARQ_CSHARP_EXPORT auto CSharp_##Class##_##Name##_get(void* object)->TARQ_CSHARP_RESULT(Class, member()) {   \
    using Result = TARQ_CSHARP_RESULT(Class, member());                                                        \
    return ::Tarq::CSharp::Guarded<Result>(                                                                    \
        [&] { return ::Tarq::CSharp::ToCSharp(::Tarq::CSharp::Object<const Tarq::Class>(object).member()); }); \
  }

// CSharp_<Class>_<Name>(object): an argument-free member the C# side keeps as a method.
#define TARQ_CSHARP_METHOD(Class, Name, member)                                                                \
  TARQ_CSHARP_EXPORT auto CSharp_##Class##_##Name(void* object)->TARQ_CSHARP_RESULT(Class, member()) {         \
    using Result = TARQ_CSHARP_RESULT(Class, member());                                                        \
    return ::Tarq::CSharp::Guarded<Result>(                                                                    \
        [&] { return ::Tarq::CSharp::ToCSharp(::Tarq::CSharp::Object<const Tarq::Class>(object).member()); }); \
  }

// CSharp_<Class>_<Name>(object, value): a member taking one number or enumeration, passed as
// `CSharpType` and converted to the member's `CppType` unchanged (values outside an enumeration's
// range reach the member, whose own rules apply).
#define TARQ_CSHARP_METHOD_WITH(Class, Name, member, CSharpType, CppType)                         \
  TARQ_CSHARP_EXPORT auto CSharp_##Class##_##Name(void* object, CSharpType value)                 \
      ->TARQ_CSHARP_RESULT(Class, member(std::declval<CppType>())) {                              \
    using Result = TARQ_CSHARP_RESULT(Class, member(std::declval<CppType>()));                    \
    return ::Tarq::CSharp::Guarded<Result>([&] {                                                  \
      return ::Tarq::CSharp::ToCSharp(                                                            \
          ::Tarq::CSharp::Object<const Tarq::Class>(object).member(static_cast<CppType>(value))); \
    });                                                                                           \
  }

// CSharp_<Class>_Equals(object, other): operator==, the other object null-checked as an `Arg`.
#define TARQ_CSHARP_EQUALS_AS(Class, Arg)                                                      \
  TARQ_CSHARP_EXPORT uint32_t CSharp_##Class##_Equals(void* object, void* other) {             \
    return ::Tarq::CSharp::Guarded<uint32_t>([&]() -> uint32_t {                               \
      if (!::Tarq::CSharp::Present<Tarq::Arg>(other)) {                                        \
        return 0;                                                                              \
      }                                                                                        \
      return ::Tarq::CSharp::ToCSharpBool(::Tarq::CSharp::Object<const Tarq::Class>(object) == \
                                          ::Tarq::CSharp::Object<const Tarq::Arg>(other));     \
    });                                                                                        \
  }
#define TARQ_CSHARP_EQUALS(Class) TARQ_CSHARP_EQUALS_AS(Class, Class)

// CSharp_<Class>_ToString(object): the handle's text through the string callback.
#define TARQ_CSHARP_TO_STRING(Class)                                                                        \
  TARQ_CSHARP_EXPORT char* CSharp_##Class##_ToString(void* object) {                                        \
    return ::Tarq::CSharp::Guarded<char*>([&] {                                                             \
      return ::Tarq::CSharp::ToCSharpString(::Tarq::CSharp::Object<const Tarq::Class>(object).toCString()); \
    });                                                                                                     \
  }

// CSharp_<Class>_Invalid_get(): the class's invalid instance, borrowed and never freed.
#define TARQ_CSHARP_INVALID(Class)                                                             \
  TARQ_CSHARP_EXPORT void* CSharp_##Class##_Invalid_get() {                                    \
    return ::Tarq::CSharp::Guarded<void*>(                                                     \
        [] { return static_cast<void*>(const_cast<Tarq::Class*>(&Tarq::Class::invalid())); }); \
  }

// CSharp_new_<Name>(): the default constructor.
#define TARQ_CSHARP_NEW_NAMED(Name, Class)                                                       \
  TARQ_CSHARP_EXPORT void* CSharp_new_##Name() {                                                 \
    return ::Tarq::CSharp::Guarded<void*>([] { return static_cast<void*>(new Tarq::Class()); }); \
  }
#define TARQ_CSHARP_NEW(Class) TARQ_CSHARP_NEW_NAMED(Class, Class)

// CSharp_delete_<Class>(object): a null pointer does nothing.
#define TARQ_CSHARP_DELETE(Class)                                                     \
  TARQ_CSHARP_EXPORT void CSharp_delete_##Class(void* object) {                       \
    ::Tarq::CSharp::Guarded<void>([&] { delete static_cast<Tarq::Class*>(object); }); \
  }

// CSharp_<Class>_SWIGUpcast(object): the same object as its direct base `Base`.
#define TARQ_CSHARP_UPCAST(Class, Base)                                               \
  TARQ_CSHARP_EXPORT void* CSharp_##Class##_SWIGUpcast(void* object) {                \
    return static_cast<void*>(static_cast<Base*>(static_cast<Tarq::Class*>(object))); \
  }

// The exports every list class has: construction, deletion, upcast, indexing, count, emptiness.
#define TARQ_CSHARP_LIST(List)                                                                            \
  TARQ_CSHARP_NEW(List)                                                                                   \
  TARQ_CSHARP_DELETE(List)                                                                                \
  TARQ_CSHARP_UPCAST(List, Tarq::Interface)                                                               \
  TARQ_CSHARP_PROPERTY(List, Count, count)                                                                \
  TARQ_CSHARP_PROPERTY(List, IsEmpty, isEmpty)                                                            \
  TARQ_CSHARP_EXPORT void* CSharp_##List##__operator_get(void* list, int index) {                         \
    return ::Tarq::CSharp::Guarded<void*>(                                                                \
        [&] { return ::Tarq::CSharp::ToCSharp(::Tarq::CSharp::Object<const Tarq::List>(list)[index]); }); \
  }

// CSharp_<List>_<Name>(list, other): appends `other` (null-checked as an `Other`) and returns the
// list's own pointer, which the caller never frees separately.
#define TARQ_CSHARP_APPEND_NAMED(List, Name, Other)                                                      \
  TARQ_CSHARP_EXPORT void* CSharp_##List##_##Name(void* list, void* other) {                             \
    return ::Tarq::CSharp::Guarded<void*>([&]() -> void* {                                               \
      if (!::Tarq::CSharp::Present<Tarq::Other>(other)) {                                                \
        return nullptr;                                                                                  \
      }                                                                                                  \
      ::Tarq::CSharp::Object<Tarq::List>(list).append(::Tarq::CSharp::Object<const Tarq::Other>(other)); \
      return list;                                                                                       \
    });                                                                                                  \
  }

// Leftmost, Rightmost and Frontmost of a spatial list.
#define TARQ_CSHARP_LIST_SELECTION(List)           \
  TARQ_CSHARP_PROPERTY(List, Leftmost, leftmost)   \
  TARQ_CSHARP_PROPERTY(List, Rightmost, rightmost) \
  TARQ_CSHARP_PROPERTY(List, Frontmost, frontmost)

// The motion members of a frame or hand since an earlier frame (null-checked as a Frame); the
// second rotation angle also takes an axis (null-checked after the frame).
#define TARQ_CSHARP_MOTION_SINCE(Class, Name, member)                                                                  \
  TARQ_CSHARP_EXPORT auto CSharp_##Class##_##Name(void* object, void* since)                                           \
      ->TARQ_CSHARP_RESULT(Class, member(std::declval<const Tarq::Frame&>())) {                                        \
    using Result = TARQ_CSHARP_RESULT(Class, member(std::declval<const Tarq::Frame&>()));                              \
    return ::Tarq::CSharp::Guarded<Result>([&]() -> Result {                                                           \
      if (!::Tarq::CSharp::Present<Tarq::Frame>(since)) {                                                              \
        return Result{};                                                                                               \
      }                                                                                                                \
      return ::Tarq::CSharp::ToCSharp(                                                                                 \
          ::Tarq::CSharp::Object<const Tarq::Class>(object).member(::Tarq::CSharp::Object<const Tarq::Frame>(since))); \
    });                                                                                                                \
  }
#define TARQ_CSHARP_MOTION(Class)                                                                              \
  TARQ_CSHARP_MOTION_SINCE(Class, Translation, translation)                                                    \
  TARQ_CSHARP_MOTION_SINCE(Class, RotationAxis, rotationAxis)                                                  \
  TARQ_CSHARP_MOTION_SINCE(Class, RotationMatrix, rotationMatrix)                                              \
  TARQ_CSHARP_MOTION_SINCE(Class, RotationAngle__SWIG_0, rotationAngle)                                        \
  TARQ_CSHARP_MOTION_SINCE(Class, ScaleFactor, scaleFactor)                                                    \
  TARQ_CSHARP_MOTION_SINCE(Class, TranslationProbability, translationProbability)                              \
  TARQ_CSHARP_MOTION_SINCE(Class, RotationProbability, rotationProbability)                                    \
  TARQ_CSHARP_MOTION_SINCE(Class, ScaleProbability, scaleProbability)                                          \
  TARQ_CSHARP_EXPORT float CSharp_##Class##_RotationAngle__SWIG_1(void* object, void* since, void* axis) {     \
    return ::Tarq::CSharp::Guarded<float>([&]() -> float {                                                     \
      if (!(::Tarq::CSharp::Present<Tarq::Frame>(since) && ::Tarq::CSharp::Present<Tarq::Vector>(axis))) {     \
        return 0.0f;                                                                                           \
      }                                                                                                        \
      return ::Tarq::CSharp::Object<const Tarq::Class>(object).rotationAngle(                                  \
          ::Tarq::CSharp::Object<const Tarq::Frame>(since), ::Tarq::CSharp::Object<const Tarq::Vector>(axis)); \
    });                                                                                                        \
  }
