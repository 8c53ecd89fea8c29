#pragma once
#include <typeinfo>

#include "injectory/CoreContext.h"

// A member told, on the creating thread and with the new context current, of every child context
// of one of its marker types created anywhere below its own context.
class BoltBase {
public:
  virtual ~BoltBase() = default;
  // Null-terminated; an array whose first entry is null listens for every child context.
  virtual const std::type_info* const* GetMarkerTypes() const = 0;
  virtual void ContextCreated() = 0;
};

template <class... Markers>
class Bolt : public BoltBase {
public:
  const std::type_info* const* GetMarkerTypes() const override {
    static const std::type_info* const types[] = {&typeid(Markers)..., nullptr};
    return types;
  }
};

// Injects T into every context of its markers below (and including) the context it is made in:
// those that exist when it is made, and each one created later.
template <class T, class... Markers>
class MicroBolt : public Bolt<Markers...> {
public:
  MicroBolt() {
    for (const auto& ctx : ContextTreeWalk(CoreContext::GetCurrent()))
      if (Matches(ctx->GetMarkerType()))
        ctx->template Inject<T>();
  }
  void ContextCreated() override { CoreContext::GetCurrent()->template Inject<T>(); }

private:
  static bool Matches(const std::type_info& marker) {
    if constexpr (sizeof...(Markers) == 0)
      return true;
    else
      return ((marker == typeid(Markers)) || ...);
  }
};
