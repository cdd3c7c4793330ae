#pragma once
// Allocation shim: this executable's own malloc, calloc, realloc and
// operator new/delete, through which every allocation of the process goes.
// Without a limit they pass every request on; under one, a request for more
// bytes fails as when memory has run out (NULL, or std::bad_alloc from the
// throwing operator new), while smaller ones still succeed.
#include <cstddef>

namespace zelk {
namespace test {

// AllocLimit: requests above `bytes` fail while the object lives (one at a
// time; not for threads).
class AllocLimit {
public:
    explicit AllocLimit(size_t bytes);
    ~AllocLimit();
    AllocLimit(const AllocLimit&) = delete;
    AllocLimit& operator=(const AllocLimit&) = delete;

    // refused: the requests turned down so far under this limit.
    size_t refused() const;
};

}  // namespace test
}  // namespace zelk
