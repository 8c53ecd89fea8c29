#pragma once
#include <cstdint>
#include <memory>
#include <type_traits>
#include <typeinfo>

#include "injectory/AnySharedPointer.h"
#include "injectory/AutoFilterDescriptor.h"
#include "injectory/ContextMember.h"
#include "injectory/CoreRunnable.h"
#include "injectory/EventRegistry.h"
#include "injectory/ExceptionFilter.h"
#include "injectory/TypeUnifier.h"

class BasicThread;
class BoltBase;
class InjectoryEvents;

namespace injectory_detail {
// The face F of an object of class X: a static conversion when X derives from F, otherwise a
// dynamic one (F must then be complete). Works with F only declared when X does not derive
// from it and is not polymorphic.
template <class F, class X>
std::shared_ptr<F> Face(const std::shared_ptr<X>& p) {
  if constexpr (std::is_base_of_v<F, X>)
    return std::static_pointer_cast<F>(p);
  else if constexpr (std::is_polymorphic_v<X>)
    return std::dynamic_pointer_cast<F>(p);
  else
    return nullptr;
}
}  // namespace injectory_detail

// The record of one member: its declared type, its key, its value and its faces. All pointers
// share the object's one control block.
struct MemberDescriptor {
  const std::type_info* type = nullptr;
  const std::type_info* key = nullptr;
  SlotInformationRecord* record = nullptr;
  AnySharedPointer value;
  AutoFilterDescriptor autoFilter;  // no class of this system declares one: the default
  std::shared_ptr<CoreObject> coreObject;
  std::shared_ptr<ContextMember> contextMember;
  std::shared_ptr<CoreRunnable> runnable;
  std::shared_ptr<BasicThread> thread;
  std::shared_ptr<ExceptionFilter> exceptionFilter;
  std::shared_ptr<BoltBase> bolt;
  bool receivesEvents = false;

  // For an object of stored class X (T itself, or TypeUnifierComplex<T>) declared as T.
  template <class T, class X>
  static MemberDescriptor Make(const std::shared_ptr<X>& obj) {
    using namespace injectory_detail;
    MemberDescriptor d;
    d.type = &typeid(T);
    d.key = &typeid(auto_id<X>);
    d.record = &auto_id<X>::record;
    d.value = AnySharedPointer(obj);
    d.coreObject = std::static_pointer_cast<CoreObject>(obj);
    d.contextMember = Face<ContextMember>(obj);
    d.runnable = Face<CoreRunnable>(obj);
    // BasicThread and BoltBase are statically known faces of the classes that have them.
    if constexpr (std::is_base_of_v<BasicThread, X>)
      d.thread = std::static_pointer_cast<BasicThread>(obj);
    if constexpr (std::is_base_of_v<BoltBase, X>)
      d.bolt = std::static_pointer_cast<BoltBase>(obj);
    d.exceptionFilter = Face<ExceptionFilter>(obj);
    d.receivesEvents = std::is_base_of_v<InjectoryEvents, X> || IsEventReceiver(d.coreObject.get());
    return d;
  }
};
