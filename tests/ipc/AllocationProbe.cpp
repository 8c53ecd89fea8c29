/*
 * Replaces the global operator new and delete so that every allocation goes through malloc and
 * free, counting each request and keeping the largest size seen; the tarq_test functions reset and
 * read these counters.
 */
#include "tests/ipc/AllocationProbe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<size_t> g_largest{0};
std::atomic<size_t> g_count{0};

void* Allocate(size_t size) {
  g_count.fetch_add(1, std::memory_order_relaxed);
  size_t seen = g_largest.load(std::memory_order_relaxed);
  // Raises the maximum without a lock: a failed exchange reloads seen, so the loop ends once seen
  // is at least size, e.g. a request of 100 against 64 stores 100.
  while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  // A zero-size request takes 1 byte, so a null from malloc(0) is not taken for failure.
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
}  // namespace

// Every form that allocates with malloc, so that whatever frees it (std::stable_sort's buffer comes
// from the nothrow form) frees with free.
void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
// The nothrow form turns bad_alloc into a null return.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace tarq_test {
void ResetLargestAllocation() { g_largest.store(0); }
size_t LargestAllocation() { return g_largest.load(); }
size_t AllocationCount() { return g_count.load(); }
}  // namespace tarq_test
