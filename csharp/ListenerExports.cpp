// The listener director and the Listener exports.

#include "csharp/ListenerExports.h"
#include "csharp/ListenerDirector.h"

using namespace Tarq::CSharp;

// Every slot starts null, so a callback that fires before connect does nothing. Relaxed stores are
// enough while the object is still being constructed and no other thread can hold it.
SwigDirector_Listener::SwigDirector_Listener() {
  for (auto& slot : delegates_) {
    slot.store(nullptr, std::memory_order_relaxed);
  }
}

SwigDirector_Listener::~SwigDirector_Listener() = default;

// Each slot is stored on its own with release order, which pairs with the acquire load in run, so
// a callback sees a fully published delegate. The slots are not replaced as one unit: a callback
// racing with connect may find the new delegate in one slot and the old one in another. Index k
// follows Callback, so delegates[0] fills kInit and delegates[10] fills kImages.
void SwigDirector_Listener::connect(const std::array<ListenerDelegate, kCallbackCount>& delegates) {
  for (int k = 0; k < kCallbackCount; ++k) {
    delegates_[k].store(delegates[k], std::memory_order_release);
  }
}

// Reads only the slot for this callback, and an empty slot means no call at all. The delegate runs
// on whatever thread the library used to call the override.
void SwigDirector_Listener::run(Callback callback, const Tarq::Controller& controller) const {
  if (ListenerDelegate delegate = delegates_[callback].load(std::memory_order_acquire)) {
    // The delegate only borrows the controller for the duration of the call.
    delegate(const_cast<Tarq::Controller*>(&controller));
  }
}

// Each override only picks its slot. For example, onFrame reads slot kFrame, which is 4.
void SwigDirector_Listener::onInit(const Tarq::Controller& controller) { run(kInit, controller); }
void SwigDirector_Listener::onConnect(const Tarq::Controller& controller) { run(kConnect, controller); }
void SwigDirector_Listener::onDisconnect(const Tarq::Controller& controller) { run(kDisconnect, controller); }
void SwigDirector_Listener::onExit(const Tarq::Controller& controller) { run(kExit, controller); }
void SwigDirector_Listener::onFrame(const Tarq::Controller& controller) { run(kFrame, controller); }
void SwigDirector_Listener::onFocusGained(const Tarq::Controller& controller) { run(kFocusGained, controller); }
void SwigDirector_Listener::onFocusLost(const Tarq::Controller& controller) { run(kFocusLost, controller); }
void SwigDirector_Listener::onServiceConnect(const Tarq::Controller& controller) { run(kServiceConnect, controller); }
void SwigDirector_Listener::onServiceDisconnect(const Tarq::Controller& controller) {
  run(kServiceDisconnect, controller);
}
void SwigDirector_Listener::onDeviceChange(const Tarq::Controller& controller) { run(kDeviceChange, controller); }
void SwigDirector_Listener::onImages(const Tarq::Controller& controller) { run(kImages, controller); }

// The director is cast to Listener* before it becomes void*, and every export here casts void*
// back to Listener*. This way the round trip goes through the same type on both sides, as
// static_cast from void* requires.
TARQ_CSHARP_EXPORT void* CSharp_new_Listener() {
  return Guarded<void*>([] { return static_cast<Tarq::Listener*>(new SwigDirector_Listener()); });
}

TARQ_CSHARP_EXPORT void CSharp_Listener_director_connect(void* listener, ListenerDelegate onInit,
                                                         ListenerDelegate onConnect, ListenerDelegate onDisconnect,
                                                         ListenerDelegate onExit, ListenerDelegate onFrame,
                                                         ListenerDelegate onFocusGained, ListenerDelegate onFocusLost,
                                                         ListenerDelegate onServiceConnect,
                                                         ListenerDelegate onServiceDisconnect,
                                                         ListenerDelegate onDeviceChange, ListenerDelegate onImages) {
  // A null handle, or a Listener that is not a director, leaves every slot unchanged and returns
  // without a report.
  Guarded<void>([&] {
    if (listener == nullptr) {
      return;
    }
    // The static_cast restores the Listener* that CSharp_new_Listener put behind the handle, and
    // dynamic_cast then yields null for any Listener that is not a SwigDirector_Listener.
    auto* director = dynamic_cast<SwigDirector_Listener*>(static_cast<Tarq::Listener*>(listener));
    if (director == nullptr) {
      return;
    }
    // The braced list becomes the array in Callback order, so these parameters must stay in the
    // same order as the enum in ListenerDirector.h.
    director->connect({onInit, onConnect, onDisconnect, onExit, onFrame, onFocusGained, onFocusLost, onServiceConnect,
                       onServiceDisconnect, onDeviceChange, onImages});
  });
}

// The bodies of this group's own shapes: each runs the callback on the listener when the
// controller is there.
#define TARQ_CSHARP_LISTENER_CALLBACK(Name, member)                                    \
  TARQ_CSHARP_SIGNATURE_LISTENER_CALLBACK(Name, member) {                              \
    Guarded<void>([&] {                                                                \
      if (Present<Tarq::Controller>(controller)) {                                     \
        Object<Tarq::Listener>(listener).member(Object<Tarq::Controller>(controller)); \
      }                                                                                \
    });                                                                                \
  }
// Qualifying the call with Tarq::Listener:: turns off virtual dispatch. On a director the delegate
// is therefore skipped and Listener's own empty callback runs, so a C# override that calls its
// base through this export does not loop back into itself.
#define TARQ_CSHARP_LISTENER_BASE_CALLBACK(Name, member)                                               \
  TARQ_CSHARP_SIGNATURE_LISTENER_BASE_CALLBACK(Name, member) {                                         \
    Guarded<void>([&] {                                                                                \
      if (Present<Tarq::Controller>(controller)) {                                                     \
        Object<Tarq::Listener>(listener).Tarq::Listener::member(Object<Tarq::Controller>(controller)); \
      }                                                                                                \
    });                                                                                                \
  }

// The LISTENER_CALLBACK and LISTENER_BASE_CALLBACK rows take their bodies from the two macros
// above, so those macros must be defined before this expansion.
TARQ_CSHARP_LISTENER_EXPORTS(TARQ_CSHARP_DEFINE)
