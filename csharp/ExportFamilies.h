#pragma once

// Definitions of the export shapes that repeat across classes: properties, object results, the
// text form, equality, the invalid instance, construction, deletion, upcasts and the list
// members. Each expands to one export whose body runs inside the guard. Only the source files of
// the export layer include this header.

#include "csharp/Export.h"

// A property with a number or enumeration result, converted to `Type`.
#define TARQ_CSHARP_VALUE(Class, Export, Type, member)                                            \
  TARQ_CSHARP_EXPORT Type CSharp_##Class##_##Export(void* self) {                                 \
    return ::Tarq::CSharp::Guarded<Type>(                                                         \
        [&] { return static_cast<Type>(::Tarq::CSharp::Object<::Tarq::Class>(self).member()); }); \
  }

// A property with a bool result.
#define TARQ_CSHARP_BOOL(Class, Export, member)                                                              \
  TARQ_CSHARP_EXPORT uint32_t CSharp_##Class##_##Export(void* self) {                                        \
    return ::Tarq::CSharp::Guarded<uint32_t>(                                                                \
        [&] { return ::Tarq::CSharp::ToCSharpBool(::Tarq::CSharp::Object<::Tarq::Class>(self).member()); }); \
  }

// A property with an object result: a new heap copy of the member's declared result class.
#define TARQ_CSHARP_OBJECT(Class, Export, member)                        \
  TARQ_CSHARP_EXPORT void* CSharp_##Class##_##Export(void* self) {       \
    return ::Tarq::CSharp::Guarded<void*>([&]() -> void* {               \
      const auto& object = ::Tarq::CSharp::Object<::Tarq::Class>(self);  \
      return ::Tarq::CSharp::NewResult([&] { return object.member(); }); \
    });                                                                  \
  }

// The text form, through the string callback.
#define TARQ_CSHARP_TO_STRING(Class)                                                                              \
  TARQ_CSHARP_EXPORT char* CSharp_##Class##_ToString(void* self) {                                                \
    return ::Tarq::CSharp::Guarded<char*>(                                                                        \
        [&] { return ::Tarq::CSharp::ToCSharpString(::Tarq::CSharp::Object<::Tarq::Class>(self).toCString()); }); \
  }

// operator==, the other handle null-checked.
#define TARQ_CSHARP_EQUALS(Class)                                                        \
  TARQ_CSHARP_EXPORT uint32_t CSharp_##Class##_Equals(void* self, void* other) {         \
    return ::Tarq::CSharp::Guarded<uint32_t>([&]() -> uint32_t {                         \
      if (!::Tarq::CSharp::Present<::Tarq::Class>(other)) {                              \
        return 0;                                                                        \
      }                                                                                  \
      return ::Tarq::CSharp::ToCSharpBool(::Tarq::CSharp::Object<::Tarq::Class>(self) == \
                                          ::Tarq::CSharp::Object<::Tarq::Class>(other)); \
    });                                                                                  \
  }

// The class's invalid instance, borrowed: the caller never deletes it.
#define TARQ_CSHARP_INVALID(Class, Export)                                                         \
  TARQ_CSHARP_EXPORT void* CSharp_##Class##_##Export() {                                           \
    return ::Tarq::CSharp::Guarded<void*>(                                                         \
        [] { return static_cast<void*>(const_cast<::Tarq::Class*>(&::Tarq::Class::invalid())); }); \
  }

// Construction by the default constructor, under the given export name.
#define TARQ_CSHARP_NEW(Class, Export)                                                             \
  TARQ_CSHARP_EXPORT void* Export() {                                                              \
    return ::Tarq::CSharp::Guarded<void*>([] { return static_cast<void*>(new ::Tarq::Class()); }); \
  }

// Construction from a constant reference to `From`, null-checked.
#define TARQ_CSHARP_NEW_FROM(Class, Export, From)                           \
  TARQ_CSHARP_EXPORT void* Export(void* from) {                             \
    return ::Tarq::CSharp::Guarded<void*>([&]() -> void* {                  \
      if (!::Tarq::CSharp::Present<::Tarq::From>(from)) {                   \
        return nullptr;                                                     \
      }                                                                     \
      return new ::Tarq::Class(::Tarq::CSharp::Object<::Tarq::From>(from)); \
    });                                                                     \
  }

// Deletion through the virtual destructor; null does nothing.
#define TARQ_CSHARP_DELETE(Class)                                                     \
  TARQ_CSHARP_EXPORT void CSharp_delete_##Class(void* self) {                         \
    ::Tarq::CSharp::Guarded<void>([&] { delete static_cast<::Tarq::Class*>(self); }); \
  }

// The pointer of the direct base class: the same address, as every handle class derives from
// one base only.
#define TARQ_CSHARP_UPCAST(Class, Base)                                   \
  TARQ_CSHARP_EXPORT void* CSharp_##Class##_SWIGUpcast(void* self) {      \
    return static_cast<::Tarq::Base*>(static_cast<::Tarq::Class*>(self)); \
  }

// What every handle class with an invalid instance shares beyond its constructors.
#define TARQ_CSHARP_VALUE_HANDLE(Class, Base) \
  TARQ_CSHARP_DELETE(Class)                   \
  TARQ_CSHARP_UPCAST(Class, Base)             \
  TARQ_CSHARP_EQUALS(Class)                   \
  TARQ_CSHARP_TO_STRING(Class)                \
  TARQ_CSHARP_INVALID(Class, Invalid_get)     \
  TARQ_CSHARP_BOOL(Class, IsValid_get, isValid)

// What every list shares: construction, deletion, upcast, indexing, count and emptiness.
#define TARQ_CSHARP_LIST(List)                                                    \
  TARQ_CSHARP_NEW(List, CSharp_new_##List)                                        \
  TARQ_CSHARP_DELETE(List)                                                        \
  TARQ_CSHARP_UPCAST(List, Interface)                                             \
  TARQ_CSHARP_VALUE(List, Count_get, int, count)                                  \
  TARQ_CSHARP_BOOL(List, IsEmpty_get, isEmpty)                                    \
  TARQ_CSHARP_EXPORT void* CSharp_##List##__operator_get(void* self, int index) { \
    return ::Tarq::CSharp::Guarded<void*>([&]() -> void* {                        \
      const auto& list = ::Tarq::CSharp::Object<::Tarq::List>(self);              \
      return ::Tarq::CSharp::NewResult([&] { return list[index]; });              \
    });                                                                           \
  }

// append(other): the list itself is the result, so the caller must not delete it separately.
#define TARQ_CSHARP_LIST_APPEND(List, Export, Other)                                                           \
  TARQ_CSHARP_EXPORT void* CSharp_##List##_##Export(void* self, void* other) {                                 \
    return ::Tarq::CSharp::Guarded<void*>([&]() -> void* {                                                     \
      if (!::Tarq::CSharp::Present<::Tarq::Other>(other)) {                                                    \
        return nullptr;                                                                                        \
      }                                                                                                        \
      return &::Tarq::CSharp::Object<::Tarq::List>(self).append(::Tarq::CSharp::Object<::Tarq::Other>(other)); \
    });                                                                                                        \
  }
