#pragma once
#include <atomic>
#include <typeinfo>
#include <vector>

struct AutoFilterDescriptor;

// Per-class record kept for each class the framework constructs: the constructed class's type,
// whether its first construction has finished, and the filters the class registers besides its
// own auto-filter (none when null; no class of this system registers any).
struct SlotInformationRecord {
  constexpr explicit SlotInformationRecord(const std::type_info& t) : type(&t) {}
  const std::type_info* const type;
  std::atomic<bool> complete{false};
  const std::vector<AutoFilterDescriptor>* filters = nullptr;
};

// The type key of T is typeid(auto_id<T>), never typeid(T): the key exists for incomplete types
// and for types whose typeid would be looked through.
template <class T>
struct auto_id {
  static inline SlotInformationRecord record{typeid(T)};
};

template <class T>
inline const std::type_info& TypeKeyOf() {
  return typeid(auto_id<T>);
}
