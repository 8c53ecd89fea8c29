#pragma once
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>

#include "injectory/AutoId.h"
#include "injectory/CoreObject.h"

// Types whose slots must never convert to or from CoreObject (event interfaces the framework
// must not match against members) opt out by deriving this from std::true_type.
template <class T>
struct NoCoreObjectCasts : std::false_type {};

// The conversions between T and CoreObject that slots dispatch through. They share the
// argument's control block; a failed or missing conversion gives an empty pointer.
template <class T>
struct CoreObjectCasts {
  static std::shared_ptr<CoreObject> NullTo(const std::shared_ptr<T>&) { return {}; }
  static std::shared_ptr<T> NullFrom(const std::shared_ptr<CoreObject>&) { return {}; }

  static std::shared_ptr<CoreObject> To(const std::shared_ptr<T>& p) {
    if constexpr (std::is_base_of_v<CoreObject, T>)
      return p;
    else
      return std::dynamic_pointer_cast<CoreObject>(p);
  }
  static std::shared_ptr<T> From(const std::shared_ptr<CoreObject>& p) { return std::dynamic_pointer_cast<T>(p); }

  static constexpr bool kDisabled = NoCoreObjectCasts<std::remove_cv_t<T>>::value || !std::is_class_v<T>;
  static constexpr bool kCanTo = !kDisabled && (std::is_base_of_v<CoreObject, T> || std::is_polymorphic_v<T>);
  static constexpr bool kCanFrom = !kDisabled;

  static std::shared_ptr<CoreObject> toCoreObject(const std::shared_ptr<T>& p) {
    if constexpr (kCanTo)
      return To(p);
    else
      return NullTo(p);
  }
  static std::shared_ptr<T> fromCoreObject(const std::shared_ptr<CoreObject>& p) {
    if constexpr (kCanFrom)
      return From(p);
    else
      return NullFrom(p);
  }
};

// A type-erased shared pointer held in place: a table pointer and one shared-pointer body. The
// generic slot is empty and of no type; derived slots add no data, only behaviour.
class SharedPointerSlot {
public:
  SharedPointerSlot() = default;
  SharedPointerSlot(const SharedPointerSlot&) = delete;
  SharedPointerSlot& operator=(const SharedPointerSlot&) = delete;
  virtual ~SharedPointerSlot() = default;

  virtual std::shared_ptr<CoreObject> AsCoreObject() const { return {}; }
  virtual void* Ptr() const { return nullptr; }
  virtual const void* ConstPtr() const { return nullptr; }
  // Constructs, at `space`, a slot of this slot's form sharing this slot's object.
  virtual void PlaceCopy(void* space, size_t size) const {
    if (size < sizeof(SharedPointerSlot))
      throw std::runtime_error("Attempted to construct a SharedPointerSlot in a space that was too small");
    new (space) SharedPointerSlot();
  }
  virtual bool TryAssign(const std::shared_ptr<CoreObject>&) { return false; }
  virtual bool IsEmpty() const { return true; }
  virtual const std::type_info& TypeKey() const { return typeid(void); }
  virtual void Reset() {}

protected:
  alignas(std::shared_ptr<void>) unsigned char body_[sizeof(std::shared_ptr<void>)];
};

template <class T, bool Casts>
class SharedPointerSlotT;

template <class T>
class SharedPointerSlotT<T, false> : public SharedPointerSlot {
  static_assert(sizeof(std::shared_ptr<T>) == sizeof(std::shared_ptr<void>));

public:
  SharedPointerSlotT() { new (body_) std::shared_ptr<T>(); }
  explicit SharedPointerSlotT(const std::shared_ptr<T>& p) { new (body_) std::shared_ptr<T>(p); }
  ~SharedPointerSlotT() override { get().~shared_ptr<T>(); }

  std::shared_ptr<T>& get() { return *std::launder(reinterpret_cast<std::shared_ptr<T>*>(body_)); }
  const std::shared_ptr<T>& get() const { return *std::launder(reinterpret_cast<const std::shared_ptr<T>*>(body_)); }

  void* Ptr() const override { return const_cast<void*>(static_cast<const volatile void*>(get().get())); }
  const void* ConstPtr() const override { return Ptr(); }
  void PlaceCopy(void* space, size_t size) const override {
    if (size < sizeof(SharedPointerSlot))
      throw std::runtime_error("Attempted to construct a SharedPointerSlotT in a space that was too small");
    new (space) SharedPointerSlotT<T, false>(get());
  }
  bool IsEmpty() const override { return !get(); }
  const std::type_info& TypeKey() const override { return typeid(auto_id<T>); }
  void Reset() override { get().reset(); }
};

template <class T>
class SharedPointerSlotT<T, true> : public SharedPointerSlotT<T, false> {
public:
  SharedPointerSlotT() = default;
  explicit SharedPointerSlotT(const std::shared_ptr<T>& p) : SharedPointerSlotT<T, false>(p) {}

  std::shared_ptr<CoreObject> AsCoreObject() const override { return CoreObjectCasts<T>::toCoreObject(this->get()); }
  void PlaceCopy(void* space, size_t size) const override {
    if (size < sizeof(SharedPointerSlot))
      throw std::runtime_error("Attempted to construct a SharedPointerSlotT in a space that was too small");
    new (space) SharedPointerSlotT<T, true>(this->get());
  }
  bool TryAssign(const std::shared_ptr<CoreObject>& p) override {
    std::shared_ptr<T> converted = CoreObjectCasts<T>::fromCoreObject(p);
    if (!converted)
      return false;
    this->get() = std::move(converted);  // the new reference is taken before the old one goes
    return true;
  }
};
