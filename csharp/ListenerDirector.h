#pragma once

#include <array>
#include <atomic>

#include "api/Tarq.h"
#include "csharp/Export.h"

namespace Swig {
// Marks the objects whose virtual members forward to the C# side.
class Director {};
}  // namespace Swig

// The Listener the C# side subclasses: each callback runs the delegate connected for it, or does
// nothing when none is. The delegate slots are atomics because the library calls the callbacks on
// its own threads while the C# side may connect new delegates.
class SwigDirector_Listener : public Tarq::Listener, public Swig::Director {
public:
  enum Callback {
    kInit,
    kConnect,
    kDisconnect,
    kExit,
    kFrame,
    kFocusGained,
    kFocusLost,
    kServiceConnect,
    kServiceDisconnect,
    kDeviceChange,
    kImages,
    kCallbackCount,
  };

  SwigDirector_Listener();
  ~SwigDirector_Listener() override;

  // Replaces every slot, in the order of Callback; a null delegate empties its slot.
  void connect(const std::array<Tarq::CSharp::ListenerDelegate, kCallbackCount>& delegates);

  void onInit(const Tarq::Controller& controller) override;
  void onConnect(const Tarq::Controller& controller) override;
  void onDisconnect(const Tarq::Controller& controller) override;
  void onExit(const Tarq::Controller& controller) override;
  void onFrame(const Tarq::Controller& controller) override;
  void onFocusGained(const Tarq::Controller& controller) override;
  void onFocusLost(const Tarq::Controller& controller) override;
  void onServiceConnect(const Tarq::Controller& controller) override;
  void onServiceDisconnect(const Tarq::Controller& controller) override;
  void onDeviceChange(const Tarq::Controller& controller) override;
  void onImages(const Tarq::Controller& controller) override;

private:
  void run(Callback callback, const Tarq::Controller& controller) const;

  std::array<std::atomic<Tarq::CSharp::ListenerDelegate>, kCallbackCount> delegates_;
};
