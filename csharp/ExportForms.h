#pragma once

// Export shapes beyond those of csharp/ExportFamilies.h, each with its result type deduced from
// the member it calls: a property or argument-free method, a method with one number argument, the
// selections of the spatial lists and the members taking an earlier frame. As there, each shape
// comes as its head (TARQ_CSHARP_SIGNATURE_<SHAPE>) and as its definition (TARQ_CSHARP_<SHAPE>),
// whose body runs inside the guard of csharp/Export.h.

#include <cstdint>
#include <type_traits>
#include <utility>

#include "csharp/Export.h"
#include "csharp/ExportFamilies.h"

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

// CSharp_<Class>_<Name>(object): an argument-free member the C# side keeps as a method.
#define TARQ_CSHARP_SIGNATURE_METHOD(Class, Name, member) \
  TARQ_CSHARP_EXPORT auto CSharp_##Class##_##Name(void* object)->TARQ_CSHARP_RESULT(Class, member())
#define TARQ_CSHARP_METHOD(Class, Name, member)                                                                \
  TARQ_CSHARP_SIGNATURE_METHOD(Class, Name, member) {                                                          \
    using Result = TARQ_CSHARP_RESULT(Class, member());                                                        \
    return ::Tarq::CSharp::Guarded<Result>(                                                                    \
        [&] { return ::Tarq::CSharp::ToCSharp(::Tarq::CSharp::Object<const Tarq::Class>(object).member()); }); \
  }

// CSharp_<Class>_<Name>_get(object): the argument-free member `member`.
#define TARQ_CSHARP_SIGNATURE_PROPERTY(Class, Name, member) TARQ_CSHARP_SIGNATURE_METHOD(Class, Name##_get, member)
#define TARQ_CSHARP_PROPERTY(Class, Name, member) TARQ_CSHARP_METHOD(Class, Name##_get, member)

// CSharp_<Class>_<Name>(object, value): a member taking one number or enumeration, passed as
// `CSharpType` and converted to the member's `CppType` unchanged (values outside an enumeration's
// range reach the member, whose own rules apply).
#define TARQ_CSHARP_SIGNATURE_METHOD_WITH(Class, Name, member, CSharpType, CppType) \
  TARQ_CSHARP_EXPORT auto CSharp_##Class##_##Name(void* object, CSharpType value)   \
      ->TARQ_CSHARP_RESULT(Class, member(std::declval<CppType>()))
#define TARQ_CSHARP_METHOD_WITH(Class, Name, member, CSharpType, CppType)                         \
  TARQ_CSHARP_SIGNATURE_METHOD_WITH(Class, Name, member, CSharpType, CppType) {                   \
    using Result = TARQ_CSHARP_RESULT(Class, member(std::declval<CppType>()));                    \
    return ::Tarq::CSharp::Guarded<Result>([&] {                                                  \
      return ::Tarq::CSharp::ToCSharp(                                                            \
          ::Tarq::CSharp::Object<const Tarq::Class>(object).member(static_cast<CppType>(value))); \
    });                                                                                           \
  }

// CSharp_<Class>_<Name>(object, since): a member of a frame or hand taking an earlier frame
// (null-checked as a Frame).
#define TARQ_CSHARP_SIGNATURE_SINCE(Class, Name, member)                     \
  TARQ_CSHARP_EXPORT auto CSharp_##Class##_##Name(void* object, void* since) \
      ->TARQ_CSHARP_RESULT(Class, member(std::declval<const Tarq::Frame&>()))
#define TARQ_CSHARP_SINCE(Class, Name, member)                                                                         \
  TARQ_CSHARP_SIGNATURE_SINCE(Class, Name, member) {                                                                   \
    using Result = TARQ_CSHARP_RESULT(Class, member(std::declval<const Tarq::Frame&>()));                              \
    return ::Tarq::CSharp::Guarded<Result>([&]() -> Result {                                                           \
      if (!::Tarq::CSharp::Present<Tarq::Frame>(since)) {                                                              \
        return Result{};                                                                                               \
      }                                                                                                                \
      return ::Tarq::CSharp::ToCSharp(                                                                                 \
          ::Tarq::CSharp::Object<const Tarq::Class>(object).member(::Tarq::CSharp::Object<const Tarq::Frame>(since))); \
    });                                                                                                                \
  }

// The rotation angle since an earlier frame about an axis (null-checked after the frame).
#define TARQ_CSHARP_SIGNATURE_ROTATION_ANGLE_ABOUT(Class) \
  TARQ_CSHARP_EXPORT float CSharp_##Class##_RotationAngle__SWIG_1(void* object, void* since, void* axis)
#define TARQ_CSHARP_ROTATION_ANGLE_ABOUT(Class)                                                                \
  TARQ_CSHARP_SIGNATURE_ROTATION_ANGLE_ABOUT(Class) {                                                          \
    return ::Tarq::CSharp::Guarded<float>([&]() -> float {                                                     \
      if (!(::Tarq::CSharp::Present<Tarq::Frame>(since) && ::Tarq::CSharp::Present<Tarq::Vector>(axis))) {     \
        return 0.0f;                                                                                           \
      }                                                                                                        \
      return ::Tarq::CSharp::Object<const Tarq::Class>(object).rotationAngle(                                  \
          ::Tarq::CSharp::Object<const Tarq::Frame>(since), ::Tarq::CSharp::Object<const Tarq::Vector>(axis)); \
    });                                                                                                        \
  }

// Leftmost, Rightmost and Frontmost of a spatial list.
#define TARQ_CSHARP_LIST_SELECTION(X, List) \
  X(PROPERTY, List, Leftmost, leftmost)     \
  X(PROPERTY, List, Rightmost, rightmost)   \
  X(PROPERTY, List, Frontmost, frontmost)

// The motion of a frame or hand since an earlier frame.
#define TARQ_CSHARP_MOTION(X, Class)                              \
  X(SINCE, Class, Translation, translation)                       \
  X(SINCE, Class, RotationAxis, rotationAxis)                     \
  X(SINCE, Class, RotationMatrix, rotationMatrix)                 \
  X(SINCE, Class, RotationAngle__SWIG_0, rotationAngle)           \
  X(SINCE, Class, ScaleFactor, scaleFactor)                       \
  X(SINCE, Class, TranslationProbability, translationProbability) \
  X(SINCE, Class, RotationProbability, rotationProbability)       \
  X(SINCE, Class, ScaleProbability, scaleProbability)             \
  X(ROTATION_ANGLE_ABOUT, Class)
