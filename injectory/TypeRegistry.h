#pragma once
#include <cstddef>
#include <type_traits>
#include <typeinfo>

#include "injectory/CoreObject.h"
#include "injectory/TypeIdentifierBase.h"

// The process-wide list of injectable classes, built at load time, newest first.
class TypeRegistryEntry : public TypeIdentifierBase {
public:
  explicit TypeRegistryEntry(const std::type_info& ti);

  virtual bool IsInjectable() const = 0;
  // Injects the class into the calling thread's current context.
  virtual void Inject() const = 0;

  const TypeRegistryEntry* const pFlink;
  const std::type_info& ti;

protected:
  virtual ~TypeRegistryEntry() = default;
};

extern const TypeRegistryEntry* TypeRegistryHead;
extern size_t TypeRegistryCount;

// The entry of class T: one static object per class, registered once however many source files
// inject the class.
template <class T>
class TypeRegistryEntryT : public TypeRegistryEntry {
public:
  // Abstract classes and classes whose constructors need arguments cannot be injected by type.
  static constexpr bool kInjectable = std::is_default_constructible_v<T> && !std::is_abstract_v<T>;

  TypeRegistryEntryT() : TypeRegistryEntry(typeid(T)) {}

  const std::type_info& GetType() const override { return typeid(T); }
  bool IsSameAs(const CoreObject* p) const override {
    if constexpr (std::is_polymorphic_v<T>)
      return p && dynamic_cast<const T*>(p) != nullptr;
    else
      return false;
  }
  bool IsInjectable() const override;
  void Inject() const override;

  static inline TypeRegistryEntryT<T> entry;
};
