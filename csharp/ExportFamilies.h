#pragma once

// The export shapes that repeat across classes: properties, object results, the text form,
// equality, the invalid instance, construction, deletion, upcasts and the list members. Each shape
// comes as TARQ_CSHARP_SIGNATURE_<SHAPE>, the exported function's head, and TARQ_CSHARP_<SHAPE>,
// the head with its body, which runs inside the guard; the export tables (csharp/ExportTable.h)
// use the first to declare and the second to define. A group of lines several classes share is a
// macro taking the table's X.

#include "csharp/Export.h"

// A property with a number or enumeration result, converted to `Type`.
#define TARQ_CSHARP_SIGNATURE_VALUE(Class, Export, Type, member) \
  TARQ_CSHARP_EXPORT Type CSharp_##Class##_##Export(void* self)
#define TARQ_CSHARP_VALUE(Class, Export, Type, member)                                            \
  TARQ_CSHARP_SIGNATURE_VALUE(Class, Export, Type, member) {                                      \
    return ::Tarq::CSharp::Guarded<Type>(                                                         \
        [&] { return static_cast<Type>(::Tarq::CSharp::Object<::Tarq::Class>(self).member()); }); \
  }

// A property with a bool result.
#define TARQ_CSHARP_SIGNATURE_BOOL(Class, Export, member) \
  TARQ_CSHARP_EXPORT uint32_t CSharp_##Class##_##Export(void* self)
#define TARQ_CSHARP_BOOL(Class, Export, member)                                                              \
  TARQ_CSHARP_SIGNATURE_BOOL(Class, Export, member) {                                                        \
    return ::Tarq::CSharp::Guarded<uint32_t>(                                                                \
        [&] { return ::Tarq::CSharp::ToCSharpBool(::Tarq::CSharp::Object<::Tarq::Class>(self).member()); }); \
  }

// A property with an object result: a new heap copy of the member's declared result class.
#define TARQ_CSHARP_SIGNATURE_OBJECT(Class, Export, member) \
  TARQ_CSHARP_EXPORT void* CSharp_##Class##_##Export(void* self)
#define TARQ_CSHARP_OBJECT(Class, Export, member)                        \
  TARQ_CSHARP_SIGNATURE_OBJECT(Class, Export, member) {                  \
    return ::Tarq::CSharp::Guarded<void*>([&]() -> void* {               \
      const auto& object = ::Tarq::CSharp::Object<::Tarq::Class>(self);  \
      return ::Tarq::CSharp::NewResult([&] { return object.member(); }); \
    });                                                                  \
  }

// The text form, through the string callback.
#define TARQ_CSHARP_SIGNATURE_TO_STRING(Class) TARQ_CSHARP_EXPORT char* CSharp_##Class##_ToString(void* self)
#define TARQ_CSHARP_TO_STRING(Class)                                                                              \
  TARQ_CSHARP_SIGNATURE_TO_STRING(Class) {                                                                        \
    return ::Tarq::CSharp::Guarded<char*>(                                                                        \
        [&] { return ::Tarq::CSharp::ToCSharpString(::Tarq::CSharp::Object<::Tarq::Class>(self).toCString()); }); \
  }

// operator==, the other handle null-checked.
#define TARQ_CSHARP_SIGNATURE_EQUALS(Class) TARQ_CSHARP_EXPORT uint32_t CSharp_##Class##_Equals(void* self, void* other)
#define TARQ_CSHARP_EQUALS(Class)                                                        \
  TARQ_CSHARP_SIGNATURE_EQUALS(Class) {                                                  \
    return ::Tarq::CSharp::Guarded<uint32_t>([&]() -> uint32_t {                         \
      if (!::Tarq::CSharp::Present<::Tarq::Class>(other)) {                              \
        return 0;                                                                        \
      }                                                                                  \
      return ::Tarq::CSharp::ToCSharpBool(::Tarq::CSharp::Object<::Tarq::Class>(self) == \
                                          ::Tarq::CSharp::Object<::Tarq::Class>(other)); \
    });                                                                                  \
  }

// The class's invalid instance, borrowed: the caller never deletes it.
#define TARQ_CSHARP_SIGNATURE_INVALID(Class, Export) TARQ_CSHARP_EXPORT void* CSharp_##Class##_##Export()
#define TARQ_CSHARP_INVALID(Class, Export)                                                         \
  TARQ_CSHARP_SIGNATURE_INVALID(Class, Export) {                                                   \
    return ::Tarq::CSharp::Guarded<void*>(                                                         \
        [] { return static_cast<void*>(const_cast<::Tarq::Class*>(&::Tarq::Class::invalid())); }); \
  }

