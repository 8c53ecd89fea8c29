#pragma once
// Not part of the public interface: lets tests decide which process is in front.

#include <cstdint>
#include <functional>

#include "api/Tarq.h"

namespace Tarq {

// Replaces the frontmost detector of the link behind `controller` (a registered controller):
// a frame naming a non-zero pid as frontmost gets `detector`'s answer for that pid (the own pid
// included); pid 0 always counts as in front. An empty function restores the platform's detector.
// Kept until replaced again, also across stops of the link.
void SetFrontmostDetectorForTesting(const Controller& controller, std::function<bool(uint32_t)> detector);

}  // namespace Tarq
