#pragma once

#include <string>

#include "api/Tarq.h"
#include "protocol/WireRecords.h"

namespace Tarq {

// One device as the service reported it. Immutable once made.
class DeviceImplementation : public Interface::Implementation {
public:
  // The invalid device: id -1, a one-byte serial number 0xFF, zero measures, the identity
  // orientation, every flag false.
  DeviceImplementation();
  // A reported device.
  explicit DeviceImplementation(const DeviceInfo& info);

  const DeviceInfo& info() const { return info_; }
  bool isValid() const { return valid_; }

  float distanceToBoundary(const Vector& position) const;
  std::string toString() const;

private:
  DeviceInfo info_;
  bool valid_;
};

// A handle owning its own copy of `device`, so that replacing the link's records never changes
// a device already handed out.
Device makeDevice(const DeviceImplementation& device);

}  // namespace Tarq
