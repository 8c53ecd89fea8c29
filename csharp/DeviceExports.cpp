// Device and DeviceList.

#include "csharp/ExportTable.h"
#include "csharp/ExportsB.h"

using namespace Tarq::CSharp;

TARQ_CSHARP_NEW(Device, CSharp_new_Device)
TARQ_CSHARP_VALUE_HANDLE(TARQ_CSHARP_DEFINE, Device, Interface)
TARQ_CSHARP_VALUE(Device, HorizontalViewAngle_get, float, horizontalViewAngle)
TARQ_CSHARP_VALUE(Device, VerticalViewAngle_get, float, verticalViewAngle)
TARQ_CSHARP_VALUE(Device, Range_get, float, range)
TARQ_CSHARP_VALUE(Device, Baseline_get, float, baseline)
TARQ_CSHARP_BOOL(Device, IsEmbedded_get, isEmbedded)
TARQ_CSHARP_BOOL(Device, IsStreaming_get, isStreaming)
TARQ_CSHARP_BOOL(Device, IsFlipped_get, isFlipped)
TARQ_CSHARP_VALUE(Device, Type_get, int, type)
TARQ_CSHARP_OBJECT(Device, Position_get, position)
TARQ_CSHARP_OBJECT(Device, Orientation_get, orientation)

// The serial's bytes go to the string callback unchanged; they need not be UTF-8.
TARQ_CSHARP_EXPORT char* CSharp_Device_SerialNumber_get(void* device) {
  return Guarded<char*>([&] { return ToCSharpString(Object<Tarq::Device>(device).serialNumberCString()); });
}

TARQ_CSHARP_EXPORT float CSharp_Device_DistanceToBoundary(void* device, void* position) {
  return Guarded<float>([&]() -> float {
    if (!Present<Tarq::Vector>(position)) {
      return 0.0f;
    }
    return Object<Tarq::Device>(device).distanceToBoundary(Object<Tarq::Vector>(position));
  });
}

TARQ_CSHARP_LIST(TARQ_CSHARP_DEFINE, DeviceList)
TARQ_CSHARP_LIST_APPEND(DeviceList, Append, DeviceList)
