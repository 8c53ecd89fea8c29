// InteractionBox, Screen and ScreenList.

#include "csharp/SpaceExports.h"

using namespace Tarq::CSharp;

// Generic rows get their bodies from this expansion. Each FUNCTION row of the table has its body
// written out below with the same parameter list.
TARQ_CSHARP_SPACE_EXPORTS(TARQ_CSHARP_DEFINE)

TARQ_CSHARP_EXPORT void* CSharp_InteractionBox_NormalizePoint__SWIG_0(void* box, void* position, uint32_t clamp) {
  // The position is checked with Present before use. A missing one returns nullptr without calling
  // the box, and a present one gives a new result handle from NewResult.
  return Guarded<void*>([&]() -> void* {
    if (!Present<Tarq::Vector>(position)) {
      return nullptr;
    }
    const auto& self = Object<Tarq::InteractionBox>(box);
    return NewResult([&] { return self.normalizePoint(Object<Tarq::Vector>(position), FromCSharpBool(clamp)); });
  });
}

// Clamping defaults to on: the short form passes 1.
TARQ_CSHARP_EXPORT void* CSharp_InteractionBox_NormalizePoint__SWIG_1(void* box, void* position) {
  return CSharp_InteractionBox_NormalizePoint__SWIG_0(box, position, 1);
}

TARQ_CSHARP_EXPORT void* CSharp_InteractionBox_DenormalizePoint(void* box, void* normalizedPosition) {
  return Guarded<void*>([&]() -> void* {
    if (!Present<Tarq::Vector>(normalizedPosition)) {
      return nullptr;
    }
    const auto& self = Object<Tarq::InteractionBox>(box);
    return NewResult([&] { return self.denormalizePoint(Object<Tarq::Vector>(normalizedPosition)); });
  });
}

// Follows the same pattern with a Pointable: a missing one gives nullptr, and otherwise the
// intersection comes back as a new handle.
TARQ_CSHARP_EXPORT void* CSharp_Screen_Intersect__SWIG_0(void* screen, void* pointable, uint32_t normalize,
                                                         float clampRatio) {
  return Guarded<void*>([&]() -> void* {
    if (!Present<Tarq::Pointable>(pointable)) {
      return nullptr;
    }
    const auto& self = Object<Tarq::Screen>(screen);
    return NewResult(
        [&] { return self.intersect(Object<Tarq::Pointable>(pointable), FromCSharpBool(normalize), clampRatio); });
  });
}

// The short form fixes clampRatio at 1.0f.
TARQ_CSHARP_EXPORT void* CSharp_Screen_Intersect__SWIG_1(void* screen, void* pointable, uint32_t normalize) {
  return CSharp_Screen_Intersect__SWIG_0(screen, pointable, normalize, 1.0f);
}

// Needs both vectors. If either one is missing, the result is nullptr and the screen is not asked.
TARQ_CSHARP_EXPORT void* CSharp_Screen_Intersect__SWIG_2(void* screen, void* position, void* direction,
                                                         uint32_t normalize, float clampRatio) {
  return Guarded<void*>([&]() -> void* {
    if (!(Present<Tarq::Vector>(position) && Present<Tarq::Vector>(direction))) {
      return nullptr;
    }
    const auto& self = Object<Tarq::Screen>(screen);
    return NewResult([&] {
      return self.intersect(Object<Tarq::Vector>(position), Object<Tarq::Vector>(direction), FromCSharpBool(normalize),
                            clampRatio);
    });
  });
}

// Adds clampRatio 1.0f, the same as the Pointable form.
TARQ_CSHARP_EXPORT void* CSharp_Screen_Intersect__SWIG_3(void* screen, void* position, void* direction,
                                                         uint32_t normalize) {
  return CSharp_Screen_Intersect__SWIG_2(screen, position, direction, normalize, 1.0f);
}

TARQ_CSHARP_EXPORT void* CSharp_Screen_Project__SWIG_0(void* screen, void* position, uint32_t normalize,
                                                       float clampRatio) {
  return Guarded<void*>([&]() -> void* {
    if (!Present<Tarq::Vector>(position)) {
      return nullptr;
    }
    const auto& self = Object<Tarq::Screen>(screen);
    return NewResult(
        [&] { return self.project(Object<Tarq::Vector>(position), FromCSharpBool(normalize), clampRatio); });
  });
}

// clampRatio defaults to 1.0f here as well.
TARQ_CSHARP_EXPORT void* CSharp_Screen_Project__SWIG_1(void* screen, void* position, uint32_t normalize) {
  return CSharp_Screen_Project__SWIG_0(screen, position, normalize, 1.0f);
}

// Returns a plain float, so a missing point gives 0.0f rather than nullptr.
TARQ_CSHARP_EXPORT float CSharp_Screen_DistanceToPoint(void* screen, void* point) {
  return Guarded<float>([&]() -> float {
    if (!Present<Tarq::Vector>(point)) {
      return 0.0f;
    }
    return Object<Tarq::Screen>(screen).distanceToPoint(Object<Tarq::Vector>(point));
  });
}

// The Pointable form of the search. A missing pointable gives nullptr and the list is not
// searched.
TARQ_CSHARP_EXPORT void* CSharp_ScreenList_ClosestScreenHit__SWIG_0(void* list, void* pointable) {
  return Guarded<void*>([&]() -> void* {
    if (!Present<Tarq::Pointable>(pointable)) {
      return nullptr;
    }
    const auto& self = Object<Tarq::ScreenList>(list);
    return NewResult([&] { return self.closestScreenHit(Object<Tarq::Pointable>(pointable)); });
  });
}

// The ray form of the search, which needs both position and direction. If either is missing, it
// returns nullptr.
TARQ_CSHARP_EXPORT void* CSharp_ScreenList_ClosestScreenHit__SWIG_1(void* list, void* position, void* direction) {
  return Guarded<void*>([&]() -> void* {
    if (!(Present<Tarq::Vector>(position) && Present<Tarq::Vector>(direction))) {
      return nullptr;
    }
    const auto& self = Object<Tarq::ScreenList>(list);
    return NewResult(
        [&] { return self.closestScreenHit(Object<Tarq::Vector>(position), Object<Tarq::Vector>(direction)); });
  });
}

// A missing position returns nullptr. Otherwise the nearest screen comes back as a new handle.
TARQ_CSHARP_EXPORT void* CSharp_ScreenList_ClosestScreen(void* list, void* position) {
  return Guarded<void*>([&]() -> void* {
    if (!Present<Tarq::Vector>(position)) {
      return nullptr;
    }
    const auto& self = Object<Tarq::ScreenList>(list);
    return NewResult([&] { return self.closestScreen(Object<Tarq::Vector>(position)); });
  });
}