// Construction by the default constructor, under the given export name.
#define TARQ_CSHARP_SIGNATURE_NEW(Class, Export) TARQ_CSHARP_EXPORT void* Export()
#define TARQ_CSHARP_NEW(Class, Export)                                                             \
  TARQ_CSHARP_SIGNATURE_NEW(Class, Export) {                                                       \
    return ::Tarq::CSharp::Guarded<void*>([] { return static_cast<void*>(new ::Tarq::Class()); }); \
  }

// Construction from a reference to `From`, null-checked.
#define TARQ_CSHARP_SIGNATURE_NEW_FROM(Class, Export, From) TARQ_CSHARP_EXPORT void* Export(void* from)
#define TARQ_CSHARP_NEW_FROM(Class, Export, From)                           \
  TARQ_CSHARP_SIGNATURE_NEW_FROM(Class, Export, From) {                     \
    return ::Tarq::CSharp::Guarded<void*>([&]() -> void* {                  \
      if (!::Tarq::CSharp::Present<::Tarq::From>(from)) {                   \
        return nullptr;                                                     \
      }                                                                     \
      return new ::Tarq::Class(::Tarq::CSharp::Object<::Tarq::From>(from)); \
    });                                                                     \
  }

// Deletion through the virtual destructor; null does nothing.
#define TARQ_CSHARP_SIGNATURE_DELETE(Class) TARQ_CSHARP_EXPORT void CSharp_delete_##Class(void* self)
#define TARQ_CSHARP_DELETE(Class)                                                     \
  TARQ_CSHARP_SIGNATURE_DELETE(Class) {                                               \
    ::Tarq::CSharp::Guarded<void>([&] { delete static_cast<::Tarq::Class*>(self); }); \
  }

// The pointer of the direct base class: the same address, as every handle class derives from
// one base only.
#define TARQ_CSHARP_SIGNATURE_UPCAST(Class, Base) TARQ_CSHARP_EXPORT void* CSharp_##Class##_SWIGUpcast(void* self)
#define TARQ_CSHARP_UPCAST(Class, Base) \
  TARQ_CSHARP_SIGNATURE_UPCAST(Class, Base) { return static_cast<::Tarq::Base*>(static_cast<::Tarq::Class*>(self)); }

// The element at `index` of a list, as a new heap copy.
#define TARQ_CSHARP_SIGNATURE_LIST_GET(List) \
  TARQ_CSHARP_EXPORT void* CSharp_##List##__operator_get(void* self, int index)
#define TARQ_CSHARP_LIST_GET(List)                                   \
  TARQ_CSHARP_SIGNATURE_LIST_GET(List) {                             \
    return ::Tarq::CSharp::Guarded<void*>([&]() -> void* {           \
      const auto& list = ::Tarq::CSharp::Object<::Tarq::List>(self); \
      return ::Tarq::CSharp::NewResult([&] { return list[index]; }); \
    });                                                              \
  }

// append(other): the list itself is the result, so the caller must not delete it separately.
#define TARQ_CSHARP_SIGNATURE_LIST_APPEND(List, Export, Other) \
  TARQ_CSHARP_EXPORT void* CSharp_##List##_##Export(void* self, void* other)
#define TARQ_CSHARP_LIST_APPEND(List, Export, Other)                                                           \
  TARQ_CSHARP_SIGNATURE_LIST_APPEND(List, Export, Other) {                                                     \
    return ::Tarq::CSharp::Guarded<void*>([&]() -> void* {                                                     \
      if (!::Tarq::CSharp::Present<::Tarq::Other>(other)) {                                                    \
        return nullptr;                                                                                        \
      }                                                                                                        \
      return &::Tarq::CSharp::Object<::Tarq::List>(self).append(::Tarq::CSharp::Object<::Tarq::Other>(other)); \
    });                                                                                                        \
  }

// What every handle class with an invalid instance shares beyond its constructors.
#define TARQ_CSHARP_VALUE_HANDLE(X, Class, Base) \
  X(DELETE, Class)                               \
  X(UPCAST, Class, Base)                         \
  X(EQUALS, Class)                               \
  X(TO_STRING, Class)                            \
  X(INVALID, Class, Invalid_get)                 \
  X(BOOL, Class, IsValid_get, isValid)

// What every list shares: construction, deletion, upcast, indexing, count and emptiness.
#define TARQ_CSHARP_LIST(X, List)       \
  X(NEW, List, CSharp_new_##List)       \
  X(DELETE, List)                       \
  X(UPCAST, List, Interface)            \
  X(VALUE, List, Count_get, int, count) \
  X(BOOL, List, IsEmpty_get, isEmpty)   \
  X(LIST_GET, List)
