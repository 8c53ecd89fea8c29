// Device and DeviceList.

#include "csharp/DeviceExports.h"

using namespace Tarq::CSharp;

TARQ_CSHARP_DEVICE_EXPORTS(TARQ_CSHARP_DEFINE)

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
