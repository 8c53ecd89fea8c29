// Image, Mask, TrackedQuad and their lists.

#include "csharp/ImageExports.h"

using namespace Tarq::CSharp;

TARQ_CSHARP_IMAGE_EXPORTS(TARQ_CSHARP_DEFINE)

// The pixels and the distortion grid are the image's own, valid while the image lives; the
// pixels are null unless the message carries width x height x bytes per pixel of them.
TARQ_CSHARP_EXPORT void* CSharp_Image_DataPointer(void* image) {
  return Guarded<void*>([&] { return const_cast<unsigned char*>(Object<Tarq::Image>(image).data()); });
}

TARQ_CSHARP_EXPORT void* CSharp_Image_DistortionPointer(void* image) {
  return Guarded<void*>([&] { return const_cast<float*>(Object<Tarq::Image>(image).distortion()); });
}

TARQ_CSHARP_EXPORT void* CSharp_Image_Rectify(void* image, void* position) {
  return Guarded<void*>([&]() -> void* {
    if (!Present<Tarq::Vector>(position)) {
      return nullptr;
    }
    const auto& self = Object<Tarq::Image>(image);
    return NewResult([&] { return self.rectify(Object<Tarq::Vector>(position)); });
  });
}

TARQ_CSHARP_EXPORT void* CSharp_Image_Warp(void* image, void* ray) {
  return Guarded<void*>([&]() -> void* {
    if (!Present<Tarq::Vector>(ray)) {
      return nullptr;
    }
    const auto& self = Object<Tarq::Image>(image);
    return NewResult([&] { return self.warp(Object<Tarq::Vector>(ray)); });
  });
}

TARQ_CSHARP_EXPORT void* CSharp_Mask_DataPointer(void* mask) {
  return Guarded<void*>([&] { return const_cast<unsigned char*>(Object<Tarq::Mask>(mask).data()); });
}
