// Counts the program's heap use through operator new: every form of it counts one allocation while
// the counter is armed, and the bytes live through it are followed all the time (where the C library
// tells a block's size: glibc and Windows; elsewhere they stay 0). The counters are relaxed atomics,
// so any thread may allocate.
//
// This header replaces the program's allocation functions: include it in exactly one source file of
// a test program.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(_WIN32) || defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // every form below pairs malloc with free
#endif

namespace testsupport::heap {

inline std::atomic<bool> armed{false};      // counts on every thread
inline thread_local bool armedHere = false;   // counts on this thread only (an audio callback arms itself)
inline std::atomic<long long> allocations{0};  // operator new calls while armed
inline std::atomic<long long> liveBytes{0};    // bytes held through operator new, armed or not

inline long long blockSize(void* p) {
#if defined(_WIN32)
    return static_cast<long long>(_msize(p));
#elif defined(__GLIBC__)
    return static_cast<long long>(malloc_usable_size(p));
#else
    (void)p;
    return 0;
#endif
}

inline void* track(void* p) {
    if (!p) return p;
    if (armedHere || armed.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    liveBytes.fetch_add(blockSize(p), std::memory_order_relaxed);
    return p;
}

inline void untrack(void* p) {
    if (!p) return;
    liveBytes.fetch_sub(blockSize(p), std::memory_order_relaxed);
    std::free(p);
}

inline void* allocate(std::size_t size) { return track(std::malloc(size ? size : 1)); }

}  // namespace testsupport::heap

void* operator new(std::size_t size) {
    if (void* p = testsupport::heap::allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = testsupport::heap::allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return testsupport::heap::allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return testsupport::heap::allocate(size); }
void operator delete(void* p) noexcept { testsupport::heap::untrack(p); }
void operator delete[](void* p) noexcept { testsupport::heap::untrack(p); }
void operator delete(void* p, std::size_t) noexcept { testsupport::heap::untrack(p); }
void operator delete[](void* p, std::size_t) noexcept { testsupport::heap::untrack(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { testsupport::heap::untrack(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { testsupport::heap::untrack(p); }

// The aligned forms, where the C library has aligned_alloc (on Windows the runtime's own aligned
// forms stay, uncounted: they pair with a free of their own).
#if !defined(_WIN32)
namespace testsupport::heap {
inline void* allocateAligned(std::size_t size, std::align_val_t align) {
    const std::size_t a = static_cast<std::size_t>(align);
    return track(std::aligned_alloc(a, (size + a - 1) / a * a + (size ? 0 : a)));
}
}  // namespace testsupport::heap

void* operator new(std::size_t size, std::align_val_t a) {
    if (void* p = testsupport::heap::allocateAligned(size, a)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a) {
    if (void* p = testsupport::heap::allocateAligned(size, a)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return testsupport::heap::allocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return testsupport::heap::allocateAligned(size, a);
}
void operator delete(void* p, std::align_val_t) noexcept { testsupport::heap::untrack(p); }
void operator delete[](void* p, std::align_val_t) noexcept { testsupport::heap::untrack(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { testsupport::heap::untrack(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { testsupport::heap::untrack(p); }
#endif
