#pragma once
#include <cstddef>

// The test binary replaces the global operator new to record the largest single request, so that a
// test can show an announced size was never allocated, and to count requests.
namespace tarq_test {
void ResetLargestAllocation();
size_t LargestAllocation();
size_t AllocationCount();
}  // namespace tarq_test
