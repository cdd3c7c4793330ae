#include "decoder/allocshim.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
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

bool refuse(size_t n) {
    if (n <= limit) return false;
    ++refusedCount;
    errno = ENOMEM;
    return true;
}

}  // namespace

namespace zelk {
namespace test {

AllocLimit::AllocLimit(size_t bytes) {
    (void)resolve();
    refusedCount = 0;
    limit = bytes;
}

AllocLimit::~AllocLimit() { limit = SIZE_MAX; }

size_t AllocLimit::refused() const { return refusedCount; }

}  // namespace test
}  // namespace zelk

extern "C" __attribute__((visibility("default"))) void* malloc(size_t n) noexcept {
    if (!resolve()) return earlyAlloc(n);
    return refuse(n) ? nullptr : realMalloc(n);
}

extern "C" __attribute__((visibility("default"))) void* calloc(size_t count, size_t size) noexcept {
    if (!resolve()) {
        if (size != 0 && count > SIZE_MAX / size) return nullptr;
        void* p = earlyAlloc(count * size);
        if (p != nullptr) std::memset(p, 0, count * size);
        return p;
    }
    if (size != 0 && count > SIZE_MAX / size) return realCalloc(count, size);  // its own overflow failure
    return refuse(count * size) ? nullptr : realCalloc(count, size);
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
    return refuse(n) ? nullptr : realRealloc(p, n);
}

extern "C" __attribute__((visibility("default"))) void free(void* p) noexcept {
    if (p == nullptr || isEarly(p)) return;
    if (resolve()) realFree(p);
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
