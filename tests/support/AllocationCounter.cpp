#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // every form below pairs malloc with free
#endif

namespace {
std::atomic<bool> gArmed{false};
thread_local bool tArmed = false;
std::atomic<long> gAllocations{0};

void* allocate(std::size_t size) {
    if (tArmed || gArmed.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    return nullptr;
}
}  // namespace

namespace testsupport {
void armAllocationCounter(bool on) { gArmed.store(on, std::memory_order_relaxed); }
void armAllocationCounterHere(bool on) { tArmed = on; }
long countedAllocations() { return gAllocations.load(std::memory_order_relaxed); }
void resetAllocationCount() { gAllocations.store(0, std::memory_order_relaxed); }
}  // namespace testsupport

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
