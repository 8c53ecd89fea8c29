/*
 * Lists the C# exports of Image, Mask, TrackedQuad, ImageList and MaskList as one X-macro table,
 * TARQ_CSHARP_IMAGE_EXPORTS, that applies a shape macro X to each entry. This header expands it
 * with TARQ_CSHARP_DECLARE, and csharp/ImageExports.cpp expands it with TARQ_CSHARP_DEFINE. That
 * file then writes by hand the five FUNCTION entries, which return raw pointers or new results.
 * Image and TrackedQuad take their shared handle entries from TARQ_CSHARP_VALUE_HANDLE, while Mask
 * lists its handle entries one by one.
 */
#pragma once

// The exports of Image, Mask, TrackedQuad and their lists, one line each in the form of
// csharp/ExportTable.h: shape, then the shape's arguments (class, export name, member).

#include "csharp/ExportTable.h"

// VALUE entries give the returned type before the member, BOOL marks boolean members, and OBJECT
// marks members returned as objects. FUNCTION gives a full signature for a hand-written export;
// Rectify and Warp return null when Present rejects their vector handle. Mask's INVALID entry is
// named Invalid, so its C# name differs from the other kinds. TARQ_CSHARP_LIST adds a list's
// common entries, and LIST_APPEND adds an Append taking a list of the same type. Each entry except
// the last ends in a backslash, which is why the section markers are block comments.
#define TARQ_CSHARP_IMAGE_EXPORTS(X)                                           \
  X(NEW, Image, CSharp_new_Image)                                              \
  TARQ_CSHARP_VALUE_HANDLE(X, Image, Interface)                                \
  X(VALUE, Image, SequenceId_get, int64_t, sequenceId)                         \
  X(VALUE, Image, Id_get, int32_t, id)                                         \
  X(VALUE, Image, Width_get, int32_t, width)                                   \
  X(VALUE, Image, Height_get, int32_t, height)                                 \
  X(VALUE, Image, BytesPerPixel_get, int32_t, bytesPerPixel)                   \
  X(VALUE, Image, Format_get, int32_t, format)                                 \
  X(VALUE, Image, DistortionWidth_get, int32_t, distortionWidth)               \
  X(VALUE, Image, DistortionHeight_get, int32_t, distortionHeight)             \
  X(VALUE, Image, RayOffsetX_get, float, rayOffsetX)                           \
  X(VALUE, Image, RayOffsetY_get, float, rayOffsetY)                           \
  X(VALUE, Image, RayScaleX_get, float, rayScaleX)                             \
  X(VALUE, Image, RayScaleY_get, float, rayScaleY)                             \
  X(FUNCTION, void*, CSharp_Image_DataPointer, (void* image))                  \
  X(FUNCTION, void*, CSharp_Image_DistortionPointer, (void* image))            \
  X(FUNCTION, void*, CSharp_Image_Rectify, (void* image, void* position))      \
  X(FUNCTION, void*, CSharp_Image_Warp, (void* image, void* ray))              \
  /* Mask; its invalid instance is the one export of that kind without _get */ \
  X(NEW, Mask, CSharp_new_Mask)                                                \
  X(DELETE, Mask)                                                              \
  X(UPCAST, Mask, Interface)                                                   \
  X(EQUALS, Mask)                                                              \
  X(TO_STRING, Mask)                                                           \
  X(INVALID, Mask, Invalid)                                                    \
  X(BOOL, Mask, IsValid_get, isValid)                                          \
  X(VALUE, Mask, SequenceId_get, int64_t, sequenceId)                          \
  X(VALUE, Mask, Id_get, int32_t, id)                                          \
  X(VALUE, Mask, Width_get, int32_t, width)                                    \
  X(VALUE, Mask, Height_get, int32_t, height)                                  \
  X(VALUE, Mask, OffsetX_get, int32_t, offsetX)                                \
  X(VALUE, Mask, OffsetY_get, int32_t, offsetY)                                \
  X(FUNCTION, void*, CSharp_Mask_DataPointer, (void* mask))                    \
  /* TrackedQuad */                                                            \
  X(NEW, TrackedQuad, CSharp_new_TrackedQuad)                                  \
  TARQ_CSHARP_VALUE_HANDLE(X, TrackedQuad, Interface)                          \
  X(VALUE, TrackedQuad, Width_get, float, width)                               \
  X(VALUE, TrackedQuad, Height_get, float, height)                             \
  X(VALUE, TrackedQuad, ResolutionX_get, int32_t, resolutionX)                 \
  X(VALUE, TrackedQuad, ResolutionY_get, int32_t, resolutionY)                 \
  X(BOOL, TrackedQuad, Visible_get, visible)                                   \
  X(OBJECT, TrackedQuad, Orientation_get, orientation)                         \
  X(OBJECT, TrackedQuad, Position_get, position)                               \
  X(OBJECT, TrackedQuad, Masks_get, masks)                                     \
  X(OBJECT, TrackedQuad, Images_get, images)                                   \
  /* ImageList and MaskList */                                                 \
  TARQ_CSHARP_LIST(X, ImageList)                                               \
  X(LIST_APPEND, ImageList, Append, ImageList)                                 \
  TARQ_CSHARP_LIST(X, MaskList)                                                \
  X(LIST_APPEND, MaskList, Append, MaskList)

// Declares each Image, Mask, TrackedQuad and list export for any file that includes this header.
TARQ_CSHARP_IMAGE_EXPORTS(TARQ_CSHARP_DECLARE)
