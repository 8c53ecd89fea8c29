// Image, Mask, TrackedQuad and their lists.

#include "csharp/ExportTable.h"
#include "csharp/ExportsB.h"

using namespace Tarq::CSharp;

TARQ_CSHARP_NEW(Image, CSharp_new_Image)
TARQ_CSHARP_VALUE_HANDLE(TARQ_CSHARP_DEFINE, Image, Interface)
TARQ_CSHARP_VALUE(Image, SequenceId_get, int64_t, sequenceId)
TARQ_CSHARP_VALUE(Image, Id_get, int32_t, id)
TARQ_CSHARP_VALUE(Image, Width_get, int32_t, width)
TARQ_CSHARP_VALUE(Image, Height_get, int32_t, height)
TARQ_CSHARP_VALUE(Image, BytesPerPixel_get, int32_t, bytesPerPixel)
TARQ_CSHARP_VALUE(Image, Format_get, int32_t, format)
TARQ_CSHARP_VALUE(Image, DistortionWidth_get, int32_t, distortionWidth)
TARQ_CSHARP_VALUE(Image, DistortionHeight_get, int32_t, distortionHeight)
TARQ_CSHARP_VALUE(Image, RayOffsetX_get, float, rayOffsetX)
TARQ_CSHARP_VALUE(Image, RayOffsetY_get, float, rayOffsetY)
TARQ_CSHARP_VALUE(Image, RayScaleX_get, float, rayScaleX)
TARQ_CSHARP_VALUE(Image, RayScaleY_get, float, rayScaleY)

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

TARQ_CSHARP_NEW(Mask, CSharp_new_Mask)
TARQ_CSHARP_DELETE(Mask)
TARQ_CSHARP_UPCAST(Mask, Interface)
TARQ_CSHARP_EQUALS(Mask)
TARQ_CSHARP_TO_STRING(Mask)
TARQ_CSHARP_INVALID(Mask, Invalid)
TARQ_CSHARP_BOOL(Mask, IsValid_get, isValid)
TARQ_CSHARP_VALUE(Mask, SequenceId_get, int64_t, sequenceId)
TARQ_CSHARP_VALUE(Mask, Id_get, int32_t, id)
TARQ_CSHARP_VALUE(Mask, Width_get, int32_t, width)
TARQ_CSHARP_VALUE(Mask, Height_get, int32_t, height)
TARQ_CSHARP_VALUE(Mask, OffsetX_get, int32_t, offsetX)
TARQ_CSHARP_VALUE(Mask, OffsetY_get, int32_t, offsetY)

TARQ_CSHARP_EXPORT void* CSharp_Mask_DataPointer(void* mask) {
  return Guarded<void*>([&] { return const_cast<unsigned char*>(Object<Tarq::Mask>(mask).data()); });
}

TARQ_CSHARP_NEW(TrackedQuad, CSharp_new_TrackedQuad)
TARQ_CSHARP_VALUE_HANDLE(TARQ_CSHARP_DEFINE, TrackedQuad, Interface)
TARQ_CSHARP_VALUE(TrackedQuad, Width_get, float, width)
TARQ_CSHARP_VALUE(TrackedQuad, Height_get, float, height)
TARQ_CSHARP_VALUE(TrackedQuad, ResolutionX_get, int32_t, resolutionX)
TARQ_CSHARP_VALUE(TrackedQuad, ResolutionY_get, int32_t, resolutionY)
TARQ_CSHARP_BOOL(TrackedQuad, Visible_get, visible)
TARQ_CSHARP_OBJECT(TrackedQuad, Orientation_get, orientation)
TARQ_CSHARP_OBJECT(TrackedQuad, Position_get, position)
TARQ_CSHARP_OBJECT(TrackedQuad, Masks_get, masks)
TARQ_CSHARP_OBJECT(TrackedQuad, Images_get, images)

TARQ_CSHARP_LIST(TARQ_CSHARP_DEFINE, ImageList)
TARQ_CSHARP_LIST_APPEND(ImageList, Append, ImageList)
TARQ_CSHARP_LIST(TARQ_CSHARP_DEFINE, MaskList)
TARQ_CSHARP_LIST_APPEND(MaskList, Append, MaskList)
