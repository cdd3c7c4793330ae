#include "decoder/allocshim.h"

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using MallocFn = void* (*)(size_t);
using CallocFn = void* (*)(size_t, size_t);
using ReallocFn = void* (*)(void*, size_t);
using FreeFn = void (*)(void*);

// Plain data only: the shim runs before and after static construction.
MallocFn realMalloc = nullptr;
CallocFn realCalloc = nullptr;
ReallocFn realRealloc = nullptr;
FreeFn realFree = nullptr;
size_t limit = SIZE_MAX;
size_t refusedCount = 0;
// The cap on what is held: counted by the allocator's usable sizes while it
// is armed. Blocks older than the limit may be freed under it, so the count
// can go below zero.
bool counting = false;
long long heldCap = 0;
long long held = 0;

long long usable(void* p) { return static_cast<long long>(::malloc_usable_size(p)); }

// dlsym may allocate while the real functions are looked up; those requests
// are served from here and never freed.
alignas(std::max_align_t) unsigned char early[8192];
size_t earlyUsed = 0;
bool resolving = false;

bool isEarly(const void* p) {
    const unsigned char* c = static_cast<const unsigned char*>(p);
    return c >= early && c < early + sizeof early;
}

void* earlyAlloc(size_t n) {
    const size_t align = alignof(std::max_align_t);
    const size_t at = (earlyUsed + align - 1) / align * align;
    if (n > sizeof early - at) return nullptr;
    earlyUsed = at + n;
    return early + at;
}

bool resolve() {
    if (realFree != nullptr) return true;
    if (resolving) return false;
    resolving = true;
    realMalloc = reinterpret_cast<MallocFn>(::dlsym(RTLD_NEXT, "malloc"));
    realCalloc = reinterpret_cast<CallocFn>(::dlsym(RTLD_NEXT, "calloc"));
    realRealloc = reinterpret_cast<ReallocFn>(::dlsym(RTLD_NEXT, "realloc"));
    realFree = reinterpret_cast<FreeFn>(::dlsym(RTLD_NEXT, "free"));
    resolving = false;
    if (realMalloc == nullptr || realCalloc == nullptr || realRealloc == nullptr || realFree == nullptr) std::abort();
    return true;
}

// refuse: whether a request for n bytes fails; `freed` is what a realloc
// gives back as it succeeds.
bool refuse(size_t n, long long freed = 0) {
    const bool overCap = counting && (n > static_cast<size_t>(LLONG_MAX) ||
                                      held - freed > heldCap - static_cast<long long>(n));
    if (n <= limit && !overCap) return false;
    ++refusedCount;
    errno = ENOMEM;
    return true;
}

}  // namespace

namespace zelk {
namespace test {

AllocLimit::AllocLimit(size_t bytes, size_t heldBytes) {
    (void)resolve();
    refusedCount = 0;
    limit = bytes;
    held = 0;
    heldCap = heldBytes < static_cast<size_t>(LLONG_MAX) ? static_cast<long long>(heldBytes) : LLONG_MAX;
    counting = heldBytes != SIZE_MAX;
}

AllocLimit::~AllocLimit() {
    limit = SIZE_MAX;
    counting = false;
}

size_t AllocLimit::refused() const { return refusedCount; }

}  // namespace test
}  // namespace zelk

extern "C" __attribute__((visibility("default"))) void* malloc(size_t n) noexcept {
    if (!resolve()) return earlyAlloc(n);
    if (refuse(n)) return nullptr;
    void* p = realMalloc(n);
    if (p != nullptr && counting) held += usable(p);
    return p;
}

extern "C" __attribute__((visibility("default"))) void* calloc(size_t count, size_t size) noexcept {
    if (!resolve()) {
        if (size != 0 && count > SIZE_MAX / size) return nullptr;
        void* p = earlyAlloc(count * size);
        if (p != nullptr) std::memset(p, 0, count * size);
        return p;
    }
    if (size != 0 && count > SIZE_MAX / size) return realCalloc(count, size);  // its own overflow failure
    if (refuse(count * size)) return nullptr;
    void* p = realCalloc(count, size);
    if (p != nullptr && counting) held += usable(p);
    return p;
}

extern "C" __attribute__((visibility("default"))) void* realloc(void* p, size_t n) noexcept {
    if (isEarly(p)) {
        // Seldom, if ever: an early block grows into a real one.
        void* q = malloc(n);
        const size_t held = static_cast<size_t>(early + sizeof early - static_cast<unsigned char*>(p));
        if (q != nullptr) std::memcpy(q, p, std::min(n, held));
        return q;
    }
    if (!resolve()) return nullptr;
    const long long before = counting && p != nullptr ? usable(p) : 0;
    if (refuse(n, before)) return nullptr;
    void* q = realRealloc(p, n);
    if (counting && (q != nullptr || n == 0)) held += (q != nullptr ? usable(q) : 0) - before;
    return q;
}

extern "C" __attribute__((visibility("default"))) void free(void* p) noexcept {
    if (p == nullptr || isEarly(p)) return;
    if (!resolve()) return;
    if (counting) held -= usable(p);
    realFree(p);
}

// operator new and delete over the functions above, so that the limit holds
// for them too (a sanitizer's own operator new would not go through malloc).
__attribute__((visibility("default"))) void* operator new(size_t n) {
    void* p = std::malloc(n != 0 ? n : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
__attribute__((visibility("default"))) void* operator new[](size_t n) { return ::operator new(n); }
__attribute__((visibility("default"))) void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return std::malloc(n != 0 ? n : 1);
}
__attribute__((visibility("default"))) void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return std::malloc(n != 0 ? n : 1);
}
__attribute__((visibility("default"))) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((visibility("default"))) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((visibility("default"))) void operator delete(void* p, size_t) noexcept { std::free(p); }
__attribute__((visibility("default"))) void operator delete[](void* p, size_t) noexcept { std::free(p); }
__attribute__((visibility("default"))) void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
__attribute__((visibility("default"))) void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
