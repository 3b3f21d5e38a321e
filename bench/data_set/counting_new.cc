/*
 * Replaces the global operator new and delete with malloc and free, bumping one atomic counter per
 * request; releases never lower it.
 */
#include "firma/bench/data_set/counting_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace fl {
namespace {
std::atomic<int64_t> g_allocations{0};
}  // namespace

int64_t AllocationCount() { return g_allocations.load(std::memory_order_relaxed); }

}  // namespace fl

void* operator new(std::size_t size) {
  fl::g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would throw here as if memory had run out.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Counted once, inside the scalar form.
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
