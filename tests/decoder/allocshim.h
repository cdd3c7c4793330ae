#pragma once
// Allocation shim: this executable's own malloc, calloc, realloc and
// operator new/delete, through which every allocation of the process goes.
// Without a limit they pass every request on; under one, a request for more
// bytes fails as when memory has run out (NULL, or std::bad_alloc from the
// throwing operator new), while smaller ones still succeed. A limit may also
// cap what the process holds at once, so that a small request fails once
// large ones are held.
#include <cstddef>
#include <cstdint>

namespace zelk {
namespace test {

// AllocLimit: requests above `bytes` fail while the object lives, and so does
// any that would let the bytes allocated since it was made, less those freed
// since, exceed `held` (one at a time; not for threads).
class AllocLimit {
public:
    explicit AllocLimit(size_t bytes, size_t held = SIZE_MAX);
    ~AllocLimit();
    AllocLimit(const AllocLimit&) = delete;
    AllocLimit& operator=(const AllocLimit&) = delete;

    // refused: the requests turned down so far under this limit.
    size_t refused() const;
};

}  // namespace test
}  // namespace zelk
