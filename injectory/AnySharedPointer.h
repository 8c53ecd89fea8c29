#pragma once
#include <string>
#include <typeindex>

#include "injectory/DemangleTypeName.h"
#include "injectory/SharedPointerSlot.h"

// A copyable value holding one slot in a fixed in-place buffer; copying allocates nothing.
class AnySharedPointer {
public:
  AnySharedPointer() { new (space_) SharedPointerSlot(); }
  AnySharedPointer(const AnySharedPointer& other) : AnySharedPointer(*other.slot()) {}
  AnySharedPointer(const SharedPointerSlot& source) {
    new (space_) SharedPointerSlot();
    source.PlaceCopy(space_, sizeof(space_));
  }
  template <class T>
  explicit AnySharedPointer(const std::shared_ptr<T>& p) {
    new (space_) SharedPointerSlotT<T, true>(p);
  }
  ~AnySharedPointer() { slot()->~SharedPointerSlot(); }

  AnySharedPointer& operator=(const AnySharedPointer& other) { return *this = *other.slot(); }
  AnySharedPointer& operator=(const SharedPointerSlot& source) {
    if (&source == slot())
      return *this;
    if (empty()) {
      // Nothing held, nothing released: copied in place (lookups fill empty slots all the time).
      slot()->~SharedPointerSlot();
      new (space_) SharedPointerSlot();
      source.PlaceCopy(space_, sizeof(space_));
      return *this;
    }
    // Copy first: releasing the held object may destroy whatever holds `source`.
    AnySharedPointer keep(source);
    slot()->~SharedPointerSlot();
    new (space_) SharedPointerSlot();
    keep.slot()->PlaceCopy(space_, sizeof(space_));
    return *this;
  }

  SharedPointerSlot* operator->() { return slot(); }
  const SharedPointerSlot* operator->() const { return slot(); }
  SharedPointerSlot& operator*() { return *slot(); }
  const SharedPointerSlot& operator*() const { return *slot(); }

  bool empty() const { return slot()->IsEmpty(); }

  // The typed view: an empty pointer for the generic slot, the held pointer for a slot of T.
  template <class T>
  const std::shared_ptr<T>& As() const {
    const std::type_info& key = slot()->TypeKey();
    if (key == typeid(void)) {
      static const std::shared_ptr<T> empty;
      return empty;
    }
    if (key == typeid(auto_id<T>))
      return static_cast<const SharedPointerSlotT<T, false>*>(slot())->get();
    throw std::runtime_error("Attempted to obtain a shared pointer for an unrelated type");
  }

  // As As<T>, but moves the pointer out, leaving this slot empty: saves a reference-count round
  // trip on the held object for a caller done with the slot.
  template <class T>
  std::shared_ptr<T> TakeAs() {
    const std::type_info& key = slot()->TypeKey();
    if (key == typeid(void))
      return nullptr;
    if (key == typeid(auto_id<T>))
      return std::move(static_cast<SharedPointerSlotT<T, false>*>(slot())->get());
    throw std::runtime_error("Attempted to obtain a shared pointer for an unrelated type");
  }

  // Equivalent when the type key and the raw pointer are the same. Keys are ordered by
  // std::type_index, which agrees with type_info equality across shared objects.
  bool operator<(const AnySharedPointer& rhs) const {
    std::type_index a(slot()->TypeKey()), b(rhs.slot()->TypeKey());
    if (a != b)
      return a < b;
    return std::less<const void*>()(slot()->ConstPtr(), rhs.slot()->ConstPtr());
  }
  bool operator==(const AnySharedPointer& rhs) const {
    return slot()->TypeKey() == rhs.slot()->TypeKey() && slot()->ConstPtr() == rhs.slot()->ConstPtr();
  }

private:
  SharedPointerSlot* slot() { return std::launder(reinterpret_cast<SharedPointerSlot*>(space_)); }
  const SharedPointerSlot* slot() const { return std::launder(reinterpret_cast<const SharedPointerSlot*>(space_)); }

  alignas(SharedPointerSlot) unsigned char space_[sizeof(SharedPointerSlot)];
};

inline std::string DemangleTypeName(const SharedPointerSlot& slot) { return DemangleTypeName(slot.TypeKey()); }
inline std::string DemangleTypeName(const AnySharedPointer& p) { return DemangleTypeName(p->TypeKey()); }
